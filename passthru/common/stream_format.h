// Writers that change a stream's number base, fill or width put them back when they return, so the
// caller's later numbers print as the caller set them up.
#pragma once
#include <cstdint>
#include <ios>
#include <ostream>

class StreamFormatGuard {
public:
    explicit StreamFormatGuard(std::wostream& out) : out_(out), flags_(out.flags()), fill_(out.fill()), width_(out.width()) {}
    StreamFormatGuard(const StreamFormatGuard&) = delete;
    StreamFormatGuard& operator=(const StreamFormatGuard&) = delete;
    ~StreamFormatGuard()
    {
        out_.flags(flags_);
        out_.fill(fill_);
        out_.width(width_);
    }

private:
    std::wostream& out_;
    std::ios_base::fmtflags flags_;
    wchar_t fill_;
    std::streamsize width_;
};

// `value` as lower-case hexadecimal of at least `digits` digits, leading zeros, no base prefix.
std::wostream& write_hex(std::wostream& out, uint32_t value, int digits);
