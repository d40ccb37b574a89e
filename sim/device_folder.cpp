/*
 * Makes a uniquely named directory under the temporary folder and, on destruction, deletes its
 * entries and then the directory.
 */
#include "sim/device_folder.h"

#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vz::sim {

SimDeviceFolder::SimDeviceFolder()
{
    // mkdtemp fills in the six X characters in place, so the pattern has to be a writable buffer.
    // The finished name becomes the path.
    std::string pattern = (std::filesystem::temp_directory_path() / "vzdev-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make a device folder");
    path_ = pattern;
}

SimDeviceFolder::~SimDeviceFolder()
{
    if (DIR* listing = ::opendir(path_.c_str())) {
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(listing);
        // All names are gathered before any unlink, so the directory is not changed while it is
        // being listed.
        for (const auto& name : names)
            ::unlink((path_ + "/" + name).c_str());
    }
    ::rmdir(path_.c_str());
}

} // namespace vz::sim
