// A J2534 host's process against velksim: the built library loaded with dlopen, temporary registry,
// device and log folders, and velksim serving one device in a process of its own; with its bus
// watched and driven through velksim's console for the hosts that need it.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/built_files.h"
#include "support/bus_console_client.h"
#include "support/environment_scope.h"
#include "support/loaded_library.h"
#include "support/temp_environment.h"
#include "support/velksim_process.h"
#include "support/wait_bound.h"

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
        std::vector<std::string> arguments{"--dir", env->device_dir()};
        const std::vector<std::string> more = more_arguments();
        arguments.insert(arguments.end(), more.begin(), more.end());
        velksim = std::make_unique<VelksimProcess>(vz::built::velksim, arguments);
        ASSERT_TRUE(velksim->serving());
    }
    void TearDown() override
    {
        if (velksim) {
            EXPECT_EQ(velksim->stop(), 0);
        }
        env.reset();
    }

    // velksim's arguments after its folder; the folders exist when it is asked.
    virtual std::vector<std::string> more_arguments() { return {}; }

    std::unique_ptr<TempEnvironment> env;
    std::unique_ptr<VelksimProcess> velksim;

private:
    EnvironmentScope display_{{"DISPLAY", "WAYLAND_DISPLAY"}};
    std::string user_values_;
};

// The same with velksim's bus console connected, and the control units of `control_units` (--ecu
// flags) on its bus.
class VelksimBusHost : public VelksimHost {
protected:
    void SetUp() override
    {
        VelksimHost::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(appears(bus_path));
        console = std::make_unique<BusConsoleClient>(bus_path);
        ASSERT_TRUE(console->connected());
        ASSERT_TRUE(console->wait_served(wait_bound));
    }
    void TearDown() override
    {
        console.reset();
        VelksimHost::TearDown();
    }
    std::vector<std::string> more_arguments() override
    {
        bus_path = env->root() + "/bus";
        std::vector<std::string> arguments{"--bus", bus_path};
        arguments.insert(arguments.end(), control_units.begin(), control_units.end());
        return arguments;
    }

    std::vector<std::string> control_units;
    std::string bus_path;
    std::unique_ptr<BusConsoleClient> console;
};

} // namespace vz::test
