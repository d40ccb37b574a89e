// The state that the simulated device's firmware keeps: its boards, values, strings, non-volatile store
// and the session the library opened (device channels at resource addresses and the pins switched on).
// The command set reads and changes it on the device's thread while a test reads and changes it on its
// own, so every access goes through `FirmwareModel`, which holds the lock.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "passthru/protocol/wire_protocol.h"
#include "sim/device_channel.h"
#include "sim/device_resources.h"
#include "sim/vehicle_network.h"

namespace vz::sim {

inline constexpr const char* default_serial = "QZ7SIM0000000001";
// The main board's string 4: the simulated device is reached by USB and carries no Bluetooth module.
inline constexpr const char* default_bluetooth_info = "No Bluetooth module";

// Below this the vehicle connector counts as unpowered (value 47 reads 0, opening the device fails).
inline constexpr uint32_t vehicle_power_threshold_mv = 6000;
// Programming-voltage levels the device accepts besides 0 (off).
inline constexpr uint32_t programming_voltage_min_mv = 5000;
inline constexpr uint32_t programming_voltage_max_mv = 20000;

inline constexpr size_t nv_store_size = 256;
// Pin ids that exist on the device (J1962, J1939, J1708, CEC1); 0 means none.
inline constexpr uint32_t highest_pin_id = 29;

// A status with the device's text, as an error reply carries it; status 0 is success.
struct Outcome {
    int32_t status = wire::eSuccess;
    std::string text;

    static Outcome ok() { return {}; }
    static Outcome error(int32_t status, std::string text) { return {status, std::move(text)}; }
    bool succeeded() const { return status == wire::eSuccess; }
};

struct BoardState {
    uint8_t type = 0; // 0 = no board in the slot
    uint8_t status = wire::BOARDSTATUS_UNKNOWN;
    bool bootloader_valid = false;
    bool firmware_valid = false;
    uint32_t bootloader_crc = 0;
    uint32_t firmware_crc = 0;
    uint32_t bootloader_version = 0; // bytes most significant first: 1.2.0.0 = 0x01020000
    uint32_t firmware_version = 0;
    bool bootloader_unprotected = false;
    // Values set here win over the ones the device works out itself (see `FirmwareState::value`).
    std::map<uint32_t, uint32_t> values;
    // By string id; 0 is the board's serial number.
    std::map<uint32_t, std::string> strings;

    bool present() const { return type != 0; }
    bool runs_firmware() const { return status == wire::BOARDSTATUS_FIRMWARE; }
    wire::cWireBoardInfo wire_info() const;
};

// A QZ7 main board running valid firmware and boot code; `serial` becomes its string 0 and
// `default_bluetooth_info` its string 4.
BoardState default_main_board(const std::string& serial);

struct PinPair {
    uint32_t a = 0;
    uint32_t b = 0;
    friend bool operator==(const PinPair&, const PinPair&) = default;
};


// The plain state. Its operations hold the device's rules; call them only through `FirmwareModel`.
struct FirmwareState {
    std::array<BoardState, wire::board_slots> boards;
    // The session: opened by cOpenDevice, ended by cCloseDevice.
    bool device_open = false;
    std::map<cValdraAddress, DeviceChannel> channels;
    // Pins switched on, by the resource address they were switched on at.
    std::map<cValdraAddress, PinPair> pins;
    uint32_t programming_voltage_mv = 0;
    uint32_t vehicle_voltage_mv = 12600;
    std::vector<uint8_t> nv_store = std::vector<uint8_t>(nv_store_size, 0);
    std::chrono::steady_clock::time_point clock_start = std::chrono::steady_clock::now();

    // The slot of a board bit (1, 2, 4 ... 128), or none for another value.
    static std::optional<size_t> slot_of(uint8_t board_bit);
    BoardState& main_board() { return boards[0]; }
    const BoardState& main_board() const { return boards[0]; }

    // A board's value as the device answers it: the board's own `values` first, then what the device
    // works out (42 and 43 from the board's versions; on the main board 1, 2 (the level while a pin
    // carries it, else 0), 3, 47, 50 and 55).
    std::optional<uint32_t> value(size_t slot, uint32_t id) const;
    bool programming_voltage_on_pin() const;
    bool vehicle_powered() const;
    // A channel's value as the device answers it: the one set at its address, else the baud rate
    // (4), the bit sample point (20: 80), the jump width (21: 15), the pull-up (49: 0) and the board's
    // versions (42, 43); none for another id.
    std::optional<uint32_t> channel_value(cValdraAddress at, const DeviceChannel& channel, uint32_t id) const;
    // The network the channel at `at` reaches with the pins switched on there (a raw-CAN companion:
    // those of its ISO 15765 resource); none without pins.
    std::optional<NetworkId> channel_network(cValdraAddress at) const;
    // The channel at `at`; a raw-CAN companion of an open ISO 15765 resource works without being
    // opened, and is made here on first use.
    DeviceChannel* find_channel(cValdraAddress at);
    std::optional<cValdraAddress> companion_iso_address(cValdraAddress at) const;
    // Microseconds since the device started, as its time stamps count.
    uint32_t device_time_us() const;

    // Session rules, each answering as the firmware does.
    Outcome open_device();
    void close_device();
    Outcome open_channel(cValdraAddress at, uint32_t connect_flags, uint32_t baud_rate);
    Outcome close_channel(cValdraAddress at);
    Outcome set_pins(cValdraAddress at, uint32_t on, PinPair pins);
    Outcome set_board_value(size_t slot, uint32_t id, uint32_t value);
    Outcome start_firmware(size_t slot);
    Outcome unprotect_bootloader(uint32_t board_number, uint32_t guard_first, uint32_t guard_second);
    Outcome read_nv(uint32_t store, uint32_t offset, uint32_t length, std::vector<uint8_t>& out) const;
    Outcome write_nv(uint32_t store, uint32_t offset, uint32_t guard, const uint8_t* data, uint32_t length);

private:
    std::optional<cValdraAddress> pin_user(cValdraAddress at, PinPair pins) const;
};

class FirmwareModel {
public:
    // One QZ7 main board in slot 0 running firmware, with `serial` as its serial number.
    explicit FirmwareModel(const std::string& serial = default_serial);
    FirmwareModel(const FirmwareModel&) = delete;
    FirmwareModel& operator=(const FirmwareModel&) = delete;

    // The whole state under the lock, for what the helpers below do not cover. `change` must not
    // wait for the device: the command set waits for this lock.
    template <class F>
    auto update(F&& change)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return change(state_);
    }
    template <class F>
    auto read(F&& look) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return look(static_cast<const FirmwareState&>(state_));
    }
    FirmwareState snapshot() const;

    // Boards by slot 0 to 7 (board bit 1 << slot); a board of type 0 empties its slot.
    void set_board(size_t slot, BoardState board);
    BoardState board(size_t slot) const;
    void set_board_status(size_t slot, uint8_t status);

    // A board's values and strings; an explicit value hides the one the device works out.
    void set_value(size_t slot, uint32_t id, uint32_t value);
    void clear_value(size_t slot, uint32_t id);
    std::optional<uint32_t> value(size_t slot, uint32_t id) const;
    void set_string(size_t slot, uint32_t id, std::string text);
    void set_vehicle_voltage(uint32_t millivolts);

    uint32_t nv_word(uint32_t offset) const;
    void set_nv_word(uint32_t offset, uint32_t value);

    bool device_open() const;
    void set_device_open(bool open);
    std::map<cValdraAddress, DeviceChannel> channels() const;
    std::optional<DeviceChannel> channel(cValdraAddress at) const;
    std::map<cValdraAddress, PinPair> pins() const;
    uint32_t programming_voltage() const;

private:
    mutable std::mutex mutex_;
    FirmwareState state_;
};

} // namespace vz::sim
