// A display name that no local X server serves, as a stale DISPLAY from an old session names one.
#pragma once
#include <string>
#include <unistd.h>

namespace vz::test {

inline std::string unserved_display()
{
    for (int number = 97;; ++number)
        if (::access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) != 0)
            return ":" + std::to_string(number);
}

} // namespace vz::test
