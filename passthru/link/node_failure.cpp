/*
 * Turns an open failure that the process itself caused (no permission, no descriptors left) into a
 * raised error naming that cause, after logging the system error and the full path.
 */
#include "passthru/link/node_failure.h"

#include <cerrno>

#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/record_texts.h"
#include "passthru/common/text.h"
#include "passthru/link/polled_stream.h"

namespace {

// The log gets the full `path`, while the raised message carries only `shown`, with the system's
// text first.
[[noreturn]] void throw_cause(int error, const wchar_t* what, const std::string& path, const std::string& shown)
{
    log_system_error(error);
    log_line(L"   Cannot open %s '%s'", what, to_wide(path));
    throw valdraError(nullptr) << wformat_of(L"%s: %s '%s'", system_error_message(error), what, to_wide(shown));
}

} // namespace

bool names_its_cause(int error)
{
    return error == EACCES || error == EPERM || error == EMFILE || error == ENFILE;
}

void throw_unreachable_node(int error, const std::string& path)
{
    // For "/dev/x/004" the message shows "004"; a path without a slash is shown whole.
    const size_t slash = path.rfind('/');
    throw_cause(error, L"device node", path, slash == std::string::npos ? path : path.substr(slash + 1));
}

void throw_unreadable_folder(int error, const std::string& folder)
{
    throw_cause(error, L"device folder", folder, folder);
}
