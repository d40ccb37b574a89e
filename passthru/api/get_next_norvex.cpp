// PassThruGetNextNorvex: the connected devices one per call, without opening any of them. A call with a
// null argument enumerates afresh; the end of the list repeats until then.
#include "passthru/api/host_exports.h"
#include "passthru/api/host_numbers.h"
#include "passthru/api/export_frame.h"
#include "passthru/common/text.h"
#include "passthru/device/enumeration.h"

namespace {

// Each reported entry takes one call: the cursor into the stored enumeration moves one step per
// call, and the texts it hands out are kept in the globals.
uint32_t next_norvex(char** pName, uint32_t* pVersion, char** pAddress)
{
    cPassThruGlobals& g = globals();
    const bool all_given = pName != nullptr && pVersion != nullptr && pAddress != nullptr;
    // The first call, or any call with a null pointer, enumerates afresh and puts the cursor back
    // at the start. A call with a null pointer then returns at once and writes nothing.
    if (!all_given || g.enum_active == 0) {
        enumerate_usb_devices(g.enumerated);
        g.enum_cursor = g.enumerated.begin();
        g.enum_active = 1;
        if (!all_given)
            return STATUS_NOERROR;
    }
    *pVersion = 0;
    // Past the last entry every call gives null name and address. This repeats until a call with a
    // null argument enumerates again, because enum_active stays 1.
    if (g.enum_cursor == g.enumerated.end()) {
        *pName = nullptr;
        *pAddress = nullptr;
        return STATUS_NOERROR;
    }
    const cDeviceEntry& entry = g.enum_cursor->second;
    // The texts live in the globals, so the pointers handed out stay valid until the next reported
    // entry overwrites them.
    g.next_name = to_narrow(entry.display_name());
    g.next_address = to_narrow(entry.address());
    *pName = g.next_name.data();
    *pAddress = g.next_address.data();
    ++g.enum_cursor;
    log_line(L"   Velkordrive '%s' Address '%s'", to_wide(g.next_name), to_wide(g.next_address));
    return STATUS_NOERROR;
}

} // namespace

template <class N>
host_form::Status<N> host_form::get_next_norvex(char** pName, N* pVersion, char** pAddress)
{
    static const cExportSpec spec{.name = L"PassThruGetNextNorvex"};
    // In the LP64 form the 32-bit version written here reaches the host when `version` goes out of
    // scope, after the body has run.
    cHostNumberOut<N> version(pVersion);
    return run_export(
        spec, [&] { log_line(L"++ %0.3fs PTGetNextNorvex(%p, %p, %p)", log_seconds(), pName, pVersion, pAddress); },
        [&]() -> uint32_t { return next_norvex(pName, version.get(), pAddress); });
}

#define VZ_INSTANTIATE(N) template host_form::Status<N> host_form::get_next_norvex<N>(char**, N*, char**);
VZ_FOR_BOTH_FORMS(VZ_INSTANTIATE)
