// The library as a J2534 host uses it: loaded with dlopen, found through the registry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <set>
#include <unistd.h>
#include <vector>

#include "support/built_files.h"
#include "support/exported_symbols.h"
#include "support/fresh_process.h"
#include "support/temp_environment.h"
#include "velkqx32.h"

namespace {

const std::set<std::string> export_names = {
    "PassThruOpen", "PassThruClose", "PassThruConnect", "PassThruDisconnect", "PassThruReadMsgs",
    "PassThruWriteMsgs", "PassThruStartPeriodicMsg", "PassThruStopPeriodicMsg", "PassThruStartMsgFilter",
    "PassThruStopMsgFilter", "PassThruSetProgrammingVoltage", "PassThruReadVersion", "PassThruGetLastError",
    "PassThruIoctl", "PassThruGetNextNorvex", "PassThruSetIncomingMsgCallback", "PassThruFirmwareUpdate",
    "PassThruReadDetails"};

// One host process: one environment, the library loaded once, the log on.
class HostProcess : public ::testing::Environment {
public:
    void SetUp() override
    {
        env = std::make_unique<vz::test::TempEnvironment>();
        env->write_machine_hive(vz::built::library);
        env->write_user_hive("\"DebugEnable\"=dword:00000001\r\n");
        handle = dlopen(vz::built::library, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    // The library stays loaded: it may not be unloaded.
    void TearDown() override { env.reset(); }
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
    EXPECT_EQ(vz::test::exported_symbols(vz::built::library), export_names);
    for (const auto& name : export_names)
        EXPECT_NE(dlsym(HostProcess::handle, name.c_str()), nullptr) << name;
}

// The plugin that draws the dialogs lies beside the library and gives nothing but its table.
TEST(LibraryLoading, TheDialogPluginBesideTheLibraryShowsOnlyItsEntry)
{
    EXPECT_EQ(vz::test::exported_symbols(std::string(vz::built::library_dir) + "/libvzdialogs_qt.so"),
              std::set<std::string>{"vz_dialog_plugin"});
}

// Before any other export has run, the text is the one the library starts with.
TEST(LibraryLoading, LastErrorBeforeAnyCallIsNoError)
{
    if (vz::test::ran_in_a_fresh_process())
        return;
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
    if (vz::test::ran_in_a_fresh_process())
        return;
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

// The log's line times count from the process's first PassThruOpen, not from when the machine started.
TEST(LibraryLoading, LogTimesCountFromTheFirstOpen)
{
    if (vz::test::ran_in_a_fresh_process())
        return;
    auto open = bound<decltype(PassThruOpen)>("PassThruOpen");
    const auto before = std::chrono::steady_clock::now();
    uint32_t device_id = 0;
    open(nullptr, &device_id); // no device: the call fails, the time base is set all the same
    open(nullptr, &device_id);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    std::string content;
    for (const auto& entry : std::filesystem::directory_iterator(HostProcess::env->log_dir())) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        content += all.str();
    }
    std::vector<double> times;
    for (size_t at = content.find("++ "); at != std::string::npos; at = content.find("++ ", at + 3))
        if (content.find("s PTOpen(", at) != std::string::npos)
            times.push_back(std::strtod(content.c_str() + at + 3, nullptr));
    ASSERT_EQ(times.size(), 2u) << content;
    for (const double t : times) {
        EXPECT_GE(t, 0.0);
        EXPECT_LE(t, elapsed + 0.01) << content;
    }
}

// Whether a Qt library is mapped into this process.
bool qt_mapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libQt6") != std::string::npos)
            return true;
    return false;
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Runs `checks` in a child process of its own, started afresh, that loads the library as this host does;
// the child reports each failed check on stderr.
void in_a_fresh_host(const std::function<void(const std::function<void(bool, const char*)>&)>& checks)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool all_well = true;
            checks([&](bool condition, const char* what) {
                if (!condition) {
                    std::fprintf(stderr, "failed: %s\n", what);
                    all_well = false;
                }
            });
            std::exit(all_well ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A host whose first dialog is the device selection: dialogs allowed, no device connected, nobody to
// see it (the offscreen platform).
void allow_dialogs_without_display()
{
    HostProcess::env->write_user_hive("\"DebugEnable\"=dword:00000001\r\n\"DialogInhibit\"=dword:00000000\r\n");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
}

using Open = decltype(PassThruOpen);
using LastError = decltype(PassThruGetLastError);

std::string last_error_of(void* library)
{
    char text[80] = {};
    reinterpret_cast<LastError*>(dlsym(library, "PassThruGetLastError"))(text);
    return text;
}

TEST(LibraryLoading, QtIsMappedOnlyOnceADialogIsToBeShown)
{
    in_a_fresh_host([](const auto& check) {
        char text[80] = {};
        check(bound<LastError>("PassThruGetLastError")(text) == STATUS_NOERROR, "the first call");
        uint32_t device = 0;
        check(bound<Open>("PassThruOpen")(nullptr, &device) == ERR_DEVICE_NOT_CONNECTED, "an open without dialogs");
        check(!qt_mapped(), "no Qt after loading and calls that show no dialog");

        allow_dialogs_without_display();
        check(bound<Open>("PassThruOpen")(nullptr, &device) == ERR_DEVICE_NOT_CONNECTED, "an open with the selection");
        check(last_error_of(HostProcess::handle) == "User exited selection dialog without picking a PassThruDevice",
              "the selection could not be shown");
        check(qt_mapped(), "Qt once the selection was to be shown");
    });
}

// A copy of the library in a folder without the dialogs' plugin: every dialog ends as not shown, told
// once on stderr, and nothing of the drawing is loaded from elsewhere.
TEST(LibraryLoading, WithoutItsPluginEveryDialogIsNotShown)
{
    in_a_fresh_host([](const auto& check) {
        const std::filesystem::path folder = HostProcess::env->root() + "/library";
        std::filesystem::create_directories(folder);
        const std::filesystem::path built(vz::built::library);
        std::filesystem::copy_file(built, folder / built.filename());
        // With the link to the threads library that it binds from its own folder.
        for (const auto& entry : std::filesystem::directory_iterator(vz::built::library_dir))
            if (entry.is_symlink() && entry.path().filename() != "libvzdialogs_qt.so")
                std::filesystem::copy_symlink(entry.path(), folder / entry.path().filename());
        void* copy = dlopen((folder / built.filename()).c_str(), RTLD_NOW | RTLD_LOCAL);
        check(copy != nullptr, "the copy loads");
        if (!copy)
            return;

        const std::string errors = HostProcess::env->root() + "/stderr.txt";
        const int saved = ::dup(2);
        const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, 2);
        allow_dialogs_without_display();
        uint32_t device = 0;
        const auto open = reinterpret_cast<Open*>(dlsym(copy, "PassThruOpen"));
        for (int attempt = 0; attempt < 2; ++attempt) {
            check(open(nullptr, &device) == ERR_DEVICE_NOT_CONNECTED, "an open with the selection");
            check(last_error_of(copy) == "User exited selection dialog without picking a PassThruDevice",
                  "the selection could not be shown");
        }
        ::dup2(saved, 2);
        ::close(file);

        check(!qt_mapped(), "no Qt without the plugin");
        const std::string told = file_text(errors);
        // The empty device folder is said once too, before the dialog.
        const std::string line = "velkqx32: no device in " + HostProcess::env->device_dir() +
                                 " (the folder is missing or empty); velksim serves simulated devices in a folder, "
                                 "which VZ_DEVICE_DIR names to the library\n"
                                 "Dialogs cannot be shown: no libvzdialogs_qt.so beside the dialog layer (looked for " +
                                 (folder / "libvzdialogs_qt.so").string() + ")\n";
        check(told == line, "told once why");
        if (told != line)
            std::fprintf(stderr, "told: %s", told.c_str());
    });
}

} // namespace
