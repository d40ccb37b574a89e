#include "binding/library_load.h"

#include <dlfcn.h>
#include <link.h>

#include "binding/file_paths.h"
#include "platform/library_loader.h"

using vz::platform::LoadedLibrary;

void* load_j2534_library(const std::wstring& path)
{
    LoadedLibrary library = LoadedLibrary::load(file_system_path(path));
    if (!library.loaded())
        throw no_dll_found_text;
    return library.release();
}

void* load_again(void* module)
{
    // By the name the loader keeps for it: a library that is resident is found under that name
    // without touching the file system, so a changed current folder or a replaced file changes nothing.
    link_map* map = nullptr;
    if (module == nullptr || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        throw no_dll_found_text;
    void* again = dlopen(map->l_name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (again == nullptr)
        throw no_dll_found_text;
    return again;
}

void release_library(void* module)
{
    LoadedLibrary owned(module);
}

void* entry_point(void* module, const char* name)
{
    return vz::platform::own_symbol(module, name);
}
