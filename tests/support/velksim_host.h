// A J2534 host's process against velksim: the built library loaded with dlopen, temporary registry,
// device and log folders, and velksim serving one device in a process of its own.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/built_files.h"
#include "support/environment_scope.h"
#include "support/loaded_library.h"
#include "support/temp_environment.h"
#include "support/velksim_process.h"

namespace vz::test {

class VelksimHost : public ::testing::Test, protected BoundExports {
protected:
    // `user_values`: the user hive's value lines (in .reg form).
    explicit VelksimHost(std::string user_values = "") : user_values_(std::move(user_values)) {}

    void SetUp() override
    {
        // No person to answer a dialog.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        env = std::make_unique<TempEnvironment>();
        env->write_machine_hive(vz::built::library);
        env->write_user_hive(user_values_);
        ASSERT_NE(lib.handle, nullptr) << dlerror();
        velksim =
            std::make_unique<VelksimProcess>(vz::built::velksim, std::vector<std::string>{"--dir", env->device_dir()});
        ASSERT_TRUE(velksim->serving());
    }
    void TearDown() override
    {
        if (velksim) {
            EXPECT_EQ(velksim->stop(), 0);
        }
        env.reset();
    }

    std::unique_ptr<TempEnvironment> env;
    std::unique_ptr<VelksimProcess> velksim;

private:
    EnvironmentScope display_{{"DISPLAY", "WAYLAND_DISPLAY"}};
    std::string user_values_;
};

} // namespace vz::test
