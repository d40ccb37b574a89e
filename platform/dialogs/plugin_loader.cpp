/*
 * Finds, checks and loads the dialogs' plugin library from beside the file that holds this code,
 * and keeps its table for the rest of the process. `dialog_plugin` runs the search once.
 * `dialog_plugin_candidates` builds the ordered paths from /proc/self/maps and /proc/self/exe.
 * `load_dialog_plugin` opens the first path that exists, calls its entry function and passes the
 * returned table through `dialog_plugin_refusal`. Every failure becomes a text in
 * `DialogPluginLoad::error`, which the first call prints once on stderr.
 */
#include "platform/dialogs/plugin_loader.h"

#include "platform/library_loader.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifdef VZ_BUILT_DIALOG_PLUGIN_DIR
// Where the build put the plugin (cmake/built_files.cmake).
namespace vz::built {
extern const char* const dialog_plugin_dir;
} // namespace vz::built
#endif

namespace vz::platform::detail {
namespace {

// The file mapped at `address`, as the kernel names it (an absolute path); empty when none is.
std::string file_mapped_at(const void* address)
{
    // Each maps line begins with "start-end" in hex, and the end is exclusive. A line whose range
    // does not hold the address is skipped. For example, address 0x7f40 matches "7f00-7f80 r-xp
    // ... /usr/lib/x.so".
    const auto wanted = reinterpret_cast<uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        uintptr_t start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &start, &end) != 2 || wanted < start || wanted >= end)
            continue;
        // The path runs from the first '/' to the end of the line, so an anonymous mapping that
        // holds the address gives an empty string rather than going on to the next line.
        const size_t path = line.find('/');
        return path == std::string::npos ? std::string() : line.substr(path);
    }
    return {};
}

std::string this_layers_file()
{
    // Takes the address of a function defined in this file, so the mapping found is whichever
    // file, shared library or executable, this code was linked into.
    return file_mapped_at(reinterpret_cast<const void*>(&dialog_plugin));
}

std::string program_file()
{
    // A failed readlink sets `ignored` and gives an empty path, which never equals a found layer,
    // so only the folder beside the layer is searched.
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored).string();
}

} // namespace

std::vector<std::string> dialog_plugin_candidates()
{
    const std::string layer = this_layers_file();
    // Without a known file there is no folder to search, so `load_dialog_plugin` reports "its file
    // is unknown".
    if (layer.empty())
        return {};
    const std::filesystem::path folder = std::filesystem::path(layer).parent_path();
    std::vector<std::string> candidates{(folder / kDialogPluginFile).string()};
    // When this code sits in a shared library rather than the executable, only the folder beside
    // that library is searched.
    if (layer != program_file())
        return candidates;
    // An installed program (Dialtuner) finds it in the library folder beside its own, where its run path
    // finds the binding.
    candidates.push_back((folder / VZ_PROGRAM_LIBRARY_DIR / kDialogPluginFile).lexically_normal().string());
#ifdef VZ_BUILT_DIALOG_PLUGIN_DIR
    // A program of the build (Dialtuner, a test) runs where it was built, apart from the plugin.
    const std::string built = std::string(vz::built::dialog_plugin_dir) + "/" + kDialogPluginFile;
    // This is a plain string comparison, so the build folder is skipped only when spelled exactly
    // like the first candidate.
    if (built != candidates.front())
        candidates.push_back(built);
#endif
    return candidates;
}

std::string dialog_plugin_refusal(const DialogPlugin* table)
{
    if (!table)
        return "it gives no table";
    if (table->version != kDialogPluginVersion)
        return "its table has version " + std::to_string(table->version) + ", this layer needs version " +
               std::to_string(kDialogPluginVersion);
    if (!table->make_dialog || !table->message_box || !table->make_image_list || !table->make_driver ||
        !table->platform_name)
        return "its table lacks an operation";
    return {};
}

DialogPluginLoad load_dialog_plugin(const std::vector<std::string>& candidates)
{
    for (const std::string& path : candidates) {
        std::error_code ignored;
        // A path that does not exist is skipped. A path that exists but fails to load ends the
        // search with the loader's error, and later candidates are not tried.
        if (!std::filesystem::exists(path, ignored))
            continue;
        LoadedLibrary library = LoadedLibrary::load(path);
        if (!library.loaded())
            return {.error = last_load_error()};
        auto entry = reinterpret_cast<DialogPluginEntry>(library.symbol(kDialogPluginEntry));
        if (!entry)
            return {.error = path + " has no " + kDialogPluginEntry};
        const DialogPlugin* table = entry();
        if (std::string refusal = dialog_plugin_refusal(table); !refusal.empty())
            return {.error = path + " is refused: " + refusal};
        // Its GUI thread may run until the process ends.
        library.release();
        return {.table = table, .error = {}};
    }
    // For {"/a/p.so", "/b/p.so"} this builds " (looked for /a/p.so, /b/p.so", and the closing ")"
    // is added below. An empty list gives " (its file is unknown)" instead.
    std::string looked;
    for (const std::string& path : candidates)
        looked += (looked.empty() ? " (looked for " : ", ") + path;
    return {.error = std::string("no ") + kDialogPluginFile + " beside the dialog layer" +
                     (looked.empty() ? std::string(" (its file is unknown)") : looked + ")")};
}

const DialogPlugin* dialog_plugin()
{
    // A function-local static is initialised once, and since C++11 that is thread-safe, so
    // concurrent first calls wait for one search. A failure is kept as null and is never retried.
    static const DialogPlugin* const table = [] {
        DialogPluginLoad load = load_dialog_plugin(dialog_plugin_candidates());
        if (!load.table)
            std::fprintf(stderr, "Dialogs cannot be shown: %s\n", load.error.c_str());
        return load.table;
    }();
    return table;
}

} // namespace vz::platform::detail
