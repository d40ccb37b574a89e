// Loading the dialogs' plugin: once per process, with the first dialog, message box, image list or test
// driver made, and only from beside the file that holds this layer (the library, or the program; a program
// also finds it in the library folder beside its own, as installed, and a program of the build in the
// build's folder of the plugin). Nothing outside (current folder, library path, environment) chooses which
// code is loaded.
#pragma once
#include "platform/dialogs/plugin.h"

#include <string>
#include <vector>

namespace vz::platform::detail {

// The plugin's table; null when it cannot be loaded, which the first call tells once on stderr.
// Thread-safe; a process that never calls it never looks for the plugin.
const DialogPlugin* dialog_plugin();

// Where this process looks, in order.
std::vector<std::string> dialog_plugin_candidates();

struct DialogPluginLoad {
    const DialogPlugin* table = nullptr;
    std::string error; // why there is no table
};

// Loads the first of `candidates` that exists and keeps it loaded for the rest of the process.
DialogPluginLoad load_dialog_plugin(const std::vector<std::string>& candidates);

// Empty when the table can be used, else why not.
std::string dialog_plugin_refusal(const DialogPlugin* table);

} // namespace vz::platform::detail
