// The exports that the other end-to-end hosts do not call, each called as a host calls it and seen to
// do its work, not only to answer STATUS_NOERROR.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/can_messages.h"
#include "support/velksim_host.h"
#include "velkqx32.h"

namespace {

// Calls the three exports that the other end-to-end hosts leave alone, through pointers bound from
// the loaded library, and checks what each one changes: later reads on a channel, the voltage read
// back, or the host's text buffers. Each test opens the device itself and closes it at the end.
// The filter test also connects a CAN channel and writes frames to the console, then reads back
// the first one that arrives.
class OtherExports : public vz::test::VelksimBusHost {
protected:
    decltype(PassThruStopMsgFilter)* stop_filter = lib.bound<decltype(PassThruStopMsgFilter)>("PassThruStopMsgFilter");
    decltype(PassThruSetProgrammingVoltage)* set_voltage =
        lib.bound<decltype(PassThruSetProgrammingVoltage)>("PassThruSetProgrammingVoltage");
    decltype(PassThruReadVersion)* read_version = lib.bound<decltype(PassThruReadVersion)>("PassThruReadVersion");
};

TEST_F(OtherExports, AStoppedFilterIsGoneAndLetsNoFrameThrough)
{
    uint32_t device_id = 0, channel_id = 0, every_id = 0, only_id = 0;
    ASSERT_EQ(open(nullptr, &device_id), STATUS_NOERROR) << error_text();
    ASSERT_EQ(connect(device_id, CAN, 0, 500000, &channel_id), STATUS_NOERROR) << error_text();
    PASSTHRU_MSG any = vz::test::can_msg(CAN, 0), exact = vz::test::can_msg(CAN, 0xFFFFFFFF),
                 id_124 = vz::test::can_msg(CAN, 0x124);
    ASSERT_EQ(start_filter(channel_id, PASS_FILTER, &any, &any, nullptr, &every_id), STATUS_NOERROR);
    // The first filter has an all-zero mask and passes every frame; this one has an all-ones mask
    // against 0x124, so once the first is stopped only ID 0x124 passes.
    ASSERT_EQ(start_filter(channel_id, PASS_FILTER, &exact, &id_124, nullptr, &only_id), STATUS_NOERROR);
    ASSERT_EQ(stop_filter(channel_id, every_id), STATUS_NOERROR) << error_text();
    // A second stop of the same ID is refused, which shows the filter is gone and not only
    // switched off.
    EXPECT_EQ(stop_filter(channel_id, every_id), ERR_INVALID_FILTER_ID);

    // Frames arrive in order: the first one read is the one the remaining filter passes.
    ASSERT_TRUE(console->write_line("can6-14 123#01"));
    ASSERT_TRUE(console->write_line("can6-14 124#02"));
    PASSTHRU_MSG got{};
    uint32_t count = 1;
    ASSERT_EQ(read(channel_id, &got, &count, 3000), STATUS_NOERROR) << error_text();
    // The first four data bytes carry the CAN ID, so 0x24 here means frame 123 was dropped and 124
    // was read first.
    EXPECT_EQ(got.Data[3], 0x24);
    EXPECT_EQ(close(device_id), STATUS_NOERROR);
}

TEST_F(OtherExports, TheProgrammingVoltageIsSetAndReadBack)
{
    uint32_t device_id = 0;
    ASSERT_EQ(open(nullptr, &device_id), STATUS_NOERROR) << error_text();
    ASSERT_EQ(set_voltage(device_id, 12, 12000), STATUS_NOERROR) << error_text();
    uint32_t millivolts = 0;
    ASSERT_EQ(ioctl(device_id, READ_PROG_VOLTAGE, nullptr, &millivolts), STATUS_NOERROR) << error_text();
    EXPECT_EQ(millivolts, 12000u);
    // After VOLTAGE_OFF on pin 12, READ_PROG_VOLTAGE reports 0 mV.
    ASSERT_EQ(set_voltage(device_id, 12, VOLTAGE_OFF), STATUS_NOERROR) << error_text();
    ASSERT_EQ(ioctl(device_id, READ_PROG_VOLTAGE, nullptr, &millivolts), STATUS_NOERROR) << error_text();
    EXPECT_EQ(millivolts, 0u);
    EXPECT_EQ(close(device_id), STATUS_NOERROR);
}

TEST_F(OtherExports, TheVersionsAreWrittenIntoTheHostsBuffers)
{
    uint32_t device_id = 0;
    ASSERT_EQ(open(nullptr, &device_id), STATUS_NOERROR) << error_text();
    char firmware[80], library[80], api[80];
    // The 'x' fill makes a missing terminator show: memchr finds a NUL in the 80 bytes only if the
    // library wrote one.
    std::memset(firmware, 'x', sizeof firmware);
    std::memset(library, 'x', sizeof library);
    std::memset(api, 'x', sizeof api);
    ASSERT_EQ(read_version(device_id, firmware, library, api), STATUS_NOERROR) << error_text();
    for (const char* text : {firmware, library, api}) {
        ASSERT_NE(std::memchr(text, '\0', 80), nullptr);
        EXPECT_GT(std::strlen(text), 0u);
    }
    EXPECT_STREQ(api, "04.04");
    EXPECT_EQ(std::string(firmware).rfind("Velkordrive QZ7 FW:", 0), 0u) << firmware;
    EXPECT_EQ(close(device_id), STATUS_NOERROR);
}

} // namespace
