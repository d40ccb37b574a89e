// Device names: their clean-up, the number reading, the name forms and the resolver of the firmware
// and details exports.
#include <gtest/gtest.h>

#include "passthru/api/device_naming.h"
#include "passthru/common/errors.h"
#include "passthru/device/device.h"
#include "passthru/device/enumeration.h"
#include "api_on_sim.h"

namespace {

using device_test::narrow;
using device_test::wide;

// Null and empty give an empty name. Only "J2534-2:" at the very start, in exactly that case, is
// removed, and only once, so a second prefix, a lowercase one or one after a space stays. A byte
// above 0x7F becomes the same code point, as byte E9 becomes U+00E9.
TEST(DeviceNaming, NormalizeDropsOnlyAnExactJ2534_2Prefix)
{
    struct Case {
        const char* pname;
        const wchar_t* name;
    };
    const Case cases[] = {
        {nullptr, L""},
        {"", L""},
        {"J2534-2:", L""},
        {"J2534-2:USB\\VID_1A2B&PID_0C07\\QZ7SIM0000000001", L"USB\\VID_1A2B&PID_0C07\\QZ7SIM0000000001"},
        {"J2534-2:J2534-2:", L"J2534-2:"},
        {"j2534-2:123", L"j2534-2:123"},
        {" J2534-2:123", L" J2534-2:123"},
        {"Velkordrive QZ7-123456", L"Velkordrive QZ7-123456"},
        {"caf\xE9", L"caf\u00E9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalize_pname(c.pname), c.name) << (c.pname ? c.pname : "null");
}

// Whitespace is skipped first, then an optional sign and the digits up to the first non-digit are
// read; no digits gives 0. A minus negates modulo 2^32, so "-2" gives 0xFFFFFFFE, but any
// magnitude past 2^32 - 1 gives 0xFFFFFFFF whatever its sign.
TEST(DeviceNaming, NumbersReadAsA32BitWcstoulWould)
{
    struct Case {
        const wchar_t* text;
        uint32_t value;
    };
    const Case cases[] = {
        {L"", 0},
        {L"abc", 0},
        {L"-", 0},
        {L"42", 42},
        {L"000042", 42},
        {L" \t\n42x7", 42},
        {L"+7", 7},
        {L"-1", 0xFFFFFFFFu},
        {L"-2", 0xFFFFFFFEu},
        {L"4294967295", 0xFFFFFFFFu},
        // Past 32 bits the value saturates instead of keeping its low bits.
        {L"4294967296", 0xFFFFFFFFu},
        {L"4294979641", 0xFFFFFFFFu},
        {L"-4294967296", 0xFFFFFFFFu},
        {L"99999999999999999999999", 0xFFFFFFFFu},
        {L"12 (in use)", 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_decimal_u32(c.text), c.value) << narrow(c.text);
}

// Only 16-character serials match. In these cases the number sits in the six characters before the
// last one: "QZ7SIM0001234567" holds 123456, "QZ7SIM000 12345X" holds 12345 once the space is
// skipped, and the last character may be anything.
TEST(DeviceNaming, SerialMatchesOnlyWellFormedSerials)
{
    struct Case {
        const wchar_t* serial;
        uint32_t number;
        bool matches;
    };
    const Case cases[] = {
        {L"QZ7SIM0001234567", 123456, true},
        {L"QZ7SIM0001234567", 12345, false},
        {L"QZ7SIM000000000X", 0, true},
        {L"QZ7SIM00012345", 12345, false},
        {L"QZ7SIM000123456", 123456, false},
        {L"QZ7SIM00012345678", 123456, false},
        {L"QZ7SIM000 12345X", 12345, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serial_matches(cDeviceEntry(/*in_use=*/false, L"n", c.serial), c.number), c.matches)
            << narrow(c.serial);
}

// The name forms over a fixed set: which serial each name finds, or the error it raises.
TEST(DeviceNaming, NameForms)
{
    cDeviceEntrySet set;
    // The first and third serials both carry 123456 in the places serial_matches reads. The fourth
    // is 15 characters long, so no number form can reach it.
    for (const wchar_t* serial : {L"QZ7SIM0001234567", L"QZ7SIM000000000A", L"QZ7SIM999123456Z", L"QZ7SIM000123456"})
        insert_entry(set, cDeviceEntry(/*in_use=*/false, std::wstring(L"USB\\VID_1A2B&PID_0C07\\") + serial, serial));
    const char* const not_connected = "Specified szName '%s' is valid but isn't connected to the PC";
    const char* const not_valid = "Specified szName '%s' is not valid";
    struct Case {
        const char* name;
        const char* serial; // null: the error
        const char* error;
    };
    // The forms here are the product name followed by "-" or " #" and a number, matched without
    // regard to case and ignoring any text after the digits; a full device address, matched
    // exactly with case; and a bare number, where 0 is not valid although the named forms accept
    // it. Every number form that finds 123456 expects the QZ7SIM0001234567 entry.
    const Case cases[] = {
        {"Velkordrive QZ7-123456", "QZ7SIM0001234567", nullptr},
        {"velkordrive qz7-123456", "QZ7SIM0001234567", nullptr},
        {"Velkordrive QZ7-", "QZ7SIM000000000A", nullptr},
        {"Velkordrive QZ7-654321", nullptr, not_connected},
        {"Velkordrive QZ7-4295090752", nullptr, not_connected},
        {"Velkordrive QZ7 #123456", "QZ7SIM0001234567", nullptr},
        {"Velkordrive QZ7 #123456 (in use)", "QZ7SIM0001234567", nullptr},
        {"VELKORDRIVE QZ7 #000000", "QZ7SIM000000000A", nullptr},
        {"USB\\VID_1A2B&PID_0C07\\QZ7SIM999123456Z", "QZ7SIM999123456Z", nullptr},
        {"usb\\VID_1A2B&PID_0C07\\QZ7SIM999123456Z", nullptr, not_connected},
        {"USB\\VID_1A2B&PID_0C07\\QZ7SIM999123456", nullptr, not_connected},
        {"123456", "QZ7SIM0001234567", nullptr},
        {"  123456", "QZ7SIM0001234567", nullptr},
        {"0", nullptr, not_valid},
        {"QZ7SIM", nullptr, not_valid},
        {"654321", nullptr, not_connected},
        // 2^32 + 123456 names no device: read past 32 bits, it would keep 123456.
        {"4295090752", nullptr, not_connected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring name = wide(c.name);
        try {
            const auto found = resolve_device_name(set, name);
            // A name meant to fail that resolves anyway stops the case here, printing what it
            // found.
            ASSERT_NE(c.serial, nullptr) << "found " << narrow(found->second.serial);
            EXPECT_EQ(narrow(found->second.serial), c.serial);
        } catch (const valdraErrorBase& error) {
            ASSERT_NE(c.error, nullptr) << narrow(error.frozen_text());
            // Both refusals carry ERR_DEVICE_NOT_CONNECTED and no device; only the text differs,
            // with the given name in place of %s.
            EXPECT_EQ(error.code, static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED));
            EXPECT_EQ(error.device, nullptr);
            std::string expected = c.error;
            expected.replace(expected.find("%s"), 2, c.name);
            EXPECT_EQ(narrow(error.frozen_text()), expected);
        }
    }
    // The address form is the only way to reach the 15-character serial.
    EXPECT_EQ(find_device_by_address(set.begin(), set.end(), L"USB\\VID_1A2B&PID_0C07\\QZ7SIM000123456")->second.serial,
              L"QZ7SIM000123456");
}

class OpenNamedDevice : public api_test::ApiOnSim {
protected:
    // A test that opened a device leaves it in device, so it is marked broken and deleted here and
    // the next test starts with none open.
    void TearDown() override
    {
        if (device != nullptr) {
            device->state.connection_broken();
            delete_device(device);
        }
        ApiOnSim::TearDown();
    }

    // The error that open_named_device raises, with the set enumerated afresh.
    valdraErrorBase failure(const char* pname)
    {
        enumerate_usb_devices(set);
        try {
            open_named_device(set, pname, device);
        } catch (const valdraErrorBase& error) {
            return error;
        }
        ADD_FAILURE() << "no error for " << (pname ? pname : "null");
        return valdraError(nullptr);
    }

    cDeviceEntrySet set;
    cPassThruDevice* device = nullptr;
};

TEST_F(OpenNamedDevice, FindsInspectsAndLeavesTheDeviceOpen)
{
    devices.plug("QZ7SIM0001234567");
    devices.plug("QZ7SIM0007654321");
    enumerate_usb_devices(set);
    // The prefix is stripped, and "-765432" matches the six digits of the second serial.
    const auto found = open_named_device(set, "J2534-2:Velkordrive QZ7-765432", device);
    EXPECT_EQ(found->second.serial, L"QZ7SIM0007654321");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->name, found->second.name);
    // Only the found device stays open; the other one is released within the bound.
    EXPECT_TRUE(devices[1].device->connected());
    EXPECT_TRUE(devices[0].device->wait_connected(false, device_test::bound));
    // The inspection on opening filled these entry flags: this simulated device needs no update
    // and has vehicle power.
    EXPECT_EQ(found->second.needs_update, 0);
    EXPECT_EQ(found->second.no_vehicle_power, 0);
}

TEST_F(OpenNamedDevice, RefusalsNameTheNameAndLeaveNoDevice)
{
    auto& held = devices.plug("QZ7SIM0001234567");
    // Holding the device elsewhere makes it in use, so its "(in use)" name form is refused with
    // the in-use text.
    vz::test::HeldDevice other_program(held.path());
    struct Case {
        const char* pname;
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {nullptr, ERR_FAILED, "Must specify a value for pName"},
        {"", ERR_FAILED, "Must specify a value for pName"},
        {"J2534-2:", ERR_FAILED, "Must specify a value for pName"},
        {"J2534-2:0", ERR_DEVICE_NOT_CONNECTED, "Specified szName '0' is not valid"},
        {"555555", ERR_DEVICE_NOT_CONNECTED, "Specified szName '555555' is valid but isn't connected to the PC"},
        {"Velkordrive QZ7 #123456 (in use)", ERR_DEVICE_NOT_CONNECTED,
         "Specified szName 'Velkordrive QZ7 #123456 (in use)' is valid but in-use. Close the other software."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pname ? c.pname : "null");
        const valdraErrorBase error = failure(c.pname);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(narrow(error.frozen_text()), c.text);
        EXPECT_EQ(error.device, nullptr);
        EXPECT_EQ(device, nullptr);
    }
}

TEST_F(OpenNamedDevice, InspectionErrorsPassUnchangedWithTheDeviceForTheCaller)
{
    auto& unit = devices.plug("QZ7SIM0001234567");
    // The first cGetValue reply carries status 1, so the inspection after opening fails.
    unit.script().next(wire::cGetValue, {.status = 1, .text = "unknown value"});
    const valdraErrorBase error = failure("123456");
    EXPECT_EQ(error.code, static_cast<uint32_t>(ERR_NOT_SUPPORTED));
    // The device stays open for the caller, and TearDown closes it.
    EXPECT_NE(device, nullptr);
}

} // namespace
