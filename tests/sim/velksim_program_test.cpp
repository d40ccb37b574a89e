/*
 * Runs the built velksim program as a child process and checks what it prints, its exit status and
 * the files it leaves behind. The tests cover the help text, the node named from its serial, error
 * reports, serving until SIGTERM and then removing the node and bus console, taking back nodes
 * that a killed run left, and console lines answered by `--answer`, `--periodic` and `--ecu`
 * units. They also check the exit codes for bad arguments. Most tests make a fresh
 * `SimDeviceFolder` and pass it with `--dir`. `ends_cleanly_on_sigterm` is the shared check for
 * how a run ends. The tests that need the built program are compiled only under
 * `VZ_BUILT_VELKSIM`, while `HelpAndBadArguments` skips instead.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "platform/usb_device.h"
#include "sim/device_folder.h"
#include "support/built_files.h"
#include "support/bus_console_client.h"
#include "support/program_process.h"
#include "support/velksim_process.h"
#include "support/wait_bound.h"

namespace {

using vz::test::ProgramProcess;
using vz::test::Stream;
using vz::test::wait_bound;

#ifdef VZ_BUILT_VELKSIM
const std::string velksim_program = vz::built::velksim;
#else
const std::string velksim_program; // none: nothing starts
#endif

// velksim with `args`, its standard output (and its standard error too with `with_errors`) read here.
ProgramProcess velksim_with(const std::vector<std::string>& args, bool with_errors = false)
{
    // Standard input is inherited; standard error is piped only when `with_errors` is set, so
    // `read_all` and `read_line` can see error messages only in that case.
    return ProgramProcess(velksim_program, args,
                          {.input = Stream::inherited, .errors = with_errors ? Stream::piped : Stream::inherited});
}

// Ends velksim with SIGTERM: it must end within the bound, by exiting with 0.
::testing::AssertionResult ends_cleanly_on_sigterm(ProgramProcess& velksim)
{
    velksim.terminate();
    // The optional is empty when the process has not ended within the bound. Otherwise it holds
    // the raw wait status, which WIFEXITED and WEXITSTATUS decode.
    const std::optional<int> status = velksim.wait_end(wait_bound);
    if (!status)
        return ::testing::AssertionFailure() << "velksim did not end";
    // An end by a signal fails here as well as a nonzero exit, so a crash during shutdown does not
    // pass.
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return ::testing::AssertionFailure() << "velksim ended with wait status " << *status;
    return ::testing::AssertionSuccess();
}

} // namespace

#ifdef VZ_BUILT_VELKSIM
TEST(VelksimProgram, HelpListsEveryFlag)
{
    ProgramProcess velksim = velksim_with({"--help"});
    ASSERT_TRUE(velksim.started());
    const std::string help = velksim.read_all(wait_bound);
    const std::optional<int> status = velksim.wait_end(wait_bound);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // Each flag must appear after two spaces, and each unit kind below after five, so a match has
    // to be an option or kind line and not a word in running text.
    for (const char* flag : {"--dir DIR", "--serial SERIAL", "--boot", "--outdated", "--no-power", "--bus PATH",
                             "--answer NETWORK:ID", "--periodic MS:LINE", "--ecu KIND:NETWORK", "--help"})
        EXPECT_NE(help.find(std::string("  ") + flag), std::string::npos) << flag << "\n" << help;
    // The control units' kinds, with what they answer.
    for (const char* kind : {"uds (CAN)", "iso9141 (K)", "iso14230 (K)", "vpw (VPW)", "echo-byte (K)"})
        EXPECT_NE(help.find(std::string("     ") + kind), std::string::npos) << kind << "\n" << help;
    // The worked examples in the help match the serial tests' frames. For instance "686AF10100C4"
    // is the OBD request with its sum-of-bytes checksum 0xC4 appended.
    for (const char* told : {"68 6A F1 01 00 -> 48 6B 10 41 00 BE 3E B8 11", "C1 33 F1 81 -> 83 F1 10 C1 EF 8F",
                             "kline7 686AF10100C4", "vpw2"})
        EXPECT_NE(help.find(told), std::string::npos) << told << "\n" << help;
    // How a serial becomes the name a host shows, and how the library finds the folder.
    for (const char* told : {"QZ7SIM000123456A: \"Velkordrive QZ7 #123456\"", "characters 10 to 15", "VZ_DEVICE_DIR=DIR"})
        EXPECT_NE(help.find(told), std::string::npos) << told << "\n" << help;
}

// No `--serial` is given, so the node uses the default serial QZ7SIM000123456A. Counting from one,
// its characters 10 to 15 are "123456".
TEST(VelksimProgram, TheDefaultDeviceIsNamedByTheDigitsOfItsSerial)
{
    vz::sim::SimDeviceFolder folder;
    ProgramProcess velksim = velksim_with({"--dir", folder.path()});
    ASSERT_TRUE(velksim.started());
    // Characters 10 to 15 of the serial are what the display name shows: "#123456".
    EXPECT_EQ(velksim.read_line(wait_bound),
              "velksim: serving " + folder.path() + "/USB#" VZ_DEVICE_HARDWARE_ID "#QZ7SIM000123456A");
    velksim.terminate();
    ASSERT_TRUE(velksim.wait_end(wait_bound).has_value());
}

TEST(VelksimProgram, AMissingFolderIsReportedByItsOwnName)
{
    // `with_errors` pipes standard error, where the report about the missing folder goes.
    ProgramProcess velksim = velksim_with({"--dir", "/tmp/vz-no-such-directory-here"}, /*with_errors=*/true);
    ASSERT_TRUE(velksim.started());
    EXPECT_EQ(velksim.read_all(wait_bound),
              "velksim: --dir '/tmp/vz-no-such-directory-here': No such file or directory\n");
    const std::optional<int> status = velksim.wait_end(wait_bound);
    ASSERT_TRUE(status.has_value());
    // A folder that cannot be used exits with 1, apart from the usage errors that exit with 2 in
    // `HelpAndBadArguments`.
    EXPECT_EQ(WEXITSTATUS(*status), 1);
}

TEST(VelksimProgram, ServesUntilTerminatedThenRemovesItsNode)
{
    vz::sim::SimDeviceFolder folder;
    const std::string dir = folder.path();
    // The node name is the folder, "/USB#", the hardware id, "#" and the serial exactly as given.
    ProgramProcess velksim = velksim_with({"--dir", dir, "--serial", "QZ7SIM00000000AB"});
    ASSERT_TRUE(velksim.started());

    const std::optional<std::string> line = velksim.read_line(wait_bound);
    const std::string node = dir + "/USB#" VZ_DEVICE_HARDWARE_ID "#QZ7SIM00000000AB";
    EXPECT_EQ(line, "velksim: serving " + node);
    vz::platform::UsbDevice usb;
    EXPECT_TRUE(usb.open(node));

    // After the clean end the node file is gone, and a handle opened before the end gets -1 from
    // `read`.
    EXPECT_TRUE(ends_cleanly_on_sigterm(velksim));
    struct stat info{};
    EXPECT_NE(::stat(node.c_str(), &info), 0);
    uint8_t byte = 0;
    EXPECT_EQ(usb.read(&byte, 1), -1);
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
    // The first run holds the node (and the bus console) for the second run to collide with.
    vz::test::VelksimProcess first(vz::built::velksim, arguments, 2);
    ASSERT_TRUE(first.serving());

    ProgramProcess second = velksim_with({"--dir", dir}, /*with_errors=*/true);
    ASSERT_TRUE(second.started());
    // The second run refuses the node the first one serves, names it, and reports the socket error
    // text "Address already in use".
    EXPECT_EQ(second.read_all(wait_bound), "velksim: cannot serve in '" + dir + "': " + node +
                                               " is served by another program: Address already in use\n");
    const std::optional<int> status = second.wait_end(wait_bound);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(WEXITSTATUS(*status), 1);

    first.kill();
    struct stat info{};
    // The killed run had no chance to remove its node, so `lstat` still finds it. The next run
    // must take it over and not fail as the second one did.
    ASSERT_EQ(::lstat(node.c_str(), &info), 0);
    vz::test::VelksimProcess next(vz::built::velksim, arguments, 2);
    ASSERT_TRUE(next.serving());
    vz::platform::UsbDevice usb;
    EXPECT_TRUE(usb.open(node));
    vz::test::BusConsoleClient client(bus);
    ASSERT_TRUE(client.connected());
    // The new run also serves the bus console at the same path that the killed run left.
    EXPECT_TRUE(client.wait_served(std::chrono::seconds(5)));
}
#endif

TEST(VelksimProgram, BusConsoleWithAnsweringAndPeriodicNodes)
{
    vz::sim::SimDeviceFolder folder;
    const std::string dir = folder.path();
    const std::string bus = dir + "/bus";
    // The two `--answer` nodes each reply on their own network. The `--periodic` line "20:can12-13
    // 100#AA" sends that frame repeatedly on can12-13.
    ProgramProcess velksim = velksim_with({"--dir", dir, "--bus", bus, "--answer", "can6-14:7E0", "--answer",
                                           "can3-11:18DA00F1", "--periodic", "20:can12-13 100#AA"});
    ASSERT_TRUE(velksim.started());
    // The first line is the "serving" line, read and discarded before the bus console line.
    velksim.read_line(wait_bound);
    // The console's line comes once it listens.
    EXPECT_EQ(velksim.read_line(wait_bound), "velksim: bus console " + bus);
    {
        vz::test::BusConsoleClient client(bus);
        ASSERT_TRUE(client.connected());
        // Three console lines: two requests to the answering ids, and a third with ten data bytes
        // that is refused.
        ASSERT_TRUE(client.write("can6-14 7E0#0102\ncan3-11 18DA00F1#03\ncan6-14 7E0#0102030405060708090A\n"));
        std::vector<std::string> lines;
        // The periodic frames are interleaved with the answers. They are checked and dropped, and
        // the loop stops after three other lines or twelve reads, whichever comes first.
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
        // The expected pairs are 7E0 answered from 7E8 and 18DA00F1 answered from 18DA00F9, each
        // with the request's data. The ten-byte line gives an error line instead.
        EXPECT_EQ(lines, (std::vector<std::string>{"can6-14 7E8#0102", "can3-11 18DA00F9#03", "error more than 8 CAN bytes"}));
    }
    EXPECT_TRUE(ends_cleanly_on_sigterm(velksim));
    struct stat info{};
    // A clean end removes the bus console's path as well as the node.
    EXPECT_NE(::stat(bus.c_str(), &info), 0);
}

TEST(VelksimProgram, AKLineUnitAnswersAConsoleLine)
{
    vz::sim::SimDeviceFolder folder;
    const std::string dir = folder.path();
    const std::string bus = dir + "/bus";
    // One unit per network: iso9141 on kline7 and vpw on vpw2.
    ProgramProcess velksim = velksim_with({"--dir", dir, "--bus", bus, "--ecu", "iso9141:kline7", "--ecu", "vpw:vpw2"});
    ASSERT_TRUE(velksim.started());
    velksim.read_line(wait_bound);
    EXPECT_EQ(velksim.read_line(wait_bound), "velksim: bus console " + bus);
    {
        vz::test::BusConsoleClient client(bus);
        ASSERT_TRUE(client.connected());
        // The K-line request carries its checksum byte 0xC4; the VPW request carries none.
        ASSERT_TRUE(client.write("kline7 686AF10100C4\nvpw2 686AF10100\n"));
        // The answer gets 0xC9, the sum of its nine bytes modulo 256. The VPW answer below has no
        // such byte.
        EXPECT_EQ(client.read_line(), "kline7 486B104100BE3EB811C9");
        EXPECT_EQ(client.read_line(), "vpw2 486B104100BE3EB811");
    }
    EXPECT_TRUE(ends_cleanly_on_sigterm(velksim));
}

// SIGTERM while a unit's answers are under way on the vehicle's thread: velksim ends with status 0 and
// says nothing (an answer that held the last hold of the vehicle ended it with "terminate called ...").
TEST(VelksimProgram, EndsCleanlyOnSigtermWhileItsUnitAnswers)
{
    // Three rounds, each with its own folder and process.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        vz::sim::SimDeviceFolder folder;
        const std::string bus = folder.path() + "/bus";
        ProgramProcess velksim =
            velksim_with({"--dir", folder.path(), "--bus", bus, "--ecu", "uds:can6-14"}, /*with_errors=*/true);
        ASSERT_TRUE(velksim.started());
        velksim.read_line(wait_bound);
        ASSERT_EQ(velksim.read_line(wait_bound), "velksim: bus console " + bus);
        vz::test::BusConsoleClient client(bus);
        ASSERT_TRUE(client.connected());
        // The console's repeat line starts 500 requests. The first answer is read before SIGTERM,
        // so answers are still under way when the signal comes.
        ASSERT_TRUE(client.write("repeat 500 can6-14 7DF#0201000000000000\n"));
        EXPECT_EQ(client.read_line(), "can6-14 7E8#064100BE3EB811AA");
        EXPECT_TRUE(ends_cleanly_on_sigterm(velksim));
        // Standard error is piped here, so any message printed while ending would show up in this
        // read.
        EXPECT_EQ(velksim.read_all(wait_bound), "");
    }
}

TEST(VelksimProgram, HelpAndBadArguments)
{
#ifdef VZ_BUILT_VELKSIM
    struct Case {
        std::vector<std::string> args;
        int exit_code;
    };
    // Help exits with 0. Missing or unknown arguments and malformed or mismatched `--answer`,
    // `--periodic` and `--ecu` values exit with 2. Paths in a directory that does not exist exit
    // with 1.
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
        ProgramProcess velksim(velksim_program, c.args,
                               {.input = Stream::inherited, .output = Stream::discarded, .errors = Stream::discarded});
        ASSERT_TRUE(velksim.started());
        const std::optional<int> status = velksim.wait_end(wait_bound);
        ASSERT_TRUE(status.has_value());
        // Only the first argument is printed with a failure, so cases that share "--dir" are told
        // apart only by their expected code.
        EXPECT_EQ(WEXITSTATUS(*status), c.exit_code) << (c.args.empty() ? "(none)" : c.args[0]);
    }
#else
    GTEST_SKIP() << "velksim is not built";
#endif
}
