#include <cstring>

#include "passthru/api/host_exports.h"
#include "passthru/api/export_frame.h"
#include "passthru/common/text.h"

namespace {

constexpr size_t buffer_size = 80;

// The whole buffer zeroed, then the text narrowed and cut to fit with its NUL.
void copy_text(char* pErrorDescription, const std::wstring& text)
{
    std::memset(pErrorDescription, 0, buffer_size);
    const std::string narrow = last_error_narrow(text);
    std::memcpy(pErrorDescription, narrow.data(), std::min(narrow.size(), buffer_size - 1));
}

} // namespace

template <class N>
host_form::Status<N> host_form::get_last_error(char* pErrorDescription)
{
    // Inside another export of this thread the lock is held already, in a callback the text is the
    // callback's own: this export runs everywhere.
    const cExportLock lock;
    try {
        if (library_ended()) {
            // The process ends: the thread's own text is left, and no log.
            if (pErrorDescription == nullptr)
                return ERR_NULL_PARAMETER;
            copy_text(pErrorDescription, last_error_text());
            return STATUS_NOERROR;
        }
        const cDebugLog::cCallRecord log_record;
        open_debug_log();
        try {
            // The buffer is printed as a pointer: its bytes are not a text yet.
            log_line(L"** %0.3fs PTGetLastError(%p)", log_seconds(), static_cast<const void*>(pErrorDescription));
            if (pErrorDescription == nullptr)
                return ERR_NULL_PARAMETER;
            const std::wstring text = last_error_text();
            std::memset(pErrorDescription, 0, buffer_size);
            log_line(L"   Error String: %s", text);
            copy_text(pErrorDescription, text);
            return STATUS_NOERROR;
        } catch (const std::exception& exception) {
            return static_cast<int32_t>(status_from_std_exception(exception));
        }
    } catch (...) {
        return ERR_FAILED;
    }
}

#define VZ_INSTANTIATE(N) template host_form::Status<N> host_form::get_last_error<N>(char*);
VZ_FOR_BOTH_FORMS(VZ_INSTANTIATE)
