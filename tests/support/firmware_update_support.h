// Helpers of the firmware-update tests: the reports a progress callback received, a registry of the
// test's own (so that IgnoreVersions is what the test says), caught library errors, and boards of the
// simulated device in the states an update meets.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "passthru/common/errors.h"
#include "passthru/protocol/wire_protocol.h"
#include "support/caught_error.h"
#include "support/temp_folder.h"
#include "sim/firmware_model.h"
#include "sim/firmware_reflash.h"
#include "velkqx32.h"

namespace update_test {

struct Report {
    std::string text;
    uint32_t done;
    uint32_t total;
};

// The callback's reports, in order; the callback runs on the updating thread.
struct ReportLog {
    std::vector<Report> reports;

    static int32_t VZ_WINAPI record(void* user_data, const char* text, uint32_t done, uint32_t total)
    {
        static_cast<ReportLog*>(user_data)->reports.push_back({text, done, total});
        return 0;
    }

    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const Report& r : reports)
            out.push_back(r.text);
        return out;
    }
};

// A registry folder of the test's own, with the given values in the user hive's device key.
class RegistryScope {
public:
    explicit RegistryScope(const std::string& user_values = "")
    {
        dir_ = vz::test::make_temp_folder("vzreg-");
        ::setenv("VZ_REGISTRY_DIR", dir_.c_str(), 1);
        write_user_values(user_values);
    }
    RegistryScope(const RegistryScope&) = delete;
    RegistryScope& operator=(const RegistryScope&) = delete;
    ~RegistryScope()
    {
        ::unsetenv("VZ_REGISTRY_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void write_user_values(const std::string& values) const
    {
        std::ofstream(dir_ + "/user.reg", std::ios::binary | std::ios::trunc)
            << "Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_CURRENT_USER\\Software\\PassThruSupport.04.04\\Torvane Technologies Inc. - Velkordrive QZ7]\r\n"
            << values;
    }
    void ignore_versions(bool on) const { write_user_values(on ? "\"IgnoreVersions\"=dword:00000001\r\n" : ""); }

private:
    std::string dir_;
};

using vz::test::Caught;
using vz::test::caught;

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A board of the simulated device: `type`, running `status`, with the images of this build unless
// `outdated`.
inline vz::sim::BoardState board(uint8_t type, uint8_t status, bool outdated = false)
{
    vz::sim::BoardState b;
    b.type = type;
    b.status = status;
    b.bootloader_valid = true;
    b.firmware_valid = true;
    b.bootloader_version = vz::sim::current_bootloader_version;
    b.bootloader_crc = vz::sim::current_bootloader_crc;
    b.firmware_version = vz::sim::current_firmware_version;
    b.firmware_crc = vz::sim::current_firmware_crc;
    if (outdated)
        vz::sim::make_outdated(b);
    return b;
}

// The main board of the model, with its values and strings kept, in another state.
inline void set_main_board(vz::sim::FirmwareModel& model, uint8_t status, bool outdated)
{
    model.update([&](vz::sim::FirmwareState& s) {
        vz::sim::BoardState& main = s.main_board();
        const vz::sim::BoardState fresh = board(main.type, status, outdated);
        main.status = fresh.status;
        main.bootloader_version = fresh.bootloader_version;
        main.bootloader_crc = fresh.bootloader_crc;
        main.firmware_version = fresh.firmware_version;
        main.firmware_crc = fresh.firmware_crc;
    });
}

} // namespace update_test
