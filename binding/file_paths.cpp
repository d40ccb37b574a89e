/*
 * Converts wide paths to UTF-8 for POSIX calls. path_exists asks stat, so a dangling symbolic link
 * counts as absent.
 */
#include "binding/file_paths.h"

#include <sys/stat.h>

#include "platform/registry_encoding.h"

std::string file_system_path(const std::wstring& path)
{
    return vz::platform::registry_encoding::wide_to_utf8(path);
}

bool path_exists(const std::wstring& path)
{
    if (path.empty())
        return false;
    struct stat attributes;
    return ::stat(file_system_path(path).c_str(), &attributes) == 0;
}
