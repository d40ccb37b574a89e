#include "passthru/common/debug_log.h"

#include "passthru/common/text.h"

namespace {

// What the calling thread has written and not yet handed to the file.
struct cThreadLines {
    int calls = 0;  // call records open on the thread
    std::string held;
};

cThreadLines& thread_lines()
{
    thread_local cThreadLines lines;
    return lines;
}

} // namespace

bool cDebugLog::open(const std::string& path)
{
    return file_.open(path);
}

void cDebugLog::write(const std::wstring& text)
{
    cThreadLines& lines = thread_lines();
    lines.held += to_narrow(text);
    if (lines.calls == 0)
        write_ended_lines();
}

void cDebugLog::flush()
{
    write_ended_lines();
}

void cDebugLog::write_ended_lines()
{
    std::string& held = thread_lines().held;
    const size_t end = held.rfind('\n');
    if (end == std::string::npos)
        return;
    file_.write(std::string_view(held).substr(0, end + 1));
    held.erase(0, end + 1);
}

void cDebugLog::close()
{
    file_.close();
}

cDebugLog::cCallRecord::cCallRecord()
{
    ++thread_lines().calls;
}

cDebugLog::cCallRecord::~cCallRecord()
{
    cThreadLines& lines = thread_lines();
    if (--lines.calls != 0 || lines.held.empty())
        return;
    try {
        debug_log().write_ended_lines();
    } catch (...) {
        // The log stays silent, as a failed log does.
        lines.held.clear();
    }
}

cDebugLog& debug_log()
{
    // Never destroyed: threads still inside a call at exit may write a last line. Each write is on
    // the file at once, so nothing waits for a flush at the end.
    static cDebugLog* const instance = new cDebugLog;
    return *instance;
}
