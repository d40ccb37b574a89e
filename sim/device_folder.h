// A device-interface directory of its own, made empty and removed with everything in it.
#pragma once
#include <string>

namespace vz::sim {

class SimDeviceFolder {
public:
    // Makes a new directory below the temporary folder ($TMPDIR, else /tmp; socket paths must stay
    // short); throws std::system_error.
    SimDeviceFolder();
    SimDeviceFolder(const SimDeviceFolder&) = delete;
    SimDeviceFolder& operator=(const SimDeviceFolder&) = delete;
    ~SimDeviceFolder();

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace vz::sim
