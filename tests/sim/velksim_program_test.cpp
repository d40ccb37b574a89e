#include <gtest/gtest.h>

#include <csignal>
#include <initializer_list>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/usb_device.h"
#include "sim/device_folder.h"
#include "support/built_files.h"
#include "support/bus_console_client.h"
#include "support/velksim_process.h"

extern char** environ;

namespace {

// Reads one line from `fd`, waiting at most `timeout_ms` for each chunk.
std::string read_line(int fd, int timeout_ms)
{
    std::string line;
    char c = 0;
    while (line.empty() || line.back() != '\n') {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0 || ::read(fd, &c, 1) != 1)
            break;
        line.push_back(c);
    }
    return line;
}

// Everything `fd` gives until its end, waiting at most `timeout_ms` for each chunk.
std::string read_all(int fd, int timeout_ms)
{
    std::string text;
    char chunk[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0)
            break;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

// Starts velksim with `args`, its standard output (and its standard error too with `with_errors`) on
// a pipe; returns the pipe's reading end, or -1.
int spawn_velksim(std::initializer_list<const char*> args, pid_t& pid, bool with_errors = false)
{
#ifdef VZ_BUILT_VELKSIM
    return vz::test::spawn_with_output(vz::built::velksim, std::vector<std::string>(args.begin(), args.end()), pid,
                                       with_errors);
#else
    (void)args;
    (void)pid;
    (void)with_errors;
    return -1;
#endif
}

} // namespace

#ifdef VZ_BUILT_VELKSIM
TEST(VelksimProgram, HelpListsEveryFlag)
{
    pid_t pid = 0;
    const int out = spawn_velksim({"--help"}, pid);
    ASSERT_GE(out, 0);
    const std::string help = read_all(out, 5000);
    ::close(out);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const char* flag : {"--dir DIR", "--serial SERIAL", "--boot", "--outdated", "--no-power", "--bus PATH",
                             "--answer NETWORK:ID", "--periodic MS:LINE", "--ecu KIND:NETWORK", "--help"})
        EXPECT_NE(help.find(std::string("  ") + flag), std::string::npos) << flag << "\n" << help;
    // The control units' kinds, with what they answer.
    for (const char* kind : {"uds (CAN)", "iso9141 (K)", "iso14230 (K)", "vpw (VPW)", "echo-byte (K)"})
        EXPECT_NE(help.find(std::string("     ") + kind), std::string::npos) << kind << "\n" << help;
    for (const char* told : {"68 6A F1 01 00 -> 48 6B 10 41 00 BE 3E B8 11", "C1 33 F1 81 -> 83 F1 10 C1 EF 8F",
                             "kline7 686AF10100C4", "vpw2"})
        EXPECT_NE(help.find(told), std::string::npos) << told << "\n" << help;
    // How a serial becomes the name a host shows, and how the library finds the folder.
    for (const char* told : {"QZ7SIM000123456A: \"Velkordrive QZ7 #123456\"", "characters 10 to 15", "VZ_DEVICE_DIR=DIR"})
        EXPECT_NE(help.find(told), std::string::npos) << told << "\n" << help;
}

TEST(VelksimProgram, TheDefaultDeviceIsNamedByTheDigitsOfItsSerial)
{
    vz::sim::SimDeviceFolder folder;
    pid_t pid = 0;
    const int out = spawn_velksim({"--dir", folder.path().c_str()}, pid);
    ASSERT_GE(out, 0);
    // Characters 10 to 15 of the serial are what the display name shows: "#123456".
    EXPECT_EQ(read_line(out, 5000), "velksim: serving " + folder.path() + "/USB#" VZ_DEVICE_HARDWARE_ID "#QZ7SIM000123456A\n");
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(out);
}

TEST(VelksimProgram, AMissingFolderIsReportedByItsOwnName)
{
    pid_t pid = 0;
    const int out = spawn_velksim({"--dir", "/tmp/vz-no-such-directory-here"}, pid, /*with_errors=*/true);
    ASSERT_GE(out, 0);
    EXPECT_EQ(read_all(out, 5000), "velksim: --dir '/tmp/vz-no-such-directory-here': No such file or directory\n");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    ::close(out);
}

TEST(VelksimProgram, ServesUntilTerminatedThenRemovesItsNode)
{
    vz::sim::SimDeviceFolder folder;
    const std::string dir = folder.path();
    pid_t pid = 0;
    const int out = spawn_velksim({"--dir", dir.c_str(), "--serial", "QZ7SIM00000000AB"}, pid);
    ASSERT_GE(out, 0);

    const std::string line = read_line(out, 5000);
    const std::string node = dir + "/USB#" VZ_DEVICE_HARDWARE_ID "#QZ7SIM00000000AB";
    EXPECT_EQ(line, "velksim: serving " + node + "\n");
    vz::platform::UsbDevice usb;
    EXPECT_TRUE(usb.open(node));

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat info{};
    EXPECT_NE(::stat(node.c_str(), &info), 0);
    uint8_t byte = 0;
    EXPECT_EQ(usb.read(&byte, 1), -1);
    ::close(out);
}

// A velksim that was killed leaves its nodes behind: the next one on the folder takes them back, while
// a node that a running velksim serves stays its own, and the second one says so.
TEST(VelksimProgram, NodesLeftByAKilledVelksimAreTakenBackAndServedOnesAreNot)
{
    vz::sim::SimDeviceFolder folder;
    const std::string dir = folder.path();
    const std::string node = dir + "/USB#" VZ_DEVICE_HARDWARE_ID "#QZ7SIM000123456A";
    const std::string bus = dir + "/bus";
    const std::vector<std::string> arguments{"--dir", dir, "--bus", bus};
    vz::test::VelksimProcess first(vz::built::velksim, arguments, 2);
    ASSERT_TRUE(first.serving());

    pid_t pid = 0;
    const int out = spawn_velksim({"--dir", dir.c_str()}, pid, /*with_errors=*/true);
    ASSERT_GE(out, 0);
    EXPECT_EQ(read_all(out, 5000), "velksim: cannot serve in '" + dir + "': " + node +
                                       " is served by another program: Address already in use\n");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    ::close(out);

    first.kill();
    struct stat info{};
    ASSERT_EQ(::lstat(node.c_str(), &info), 0);
    vz::test::VelksimProcess next(vz::built::velksim, arguments, 2);
    ASSERT_TRUE(next.serving());
    vz::platform::UsbDevice usb;
    EXPECT_TRUE(usb.open(node));
    vz::test::BusConsoleClient client(bus);
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(client.wait_served(std::chrono::seconds(5)));
}
#endif

TEST(VelksimProgram, BusConsoleWithAnsweringAndPeriodicNodes)
{
    vz::sim::SimDeviceFolder folder;
    const std::string dir = folder.path();
    const std::string bus = dir + "/bus";
    pid_t pid = 0;
    const int out = spawn_velksim({"--dir", dir.c_str(), "--bus", bus.c_str(), "--answer", "can6-14:7E0",
                                   "--answer", "can3-11:18DA00F1", "--periodic", "20:can12-13 100#AA"},
                                  pid);
    ASSERT_GE(out, 0);
    read_line(out, 5000);
    // The console's line comes once it listens.
    EXPECT_EQ(read_line(out, 5000), "velksim: bus console " + bus + "\n");
    {
        vz::test::BusConsoleClient client(bus);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.write("can6-14 7E0#0102\ncan3-11 18DA00F1#03\ncan6-14 7E0#0102030405060708090A\n"));
        std::vector<std::string> lines;
        for (int i = 0; i < 12 && lines.size() < 12; ++i) {
            const auto line = client.read_line();
            if (!line)
                break;
            if (line->rfind("can12-13 ", 0) != 0)
                lines.push_back(*line);
            else
                EXPECT_EQ(*line, "can12-13 100#AA");
            if (lines.size() == 3)
                break;
        }
        EXPECT_EQ(lines, (std::vector<std::string>{"can6-14 7E8#0102", "can3-11 18DA00F9#03", "error more than 8 CAN bytes"}));
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat info{};
    EXPECT_NE(::stat(bus.c_str(), &info), 0);
    ::close(out);
}

TEST(VelksimProgram, AKLineUnitAnswersAConsoleLine)
{
    vz::sim::SimDeviceFolder folder;
    const std::string dir = folder.path();
    const std::string bus = dir + "/bus";
    pid_t pid = 0;
    const int out = spawn_velksim({"--dir", dir.c_str(), "--bus", bus.c_str(), "--ecu", "iso9141:kline7",
                                   "--ecu", "vpw:vpw2"},
                                  pid);
    ASSERT_GE(out, 0);
    read_line(out, 5000);
    EXPECT_EQ(read_line(out, 5000), "velksim: bus console " + bus + "\n");
    {
        vz::test::BusConsoleClient client(bus);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.write("kline7 686AF10100C4\nvpw2 686AF10100\n"));
        EXPECT_EQ(client.read_line(), "kline7 486B104100BE3EB811C9");
        EXPECT_EQ(client.read_line(), "vpw2 486B104100BE3EB811");
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(out);
}

// SIGTERM while a unit's answers are under way on the vehicle's thread: velksim ends with status 0 and
// says nothing (an answer that held the last hold of the vehicle ended it with "terminate called ...").
TEST(VelksimProgram, EndsCleanlyOnSigtermWhileItsUnitAnswers)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        vz::sim::SimDeviceFolder folder;
        const std::string bus = folder.path() + "/bus";
        pid_t pid = 0;
        const int out = spawn_velksim({"--dir", folder.path().c_str(), "--bus", bus.c_str(), "--ecu", "uds:can6-14"},
                                      pid, /*with_errors=*/true);
        ASSERT_GE(out, 0);
        read_line(out, 5000);
        ASSERT_EQ(read_line(out, 5000), "velksim: bus console " + bus + "\n");
        vz::test::BusConsoleClient client(bus);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.write("repeat 500 can6-14 7DF#0201000000000000\n"));
        EXPECT_EQ(client.read_line(), "can6-14 7E8#064100BE3EB811AA");
        ::kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_all(out, 5000), "");
        ::close(out);
    }
}

TEST(VelksimProgram, HelpAndBadArguments)
{
#ifdef VZ_BUILT_VELKSIM
    struct Case {
        std::vector<const char*> args;
        int exit_code;
    };
    const Case cases[] = {{{"--help"}, 0}, {{}, 2}, {{"--dir"}, 2}, {{"--bogus"}, 2},
                          {{"--dir", "/tmp", "--answer", "can9-9:7E0"}, 2},
                          {{"--dir", "/tmp", "--answer", "can6-14:7F8"}, 2},
                          {{"--dir", "/tmp", "--periodic", "0:can6-14 7E0#"}, 2},
                          {{"--dir", "/tmp", "--periodic", "can6-14 7E0#"}, 2},
                          {{"--dir", "/tmp", "--ecu", "iso9141:can6-14"}, 2},
                          {{"--dir", "/tmp", "--ecu", "vpw:kline7"}, 2},
                          {{"--dir", "/tmp", "--ecu", "uds:vpw2"}, 2},
                          {{"--dir", "/tmp", "--ecu", "kwp:kline7"}, 2},
                          {{"--dir", "/tmp", "--ecu", "iso14230:kline2"}, 2},
                          {{"--dir", "/tmp", "--bus", "/tmp/vz-no-such-directory-here/bus"}, 1},
                          {{"--dir", "/tmp/vz-no-such-directory-here"}, 1}};
    for (const Case& c : cases) {
        std::vector<char*> argv = {const_cast<char*>(vz::built::velksim)};
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, vz::built::velksim, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << (c.args.empty() ? "(none)" : c.args[0]);
    }
#else
    GTEST_SKIP() << "velksim is not built";
#endif
}
