// The device's two K-line initialisations (cIoctl sub-ids 0 and 1), run on the channel's network:
// the control unit there (serial_units.h) answers. The request is read with the firmware model's
// lock held (`read_kline_init`); the network is asked once that lock is released (`run_kline_init`),
// as a unit on it may be another device's channel.
// Five-baud reply: status 0 and count 6 with [address, sync, key 1, key 2, ~key 2, ~address]; no unit
// answers: status 520 with count 1 (only the address went out); the channel reaches no network (its
// pins are off): 520 with count 0. Fast init: the start message goes out with the checksum byte the
// device adds (none with ISO9141_NO_CHECKSUM); the reply is status 0 and, when a response is wanted,
// the unit's answer as one inbound data body from byte 20, its checksum byte apart or, with
// ISO9141_NO_CHECKSUM, as the last data byte; no answer: status 520. Sub-ids 0 and 1 at a resource
// that is no K-line transceiver: 1.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/command_context.h"
#include "sim/sim_vehicle.h"

namespace vz::sim {

// What an initialisation asks of the network, read from the request.
struct KlineInit {
    bool asked = false;
    uint32_t sub_id = wire::ioctl_five_baud_init;
    std::optional<NetworkId> network;
    uint8_t address = 0;
    // Fast init: the start message as it goes on the wire.
    std::vector<uint8_t> start;
    bool response_wanted = false;
    bool checksum_apart = true;
    uint32_t time_stamp = 0;
};

// Checks the request and fills `init`; the reply follows from `run_kline_init`.
Outcome read_kline_init(const FirmwareState& s, const DeviceChannel& channel, const Request& r, KlineInit& init);
// Runs it on the network as `tester`'s and fills the reply.
Outcome run_kline_init(SimVehicle& vehicle, const BusNode* tester, const KlineInit& init, Reply& reply);

} // namespace vz::sim
