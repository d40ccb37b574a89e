// The exports' bodies in the 32-bit form, callable from tests that link the core.
#pragma once
#include <cstdint>

#include "passthru/api/host_exports.h"
#include "velkqx32.h"

// Gives each export of the 32-bit form a body that passes its uint32_t arguments straight to the
// matching host_form function and returns that function's status unchanged. Message pointers go
// through narrow_msgs, which reinterprets a PASSTHRU_MSG as host_form::Msg<uint32_t> only after a
// compile-time check that both types have the same size, so an array of messages keeps its stride.
// The host_form functions that take the number type as a template argument are given uint32_t, so
// they also run in the 32-bit form.
inline host_form::Msg<uint32_t>* narrow_msgs(PASSTHRU_MSG* messages)
{
    static_assert(sizeof(PASSTHRU_MSG) == sizeof(host_form::Msg<uint32_t>));
    return reinterpret_cast<host_form::Msg<uint32_t>*>(messages);
}

inline int32_t pass_thru_open(void* pName, uint32_t* pDeviceID)
{
    return host_form::open(pName, pDeviceID);
}
inline int32_t pass_thru_close(uint32_t DeviceID)
{
    return host_form::close(DeviceID);
}
inline int32_t pass_thru_connect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,
                                 uint32_t* pChannelID)
{
    return host_form::connect(DeviceID, ProtocolID, Flags, BaudRate, pChannelID);
}
inline int32_t pass_thru_disconnect(uint32_t ChannelID)
{
    return host_form::disconnect(ChannelID);
}
inline int32_t pass_thru_read_msgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout)
{
    // Because both message types have the same size, the one cast covers the whole array of
    // *pNumMsgs messages, not only the first.
    return host_form::read_msgs(ChannelID, narrow_msgs(pMsg), pNumMsgs, Timeout);
}
inline int32_t pass_thru_write_msgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout)
{
    // The count that pNumMsgs points to goes through unchanged, so whatever host_form writes back
    // there reaches the caller directly.
    return host_form::write_msgs(ChannelID, narrow_msgs(pMsg), pNumMsgs, Timeout);
}
inline int32_t pass_thru_start_periodic_msg(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pMsgID,
                                            uint32_t TimeInterval)
{
    return host_form::start_periodic_msg(ChannelID, narrow_msgs(pMsg), pMsgID, TimeInterval);
}
inline int32_t pass_thru_stop_periodic_msg(uint32_t ChannelID, uint32_t MsgID)
{
    return host_form::stop_periodic_msg(ChannelID, MsgID);
}
inline int32_t pass_thru_start_msg_filter(uint32_t ChannelID, uint32_t FilterType, PASSTHRU_MSG* pMaskMsg,
                                          PASSTHRU_MSG* pPatternMsg, PASSTHRU_MSG* pFlowControlMsg, uint32_t* pFilterID)
{
    // A reinterpret_cast of a null pointer yields null, so a mask, pattern or flow-control message
    // the caller leaves out still reaches host_form as null.
    return host_form::start_msg_filter(ChannelID, FilterType, narrow_msgs(pMaskMsg), narrow_msgs(pPatternMsg),
                                       narrow_msgs(pFlowControlMsg), pFilterID);
}
inline int32_t pass_thru_stop_msg_filter(uint32_t ChannelID, uint32_t FilterID)
{
    return host_form::stop_msg_filter(ChannelID, FilterID);
}
inline int32_t pass_thru_set_programming_voltage(uint32_t DeviceID, uint32_t PinNumber, uint32_t Voltage)
{
    return host_form::set_programming_voltage(DeviceID, PinNumber, Voltage);
}
inline int32_t pass_thru_read_version(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion)
{
    return host_form::read_version(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion);
}
inline int32_t pass_thru_get_last_error(char* pErrorDescription)
{
    // The explicit uint32_t template argument chooses the 32-bit form for this call, as it does
    // for firmware_update and read_details below.
    return host_form::get_last_error<uint32_t>(pErrorDescription);
}
inline int32_t pass_thru_ioctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput)
{
    return host_form::ioctl(ChannelID, IoctlID, pInput, pOutput);
}
inline int32_t pass_thru_get_next_norvex(char** pName, uint32_t* pVersion, char** pAddress)
{
    return host_form::get_next_norvex(pName, pVersion, pAddress);
}
inline int32_t pass_thru_set_incoming_msg_callback(uint32_t ChannelID, IncomingMsgCallback callback, void* user_data)
{
    return host_form::set_incoming_msg_callback(ChannelID, callback, user_data);
}
inline int32_t pass_thru_firmware_update(const char* pName, FirmwareUpdateCallback callback, void* user_data)
{
    return host_form::firmware_update<uint32_t>(pName, callback, user_data);
}
inline int32_t pass_thru_read_details(const char* pName, const char** szDetails)
{
    return host_form::read_details<uint32_t>(pName, szDetails);
}
