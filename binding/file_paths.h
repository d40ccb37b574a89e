// Paths of the registry and of hosts are wide texts; the file system takes them as UTF-8 bytes, the
// encoding of the hive files they come from.
#pragma once
#include <string>

std::string file_system_path(const std::wstring& path);

// Whether a file or folder exists at the path.
bool path_exists(const std::wstring& path);
