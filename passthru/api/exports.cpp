// The library's exported C interface: each export forwards to its body in the core, in the binary form
// that the public header gives this source (the LP64 library builds it with VZ_J2534_LP64).
#include <cstddef>

#include "passthru/api/host_exports.h"
#include "velkqx32.h"

namespace {

using Number = VZ_ULONG;
using Form = tHostForm<Number>;

// The header's records are the ones the bodies read: the same layout, field by field.
static_assert(sizeof(PASSTHRU_MSG) == sizeof(Form::Msg) && offsetof(PASSTHRU_MSG, Data) == offsetof(Form::Msg, Data));
// A message's length is read at DataSize, so its offset must match too; size and Data offset
// alone, checked above, leave the fields before Data free to move.
static_assert(offsetof(PASSTHRU_MSG, DataSize) == offsetof(Form::Msg, DataSize));
// For the remaining records only the total size is compared, so the build stops when either side
// gains or loses a field.
static_assert(sizeof(SCONFIG) == sizeof(Form::Config) && sizeof(SCONFIG_LIST) == sizeof(Form::ConfigList));
static_assert(sizeof(SBYTE_ARRAY) == sizeof(Form::ByteArray) && sizeof(SPARAM) == sizeof(Form::Param));
static_assert(sizeof(SPARAM_LIST) == sizeof(Form::ParamList) && sizeof(REPEAT_MSG_SETUP) == sizeof(Form::RepeatSetup));

// Lets the bodies read the caller's message array in the core's form. The asserts above are what
// make this view line up field by field. A null pointer stays null through the cast, so the bodies
// still see a missing parameter as null.
Form::Msg* host_msgs(PASSTHRU_MSG* messages)
{
    return reinterpret_cast<Form::Msg*>(messages);
}

} // namespace

extern "C" {

// Every export below only forwards its arguments to the matching host_form body and returns that
// body's status as it is. pName goes on untouched as void*.
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruOpen(void* pName, VZ_ULONG* pDeviceID)
{
    return host_form::open(pName, pDeviceID);
}

VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruClose(VZ_ULONG DeviceID)
{
    return host_form::close(DeviceID);
}

VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruConnect(VZ_ULONG DeviceID, VZ_ULONG ProtocolID, VZ_ULONG Flags, VZ_ULONG BaudRate,
                                              VZ_ULONG* pChannelID)
{
    return host_form::connect(DeviceID, ProtocolID, Flags, BaudRate, pChannelID);
}

VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruDisconnect(VZ_ULONG ChannelID)
{
    return host_form::disconnect(ChannelID);
}

// Message arrays pass through host_msgs. Count, ID and timeout values keep their VZ_ULONG form,
// which the bodies take as the header gives it.
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruReadMsgs(VZ_ULONG ChannelID, PASSTHRU_MSG* pMsg, VZ_ULONG* pNumMsgs,
                                               VZ_ULONG Timeout)
{
    return host_form::read_msgs(ChannelID, host_msgs(pMsg), pNumMsgs, Timeout);
}

VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruWriteMsgs(VZ_ULONG ChannelID, PASSTHRU_MSG* pMsg, VZ_ULONG* pNumMsgs,
                                                VZ_ULONG Timeout)
{
    return host_form::write_msgs(ChannelID, host_msgs(pMsg), pNumMsgs, Timeout);
}

// pMsgID is the caller's VZ_ULONG, so the body writes the new ID in the host's width.
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruStartPeriodicMsg(VZ_ULONG ChannelID, PASSTHRU_MSG* pMsg, VZ_ULONG* pMsgID,
                                                       VZ_ULONG TimeInterval)
{
    return host_form::start_periodic_msg(ChannelID, host_msgs(pMsg), pMsgID, TimeInterval);
}

VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruStopPeriodicMsg(VZ_ULONG ChannelID, VZ_ULONG MsgID)
{
    return host_form::stop_periodic_msg(ChannelID, MsgID);
}

// All three message pointers go through host_msgs, so a null flow-control message reaches the body
// as null.
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruStartMsgFilter(VZ_ULONG ChannelID, VZ_ULONG FilterType, PASSTHRU_MSG* pMaskMsg,
                                                     PASSTHRU_MSG* pPatternMsg, PASSTHRU_MSG* pFlowControlMsg,
                                                     VZ_ULONG* pFilterID)
{
    return host_form::start_msg_filter(ChannelID, FilterType, host_msgs(pMaskMsg), host_msgs(pPatternMsg),
                                       host_msgs(pFlowControlMsg), pFilterID);
}

VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruStopMsgFilter(VZ_ULONG ChannelID, VZ_ULONG FilterID)
{
    return host_form::stop_msg_filter(ChannelID, FilterID);
}

VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruSetProgrammingVoltage(VZ_ULONG DeviceID, VZ_ULONG PinNumber, VZ_ULONG Voltage)
{
    return host_form::set_programming_voltage(DeviceID, PinNumber, Voltage);
}

VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruReadVersion(VZ_ULONG DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                                  char* pApiVersion)
{
    return host_form::read_version(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion);
}

// Number is named explicitly because no argument has that type, so the template argument cannot be
// deduced from the call.
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruGetLastError(char* pErrorDescription)
{
    return host_form::get_last_error<Number>(pErrorDescription);
}

VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruIoctl(VZ_ULONG ChannelID, VZ_ULONG IoctlID, void* pInput, void* pOutput)
{
    return host_form::ioctl(ChannelID, IoctlID, pInput, pOutput);
}

// Both char** outputs and the VZ_ULONG* version go to the body as the caller passed them.
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruGetNextNorvex(char** pName, VZ_ULONG* pVersion, char** pAddress)
{
    return host_form::get_next_norvex(pName, pVersion, pAddress);
}

// The callback and user_data reach the body exactly as the application gave them.
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruSetIncomingMsgCallback(VZ_ULONG ChannelID, IncomingMsgCallback callback,
                                                             void* user_data)
{
    return host_form::set_incoming_msg_callback(ChannelID, callback, user_data);
}

VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruFirmwareUpdate(const char* pName, FirmwareUpdateCallback callback,
                                                     void* user_data)
{
    // As with PassThruGetLastError, only a name and a callback are passed, so Number must be given
    // for the body to use the host's width.
    return host_form::firmware_update<Number>(pName, callback, user_data);
}

VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruReadDetails(const char* pName, const char** szDetails)
{
    // The same explicit Number, since pName and szDetails carry no VZ_ULONG.
    return host_form::read_details<Number>(pName, szDetails);
}

} // extern "C"
