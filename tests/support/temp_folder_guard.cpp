// Every test program runs with a temporary folder of its own, below the one it was started with, and
// must leave it empty: what its tests left behind fails the program, by name, and goes with the
// folder. Qt's runtime folder, which Qt makes in the temporary folder when XDG_RUNTIME_DIR is unset,
// belongs to the program and goes with it too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "support/environment_scope.h"
#include "support/temp_folder.h"

namespace {

// Set for the programs a test starts (a death test's child), which end without unwinding: each keeps
// its files in a folder of its own in its parent's, which the parent removes when the test is over.
constexpr const char* guarded_variable = "VZ_TEST_TEMP_FOLDER";
constexpr const char* child_prefix = "vzchild-";

// A listener, not an environment: it is set up before every environment and looks after the last.
class TempFolderGuard : public ::testing::EmptyTestEventListener {
public:
    void OnTestProgramStart(const ::testing::UnitTest&) override
    {
        if (std::getenv(guarded_variable) != nullptr)
            return;
        folder_ = vz::test::make_temp_folder("vzrun-");
        // A host that a test runs as another user reaches the files the test opens to it, as in /tmp.
        ::chmod(folder_.c_str(), 0755);
        variables_.emplace(std::vector<std::string>{"TMPDIR", "XDG_RUNTIME_DIR", guarded_variable});
        ::setenv("TMPDIR", folder_.c_str(), 1);
        ::setenv(guarded_variable, folder_.c_str(), 1);
        if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
            runtime_ = folder_ + "/runtime";
            ::mkdir(runtime_.c_str(), 0700);
            ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        }
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        if (folder_.empty())
            return;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored))
            if (entry.path().filename().string().starts_with(child_prefix))
                std::filesystem::remove_all(entry.path(), ignored);
    }

    // Still in time to fail the run.
    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest&) override
    {
        if (folder_.empty())
            return;
        std::string left;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored))
            if (entry.path() != runtime_)
                left += " " + entry.path().filename().string();
        EXPECT_TRUE(left.empty()) << "the tests left in their temporary folder:" << left;
    }

    void OnTestProgramEnd(const ::testing::UnitTest&) override
    {
        if (folder_.empty())
            return;
        variables_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::string folder_;
    std::string runtime_;
    std::optional<vz::test::EnvironmentScope> variables_;
};

// A death test's child hears no events: its folder is made before its tests run.
const bool guarded = [] {
    if (std::getenv(guarded_variable) != nullptr)
        ::setenv("TMPDIR", vz::test::make_temp_folder(child_prefix).c_str(), 1);
    else
        ::testing::UnitTest::GetInstance()->listeners().Append(new TempFolderGuard);
    return true;
}();

} // namespace
