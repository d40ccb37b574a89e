/*
 * Checks the readers that take settings from the per-user and machine registry hive files, and the
 * debug log file's name and failure report. Each TempEnvironment points the readers at its own
 * registry and log folders, and write_user_hive or write_machine_hive replaces a hive's contents,
 * which the debug reader sees at its next call. Error cases expect code 7 with a short text that
 * names only the hive's file, while the full path goes once to standard error.
 * reset_registration_note_for_tests and reset_debug_log_once_for_tests clear those once-only notes
 * so that each test sees its own output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/settings.h"
#include "support/built_files.h"
#include "platform/registry.h"
#include "support/temp_environment.h"

namespace {

using vz::test::TempEnvironment;

// Holds one user hive's text and the value each reader should return from it.
struct SettingsCase {
    const char* values;
    bool debug, dialogs, pname_inhibit, ignore_versions;
    const wchar_t* comm_port;
};

TEST(Settings, PerUserReadersOverRegistryContents)
{
    const std::string long_text(100, 'n');
    // An empty hive gives false everywhere and an empty port. DialogInhibit 0 allows dialogs.
    // PNameInhibit 2 still reads as true, so any non-zero dword counts. An empty CommPortIpAddr
    // reads as empty.
    const SettingsCase cases[] = {
        {"", false, false, false, false, L""},
        {"\"DebugEnable\"=dword:00000001\r\n\"DialogInhibit\"=dword:00000000\r\n", true, true, false, false, L""},
        {"\"DialogInhibit\"=dword:00000001\r\n\"PNameInhibit\"=dword:00000002\r\n", false, false, true, false, L""},
        {"\"IgnoreVersions\"=dword:00000001\r\n\"CommPortIpAddr\"=\"QZ7-000123\"\r\n", false, false, false, true,
         L"QZ7-000123"},
        {"\"DebugEnable\"=dword:00000000\r\n\"CommPortIpAddr\"=\"\"\r\n", false, false, false, false, L""},
    };
    for (const auto& c : cases) {
        // A fresh environment per case keeps one case's hive from leaking into the next.
        TempEnvironment env;
        env.write_user_hive(c.values);
        EXPECT_EQ(registry_debug_enable(), c.debug) << c.values;
        EXPECT_EQ(registry_dialogs_allowed(), c.dialogs) << c.values;
        EXPECT_EQ(registry_pname_inhibit(), c.pname_inhibit) << c.values;
        EXPECT_EQ(registry_ignore_versions(), c.ignore_versions) << c.values;
        EXPECT_EQ(registry_comm_port_ip_addr(), c.comm_port) << c.values;
    }
}

TEST(Settings, TextThatDoesNotFitReadsAsEmpty)
{
    TempEnvironment env;
    // 99 characters come back whole, but 100 read as empty rather than being shortened.
    env.write_user_hive("\"CommPortIpAddr\"=\"" + std::string(99, 'a') + "\"\r\n");
    EXPECT_EQ(registry_comm_port_ip_addr(), std::wstring(99, L'a'));
    env.write_user_hive("\"CommPortIpAddr\"=\"" + std::string(100, 'a') + "\"\r\n");
    EXPECT_EQ(registry_comm_port_ip_addr(), L"");
}

TEST(Settings, ChangesAreSeenAtTheNextRead)
{
    TempEnvironment env;
    env.write_user_hive("\"DebugEnable\"=dword:00000000\r\n");
    EXPECT_FALSE(registry_debug_enable());
    // The hive is rewritten within the same environment, so a true result shows the earlier value
    // was not kept between reads.
    env.write_user_hive("\"DebugEnable\"=dword:00000001\r\n");
    EXPECT_TRUE(registry_debug_enable());
}

TEST(Settings, FunctionLibraryFolder)
{
    TempEnvironment env;
    env.write_machine_hive("/opt/tools/libvelkqx32.so");
    // The folder is the registered library path up to and including its last slash.
    EXPECT_EQ(registry_function_library_folder(), L"/opt/tools/");
}

// The registration files a user copies, as the repository ships them.
TEST(Settings, ExampleRegistrationFilesReadAsTheirCommentsSay)
{
    TempEnvironment env;
    // Both shipped hive files overwrite the environment's own, so the readers see exactly what the
    // examples hold.
    for (const char* hive : {"machine.reg", "user.reg"})
        std::filesystem::copy_file(std::string(vz::built::examples_dir) + "/registry/" + hive,
                                   env.registry_dir() + "/" + hive, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(registry_function_library_folder(), L"/usr/local/lib/velkordrive/");
    EXPECT_FALSE(registry_debug_enable());
    EXPECT_FALSE(registry_dialogs_allowed());
    EXPECT_FALSE(registry_pname_inhibit());
    EXPECT_FALSE(registry_ignore_versions());
    EXPECT_EQ(registry_comm_port_ip_addr(), L"");
}

// A host reads at most 79 characters of the error: the text names the hive's file within them; the
// file's full path and the whole key are said once on standard error.
TEST(Settings, MissingFunctionLibraryIsAnErrorNamingTheHiveFile)
{
    // The full key appears only on standard error; the host text shortens its middle to "..." to
    // stay within 79 characters.
    const std::string key = "Software\\PassThruSupport.04.04\\Torvane Technologies Inc. - Velkordrive QZ7";
    TempEnvironment env;
    // Clears the once-only note so that this test's standard error shows it.
    reset_registration_note_for_tests();
    const std::string file = env.registry_dir() + "/machine.reg";
    struct Case {
        const char* hive; // the machine hive's key, nullptr for no file at all
        const wchar_t* text;
    };
    const Case cases[] = {
        {nullptr, L"Failed to open HKLM\\...\\Velkordrive QZ7 in machine.reg"},
        {"\"Name\"=\"x\"\r\n", L"Failed to open HKLM\\...\\Velkordrive QZ7\\FunctionLibrary in machine.reg"},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hive ? c.hive : "no file");
        if (c.hive)
            TempEnvironment::write_file(file, "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\" +
                                                  key + "]\r\n" + c.hive);
        try {
            registry_function_library_folder();
            ADD_FAILURE() << "no error";
        } catch (valdraErrorBase& error) {
            EXPECT_EQ(error.code, 7u);
            EXPECT_EQ(error.frozen_text(), c.text);
            EXPECT_LE(error.frozen_text().size(), 79u);
        }
    }
    const std::string said = testing::internal::GetCapturedStderr();
    // Both cases fail, yet standard error holds a single line naming the whole key and the file's
    // full path.
    EXPECT_EQ(said, "velkqx32: Failed to open HKLM\\" + key + " in " + file + "\n");
}

// A hive file far larger than any registry is an error of the call that needs it, its text naming
// the file within the 79 characters a host reads; the full path is said once for each hive. The
// debug log's switch, read before any call's work, just stays off.
TEST(Settings, AHiveFarLargerThanAnyRegistryIsAnErrorNamingTheFile)
{
    TempEnvironment env;
    reset_registration_note_for_tests();
    env.write_machine_hive("/opt/tools/libvelkqx32.so");
    env.write_user_hive("\"DebugEnable\"=dword:00000001\r\n");
    // Growing the file past largest_hive_bytes makes it oversized without writing content; the
    // path is returned for the standard-error check.
    const auto oversize = [&](const char* hive) {
        const std::string path = env.registry_dir() + "/" + hive;
        std::filesystem::resize_file(path, vz::platform::largest_hive_bytes + 1);
        return path;
    };
    // Each read is tried twice and must fail both times with the same text, so the refusal is not
    // a one-time error.
    const auto expect_refused = [](const auto& read, const wchar_t* text) {
        for (int i = 0; i < 2; ++i) {
            try {
                read();
                ADD_FAILURE() << "no error";
            } catch (valdraErrorBase& error) {
                EXPECT_EQ(error.code, 7u);
                EXPECT_EQ(error.frozen_text(), text);
                EXPECT_LE(error.frozen_text().size(), 79u);
            }
        }
    };
    testing::internal::CaptureStderr();
    const std::string user = oversize("user.reg");
    // The debug switch reads as false from the oversized hive instead of throwing, even though the
    // hive sets it to 1.
    EXPECT_FALSE(registry_debug_enable());
    expect_refused([] { registry_comm_port_ip_addr(); },
                   L"Registry file user.reg is larger than 4 MiB and was not read");
    const std::string machine = oversize("machine.reg");
    expect_refused([] { registry_function_library_folder(); },
                   L"Registry file machine.reg is larger than 4 MiB and was not read");
    // There is one line per hive, though each hive was refused twice.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "velkqx32: Registry file " + user +
                                                          " is larger than 4 MiB and was not read\n"
                                                          "velkqx32: Registry file " +
                                                          machine + " is larger than 4 MiB and was not read\n");
}

TEST(DebugLogFile, NameHasTheFixedShape)
{
    TempEnvironment env;
    const std::string path = debug_log_file_path();
    const std::string prefix = env.log_dir() + "/VelkoQZ7_";
    // The path must begin with the log folder and the fixed prefix, followed by a 28-character
    // stamp.
    ASSERT_EQ(path.rfind(prefix, 0), 0u) << path;
    const std::string stamp = path.substr(prefix.size());
    // 2024-03-05_14-07-09_0042.txt
    ASSERT_EQ(stamp.size(), 28u) << stamp;
    // Positions 4 and 7 hold the date's dashes, 10 and 19 separate the date, the time and the last
    // field, and the final four characters are the extension.
    for (size_t i : {4u, 7u})
        EXPECT_EQ(stamp[i], '-');
    EXPECT_EQ(stamp[10], '_');
    EXPECT_EQ(stamp[19], '_');
    EXPECT_EQ(stamp.substr(24), ".txt");
}

TEST(DebugLogFile, AFolderThatCannotBeWrittenIsSaidOnceOnStandardError)
{
    TempEnvironment env;
    env.write_user_hive("\"DebugEnable\"=dword:00000001\r\n");
    const std::string missing = env.log_dir() + "/missing";
    ::setenv("VZ_LOG_DIR", missing.c_str(), 1);
    reset_debug_log_once_for_tests();
    testing::internal::CaptureStderr();
    open_debug_log();
    // A second open must add no second line; the message is given once per reset.
    open_debug_log();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("velkqx32: DebugEnable is on, but the debug log cannot be written: " + missing + "/VelkoQZ7_", 0), 0u)
        << said;
    // Only one newline in the whole capture shows that the second call stayed silent.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

    // A folder that can be written, or a log switched off, says nothing.
    struct Quiet {
        const char* values;
        std::string folder;
    };
    const Quiet quiet[] = {
        {"\"DebugEnable\"=dword:00000001\r\n", env.log_dir()},
        {"\"DebugEnable\"=dword:00000000\r\n", missing},
    };
    for (const Quiet& q : quiet) {
        SCOPED_TRACE(q.folder);
        env.write_user_hive(q.values);
        ::setenv("VZ_LOG_DIR", q.folder.c_str(), 1);
        // Resetting before each case means a message, if one were printed, would show up here.
        reset_debug_log_once_for_tests();
        testing::internal::CaptureStderr();
        open_debug_log();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // Resets again so the once-only state left here does not silence a later test.
    reset_debug_log_once_for_tests();
}

} // namespace
