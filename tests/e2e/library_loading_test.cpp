// The library as a J2534 host uses it: loaded with dlopen, found through the registry.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/temp_environment.h"
#include "velkqx32.h"

namespace {

const std::set<std::string> export_names = {
    "PassThruOpen", "PassThruClose", "PassThruConnect", "PassThruDisconnect", "PassThruReadMsgs",
    "PassThruWriteMsgs", "PassThruStartPeriodicMsg", "PassThruStopPeriodicMsg", "PassThruStartMsgFilter",
    "PassThruStopMsgFilter", "PassThruSetProgrammingVoltage", "PassThruReadVersion", "PassThruGetLastError",
    "PassThruIoctl", "PassThruGetNextNorvex", "PassThruSetIncomingMsgCallback", "PassThruFirmwareUpdate",
    "PassThruReadDetails"};

std::set<std::string> defined_dynamic_symbols(const std::string& library)
{
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return names;
    std::array<char, 512> line{};
    while (fgets(line.data(), line.size(), pipe)) {
        std::istringstream fields(line.data());
        std::string address, kind, name;
        if (fields >> address >> kind >> name && kind != "A")
            names.insert(name);
    }
    pclose(pipe);
    return names;
}

// One host process: one environment, the library loaded once, the log on.
class HostProcess : public ::testing::Environment {
public:
    void SetUp() override
    {
        env = std::make_unique<vz::test::TempEnvironment>();
        env->write_machine_hive(VZ_LIBRARY_PATH);
        env->write_user_hive("\"DebugEnable\"=dword:00000001\r\n");
        handle = dlopen(VZ_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    static inline std::unique_ptr<vz::test::TempEnvironment> env;
    static inline void* handle = nullptr;
};

const auto* const host = ::testing::AddGlobalTestEnvironment(new HostProcess);

template <class F>
F* bound(const char* name)
{
    return reinterpret_cast<F*>(dlsym(HostProcess::handle, name));
}

std::string last_error()
{
    char text[80] = {};
    EXPECT_EQ(bound<decltype(PassThruGetLastError)>("PassThruGetLastError")(text), STATUS_NOERROR);
    return text;
}

TEST(LibraryLoading, OnlyTheExportsAreVisible)
{
    EXPECT_EQ(defined_dynamic_symbols(VZ_LIBRARY_PATH), export_names);
    for (const auto& name : export_names)
        EXPECT_NE(dlsym(HostProcess::handle, name.c_str()), nullptr) << name;
}

// Before any other export has run, the text is the one the library starts with.
TEST(LibraryLoading, LastErrorBeforeAnyCallIsNoError)
{
    EXPECT_EQ(last_error(), "No Error");
    EXPECT_EQ(last_error(), "No Error");
}

TEST(LibraryLoading, BadHandlesAndNullPointersAsAHostSeesThem)
{
    auto close = bound<decltype(PassThruClose)>("PassThruClose");
    auto open = bound<decltype(PassThruOpen)>("PassThruOpen");
    auto connect = bound<decltype(PassThruConnect)>("PassThruConnect");
    auto read = bound<decltype(PassThruReadMsgs)>("PassThruReadMsgs");

    EXPECT_EQ(close(77), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(last_error(), "DeviceID 77 is invalid");
    EXPECT_EQ(open(nullptr, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "Parameter pDeviceID cannot be NULL");
    uint32_t channel = 0;
    EXPECT_EQ(connect(5, CAN, 0, 500000, &channel), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(last_error(), "DeviceID 5 is invalid");
    uint32_t count = 3;
    EXPECT_EQ(read(4, nullptr, &count, 0), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(last_error(), "ChannelID 4 is invalid");
}

TEST(LibraryLoading, DebugLogIsWrittenWithCrLf)
{
    auto close = bound<decltype(PassThruClose)>("PassThruClose");
    EXPECT_EQ(close(1234), ERR_INVALID_DEVICE_ID);
    std::string content;
    for (const auto& entry : std::filesystem::directory_iterator(HostProcess::env->log_dir())) {
        EXPECT_EQ(entry.path().filename().string().rfind("VelkoQZ7_", 0), 0u);
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        content += all.str();
    }
    EXPECT_NE(content.find("PTClose(1234)\r\n   Returning 26:ERR_INVALID_DEVICE_ID 'DeviceID 1234 is invalid'\r\n"),
              std::string::npos)
        << content;
}

} // namespace
