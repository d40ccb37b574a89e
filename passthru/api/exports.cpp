// The library's exported C interface: each export forwards to its body in the core.
#include "passthru/api/api_functions.h"

extern "C" {

VZ_EXPORT int32_t VZ_WINAPI PassThruOpen(void* pName, uint32_t* pDeviceID)
{
    return pass_thru_open(pName, pDeviceID);
}

VZ_EXPORT int32_t VZ_WINAPI PassThruClose(uint32_t DeviceID)
{
    return pass_thru_close(DeviceID);
}

VZ_EXPORT int32_t VZ_WINAPI PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags,
                                            uint32_t BaudRate, uint32_t* pChannelID)
{
    return pass_thru_connect(DeviceID, ProtocolID, Flags, BaudRate, pChannelID);
}

VZ_EXPORT int32_t VZ_WINAPI PassThruDisconnect(uint32_t ChannelID)
{
    return pass_thru_disconnect(ChannelID);
}

VZ_EXPORT int32_t VZ_WINAPI PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                             uint32_t Timeout)
{
    return pass_thru_read_msgs(ChannelID, pMsg, pNumMsgs, Timeout);
}

VZ_EXPORT int32_t VZ_WINAPI PassThruWriteMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                              uint32_t Timeout)
{
    return pass_thru_write_msgs(ChannelID, pMsg, pNumMsgs, Timeout);
}

VZ_EXPORT int32_t VZ_WINAPI PassThruStartPeriodicMsg(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pMsgID,
                                                     uint32_t TimeInterval)
{
    return pass_thru_start_periodic_msg(ChannelID, pMsg, pMsgID, TimeInterval);
}

VZ_EXPORT int32_t VZ_WINAPI PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID)
{
    return pass_thru_stop_periodic_msg(ChannelID, MsgID);
}

VZ_EXPORT int32_t VZ_WINAPI PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType,
                                                   PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                                   PASSTHRU_MSG* pFlowControlMsg, uint32_t* pFilterID)
{
    return pass_thru_start_msg_filter(ChannelID, FilterType, pMaskMsg, pPatternMsg, pFlowControlMsg, pFilterID);
}

VZ_EXPORT int32_t VZ_WINAPI PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID)
{
    return pass_thru_stop_msg_filter(ChannelID, FilterID);
}

VZ_EXPORT int32_t VZ_WINAPI PassThruSetProgrammingVoltage(uint32_t DeviceID, uint32_t PinNumber, uint32_t Voltage)
{
    return pass_thru_set_programming_voltage(DeviceID, PinNumber, Voltage);
}

VZ_EXPORT int32_t VZ_WINAPI PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                                char* pApiVersion)
{
    return pass_thru_read_version(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion);
}

VZ_EXPORT int32_t VZ_WINAPI PassThruGetLastError(char* pErrorDescription)
{
    return pass_thru_get_last_error(pErrorDescription);
}

VZ_EXPORT int32_t VZ_WINAPI PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput)
{
    return pass_thru_ioctl(ChannelID, IoctlID, pInput, pOutput);
}

VZ_EXPORT int32_t VZ_WINAPI PassThruGetNextNorvex(char** pName, uint32_t* pVersion, char** pAddress)
{
    return pass_thru_get_next_norvex(pName, pVersion, pAddress);
}

VZ_EXPORT int32_t VZ_WINAPI PassThruSetIncomingMsgCallback(uint32_t ChannelID, IncomingMsgCallback callback,
                                                           void* user_data)
{
    return pass_thru_set_incoming_msg_callback(ChannelID, callback, user_data);
}

VZ_EXPORT int32_t VZ_WINAPI PassThruFirmwareUpdate(const char* pName, FirmwareUpdateCallback callback,
                                                   void* user_data)
{
    return pass_thru_firmware_update(pName, callback, user_data);
}

VZ_EXPORT int32_t VZ_WINAPI PassThruReadDetails(const char* pName, const char** szDetails)
{
    return pass_thru_read_details(pName, szDetails);
}

} // extern "C"
