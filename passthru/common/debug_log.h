// The library's debug log: one process-wide file, written only while the switch is on. Lines come
// from API threads, reader threads and a firmware worker; each write is whole.
#pragma once
#include <atomic>
#include <string>

#include "passthru/common/format.h"
#include "platform/log_file.h"

class cDebugLog {
public:
    std::atomic<bool> enabled{false};

    // Opens (truncates) the file. False, with errno set, when it cannot: the log then writes nothing.
    bool open(const std::string& path);
    // Writes the text narrowed one character to one byte.
    void write(const std::wstring& text);
    void flush() {}
    void close();

private:
    vz::platform::LogFile file_;
};

// The library's log, built on first use; the library-global state builds it first so that it outlives
// every open device.
cDebugLog& debug_log();

inline bool debug_log_on() { return debug_log().enabled.load(std::memory_order_relaxed); }

// Formats and writes one line, ending it with a newline, when the log is on.
template <class... Args>
void log_line(const wchar_t* format, const Args&... args)
{
    if (!debug_log_on())
        return;
    std::wstring text = wfmt(format, args...);
    text.push_back(L'\n');
    debug_log().write(text);
}

// Writes text as it is (no newline added), when the log is on.
inline void log_text(const std::wstring& text)
{
    if (debug_log_on())
        debug_log().write(text);
}
