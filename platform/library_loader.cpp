#include "platform/library_loader.h"

#include <dlfcn.h>
#include <link.h>

namespace vz::platform {
namespace {

// dlerror's text is lost at the next dl call, so a failure's text is kept, per thread as dlerror keeps it.
thread_local std::string load_error;

} // namespace

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_)
            dlclose(handle_);
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

LoadedLibrary::~LoadedLibrary() {
    if (handle_)
        dlclose(handle_);
}

LoadedLibrary LoadedLibrary::load(const std::string& path) {
    // An empty name would give the program's own handle, not a failure.
    if (path.empty()) {
        load_error = "empty library path";
        return LoadedLibrary();
    }
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        load_error = text ? text : "cannot load " + path;
        return LoadedLibrary();
    }
    return LoadedLibrary(handle);
}

void* LoadedLibrary::symbol(const char* name) const {
    if (!handle_ || !name)
        return nullptr;
    return dlsym(handle_, name);
}

std::string last_load_error() { return load_error; }

void* own_symbol(void* handle, const char* name)
{
    if (!handle || !name)
        return nullptr;
    void* address = dlsym(handle, name);
    link_map* own = nullptr;
    if (!address || dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0)
        return nullptr;
    Dl_info info;
    link_map* holder = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0 || holder != own)
        return nullptr;
    return address;
}

void* process_symbol(const char* name) {
    return name ? dlsym(RTLD_DEFAULT, name) : nullptr;
}

} // namespace vz::platform
