// A temporary registry, device and log folder for one test, as a J2534 host machine would have them.
// The variables that point the library at them are put back as they were when it goes.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "support/environment_scope.h"
#include "support/temp_folder.h"

namespace vz::test {

class TempEnvironment {
public:
    TempEnvironment()
    {
        root_ = make_temp_folder("vztest-");
        std::filesystem::create_directories(registry_dir());
        std::filesystem::create_directories(device_dir());
        std::filesystem::create_directories(log_dir());
        setenv("VZ_REGISTRY_DIR", registry_dir().c_str(), 1);
        setenv("VZ_DEVICE_DIR", device_dir().c_str(), 1);
        setenv("VZ_LOG_DIR", log_dir().c_str(), 1);
    }
    TempEnvironment(const TempEnvironment&) = delete;
    TempEnvironment& operator=(const TempEnvironment&) = delete;
    ~TempEnvironment()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::string root() const { return root_; }
    std::string registry_dir() const { return root_ + "/registry"; }
    std::string device_dir() const { return root_ + "/devices"; }
    std::string log_dir() const { return root_ + "/logs"; }

    // Writes the machine hive with the device key naming `function_library`.
    void write_machine_hive(const std::string& function_library) const
    {
        write_file(registry_dir() + "/machine.reg",
                   "Windows Registry Editor Version 5.00\r\n\r\n"
                   "[HKEY_LOCAL_MACHINE\\Software\\PassThruSupport.04.04\\Torvane Technologies Inc. - "
                   "Velkordrive QZ7]\r\n"
                   "\"Vendor\"=\"Torvane Technologies Inc.\"\r\n"
                   "\"Name\"=\"Velkordrive QZ7\"\r\n"
                   "\"FunctionLibrary\"=\"" + escaped(function_library) + "\"\r\n");
    }

    // Writes the user hive with the given value lines (already in .reg form) in the device key.
    void write_user_hive(const std::string& value_lines) const
    {
        write_file(registry_dir() + "/user.reg",
                   "Windows Registry Editor Version 5.00\r\n\r\n"
                   "[HKEY_CURRENT_USER\\Software\\PassThruSupport.04.04\\Torvane Technologies Inc. - "
                   "Velkordrive QZ7]\r\n" + value_lines);
    }

    static void write_file(const std::string& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    static std::string escaped(const std::string& text)
    {
        std::string out;
        for (char c : text) {
            if (c == '\\' || c == '"')
                out.push_back('\\');
            out.push_back(c);
        }
        return out;
    }

private:
    EnvironmentScope variables_{{"VZ_REGISTRY_DIR", "VZ_DEVICE_DIR", "VZ_LOG_DIR"}};
    std::string root_;
};

} // namespace vz::test
