// A listening Unix-domain socket whose node appears at its path only once it listens, as a device
// interface is announced only once it can be opened and the bus console only once it answers: bound in
// a private subfolder of `directory` (folders are no device interfaces), then moved into place.
#pragma once
#include <string>

namespace vz::sim {

// The listening descriptor; throws std::system_error (EADDRINUSE when someone serves `node` already).
// A node left by an earlier server that nobody listens on any more is replaced.
int listening_socket(const std::string& directory, const std::string& node);

} // namespace vz::sim
