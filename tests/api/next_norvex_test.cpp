// PassThruGetNextNorvex's cursor over simulated devices: one entry per call, the end repeated, a call
// with a null argument enumerating afresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passthru/protocol/wire_protocol.h"
#include "support/firmware_update_support.h"
#include "api_on_sim.h"

namespace {

using api_test::display_name_of;
using api_test::last_error;
using vz::test::HeldDevice;

using vz::test::serial_1;
using vz::test::serial_2;
using vz::test::serial_3;

struct Next {
    int32_t code;
    const char* name;
    uint32_t version;
    const char* address;
};

class NextNorvex : public api_test::ApiOnSim {
protected:
    void SetUp() override
    {
        ApiOnSim::SetUp();
        // As in a process that never called it.
        globals().enum_active = 0;
    }

    Next next()
    {
        char* name = const_cast<char*>("untouched");
        char* address = const_cast<char*>("untouched");
        uint32_t version = 0xDEAD;
        const int32_t code = pass_thru_get_next_norvex(&name, &version, &address);
        return {code, name, version, address};
    }
    int32_t restart()
    {
        uint32_t version = 0xDEAD;
        const int32_t code = pass_thru_get_next_norvex(nullptr, &version, nullptr);
        EXPECT_EQ(version, 0xDEADu) << "a restart stores nothing";
        return code;
    }

    // The names listed from here to the end, which is checked to repeat.
    std::vector<std::string> rest()
    {
        std::vector<std::string> names;
        for (Next n = next(); n.name != nullptr; n = next()) {
            EXPECT_EQ(n.code, STATUS_NOERROR);
            EXPECT_EQ(n.version, 0u);
            names.push_back(n.name);
        }
        for (int i = 0; i < 2; ++i) {
            const Next end = next();
            EXPECT_EQ(end.code, STATUS_NOERROR);
            EXPECT_EQ(end.name, nullptr);
            EXPECT_EQ(end.version, 0u);
            EXPECT_EQ(end.address, nullptr);
        }
        return names;
    }
};

TEST_F(NextNorvex, ListsEachDeviceOnceThenTheEndUntilRestarted)
{
    device_test::LogCapture log;
    devices.plug(serial_1);
    auto& outdated = devices.plug(serial_2);
    outdated.model().update([](vz::sim::FirmwareState& s) { vz::sim::make_outdated(s.main_board()); });
    auto& held = devices.plug(serial_3);
    HeldDevice elsewhere(held.path());
    ASSERT_TRUE(elsewhere.held());

    const Next first = next();
    ASSERT_EQ(first.code, STATUS_NOERROR);
    EXPECT_EQ(first.name, display_name_of(serial_1));
    EXPECT_EQ(first.address, device_test::narrow(devices[0].instance_id()));
    EXPECT_EQ(first.version, 0u);
    EXPECT_EQ(last_error(), "No error in PassThruGetNextNorvex()");
    EXPECT_TRUE(log.contains("   Velkordrive '" + display_name_of(serial_1) + "' Address '" +
                             device_test::narrow(devices[0].instance_id()) + "'\r\n"))
        << log.text();
    // Listing inspects no device: the out-of-date one is listed as it is, the held one as in use.
    EXPECT_EQ(rest(), (std::vector<std::string>{display_name_of(serial_2), display_name_of(serial_3) + " (in use)"}));

    // A device plugged in after the enumeration waits for a restart.
    devices.plug("QZ7SIM0000000004");
    EXPECT_EQ(rest(), std::vector<std::string>{});
    EXPECT_EQ(restart(), STATUS_NOERROR);
    EXPECT_EQ(rest().size(), 4u);
}

TEST_F(NextNorvex, WithoutDevicesTheFirstCallReportsTheEnd)
{
    EXPECT_EQ(rest(), std::vector<std::string>{});
    EXPECT_EQ(restart(), STATUS_NOERROR);
    EXPECT_EQ(rest(), std::vector<std::string>{});
}

TEST_F(NextNorvex, EachNullArgumentRestartsAndTheReturnedTextsStayUntilTheNextEntry)
{
    devices.plug(serial_1);
    devices.plug(serial_2);
    const Next first = next();
    ASSERT_NE(first.name, nullptr);
    char* name = nullptr;
    char* address = nullptr;
    uint32_t version = 0;
    for (int null_at = 0; null_at < 3; ++null_at) {
        EXPECT_EQ(pass_thru_get_next_norvex(null_at == 0 ? nullptr : &name, null_at == 1 ? nullptr : &version,
                                            null_at == 2 ? nullptr : &address),
                  STATUS_NOERROR);
        EXPECT_STREQ(next().name, display_name_of(serial_1).c_str()) << null_at;
    }
    // The end leaves the last texts where they were.
    const std::string second = next().name;
    EXPECT_EQ(next().name, nullptr);
    EXPECT_EQ(globals().next_name, second);
}

} // namespace
