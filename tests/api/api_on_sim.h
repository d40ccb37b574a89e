// The exports of the core against simulated devices in a temporary registry and device folder: a J2534
// host's view without loading the shared library, so the library's waits can be shortened.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "passthru/api/api_functions.h"
#include "passthru/api/globals.h"
#include "passthru/common/settings.h"
#include "passthru/common/thread_library.h"
#include "last_error_text.h"
#include "support/built_files.h"
#include "support/device_on_sim.h"
#include "support/sim_devices.h"
#include "support/sim_serials.h"
#include "support/temp_environment.h"

namespace api_test {

using vz::test::display_name_of;

class ApiOnSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.write_machine_hive(vz::built::library);
        user_values("");
        // The log stays as the test sets it: its one-time opening is done here.
        reset_debug_log_once_for_tests();
        open_debug_log();
        load_pthreads();
        // Answered transactions end at once; only the ones meant to time out see these.
        timing().transaction_ms = 500;
        timing().echo_probe_ms = 50;
    }
    void TearDown() override
    {
        std::vector<uint32_t> left_open;
        for (const auto& [id, device] : globals().devices)
            left_open.push_back(id);
        for (uint32_t id : left_open)
            pass_thru_close(id);
        devices.unplug_all();
    }

    // The per-user values of the device key, as .reg lines.
    void user_values(const std::string& lines) { env.write_user_hive(lines); }

    vz::test::TempEnvironment env;
    device_test::TimingScope timing_scope;
    vz::test::SimDevices devices{env.device_dir()};
};

} // namespace api_test
