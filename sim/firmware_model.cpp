/*
 * Carries out the rules the simulated firmware keeps for its state: the values and strings it
 * answers, the session (device open, channels, pins, programming voltage), firmware start,
 * boot-code unprotection and the non-volatile store. Each `FirmwareState` operation checks its
 * request in a fixed order and returns an `Outcome` whose status and text an error reply carries.
 * `FirmwareModel` wraps one `FirmwareState` and runs every helper through `read` or `update`,
 * which hold its mutex. The slot helpers check the slot before taking the lock.
 */
#include "sim/firmware_model.h"

#include "sim/device_resources.h"
#include "sim/iso15765_transport.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace vz::sim {

namespace {

// `pattern` must use `%u` for unsigned arguments; a pattern with one `%u` ignores `second`. Text
// longer than 95 characters is cut by `snprintf`, which always ends it with a NUL.
std::string format(const char* pattern, uint32_t first, uint32_t second = 0)
{
    char text[96];
    std::snprintf(text, sizeof text, pattern, first, second);
    return text;
}

// Throws for slot 8 and above, so a bad slot from a test never indexes `boards`; the callers
// ignore the returned value.
size_t checked_slot(size_t slot)
{
    if (slot >= wire::board_slots)
        throw std::out_of_range("board slot " + std::to_string(slot));
    return slot;
}

} // namespace

// Only the fixed board fields go on the wire, with the validity flags as 0 or 1;
// `bootloader_unprotected`, `values` and `strings` are left out.
wire::cWireBoardInfo BoardState::wire_info() const
{
    wire::cWireBoardInfo info;
    info.type = type;
    info.status = status;
    info.bootloader_valid = bootloader_valid ? 1 : 0;
    info.firmware_valid = firmware_valid ? 1 : 0;
    info.bootloader_crc = bootloader_crc;
    info.firmware_crc = firmware_crc;
    info.bootloader_version = bootloader_version;
    info.firmware_version = firmware_version;
    return info;
}

// By the byte order in `BoardState`, 0x01020A00 is firmware 1.2.10.0. The explicit zeros in
// `values` win over anything `FirmwareState::value` would work out for those ids.
BoardState default_main_board(const std::string& serial)
{
    BoardState board;
    board.type = 1;
    board.status = wire::BOARDSTATUS_FIRMWARE;
    board.bootloader_valid = true;
    board.firmware_valid = true;
    board.bootloader_crc = 0x1B2C3D4E;
    board.firmware_crc = 0x7E4A91C3;
    board.bootloader_version = 0x01020000;
    board.firmware_version = 0x01020A00;
    board.values = {
        {wire::value_cable_id, 1},
        {wire::value_vpp_raw, 0},
        {56, 0},
        {wire::value_bt_firmware_rev, 0},
        {wire::value_pin1_voltage, 0},
    };
    board.strings = {{wire::string_serial_number, serial}, {wire::string_bluetooth_info, default_bluetooth_info}};
    return board;
}

// Only a single set bit matches: 4 gives slot 2, while 0 or 3 give none.
std::optional<size_t> FirmwareState::slot_of(uint8_t board_bit)
{
    for (size_t slot = 0; slot < wire::board_slots; ++slot)
        if (board_bit == (1u << slot))
            return slot;
    return std::nullopt;
}

// The lookup runs in three steps: the board's own `values`, then the versions of any board, then
// ids the main board works out. Because brownout is looked up here, an explicit brownout entry
// also decides `vehicle_powered`. Example: at the default 12,600 mV brownout reads 1, and at 5,999
// mV it reads 0.
std::optional<uint32_t> FirmwareState::value(size_t slot, uint32_t id) const
{
    const BoardState& board = boards[slot];
    if (const auto set = board.values.find(id); set != board.values.end())
        return set->second;
    switch (id) {
    case wire::value_bootloader_version:
        return board.bootloader_version;
    case wire::value_firmware_version:
        return board.firmware_version;
    default:
        break;
    }
    // Boards other than the main board know only their explicit values and the two versions.
    if (slot != 0)
        return std::nullopt;
    switch (id) {
    case wire::value_programming_voltage:
        return programming_voltage_mv;
    case wire::value_programming_voltage_output:
        return programming_voltage_on_pin() ? programming_voltage_mv : 0u;
    case wire::value_vehicle_voltage:
    case wire::value_vehicle_voltage_raw:
        return vehicle_voltage_mv;
    case wire::value_brownout:
        return vehicle_voltage_mv >= vehicle_power_threshold_mv ? 1u : 0u;
    // Taking the value to 32 bits makes it wrap after 2^32 µs, about 71.6 minutes.
    case wire::value_timestamp:
        return device_time_us();
    default:
        return std::nullopt;
    }
}

// The channel's own values come first. The version ids come from the board the address names, so
// an address whose board is not a single bit gives none. Every other id is left to
// `iso_default_value` for the resource.
std::optional<uint32_t> FirmwareState::channel_value(cValdraAddress at, const DeviceChannel& channel,
                                                    uint32_t id) const
{
    if (const auto set = channel.values.find(id); set != channel.values.end())
        return set->second;
    switch (id) {
    case wire::value_data_rate:
        return channel.baud_rate;
    case wire::value_bit_sample_point:
        return 80;
    case wire::value_sync_jump_width:
        return 15;
    case wire::value_pullup:
        return 0;
    case wire::value_bootloader_version:
    case wire::value_firmware_version:
        if (const auto slot = slot_of(at.board))
            return value(*slot, id);
        return std::nullopt;
    default:
        return iso_default_value(at.resource, id);
    }
}

// An explicit pin entry at the address itself wins over the companion's ISO 15765 pins.
std::optional<NetworkId> FirmwareState::channel_network(cValdraAddress at) const
{
    auto on = pins.find(at);
    // A raw-CAN companion is on the pins of its ISO 15765 resource.
    if (on == pins.end())
        if (const auto iso = companion_iso_address(at))
            on = pins.find(*iso);
    if (on == pins.end())
        return std::nullopt;
    return network_of_channel(at.resource, on->second.a, on->second.b);
}

// The companion stays on the same board, only changing the resource.
std::optional<cValdraAddress> FirmwareState::companion_iso_address(cValdraAddress at) const
{
    if (const auto iso = iso15765_resource_beside(at.resource))
        return cValdraAddress{at.board, *iso};
    return std::nullopt;
}

// The caller must hold the model's lock. The made entry copies the ISO channel's connect flags and
// baud rate, starts with no values and is marked implicit; later calls find it directly. The
// returned pointer stays valid until that map entry is erased.
DeviceChannel* FirmwareState::find_channel(cValdraAddress at)
{
    if (const auto open = channels.find(at); open != channels.end())
        return &open->second;
    const auto iso = companion_iso_address(at);
    if (!iso)
        return nullptr;
    const auto iso_channel = channels.find(*iso);
    if (iso_channel == channels.end())
        return nullptr;
    DeviceChannel& companion = channels[at];
    companion.connect_flags = iso_channel->second.connect_flags;
    companion.baud_rate = iso_channel->second.baud_rate;
    companion.implicit_companion = true;
    return &companion;
}

// A pin entry at the programming-voltage resource on any board counts.
bool FirmwareState::programming_voltage_on_pin() const
{
    for (const auto& [at, on] : pins)
        if (at.resource == programming_voltage_resource)
            return true;
    return false;
}

bool FirmwareState::vehicle_powered() const
{
    return value(0, wire::value_brownout).value_or(0) != 0;
}

uint32_t FirmwareState::device_time_us() const
{
    const auto elapsed = std::chrono::steady_clock::now() - clock_start;
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

// A refusal for low voltage leaves any earlier session as it was; only a successful open resets
// it.
Outcome FirmwareState::open_device()
{
    if (!vehicle_powered())
        return Outcome::error(wire::eVbattLoss, "No vehicle voltage");
    // Whatever an earlier session left open ends here, as when the library went away without closing.
    close_device();
    device_open = true;
    return Outcome::ok();
}

// Only the session is reset: boards, values, strings, the non-volatile store and the vehicle
// voltage stay.
void FirmwareState::close_device()
{
    channels.clear();
    pins.clear();
    programming_voltage_mv = 0;
    device_open = false;
}

// Promoting an implicit companion keeps the flags and baud rate it copied; this call's
// `connect_flags` and `baud_rate` are then ignored.
Outcome FirmwareState::open_channel(cValdraAddress at, uint32_t connect_flags, uint32_t baud_rate)
{
    if (at.resource == 0 || is_pin_switch_resource(at.resource))
        return Outcome::error(wire::eInvalidChannelId, "Not a channel resource");
    if (const auto open = channels.find(at); open != channels.end()) {
        // A companion that worked for its ISO 15765 resource becomes a channel of its own.
        if (!open->second.implicit_companion)
            return Outcome::error(wire::eChannelInUse, "Channel already open");
        open->second.implicit_companion = false;
        return Outcome::ok();
    }
    // The third member (the channel's values) starts empty.
    channels[at] = DeviceChannel{connect_flags, baud_rate, {}};
    return Outcome::ok();
}

// An implicit companion cannot be closed by itself; it ends only with its ISO 15765 resource.
// Closing also switches off the pins held at the address.
Outcome FirmwareState::close_channel(cValdraAddress at)
{
    const auto open = channels.find(at);
    if (open == channels.end() || open->second.implicit_companion)
        return Outcome::error(wire::eInvalidChannelId, "No channel open");
    channels.erase(open);
    pins.erase(at);
    // The companion that worked only for this resource ends with it; one opened by itself stays.
    if (const auto can = companion_can_resource(at.resource)) {
        const auto companion = channels.find(cValdraAddress{at.board, *can});
        if (companion != channels.end() && companion->second.implicit_companion)
            channels.erase(companion);
    }
    return Outcome::ok();
}

// The pins at `at` itself are skipped, so switching the same address again never conflicts with
// itself, and a wanted pin of 0 never conflicts. Example: a channel holds (7, 15). The ground
// switch asking for (15, 0) is allowed, since 15 is the channel's second line. Asking for (7, 0)
// returns the channel.
std::optional<cValdraAddress> FirmwareState::pin_user(cValdraAddress at, PinPair wanted) const
{
    for (const auto& [other, on] : pins) {
        if (other == at)
            continue;
        for (const uint32_t pin : {wanted.a, wanted.b}) {
            if (pin == 0 || (pin != on.a && pin != on.b))
                continue;
            // The ground switch may short a channel's second line (a K-line's L line) to ground.
            const bool ground_on_second_line =
                (at.resource == ground_switch_resource && !is_pin_switch_resource(other.resource) && pin == on.b) ||
                (other.resource == ground_switch_resource && !is_pin_switch_resource(at.resource) && pin == wanted.b);
            if (!ground_on_second_line)
                return other;
        }
    }
    return std::nullopt;
}

// The checks run in a set order: address (switches need no channel), on/off word, then for off the
// exact pair, and for on the range, switch pin B and conflicts. An implicit companion is in
// `channels`, so it counts as a channel here. Switching on replaces whatever was on at the address
// without switching it off first.
Outcome FirmwareState::set_pins(cValdraAddress at, uint32_t on, PinPair wanted)
{
    if (at.resource == 0 || (!is_pin_switch_resource(at.resource) && channels.count(at) == 0))
        return Outcome::error(wire::eInvalidChannelId, "No channel open");
    if (on > 1)
        return Outcome::error(wire::eInvalidValue, "Pin switch must be 0 or 1");
    const auto current = pins.find(at);
    // Switching off where nothing is on succeeds whatever pins are named; otherwise the pair must
    // match exactly, so (7, 15) does not switch off (7, 0).
    if (on == 0) {
        if (current == pins.end())
            return Outcome::ok();
        if (!(current->second == wanted))
            return Outcome::error(wire::eInvalidValue, format("Pins %u, %u are not on here", wanted.a, wanted.b));
        pins.erase(current);
        return Outcome::ok();
    }
    // Pin A must be 1 to 29 and pin B 0 to 29: (30, 0) and (0, 5) are refused.
    const bool pins_exist = wanted.a >= 1 && wanted.a <= highest_pin_id && wanted.b <= highest_pin_id;
    if (!pins_exist || (is_pin_switch_resource(at.resource) && wanted.b != 0))
        return Outcome::error(wire::ePinNotSupported, format("Pins %u, %u not supported", wanted.a, wanted.b));
    if (pin_user(at, wanted))
        return Outcome::error(wire::ePinConflict, format("Pins %u, %u in use", wanted.a, wanted.b));
    pins[at] = wanted;
    return Outcome::ok();
}

// Only slot 0 with the programming-voltage id passes; 0 switches the level off. The range is
// inclusive, so 5,000 is accepted and 4,999 refused. Setting the level switches no pin.
Outcome FirmwareState::set_board_value(size_t slot, uint32_t id, uint32_t value)
{
    if (slot != 0 || id != wire::value_programming_voltage)
        return Outcome::error(wire::eNotSupported, format("Value %u cannot be set", id));
    if (value != 0 && (value < programming_voltage_min_mv || value > programming_voltage_max_mv))
        return Outcome::error(wire::eInvalidIoctlValue, format("Level %u out of range", value));
    programming_voltage_mv = value;
    return Outcome::ok();
}

// The running check comes first, so a board already running firmware gets eFailed even when its
// firmware is marked invalid.
Outcome FirmwareState::start_firmware(size_t slot)
{
    BoardState& board = boards[slot];
    if (board.runs_firmware())
        return Outcome::error(wire::eFailed, "Firmware already running");
    if (!board.firmware_valid)
        return Outcome::error(wire::eReflashInvalidImage, "No valid firmware");
    board.status = wire::BOARDSTATUS_FIRMWARE;
    return Outcome::ok();
}

// `board_number` counts from 1 (1 is slot 0), unlike the slots elsewhere. The board check runs
// before the guard check, and the flag is only ever set here.
Outcome FirmwareState::unprotect_bootloader(uint32_t board_number, uint32_t guard_first, uint32_t guard_second)
{
    if (board_number < 1 || board_number > wire::board_slots || !boards[board_number - 1].present())
        return Outcome::error(wire::eReflashNoBoard, format("No board %u", board_number));
    if (guard_first != wire::unprotect_guard_first || guard_second != wire::unprotect_guard_second)
        return Outcome::error(wire::eReflashInvalidParameter, "Wrong guard words");
    boards[board_number - 1].bootloader_unprotected = true;
    return Outcome::ok();
}

namespace {

// The store must be selected first, then the range. Comparing against `nv_store_size - offset`
// after bounding `offset` avoids overflow. Example: offset 252 with length 4 fits exactly, while
// offset 253 with length 4, or any length 0, is refused.
Outcome check_nv_range(uint32_t store, uint32_t offset, uint32_t length)
{
    if (store != wire::nv_store_select)
        return Outcome::error(wire::eInvalidValue, format("Unknown store %u", store));
    if (length == 0 || offset > nv_store_size || length > nv_store_size - offset)
        return Outcome::error(wire::eInvalidValue, format("Offset %u, length %u outside the store", offset, length));
    return Outcome::ok();
}

} // namespace

// `out` is replaced by exactly `length` bytes.
Outcome FirmwareState::read_nv(uint32_t store, uint32_t offset, uint32_t length, std::vector<uint8_t>& out) const
{
    Outcome range = check_nv_range(store, offset, length);
    if (!range.succeeded())
        return range;
    out.assign(nv_store.begin() + offset, nv_store.begin() + offset + length);
    return Outcome::ok();
}

// The range is checked before the guard, so a bad range gives 514 even with a wrong guard. `data`
// must hold `length` bytes.
Outcome FirmwareState::write_nv(uint32_t store, uint32_t offset, uint32_t guard, const uint8_t* data,
                                uint32_t length)
{
    Outcome range = check_nv_range(store, offset, length);
    if (!range.succeeded())
        return range;
    if (guard != wire::nv_write_guard)
        return Outcome::error(wire::eFailed, "Write refused");
    std::copy(data, data + length, nv_store.begin() + offset);
    return Outcome::ok();
}

// The other seven slots keep the default `BoardState` of type 0, so they count as empty.
FirmwareModel::FirmwareModel(const std::string& serial)
{
    state_.boards[0] = default_main_board(serial);
}

// Returns a copy taken under the lock, so it no longer follows later changes.
FirmwareState FirmwareModel::snapshot() const
{
    return read([](const FirmwareState& s) { return s; });
}

void FirmwareModel::set_board(size_t slot, BoardState board)
{
    checked_slot(slot);
    update([&](FirmwareState& s) { s.boards[slot] = std::move(board); });
}

BoardState FirmwareModel::board(size_t slot) const
{
    checked_slot(slot);
    return read([&](const FirmwareState& s) { return s.boards[slot]; });
}

void FirmwareModel::set_board_status(size_t slot, uint8_t status)
{
    checked_slot(slot);
    update([&](FirmwareState& s) { s.boards[slot].status = status; });
}

// An explicit value hides the one `FirmwareState::value` works out until `clear_value` removes it.
void FirmwareModel::set_value(size_t slot, uint32_t id, uint32_t value)
{
    checked_slot(slot);
    update([&](FirmwareState& s) { s.boards[slot].values[id] = value; });
}

void FirmwareModel::clear_value(size_t slot, uint32_t id)
{
    checked_slot(slot);
    update([&](FirmwareState& s) { s.boards[slot].values.erase(id); });
}

std::optional<uint32_t> FirmwareModel::value(size_t slot, uint32_t id) const
{
    checked_slot(slot);
    return read([&](const FirmwareState& s) { return s.value(slot, id); });
}

void FirmwareModel::set_string(size_t slot, uint32_t id, std::string text)
{
    checked_slot(slot);
    update([&](FirmwareState& s) { s.boards[slot].strings[id] = std::move(text); });
}

void FirmwareModel::set_vehicle_voltage(uint32_t millivolts)
{
    update([&](FirmwareState& s) { s.vehicle_voltage_mv = millivolts; });
}

// Offsets above 252 throw; the exception leaves `read`, and its lock guard releases the mutex on
// the way out.
uint32_t FirmwareModel::nv_word(uint32_t offset) const
{
    return read([&](const FirmwareState& s) {
        std::vector<uint8_t> bytes;
        if (!s.read_nv(wire::nv_store_select, offset, 4, bytes).succeeded())
            throw std::out_of_range("non-volatile offset " + std::to_string(offset));
        return wire::get_u32(bytes.data());
    });
}

// The write passes the store's own guard word, so only a bad offset can make it fail, and that
// failure throws.
void FirmwareModel::set_nv_word(uint32_t offset, uint32_t value)
{
    uint8_t bytes[4];
    wire::put_u32(bytes, value);
    update([&](FirmwareState& s) {
        if (!s.write_nv(wire::nv_store_select, offset, wire::nv_write_guard, bytes, 4).succeeded())
            throw std::out_of_range("non-volatile offset " + std::to_string(offset));
    });
}

bool FirmwareModel::device_open() const
{
    return read([](const FirmwareState& s) { return s.device_open; });
}

// Opening only sets the flag, with no voltage check and no reset of the session; closing runs the
// full `close_device`.
void FirmwareModel::set_device_open(bool open)
{
    update([&](FirmwareState& s) {
        if (open)
            s.device_open = true;
        else
            s.close_device();
    });
}

// The copy includes implicit companions made by `find_channel`.
std::map<cValdraAddress, DeviceChannel> FirmwareModel::channels() const
{
    return read([](const FirmwareState& s) { return s.channels; });
}

std::optional<DeviceChannel> FirmwareModel::channel(cValdraAddress at) const
{
    return read([&](const FirmwareState& s) -> std::optional<DeviceChannel> {
        const auto found = s.channels.find(at);
        if (found == s.channels.end())
            return std::nullopt;
        return found->second;
    });
}

std::map<cValdraAddress, PinPair> FirmwareModel::pins() const
{
    return read([](const FirmwareState& s) { return s.pins; });
}

uint32_t FirmwareModel::programming_voltage() const
{
    return read([](const FirmwareState& s) { return s.programming_voltage_mv; });
}

} // namespace vz::sim
