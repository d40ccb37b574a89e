// Temporary folders and files of a test below the temporary folder of the run ($TMPDIR, else /tmp),
// where the check at the program's end looks for what a test left behind.
#pragma once
#include <cerrno>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace vz::test {

// A new folder whose name starts with `prefix`; throws std::system_error.
inline std::string make_temp_folder(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder");
    return pattern;
}

// A new empty file whose name starts with `prefix`; throws std::system_error.
inline std::string make_temp_file(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot make a temporary file");
    ::close(fd);
    return pattern;
}

} // namespace vz::test
