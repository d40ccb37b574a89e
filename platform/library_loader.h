// Loading shared libraries at run time and binding their functions by name.
#pragma once
#include <string>

namespace vz::platform {

class LoadedLibrary {
public:
    LoadedLibrary() = default;
    explicit LoadedLibrary(void* handle) : handle_(handle) {}
    LoadedLibrary(LoadedLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    LoadedLibrary& operator=(LoadedLibrary&& other) noexcept;
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary();

    // Loads by full path; an empty object when it cannot be loaded (see `last_load_error`).
    static LoadedLibrary load(const std::string& path);
    bool loaded() const { return handle_ != nullptr; }
    void* symbol(const char* name) const;
    // Keeps the library loaded for the rest of the process.
    void* release() { void* h = handle_; handle_ = nullptr; return h; }

private:
    void* handle_ = nullptr;
};

std::string last_load_error();

// The address of `name` where the library of `handle` itself defines it; null when only a library
// that it depends on does (a lookup by handle searches those too).
void* own_symbol(void* handle, const char* name);

// A symbol of the process's own global scope (the sanitizer's interceptors in sanitizer builds).
void* process_symbol(const char* name);

} // namespace vz::platform
