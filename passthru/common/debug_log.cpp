#include "passthru/common/debug_log.h"

#include "passthru/common/text.h"

bool cDebugLog::open(const std::string& path)
{
    return file_.open(path);
}

void cDebugLog::write(const std::wstring& text)
{
    file_.write(to_narrow(text));
}

void cDebugLog::close()
{
    file_.close();
}

cDebugLog& debug_log()
{
    static cDebugLog instance;
    return instance;
}
