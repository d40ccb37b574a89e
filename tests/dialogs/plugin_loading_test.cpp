// The dialogs' plugin as the layer finds, loads and checks it.
#include "platform/dialogs/plugin_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>

#include "support/built_files.h"
#include "support/temp_environment.h"

namespace {

using namespace vz::platform::detail;
using vz::test::TempEnvironment;

// A program looks beside itself first, then in the library folder beside its own (where an installed
// program finds it), then, as a program of the build, where the build put the plugin.
TEST(DialogPlugin, AProgramOfTheBuildLoadsTheBuildsPlugin)
{
    const std::filesystem::path own_folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const std::vector<std::string> candidates = dialog_plugin_candidates();
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], (own_folder / kDialogPluginFile).string());
    EXPECT_EQ(candidates[1], (own_folder / VZ_PROGRAM_LIBRARY_DIR / kDialogPluginFile).lexically_normal().string());
    EXPECT_TRUE(std::filesystem::exists(candidates[2])) << candidates[2];

    const DialogPlugin* table = dialog_plugin();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->version, kDialogPluginVersion);
    EXPECT_EQ(dialog_plugin(), table); // loaded once
}

TEST(DialogPlugin, WhatIsNotThePluginIsRefusedWithTheReason)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make; // the file at the plugin's place
        std::function<std::string(const std::string& path)> error;
    };
    const Case cases[] = {
        {"nothing there", [](const std::string&) {},
         [](const std::string& path) {
             return "no libvzdialogs_qt.so beside the dialog layer (looked for " + path + ")";
         }},
        {"not a library", [](const std::string& path) { TempEnvironment::write_file(path, std::string(256, 'x')); },
         [](const std::string& path) { return path + ": invalid ELF header"; }},
        {"another library",
         [](const std::string& path) {
             std::filesystem::create_symlink(std::string(vz::built::library_dir) + "/libpthread.so.0", path);
         },
         [](const std::string& path) { return path + " has no vz_dialog_plugin"; }},
    };
    for (const Case& c : cases) {
        TempEnvironment env;
        const std::string path = env.root() + "/" + kDialogPluginFile;
        c.make(path);
        const DialogPluginLoad load = load_dialog_plugin({path});
        EXPECT_EQ(load.table, nullptr) << c.what;
        EXPECT_EQ(load.error, c.error(path)) << c.what;
    }
}

TEST(DialogPlugin, ATableOfAnotherVersionOrWithoutAnOperationIsRefused)
{
    ASSERT_NE(dialog_plugin(), nullptr);
    EXPECT_EQ(dialog_plugin_refusal(dialog_plugin()), "");
    EXPECT_EQ(dialog_plugin_refusal(nullptr), "it gives no table");

    DialogPlugin other = *dialog_plugin();
    other.version = kDialogPluginVersion + 1;
    EXPECT_EQ(dialog_plugin_refusal(&other), "its table has version " + std::to_string(kDialogPluginVersion + 1) +
                                                 ", this layer needs version " + std::to_string(kDialogPluginVersion));
    const std::pair<const char*, void (*)(DialogPlugin&)> missing[] = {
        {"make_dialog", [](DialogPlugin& t) { t.make_dialog = nullptr; }},
        {"message_box", [](DialogPlugin& t) { t.message_box = nullptr; }},
        {"make_image_list", [](DialogPlugin& t) { t.make_image_list = nullptr; }},
        {"make_driver", [](DialogPlugin& t) { t.make_driver = nullptr; }},
        {"platform_name", [](DialogPlugin& t) { t.platform_name = nullptr; }},
    };
    for (const auto& [what, take_out] : missing) {
        DialogPlugin lacking = *dialog_plugin();
        take_out(lacking);
        EXPECT_EQ(dialog_plugin_refusal(&lacking), "its table lacks an operation") << what;
    }
}

// What the plugin makes, the layer deletes through its interface: each one's own destructor must run,
// or the plugin's parts (a view's model, an image list's pictures) are never freed.
TEST(DialogPlugin, EveryPartItHandsOutIsDeletedThroughItsInterface)
{
    EXPECT_TRUE(std::has_virtual_destructor_v<ListViewImpl>);
    EXPECT_TRUE(std::has_virtual_destructor_v<ControlImpl>);
    EXPECT_TRUE(std::has_virtual_destructor_v<DialogImpl>);
    EXPECT_TRUE(std::has_virtual_destructor_v<ImageListImpl>);
    EXPECT_TRUE(std::has_virtual_destructor_v<DriverImpl>);
}

} // namespace
