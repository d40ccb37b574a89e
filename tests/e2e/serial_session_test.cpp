// One exchange on each serial protocol as a J2534 host drives it: the built library loaded with
// dlopen, the device and its control units served by velksim in a process of its own.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <memory>
#include <string>
#include <vector>

#include "support/loaded_library.h"
#include "support/temp_environment.h"
#include "support/velksim_process.h"
#include "velkqx32.h"

namespace {

using vz::test::Library;

PASSTHRU_MSG msg_of(uint32_t protocol, std::vector<uint8_t> data)
{
    PASSTHRU_MSG m{};
    m.ProtocolID = protocol;
    m.DataSize = static_cast<uint32_t>(data.size());
    std::copy(data.begin(), data.end(), m.Data);
    return m;
}

class SerialRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        env = std::make_unique<vz::test::TempEnvironment>();
        env->write_machine_hive(VZ_LIBRARY_PATH);
        env->write_user_hive("");
        velksim = std::make_unique<vz::test::VelksimProcess>(VZ_VELKSIM_PATH,
                                                             std::vector<std::string>{"--dir", env->device_dir()});
        ASSERT_TRUE(velksim->serving());
    }
    void TearDown() override
    {
        if (velksim) {
            EXPECT_EQ(velksim->stop(), 0);
        }
        env.reset();
    }

    std::unique_ptr<vz::test::TempEnvironment> env;
    std::unique_ptr<vz::test::VelksimProcess> velksim;
};

TEST_F(SerialRoad, AHostExchangesOneRequestOnVpwIso9141AndIso14230)
{
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto* open = lib.bound<decltype(PassThruOpen)>("PassThruOpen");
    auto* close = lib.bound<decltype(PassThruClose)>("PassThruClose");
    auto* connect = lib.bound<decltype(PassThruConnect)>("PassThruConnect");
    auto* disconnect = lib.bound<decltype(PassThruDisconnect)>("PassThruDisconnect");
    auto* read = lib.bound<decltype(PassThruReadMsgs)>("PassThruReadMsgs");
    auto* write = lib.bound<decltype(PassThruWriteMsgs)>("PassThruWriteMsgs");
    auto* start_filter = lib.bound<decltype(PassThruStartMsgFilter)>("PassThruStartMsgFilter");
    auto* last_error = lib.bound<decltype(PassThruGetLastError)>("PassThruGetLastError");
    const auto error_text = [&] {
        char text[80] = {};
        last_error(text);
        return std::string(text);
    };
    struct Exchange {
        uint32_t protocol;
        std::vector<uint8_t> request;
        std::vector<uint8_t> answer;
    };
    const std::vector<uint8_t> obd_answer{0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11};
    const Exchange exchanges[] = {
        {J1850VPW, {0x68, 0x6A, 0xF1, 0x01, 0x00}, obd_answer},
        {ISO9141, {0x68, 0x6A, 0xF1, 0x01, 0x00}, obd_answer},
        {ISO14230, {0xC2, 0x33, 0xF1, 0x01, 0x00}, {0x86, 0xF1, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11}},
    };
    uint32_t device_id = 0;
    ASSERT_EQ(open(nullptr, &device_id), STATUS_NOERROR) << error_text();
    for (const Exchange& e : exchanges) {
        SCOPED_TRACE(e.protocol);
        uint32_t channel_id = 0, filter_id = 0;
        ASSERT_EQ(connect(device_id, e.protocol, 0, 10400, &channel_id), STATUS_NOERROR) << error_text();
        PASSTHRU_MSG everything = msg_of(e.protocol, {0x00});
        ASSERT_EQ(start_filter(channel_id, PASS_FILTER, &everything, &everything, nullptr, &filter_id), STATUS_NOERROR)
            << error_text();
        PASSTHRU_MSG request = msg_of(e.protocol, e.request);
        uint32_t count = 1;
        ASSERT_EQ(write(channel_id, &request, &count, 1000), STATUS_NOERROR) << error_text();
        PASSTHRU_MSG answer{};
        count = 1;
        ASSERT_EQ(read(channel_id, &answer, &count, 3000), STATUS_NOERROR) << error_text();
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(answer.ProtocolID, e.protocol);
        EXPECT_EQ(std::vector<uint8_t>(answer.Data, answer.Data + answer.DataSize), e.answer);
        EXPECT_EQ(disconnect(channel_id), STATUS_NOERROR) << error_text();
    }
    EXPECT_EQ(close(device_id), STATUS_NOERROR);
}

} // namespace
