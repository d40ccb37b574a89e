// PassThruSetProgrammingVoltage and PassThruReadVersion against the simulated device: voltage and
// ground on each pin of a type-1, a type-3, a type-5 and a type-4 board, the pin and voltage conflicts,
// and the texts.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "can_api_on_sim.h"
#include "passthru/protocol/wire_protocol.h"

namespace {

using namespace api_test;

// Value for the voltage argument that asks for the pin to be shorted to ground.
constexpr uint32_t short_to_ground = 0xFFFFFFFE;
// Value for the voltage argument that switches off whatever the pin carries.
constexpr uint32_t voltage_off = 0xFFFFFFFF;
// Simulated firmware addresses of board 1's programming-voltage source (resource 128) and its
// ground switch (resource 129).
constexpr cValdraAddress voltage_source{1, 128}, ground_switch{1, 129};
// Value that voltage_resource and ground_resource hold when nothing is switched on.
constexpr uint16_t no_resource = 0xFF01;

class ProgrammingVoltage : public CanApiOnSim {
protected:
    Result set(uint32_t device_id, uint32_t pin, uint32_t voltage)
    {
        return result_of(pass_thru_set_programming_voltage(device_id, pin, voltage));
    }
    // Replaces board 0 with a default main board of the requested type before the device is
    // opened, so the opened device sees that type.
    uint32_t open_with_main_board(uint8_t type)
    {
        auto board = vz::sim::default_main_board("QZ7SIM0001111111");
        board.type = type;
        model().set_board(0, board);
        return open_device();
    }
    vz::sim::FirmwareModel& model() { return devices[0].model(); }
    // Maps each switched-on resource address to its pin pair; a resource that is off has no entry.
    std::map<cValdraAddress, vz::sim::PinPair> pins_on() { return model().pins(); }
};

TEST_F(ProgrammingVoltage, VoltageAndGroundOnEachPinOfFourBoardTypes)
{
    // voltage_pins and ground_pins list the J1962 pins that accept each action on one board type;
    // every other pin from 1 to 16 must be refused.
    struct Board {
        uint8_t type;
        std::set<uint32_t> voltage_pins;
        std::set<uint32_t> ground_pins;
    };
    for (const Board& board :
         {Board{1, {12}, {1, 9, 15}}, Board{3, {13}, {15}}, Board{5, {13}, {12, 15}}, Board{4, {6, 9, 12, 14}, {}}}) {
        SCOPED_TRACE(board.type);
        const uint32_t device_id = open_with_main_board(board.type);
        cPassThruDevice& device = device_of(device_id);
        for (uint32_t pin = 1; pin <= 16; ++pin) {
            SCOPED_TRACE(pin);
            if (board.voltage_pins.count(pin) != 0) {
                // Levels are in millivolts, so 12000 is 12 V.
                ASSERT_EQ(set(device_id, pin, 12000), Result{});
                EXPECT_EQ(model().programming_voltage(), 12000u);
                // PinPair{pin, 0} means the source is wired to this pin alone.
                EXPECT_EQ(pins_on()[voltage_source], (vz::sim::PinPair{pin, 0}));
                EXPECT_EQ(device.voltage_pin, pin);
                EXPECT_EQ(device.voltage_resource, voltage_source.wire());
                // Switching off returns the level to 0, drops the source from the pin map and
                // clears both device records, so the next pin starts clean.
                ASSERT_EQ(set(device_id, pin, voltage_off), Result{});
                EXPECT_EQ(model().programming_voltage(), 0u);
                EXPECT_EQ(pins_on().count(voltage_source), 0u);
                EXPECT_EQ(device.voltage_pin, 0u);
                EXPECT_EQ(device.voltage_resource, no_resource);
            } else {
                const std::string text = "Pin " + std::to_string(pin) + " cannot set a programmable voltage";
                EXPECT_EQ(set(device_id, pin, 12000), (Result{ERR_PIN_INVALID, text}));
            }
            if (board.ground_pins.count(pin) != 0) {
                // The ground switch follows the same pattern as the voltage source: it is wired to
                // the pin, recorded on the device, then removed again.
                ASSERT_EQ(set(device_id, pin, short_to_ground), Result{});
                EXPECT_EQ(pins_on()[ground_switch], (vz::sim::PinPair{pin, 0}));
                EXPECT_EQ(device.ground_pin, pin);
                ASSERT_EQ(set(device_id, pin, voltage_off), Result{});
                EXPECT_EQ(pins_on().count(ground_switch), 0u);
                EXPECT_EQ(device.ground_resource, no_resource);
            } else {
                EXPECT_EQ(set(device_id, pin, short_to_ground),
                          (Result{ERR_PIN_INVALID, "Pin " + std::to_string(pin) + " cannot be shorted to ground"}));
            }
        }
        // Each output switched on in the loop was switched off again, so no pin stays recorded.
        EXPECT_EQ(device.voltage_pin, 0u);
        EXPECT_EQ(device.ground_pin, 0u);
        // Closing before the next board type lets open_with_main_board start with a fresh device.
        pass_thru_close(device_id);
    }
}

TEST_F(ProgrammingVoltage, TheLevelsAndTheConflicts)
{
    const uint32_t device_id = open_with_main_board(1);
    // 4999 mV is 1 mV under the 5 V floor, and the text gives it in volts as 4.999000.
    EXPECT_EQ(set(device_id, 12, 4999),
              (Result{ERR_FAILED, "Specified voltage 4.999000 wasn't between 5.000 V and 20.000 V"}));
    // 20001 mV is 1 mV over the 20 V ceiling.
    EXPECT_EQ(set(device_id, 12, 20001).code, ERR_FAILED);
    EXPECT_EQ(device_of(device_id).voltage_pin, 0u);
    // Both limits are accepted, and a second set on the same pin only changes the level, here to
    // 5000.
    EXPECT_EQ(set(device_id, 12, 20000), Result{});
    EXPECT_EQ(set(device_id, 12, 5000), Result{});
    EXPECT_EQ(model().programming_voltage(), 5000u);

    // Ground on pin 9 beside pin 15, either way round, has codes of its own.
    ASSERT_EQ(set(device_id, 15, short_to_ground), Result{});
    // With ground already on pin 15, both requests carry the same text, but the one for pin 9 gets
    // ERR_VOLTAGE_IN_USE and the one for pin 1 gets ERR_FAILED.
    EXPECT_EQ(set(device_id, 9, short_to_ground),
              (Result{ERR_VOLTAGE_IN_USE, "Ground is currently in use on 15:j1962_pin15"}));
    EXPECT_EQ(set(device_id, 1, short_to_ground), (Result{ERR_FAILED, "Ground is currently in use on 15:j1962_pin15"}));
    ASSERT_EQ(set(device_id, 15, voltage_off), Result{});
    ASSERT_EQ(set(device_id, 9, short_to_ground), Result{});
    // The other way round, pin 15 is refused with the same ERR_VOLTAGE_IN_USE code while pin 9
    // holds ground.
    EXPECT_EQ(set(device_id, 15, short_to_ground).code, ERR_VOLTAGE_IN_USE);
    ASSERT_EQ(set(device_id, 9, voltage_off), Result{});

    // Nothing to switch off: nothing sent.
    devices[0].device->clear_frames_received();
    EXPECT_EQ(set(device_id, 3, voltage_off), Result{});
    EXPECT_TRUE(devices[0].device->frames_received().empty());

    // An unknown device id is refused by id before anything is sent to the device.
    EXPECT_EQ(set(99, 12, 12000), (Result{ERR_INVALID_DEVICE_ID, "DeviceID 99 is invalid"}));
    devices[0].device->unplug();
    // After the unplug, the same valid call reports that the device is not connected.
    EXPECT_EQ(set(device_id, 12, 12000).code, ERR_DEVICE_NOT_CONNECTED);
}

TEST_F(ProgrammingVoltage, TheDevicesOutOfRangeAnswerIsAFailureAndARefusedPinKeepsTheRecords)
{
    const uint32_t device_id = open_with_main_board(1);
    // The device's own status 5 and its text are replaced by a library text that names parameter 1
    // and the requested value.
    devices[0].script().next(wire::cSetValue, vz::sim::ScriptedReply{.status = 5, .text = "Level out of range"});
    EXPECT_EQ(set(device_id, 12, 12000), (Result{ERR_FAILED, "For Parameter 1, Value 12000 out of range"}));
    EXPECT_EQ(device_of(device_id).voltage_pin, 0u);

    // The level command succeeds but the pin command is refused, so the pin is never recorded.
    devices[0].script().next(wire::cSetPin, vz::sim::ScriptedReply{.status = 2, .text = "no"});
    EXPECT_NE(set(device_id, 12, 12000).code, STATUS_NOERROR);
    EXPECT_EQ(device_of(device_id).voltage_pin, 0u);
    // The level stays as sent.
    EXPECT_EQ(model().programming_voltage(), 12000u);

    // A switch-off whose level command fails has switched the pin off and still names it.
    ASSERT_EQ(set(device_id, 12, 12000), Result{});
    devices[0].script().next(wire::cSetValue, vz::sim::ScriptedReply{.status = 2, .text = "no"});
    EXPECT_NE(set(device_id, 12, voltage_off).code, STATUS_NOERROR);
    // The source is off in the pin map even though the level command failed, so the pin was
    // switched off before the level was sent.
    EXPECT_EQ(pins_on().count(voltage_source), 0u);
    EXPECT_EQ(device_of(device_id).voltage_pin, 12u);
}

// No board of the tables has a voltage source on pin 17 or on a channel's pin; an injected resource
// set shows both.
TEST_F(ProgrammingVoltage, PinNumberZeroIsPin17AndAChannelsPinIsBusy)
{
    const uint32_t device_id = open_with_main_board(1);
    cPassThruDevice& device = device_of(device_id);
    // Injects board 1's resource 128 on pin 17 and on pin 6, pins that no board table gives a
    // voltage source.
    device.resources.insert(cResource{.board_bit = 1, .resource_id = 128, .group = 6, .bus_class = 5,
                                      .transceiver_kind = 12, .pin_a = 17});
    device.resources.insert(cResource{.board_bit = 1, .resource_id = 128, .group = 6, .bus_class = 5,
                                      .transceiver_kind = 12, .pin_a = 6});
    // Pin number 0 selects pin 17.
    ASSERT_EQ(set(device_id, 0, 12000), Result{});
    EXPECT_EQ(pins_on()[voltage_source], (vz::sim::PinPair{17, 0}));
    EXPECT_EQ(device.voltage_pin, 17u);
    // Only one programming voltage is allowed at a time, so while pin 17 carries it, pin 12 is
    // refused with a text naming pin 17.
    EXPECT_EQ(set(device_id, 12, 12000), (Result{ERR_FAILED, "Voltage is currently in use on pin 17"}));
    ASSERT_EQ(set(device_id, 0, voltage_off), Result{});
    EXPECT_EQ(device.voltage_pin, 0u);
    EXPECT_EQ(pins_on().count(voltage_source), 0u);

    uint32_t channel_id = 0;
    // The CAN channel occupies pin 6, so the injected source on that pin is refused as in use.
    ASSERT_EQ(connect(device_id, CAN, channel_id), Result{});
    EXPECT_EQ(set(device_id, 6, 12000),
              (Result{ERR_PIN_INVALID, "Pin 6 is in use, cannot enable programming voltage"}));
}

// A type-1 main board beside a type-4 board: pin 9 has a ground switch on the one and a voltage source
// on the other, and both boards have CAN on pins 6 and 14.
TEST_F(ProgrammingVoltage, ConflictsBetweenTheRowsOfTwoBoards)
{
    // Board index 1 becomes a type-4 board before open_with_main_board makes index 0 type 1, so
    // the opened device sees both boards.
    auto second = vz::sim::default_main_board("QZ7SIM0001111112");
    second.type = 4;
    model().set_board(1, second);
    const uint32_t device_id = open_with_main_board(1);
    cPassThruDevice& device = device_of(device_id);
    const cValdraAddress second_voltage_source{2, 128};

    // Type 1 has no source on pin 9, so the voltage goes to the second board's source at {2, 128}.
    ASSERT_EQ(set(device_id, 9, 12000), Result{});
    EXPECT_EQ(pins_on()[second_voltage_source], (vz::sim::PinPair{9, 0}));
    // Pin 9 carries voltage, so ground on it is refused as ERR_PIN_IN_USE, and voltage on pin 6 is
    // refused because only one voltage may run at a time.
    EXPECT_EQ(set(device_id, 9, short_to_ground),
              (Result{ERR_PIN_IN_USE, "Pin 9 is in use, cannot be shorted to ground"}));
    EXPECT_EQ(set(device_id, 6, 12000), (Result{ERR_FAILED, "Voltage is currently in use on pin 9"}));
    ASSERT_EQ(set(device_id, 9, voltage_off), Result{});
    EXPECT_EQ(device.voltage_resource, no_resource);

    ASSERT_EQ(set(device_id, 9, short_to_ground), Result{});
    // In the reverse order, with ground on pin 9, voltage on pin 9 is refused with
    // ERR_PIN_INVALID.
    EXPECT_EQ(set(device_id, 9, 12000),
              (Result{ERR_PIN_INVALID, "Pin 9 is in use, cannot enable programming voltage"}));
    ASSERT_EQ(set(device_id, 9, voltage_off), Result{});

    uint32_t channel_id = 0;
    // The CAN channel takes pins 6 and 14, so the type-4 board's sources on those pins are
    // refused.
    ASSERT_EQ(connect(device_id, CAN, channel_id), Result{});
    EXPECT_EQ(set(device_id, 6, 12000),
              (Result{ERR_PIN_INVALID, "Pin 6 is in use, cannot enable programming voltage"}));
    EXPECT_EQ(set(device_id, 14, 12000), (Result{ERR_PIN_INVALID, "Pin 14 is in use, cannot enable programming voltage"}));
    EXPECT_EQ(device.voltage_pin, 0u);
}

// The device's value 2 is the level on the pin while a pin carries it, and its string 4 is answered.
TEST_F(ProgrammingVoltage, TheLevelSetIsReadBackWhileAPinCarriesIt)
{
    const uint32_t device_id = open_device();
    const auto read_level = [&] {
        // The 0xDEAD prefill proves the ioctl wrote the value, including the zeros.
        uint32_t millivolts = 0xDEAD;
        const Result result = result_of(pass_thru_ioctl(device_id, READ_PROG_VOLTAGE, nullptr, &millivolts));
        EXPECT_EQ(result, Result{});
        return millivolts;
    };
    EXPECT_EQ(read_level(), 0u);
    ASSERT_EQ(set(device_id, 12, 12000), Result{});
    EXPECT_EQ(read_level(), 12000u);
    ASSERT_EQ(set(device_id, 12, 18000), Result{});
    EXPECT_EQ(read_level(), 18000u);
    ASSERT_EQ(set(device_id, 12, voltage_off), Result{});
    // Once the pin is switched off the reading is 0 again, not the last level sent.
    EXPECT_EQ(read_level(), 0u);

    char text[32] = {};
    // The info text is copied into the caller's 32-byte buffer, which is zeroed first so the
    // string is terminated.
    SBYTE_ARRAY out{.NumOfBytes = sizeof text, .BytePtr = reinterpret_cast<uint8_t*>(text)};
    EXPECT_EQ(result_of(pass_thru_ioctl(device_id, VZ_BT_INFO, nullptr, &out)), Result{});
    EXPECT_EQ(std::string(text), vz::sim::default_bluetooth_info);
}

class ReadVersion : public CanApiOnSim {};

TEST_F(ReadVersion, TheThreeTexts)
{
    const uint32_t device_id = open_device();
    char firmware[80], dll[80], api[80];
    ASSERT_EQ(result_of(pass_thru_read_version(device_id, firmware, dll, api)), Result{});
    // The library and API texts are fixed, while the firmware text ends with the board's serial.
    EXPECT_STREQ(dll, "Velkordrive QZ7 J2534 Library v1.2.10.0");
    EXPECT_STREQ(api, "04.04");
    EXPECT_STREQ(firmware, "Velkordrive QZ7 FW:1.2.10.0 BL:1.2.0.0 SN: QZ7SIM0001111111");
}

TEST_F(ReadVersion, ALongSerialIsCutToTheBuffer)
{
    auto board = vz::sim::default_main_board(std::string(100, 'S'));
    devices[0].model().set_board(0, board);
    const uint32_t device_id = open_device();
    char firmware[100], dll[80], api[80];
    // Filling with 'x' shows which bytes the call actually wrote.
    std::memset(firmware, 'x', sizeof firmware);
    ASSERT_EQ(result_of(pass_thru_read_version(device_id, firmware, dll, api)), Result{});
    // 79 characters plus the terminator fill exactly 80 bytes, and bytes 80..99 keep their 'x'.
    EXPECT_EQ(std::strlen(firmware), 79u);
    EXPECT_EQ(std::string(firmware).rfind("Velkordrive QZ7 FW:1.2.10.0 BL:1.2.0.0 SN: SSS", 0), 0u);
    for (size_t i = 80; i < sizeof firmware; ++i)
        EXPECT_EQ(firmware[i], 'x') << i;
}

TEST_F(ReadVersion, RefusalsAndWhatTheyLeaveWritten)
{
    const uint32_t device_id = open_device();
    char firmware[80], dll[80], api[80];
    // The null pApiVersion is refused before anything is written, so dll keeps its 'x' fill.
    std::memset(dll, 'x', sizeof dll);
    EXPECT_EQ(result_of(pass_thru_read_version(device_id, firmware, dll, nullptr)),
              (Result{ERR_NULL_PARAMETER, "Parameter pApiVersion cannot be NULL"}));
    EXPECT_EQ(dll[0], 'x');
    // An unknown device id still leaves the library and API texts written, so both are filled in
    // before the device lookup.
    EXPECT_EQ(result_of(pass_thru_read_version(99, firmware, dll, api)),
              (Result{ERR_INVALID_DEVICE_ID, "DeviceID 99 is invalid"}));
    EXPECT_STREQ(dll, "Velkordrive QZ7 J2534 Library v1.2.10.0");
    EXPECT_STREQ(api, "04.04");
    // A null pFirmwareVersion is refused even for a valid device.
    EXPECT_EQ(result_of(pass_thru_read_version(device_id, nullptr, dll, api)),
              (Result{ERR_NULL_PARAMETER, "Parameter pFirmwareVersion cannot be NULL"}));
}

} // namespace
