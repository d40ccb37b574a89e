// A J2534 host's machine of the test's own with nobody at it: temporary registry, device and log
// folders, the device key's hives, and no display, so that a dialog of the library is one that nobody
// answers. The variables are put back as they were when it goes.
#pragma once
#include <cstdlib>
#include <string>

#include "support/environment_scope.h"
#include "support/temp_environment.h"

namespace vz::test {

class HeadlessMachine : public TempEnvironment {
public:
    // Without hives: the test installs its own.
    HeadlessMachine()
    {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    }
    // The machine hive naming `function_library`, the user hive with `user_values` (in .reg form).
    explicit HeadlessMachine(const std::string& function_library, const std::string& user_values = "")
        : HeadlessMachine()
    {
        write_machine_hive(function_library);
        write_user_hive(user_values);
    }

private:
    EnvironmentScope display_{{"DISPLAY", "WAYLAND_DISPLAY"}};
};

} // namespace vz::test
