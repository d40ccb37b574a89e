// What the end-to-end hosts share: the built library loaded with dlopen as a J2534 host loads it, and a
// bounded wait for a socket to appear.
#pragma once
#include <chrono>
#include <cstdint>
#include <dlfcn.h>
#include <filesystem>
#include <string>

#include "support/built_files.h"
#include "support/eventually.h"
#include "support/wait_bound.h"
#include "velkqx32.h"

namespace vz::test {

// Loads the library when constructed, so the handle is null if it cannot be loaded. RTLD_NOW
// resolves every symbol at load time, so a missing dependency makes the load fail here rather than
// at a later call. RTLD_LOCAL keeps the library's symbols out of the global namespace.
struct Library {
    void* handle = dlopen(vz::built::library, RTLD_NOW | RTLD_LOCAL);
    template <class F>
    F* bound(const char* name) const
    {
        // Casts the named export to the function type F; the result is null when no export of that
        // name is found.
        return reinterpret_cast<F*>(dlsym(handle, name));
    }
    // Unloads only a library that was actually loaded.
    ~Library()
    {
        if (handle)
            dlclose(handle);
    }
};

// The library loaded, the exports these hosts call bound, and the text of the last error.
struct BoundExports {
    // Must stay the first member, because members are initialized in declaration order and each
    // binding below needs the handle to exist.
    Library lib;
    decltype(PassThruOpen)* open = lib.bound<decltype(PassThruOpen)>("PassThruOpen");
    decltype(PassThruClose)* close = lib.bound<decltype(PassThruClose)>("PassThruClose");
    decltype(PassThruConnect)* connect = lib.bound<decltype(PassThruConnect)>("PassThruConnect");
    decltype(PassThruDisconnect)* disconnect = lib.bound<decltype(PassThruDisconnect)>("PassThruDisconnect");
    decltype(PassThruReadMsgs)* read = lib.bound<decltype(PassThruReadMsgs)>("PassThruReadMsgs");
    decltype(PassThruWriteMsgs)* write = lib.bound<decltype(PassThruWriteMsgs)>("PassThruWriteMsgs");
    decltype(PassThruStartMsgFilter)* start_filter =
        lib.bound<decltype(PassThruStartMsgFilter)>("PassThruStartMsgFilter");
    decltype(PassThruStartPeriodicMsg)* start_periodic =
        lib.bound<decltype(PassThruStartPeriodicMsg)>("PassThruStartPeriodicMsg");
    decltype(PassThruStopPeriodicMsg)* stop_periodic =
        lib.bound<decltype(PassThruStopPeriodicMsg)>("PassThruStopPeriodicMsg");
    decltype(PassThruIoctl)* ioctl = lib.bound<decltype(PassThruIoctl)>("PassThruIoctl");
    decltype(PassThruSetIncomingMsgCallback)* set_callback =
        lib.bound<decltype(PassThruSetIncomingMsgCallback)>("PassThruSetIncomingMsgCallback");
    decltype(PassThruGetLastError)* last_error = lib.bound<decltype(PassThruGetLastError)>("PassThruGetLastError");

    // Reads the library's last-error text through the bound export.
    std::string error_text() const
    {
        // Zero-filled, so the text is empty if the call writes nothing.
        char text[80] = {};
        last_error(text);
        return std::string(text);
    }
};

// Polls for the path through eventually, up to the bound, and is true once the path exists.
inline bool appears(const std::string& path, std::chrono::milliseconds bound = wait_bound)
{
    return eventually([&] { return std::filesystem::exists(path); }, bound);
}

} // namespace vz::test
