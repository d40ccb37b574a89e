// A device node, or the device folder, that cannot be had for a cause of its own: neither held by
// another program nor gone, but refused to this process (no permission for it, no descriptor left).
// The open names such a cause instead of calling the device in use or not connected.
#pragma once
#include <string>

// True for the causes that the open names: EACCES, EPERM, EMFILE, ENFILE.
bool names_its_cause(int error);

// Raise `valdraError` (ERR_FAILED) with the cause first and then the node's file name or the folder,
// within the length of the last-error text; the debug log gets the system error and the full path.
[[noreturn]] void throw_unreachable_node(int error, const std::string& path);
[[noreturn]] void throw_unreadable_folder(int error, const std::string& folder);
