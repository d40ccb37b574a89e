// The exports' bodies, one template over the host's number type (host_forms.h), instantiated for both
// forms in the core; each form's exports.cpp forwards to its own. Nothing here depends on which form
// the public header gives the including source.
#pragma once
#include <cstdint>

#include "passthru/api/host_forms.h"

namespace host_form {

template <class N>
using Status = typename tHostForm<N>::status;
template <class N>
using Msg = typename tHostForm<N>::Msg;
using IncomingCallback = void (*)(void* user_data);

template <class N>
Status<N> open(void* pName, N* pDeviceID);
template <class N>
Status<N> close(N DeviceID);
template <class N>
Status<N> connect(N DeviceID, N ProtocolID, N Flags, N BaudRate, N* pChannelID);
template <class N>
Status<N> disconnect(N ChannelID);
template <class N>
Status<N> read_msgs(N ChannelID, Msg<N>* pMsg, N* pNumMsgs, N Timeout);
template <class N>
Status<N> write_msgs(N ChannelID, Msg<N>* pMsg, N* pNumMsgs, N Timeout);
template <class N>
Status<N> start_periodic_msg(N ChannelID, Msg<N>* pMsg, N* pMsgID, N TimeInterval);
template <class N>
Status<N> stop_periodic_msg(N ChannelID, N MsgID);
template <class N>
Status<N> start_msg_filter(N ChannelID, N FilterType, Msg<N>* pMaskMsg, Msg<N>* pPatternMsg, Msg<N>* pFlowControlMsg,
                           N* pFilterID);
template <class N>
Status<N> stop_msg_filter(N ChannelID, N FilterID);
template <class N>
Status<N> set_programming_voltage(N DeviceID, N PinNumber, N Voltage);
template <class N>
Status<N> read_version(N DeviceID, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion);
template <class N>
Status<N> get_last_error(char* pErrorDescription);
template <class N>
Status<N> ioctl(N ChannelID, N IoctlID, void* pInput, void* pOutput);
template <class N>
Status<N> get_next_norvex(char** pName, N* pVersion, char** pAddress);
template <class N>
Status<N> set_incoming_msg_callback(N ChannelID, IncomingCallback callback, void* user_data);
template <class N>
Status<N> firmware_update(const char* pName, typename tHostForm<N>::UpdateCallback callback, void* user_data);
template <class N>
Status<N> read_details(const char* pName, const char** szDetails);

} // namespace host_form

// Each body's source instantiates it for both forms.
#define VZ_FOR_BOTH_FORMS(instantiate) instantiate(uint32_t) instantiate(unsigned long)
