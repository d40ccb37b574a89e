// A J2534 host's process on a machine of its own with nobody at it: the built library loaded with
// dlopen, temporary registry, device and log folders; and velksim serving its device folder in a
// process of its own, with its bus watched and driven through velksim's console for the hosts that
// need it.
#pragma once
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/built_files.h"
#include "support/bus_console_client.h"
#include "support/headless_machine.h"
#include "support/loaded_library.h"
#include "support/velksim_process.h"
#include "support/wait_bound.h"

namespace vz::test {

// The host and its machine; the devices are the test's to serve.
class HeadlessHost : public ::testing::Test, protected BoundExports {
protected:
    // `user_values`: the user hive's value lines (in .reg form).
    explicit HeadlessHost(std::string user_values = "") : user_values_(std::move(user_values)) {}

    void SetUp() override
    {
        env = std::make_unique<HeadlessMachine>(vz::built::library, user_values_);
        ASSERT_NE(lib.handle, nullptr) << dlerror();
    }
    void TearDown() override { env.reset(); }

    std::unique_ptr<HeadlessMachine> env;

private:
    std::string user_values_;
};

// The host with velksim serving one device.
class VelksimHost : public HeadlessHost {
protected:
    using HeadlessHost::HeadlessHost;

    void SetUp() override
    {
        HeadlessHost::SetUp();
        if (HasFatalFailure())
            return;
        velksim = serve_velksim(env->device_dir(), {}, more_arguments());
        ASSERT_TRUE(velksim->serving());
    }
    void TearDown() override
    {
        if (velksim) {
            EXPECT_EQ(velksim->stop(), 0);
        }
        HeadlessHost::TearDown();
    }

    // velksim's arguments after its folder; the folders exist when it is asked.
    virtual std::vector<std::string> more_arguments() { return {}; }

    std::unique_ptr<VelksimProcess> velksim;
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
