// The exports a host binds and its CAN session, in the binary form that the public header gives the
// including source (VZ_J2534_LP64 or not). VZ_BENCH_FORM names the form's namespace, so that the two
// forms' records, of one name in the header, never meet under one name in the program.
#pragma once
#include <cstddef>
#include <dlfcn.h>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "passthru/protocol/can_id.h"
#include "velkqx32.h"

#ifndef VZ_BENCH_FORM
#error "VZ_BENCH_FORM names the namespace of the form the public header gives this source"
#endif

namespace vz::bench::VZ_BENCH_FORM {

// A message record of this form.
struct Message : PASSTHRU_MSG {};
using Messages = std::vector<Message>;

struct Library {
    void* handle = nullptr;
    decltype(PassThruOpen)* open = nullptr;
    decltype(PassThruClose)* close = nullptr;
    decltype(PassThruConnect)* connect = nullptr;
    decltype(PassThruDisconnect)* disconnect = nullptr;
    decltype(PassThruReadMsgs)* read = nullptr;
    decltype(PassThruWriteMsgs)* write = nullptr;
    decltype(PassThruStartMsgFilter)* start_filter = nullptr;
    decltype(PassThruGetLastError)* last_error = nullptr;

    bool load(const std::string& path)
    {
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return false;
        bind(open, "PassThruOpen");
        bind(close, "PassThruClose");
        bind(connect, "PassThruConnect");
        bind(disconnect, "PassThruDisconnect");
        bind(read, "PassThruReadMsgs");
        bind(write, "PassThruWriteMsgs");
        bind(start_filter, "PassThruStartMsgFilter");
        bind(last_error, "PassThruGetLastError");
        return open && close && connect && disconnect && read && write && start_filter && last_error;
    }
    template <class F>
    void bind(F*& f, const char* name)
    {
        f = reinterpret_cast<F*>(::dlsym(handle, name));
    }
    // Throws with the library's text unless `status` is STATUS_NOERROR.
    void check(VZ_STATUS status, const char* what) const
    {
        if (status == STATUS_NOERROR)
            return;
        char text[80] = {};
        last_error(text);
        throw std::runtime_error(std::string(what) + " returned " + std::to_string(status) + ": " + text);
    }
};

// A CAN message: the identifier in the first four data bytes, then `size` bytes of `data`.
inline Message identified(VZ_ULONG protocol, uint32_t id, const uint8_t* data, size_t size, VZ_ULONG tx_flags = 0)
{
    Message m{};
    m.ProtocolID = protocol;
    m.TxFlags = tx_flags;
    wire::can_id_write(m.Data, id);
    for (size_t i = 0; i < size; ++i)
        m.Data[wire::can_id_size + i] = data[i];
    m.DataSize = wire::can_id_size + size;
    return m;
}

// The device opened with a channel of `protocol` at 500 kbit/s, closed with this object.
class Session {
public:
    Session(const Library& lib, VZ_ULONG protocol) : lib_(lib)
    {
        lib_.check(lib_.open(nullptr, &device_), "PassThruOpen");
        const VZ_STATUS connected = lib_.connect(device_, protocol, 0, 500000, &channel);
        if (connected != STATUS_NOERROR)
            lib_.close(device_);
        lib_.check(connected, "PassThruConnect");
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session()
    {
        if (open_) {
            lib_.disconnect(channel);
            lib_.close(device_);
        }
    }

    // Disconnects and closes, throwing with the library's text when either fails.
    void end()
    {
        open_ = false;
        lib_.check(lib_.disconnect(channel), "PassThruDisconnect");
        lib_.check(lib_.close(device_), "PassThruClose");
    }

    // A CAN filter that passes every frame.
    void pass_all()
    {
        Message mask = identified(CAN, 0, nullptr, 0), pattern = identified(CAN, 0, nullptr, 0);
        VZ_ULONG filter = 0;
        lib_.check(lib_.start_filter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter),
                   "PassThruStartMsgFilter");
    }

    VZ_ULONG channel = 0;

private:
    const Library& lib_;
    VZ_ULONG device_ = 0;
    bool open_ = true;
};

// The library at `path`, loaded and bound at its first use.
inline const Library& loaded_library(const std::string& path)
{
    static std::map<std::string, Library> libraries;
    Library& lib = libraries[path];
    if (lib.handle == nullptr && !lib.load(path))
        throw std::runtime_error("cannot load " + path + ": " + ::dlerror());
    return lib;
}

} // namespace vz::bench::VZ_BENCH_FORM
