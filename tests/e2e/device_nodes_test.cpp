// Device nodes as hosts meet them in the device folder: a node left by a velksim that was killed, a
// node of another user's velksim, hosts that open their own devices at the same moment, and a host
// that has run out of file descriptors. Each host is the fixture host in a process of its own, loading
// the built library with dlopen; the devices are served by velksim.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/built_files.h"
#include "support/headless_machine.h"
#include "support/open_host_process.h"
#include "support/sim_devices.h"
#include "support/velksim_process.h"

#if defined(VZ_BUILT_VELKSIM) && defined(VZ_BUILT_OPEN_HOST)
namespace {

using vz::test::OpenHostProcess;
using vz::test::VelksimProcess;

constexpr int host_answer_ms = 20000;
// velksim's default device, and the names a host knows it by.
const std::string default_serial = "QZ7SIM000123456A";
const std::string node_file = "USB#" VZ_DEVICE_HARDWARE_ID "#" + default_serial;
// The user of the hosts that are not velksim's.
constexpr uid_t other_user = 65534;
constexpr gid_t other_group = 65534;

struct HostAnswer {
    int exit_code = -1;
    std::string line; // "<status> <last-error text>"
};

class DeviceNodes : public ::testing::Test {
protected:
    std::string node() const { return env.device_dir() + "/" + node_file; }

    std::unique_ptr<VelksimProcess> velksim(std::vector<std::string> serials = {})
    {
        return vz::test::serve_velksim(env.device_dir(), serials);
    }

    // One host's open of `name` ("-": none), to its end.
    static HostAnswer host_opens(std::vector<std::string> options, const std::string& name, uid_t uid = 0,
                                 gid_t gid = 0)
    {
        options.insert(options.begin(), vz::built::library);
        options.push_back(name);
        OpenHostProcess host(vz::built::open_host, options, uid, gid);
        HostAnswer answer;
        answer.line = host.answer(host_answer_ms, answer.exit_code);
        return answer;
    }

    // Every debug log that the hosts wrote.
    std::string logs() const
    {
        std::string text;
        for (const auto& file : std::filesystem::directory_iterator(env.log_dir())) {
            std::ifstream in(file.path(), std::ios::binary);
            text += std::string(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    }

    vz::test::HeadlessMachine env{vz::built::library, "\"DebugEnable\"=dword:00000001\r\n"};
};

TEST_F(DeviceNodes, ANodeLeftByAKilledVelksimIsNoDeviceAndTheNextVelksimServesIt)
{
    velksim()->kill();
    struct stat left{};
    ASSERT_EQ(::lstat(node().c_str(), &left), 0);
    ASSERT_TRUE(S_ISSOCK(left.st_mode));

    struct Case {
        const char* name;
        std::string answer;
    };
    const Case cases[] = {
        {"-", "8 No Velkordrive's detected. Please connect one and retry.\n"},
        {"123456", "8 Specified szName '123456' is valid but isn't connected to the PC\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostAnswer answer = host_opens({}, c.name);
        EXPECT_EQ(answer.exit_code, 0);
        EXPECT_EQ(answer.line, c.answer);
    }
    EXPECT_NE(logs().find("   Skipped device node '" + node() + "': Connection refused, nobody serves it\r\n"),
              std::string::npos)
        << logs();

    const auto next = velksim();
    ASSERT_TRUE(next->serving());
    EXPECT_EQ(host_opens({}, "123456").line, "0 No error in PassThruOpen()\n");
}

TEST_F(DeviceNodes, AHostOfAnotherUserIsToldThatItMayNotUseTheNode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a host of another user than velksim's needs this test to run as root";
    // The host may read the registry and write its log; velksim's node stays its own, as with the usual
    // umask 022.
    std::filesystem::permissions(env.root(), std::filesystem::perms(0755));
    std::filesystem::permissions(env.log_dir(), std::filesystem::perms(0777));
    const auto served = velksim();
    ASSERT_TRUE(served->serving());
    std::filesystem::permissions(node(), std::filesystem::perms(0755));

    for (const char* name : {"-", "Velkordrive QZ7 #123456"}) {
        SCOPED_TRACE(name);
        const HostAnswer answer = host_opens({}, name, other_user, other_group);
        if (answer.exit_code == OpenHostProcess::cannot_switch_user)
            GTEST_SKIP() << "this process cannot run a host as user " << other_user;
        if (answer.exit_code == 127)
            GTEST_SKIP() << "user " << other_user
                         << " cannot run the built host (the build folder is not theirs to read)";
        EXPECT_EQ(answer.exit_code, 0);
        EXPECT_EQ(answer.line, "7 Permission denied: device node '" + node_file + "'\n");
    }
    const std::string log = logs();
    EXPECT_NE(log.find("   Last error 13 Permission denied\r\n   Cannot open device node '" + node() + "'\r\n"),
              std::string::npos)
        << log;
}

TEST_F(DeviceNodes, HostsOpeningTheirOwnDevicesAtOnceAreNotRefused)
{
    // Without the log: hosts started in one millisecond would write one file.
    env.write_user_hive("");
    constexpr int hosts = 16;
    std::vector<std::string> serials;
    for (int i = 0; i <= hosts; ++i)
        serials.push_back("QZ7SIM000" + std::to_string(100000 + i) + "A");
    const auto served = velksim(serials);
    ASSERT_TRUE(served->serving());
    // The last device is held by a host that opened it before: its open is still refused.
    const std::string held_node = env.device_dir() + "/USB#" VZ_DEVICE_HARDWARE_ID "#" + serials.back();
    vz::test::HeldDevice other_program(held_node);
    ASSERT_TRUE(other_program.held());

    std::vector<std::unique_ptr<OpenHostProcess>> started;
    for (int i = 0; i <= hosts; ++i) {
        const std::string name = "Velkordrive QZ7-" + std::to_string(100000 + i);
        started.push_back(std::make_unique<OpenHostProcess>(
            vz::built::open_host, std::vector<std::string>{vz::built::library, "--wait", name}));
        ASSERT_TRUE(started.back()->started());
    }
    for (const auto& host : started)
        ASSERT_TRUE(host->go());
    for (int i = 0; i <= hosts; ++i) {
        SCOPED_TRACE(i);
        int exit_code = -1;
        const std::string line = started[i]->answer(host_answer_ms, exit_code);
        EXPECT_EQ(exit_code, 0);
        const std::string refusal = "'Velkordrive QZ7 #" + std::to_string(100000 + i) +
                                    " (in use)' is valid but in-use. Close the other software.";
        EXPECT_EQ(line, i < hosts ? "0 No error in PassThruOpen()\n" : "14 " + refusal.substr(0, 79) + "\n");
    }
}

TEST_F(DeviceNodes, AHostOutOfDescriptorsIsToldSo)
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    // The sanitizer build's type checks probe memory through a pipe of their own: in a process out of
    // descriptors they report faults that are not there. The plain build runs this test.
    GTEST_SKIP() << "the address sanitizer's run-time needs descriptors of its own";
#endif
#endif
    const auto served = velksim();
    ASSERT_TRUE(served->serving());
    // However few descriptors are left, the open either works or names the cause.
    bool refused = false;
    for (int spare = 0; spare < 12; ++spare) {
        SCOPED_TRACE(spare);
        const HostAnswer answer = host_opens({"--spare-descriptors", std::to_string(spare)}, "123456");
        ASSERT_EQ(answer.exit_code, 0);
        if (answer.line == "0 No error in PassThruOpen()\n")
            break;
        refused = true;
        EXPECT_TRUE(answer.line.starts_with("7 Too many open files: device ")) << answer.line;
    }
    EXPECT_TRUE(refused);
    const std::string log = logs();
    EXPECT_NE(
        log.find("   Last error 24 Too many open files\r\n   Cannot open device folder '" + env.device_dir() + "'\r\n"),
        std::string::npos)
        << log;
}

} // namespace
#endif
