// The debug log file: narrow bytes, CRLF line ends, one process-wide lock around each write.
#pragma once
#include <string>
#include <string_view>

namespace vz::platform {

class LogFile {
public:
    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile();

    // Creates or truncates the file; the folder is not created. False when it cannot be opened.
    bool open(const std::string& path);
    bool is_open() const;
    // Writes the bytes whole, each '\n' as "\r\n"; does nothing when the file is not open.
    void write(std::string_view bytes);
    void close();

private:
    int fd_ = -1;
};

} // namespace vz::platform
