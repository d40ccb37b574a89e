// Starting a program and waiting for it to end.
#pragma once
#include <optional>
#include <string>

namespace vz::platform {

// Starts the program at `path` with no shell (its only argument is the path itself), the caller's
// environment and current folder, and none of the caller's open files; waits without a time limit
// until it ends. Returns its exit status (128 + the signal number when a signal ended it), or
// nullopt when it could not be started.
std::optional<int> run_program_and_wait(const std::string& path);

} // namespace vz::platform
