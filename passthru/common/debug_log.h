// The library's debug log: one process-wide file, written only while the switch is on. Lines come
// from API threads, reader threads and a firmware worker; each reaches the file as a whole line, and
// the lines of one export call reach it together.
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
    // Writes the text narrowed one character to one byte. Inside a call (a `cCallRecord` open on the
    // calling thread) the text joins the call's record; elsewhere each ended line goes out at once.
    // A line not ended yet waits on its thread for its end, so no other line lands on it.
    void write(const std::wstring& text);
    // The calling thread's ended lines go out now (a long call's progress).
    void flush();
    void close();

    // Held by the export frame for a call: the lines the thread writes meanwhile reach the file in
    // one write when the outermost record of the thread ends, so the lines of one call stay together
    // while other threads' calls and the reader threads write theirs.
    class cCallRecord {
    public:
        cCallRecord();
        cCallRecord(const cCallRecord&) = delete;
        cCallRecord& operator=(const cCallRecord&) = delete;
        ~cCallRecord();
    };

private:
    void write_ended_lines();

    vz::platform::LogFile file_;
};

// The library's log, built on first use and kept to the end of the process.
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
