// The exports' bodies, callable from tests that link the core; api/exports.cpp only forwards to them.
#pragma once
#include <cstdint>

#include "velkqx32.h"

int32_t pass_thru_open(void* pName, uint32_t* pDeviceID);
int32_t pass_thru_close(uint32_t DeviceID);
int32_t pass_thru_connect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,
                          uint32_t* pChannelID);
int32_t pass_thru_disconnect(uint32_t ChannelID);
int32_t pass_thru_read_msgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout);
int32_t pass_thru_write_msgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout);
int32_t pass_thru_start_periodic_msg(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pMsgID,
                                     uint32_t TimeInterval);
int32_t pass_thru_stop_periodic_msg(uint32_t ChannelID, uint32_t MsgID);
int32_t pass_thru_start_msg_filter(uint32_t ChannelID, uint32_t FilterType, PASSTHRU_MSG* pMaskMsg,
                                   PASSTHRU_MSG* pPatternMsg, PASSTHRU_MSG* pFlowControlMsg,
                                   uint32_t* pFilterID);
int32_t pass_thru_stop_msg_filter(uint32_t ChannelID, uint32_t FilterID);
int32_t pass_thru_set_programming_voltage(uint32_t DeviceID, uint32_t PinNumber, uint32_t Voltage);
int32_t pass_thru_read_version(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion,
                               char* pApiVersion);
int32_t pass_thru_get_last_error(char* pErrorDescription);
int32_t pass_thru_ioctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput);
int32_t pass_thru_get_next_norvex(char** pName, uint32_t* pVersion, char** pAddress);
int32_t pass_thru_set_incoming_msg_callback(uint32_t ChannelID, IncomingMsgCallback callback, void* user_data);
int32_t pass_thru_firmware_update(const char* pName, FirmwareUpdateCallback callback, void* user_data);
int32_t pass_thru_read_details(const char* pName, const char** szDetails);
