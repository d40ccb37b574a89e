// A J2534 host's session with velksim: the built library loaded with dlopen, the device served by velksim
// in a process of its own, temporary registry, device and log folders, and the bus watched and driven
// through velksim's console.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <vector>

#include "support/built_files.h"
#include "support/bus_console_client.h"
#include "support/loaded_library.h"
#include "support/temp_environment.h"
#include "support/velksim_process.h"
#include "support/wait_bound.h"

namespace vz::test {

class VelksimHost : public ::testing::Test, protected BoundExports {
protected:
    void SetUp() override
    {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        env = std::make_unique<TempEnvironment>();
        env->write_machine_hive(vz::built::library);
        env->write_user_hive(user_values);
        bus_path = env->root() + "/bus";
        std::vector<std::string> arguments{"--dir", env->device_dir(), "--bus", bus_path};
        arguments.insert(arguments.end(), control_units.begin(), control_units.end());
        velksim = std::make_unique<VelksimProcess>(vz::built::velksim, arguments);
        ASSERT_TRUE(velksim->serving());
        ASSERT_TRUE(appears(bus_path));
        console = std::make_unique<BusConsoleClient>(bus_path);
        ASSERT_TRUE(console->connected());
        ASSERT_TRUE(console->wait_served(wait_bound));
        ASSERT_NE(lib.handle, nullptr) << dlerror();
    }
    void TearDown() override
    {
        console.reset();
        if (velksim) {
            EXPECT_EQ(velksim->stop(), 0);
        }
        env.reset();
    }

    // velksim's control units (--ecu flags) and the user's registry lines, for a fixture that wants them.
    std::vector<std::string> control_units;
    std::string user_values;
    std::unique_ptr<TempEnvironment> env;
    std::string bus_path;
    std::unique_ptr<VelksimProcess> velksim;
    std::unique_ptr<BusConsoleClient> console;
};

} // namespace vz::test
