// The simulated device's firmware side of the command protocol: it answers every request the library
// sends from the state in its `FirmwareModel`, shaped by its `ReplyScript` where a test asks for that.
//
// Every reply: the request's header with the command's reply bit (0x8000) set, the same maj_tID, the
// addresses swapped; the status at bytes 12-15; 0 at 16-19; the payload from byte 20. An error reply
// carries the device's NUL-terminated text at byte 20. Results, by command:
//   cEchoPacket       20 bytes, status 0, in boot code too.
//   cGetBoardInfo     eight cWireBoardInfo of 20 bytes from byte 20 (180 bytes).
//   cJumpToFirmware   0; 7 when the firmware already runs; 770 when there is no valid firmware.
//   cResetBoard       0, then the device leaves and comes back in its boot code (firmware_reflash.h).
//   cOpenDevice       0, starting a new session; 522 without vehicle voltage (value 47 reads 0).
//   cCloseDevice      0; closes every device channel and switches every pin and the voltage off.
//   cOpenChannel      to a resource address: 0; 20 when a channel is open there; 2 for resource 0 or
//                     the voltage and ground switches (128, 129).
//   cCloseChannel     0 (its pins go off); 2 when no channel is open there.
//   cSetPin           0; 517 when another resource holds one of the pins (the ground switch may share
//                     a channel's second pin); 518 for pin A outside 1-29, pin B outside 0-29, or a
//                     pin B on a switch; 2 without a channel at the address (the switches need none);
//                     514 for an on/off word other than 0 and 1, or for switching off other pins than
//                     those on there (switching off where nothing is on is 0).
//   cGetValue         u32 value id at 20, u32 value at 24; 1 for an unknown id. At a board address the
//                     values of `FirmwareState::value`, at a channel address those of
//                     `FirmwareState::channel_value`.
//   cSetValue         0; at the main board only id 1, the programming-voltage level (0, or 5,000 to
//                     20,000 mV, else 5); other board ids 1; at a channel address any id is kept.
//   cGetString        u32 string id at 20, the NUL-terminated text from 24; 1 for an unknown id.
//   cGetData          u32 offset at 20, u32 length at 24, the bytes from 28; 514 outside the store or
//                     for a store selector other than 1.
//   cSetData          0; 7 for a wrong guard word; 514 as for cGetData.
//   cUnprotectBootloader  0; 768 for a board number without a board; 773 for wrong guard words.
//   cReflashBoard     the reflash session of firmware_reflash.h.
//   cOutboundData     the transmit engine of channel_engine.h.
//   cTableAddEntry, cTableRemoveEntry, cTableClear, cIoctl  the channel commands of channel_commands.h.
// Any request: 515 when shorter than its command's layout; 7 when addressed to a board bit with no
// board (board 1 always answers); 7 when the addressed or main board runs its boot code and the
// command needs firmware; 8 for session commands before cOpenDevice; 1 for a command the device does
// not know. Requests of fewer than 12 bytes are not answered. When the data connection ends (the host
// closed it, went away or was killed, or the device was unplugged), the session ends as cCloseDevice
// ends it: no periodic or repeat message of that host stays on the vehicle.
#pragma once
#include <memory>

#include "sim/device_frames.h"
#include "sim/firmware_model.h"
#include "sim/firmware_reflash.h"
#include "sim/reply_script.h"
#include "sim/sim_device.h"
#include "sim/sim_vehicle.h"
#include "sim/transmit_script.h"

namespace vz::sim {

class FirmwareCommands {
public:
    // Becomes `device`'s frame handler; the model starts as `FirmwareModel(device.serial())`. Its
    // channels sit on `vehicle`'s networks (shared with the other devices of one simulator), or on a
    // vehicle of its own when none is given. `device` must outlive this object.
    explicit FirmwareCommands(SimDevice& device, std::shared_ptr<SimVehicle> vehicle = {});
    FirmwareCommands(const FirmwareCommands&) = delete;
    FirmwareCommands& operator=(const FirmwareCommands&) = delete;
    // Stops answering and drops the delayed replies not yet sent (waiting for one being sent).
    ~FirmwareCommands();

    FirmwareModel& model();
    ReplyScript& script();
    FirmwareReflash& reflash();
    // The writes' answers and the transmit queues (channel_engine.h); cOutboundData takes no
    // `script()` entries.
    TransmitScript& transmit();
    SimVehicle& vehicle();
    const std::shared_ptr<SimVehicle>& shared_vehicle() const;

    // Sends a frame of the device's own (see device_frames.h), after any delayed reply still waiting.
    bool send_unsolicited(const Frame& frame);

    // The firmware's reply to one request as the command table gives it, scripts aside; empty for a
    // request too short to answer. It takes effect as a received request does (a reset: a departure).
    Frame answer(const Frame& request);

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace vz::sim
