// The exports of libapigate.so: the members of j2534device.
#include "apigate.h"

#include "binding/device_choice.h"
#include "binding/library_load.h"

// The entry points in the order of the fields; each field's name is the name of its export.
#define J2534DEVICE_ENTRY_POINTS(X)                                                                          \
    X(PassThruOpen) X(PassThruClose) X(PassThruConnect) X(PassThruDisconnect) X(PassThruReadMsgs)            \
    X(PassThruWriteMsgs) X(PassThruStartPeriodicMsg) X(PassThruStopPeriodicMsg) X(PassThruStartMsgFilter)   \
    X(PassThruStopMsgFilter) X(PassThruSetProgrammingVoltage) X(PassThruReadVersion) X(PassThruGetLastError) \
    X(PassThruIoctl) X(PassThruGetNextNorvex) X(PassThruFirmwareUpdate) X(PassThruReadDetails)

namespace {

constexpr size_t entry_point_count = 0
#define J2534DEVICE_COUNT(name) +1
    J2534DEVICE_ENTRY_POINTS(J2534DEVICE_COUNT)
#undef J2534DEVICE_COUNT
    ;
// Every field is in the list: the entry points and the module handle.
static_assert(sizeof(j2534device) == (entry_point_count + 1) * sizeof(void*));

void bind_entry_points(j2534device& device)
{
#define J2534DEVICE_BIND(name) \
    device.name = reinterpret_cast<decltype(device.name)>(entry_point(device.module_handle, #name));
    J2534DEVICE_ENTRY_POINTS(J2534DEVICE_BIND)
#undef J2534DEVICE_BIND
}

void copy_entry_points(j2534device& to, const j2534device& from)
{
#define J2534DEVICE_COPY(name) to.name = from.name;
    J2534DEVICE_ENTRY_POINTS(J2534DEVICE_COPY)
#undef J2534DEVICE_COPY
}

} // namespace

j2534device::j2534device(const wchar_t* path)
{
    if (path == nullptr)
        throw no_dll_found_text;
    module_handle = load_j2534_library(path);
    bind_entry_points(*this);
}

// The dialog is gone before the chosen library is loaded.
j2534device::j2534device() : j2534device(choose_function_library().c_str()) {}

j2534device::j2534device(const j2534device& other)
{
    module_handle = load_again(other.module_handle);
    copy_entry_points(*this, other);
}

j2534device& j2534device::operator=(const j2534device& other)
{
    if (this == &other)
        return *this;
    // Loaded before the old load goes: a failure leaves this object as it was.
    void* module = load_again(other.module_handle);
    release_library(module_handle);
    module_handle = module;
    copy_entry_points(*this, other);
    return *this;
}

j2534device::~j2534device()
{
    release_library(module_handle);
}
