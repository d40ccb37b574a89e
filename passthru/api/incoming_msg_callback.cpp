// PassThruSetIncomingMsgCallback: the function the reader thread calls when a message enters a
// channel's empty receive queue.
#include "passthru/api/host_exports.h"
#include "passthru/api/export_frame.h"
#include "passthru/device/channel_base.h"
#include "passthru/device/device.h"

template <class N>
host_form::Status<N> host_form::set_incoming_msg_callback(N ChannelID, IncomingCallback callback, void* user_data)
{
    static const cExportSpec spec{.name = L"PassThruSetIncomingMsgCallback"};
    return run_export(
        spec,
        [&] {
            log_line(L"** %0.3fs PTSetIncomingMsgCallback(%lu, %p, %p)", log_seconds(), ChannelID,
                     reinterpret_cast<const void*>(callback), user_data);
        },
        [&]() -> uint32_t {
            cPassThruChannel* channel = checked_channel(ChannelID);
            check_device_connected(channel->device);
            check_channel_pins(channel);
            channel->set_incoming_callback(callback, user_data);
            // A callback under way may still use the old user data: once this returns, none does.
            channel->device->wait_dispatch_done(channel);
            return STATUS_NOERROR;
        });
}

#define VZ_INSTANTIATE(N)                                                                                              \
    template host_form::Status<N> host_form::set_incoming_msg_callback<N>(N, IncomingCallback, void*);
VZ_FOR_BOTH_FORMS(VZ_INSTANTIATE)
