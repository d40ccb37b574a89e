// Loads of a PassThru interface library: each load is released once, by its owner.
#pragma once
#include <string>

inline constexpr const char* no_dll_found_text = "No J2534 v0404 DLL found!";

// Loads the library at `path`, resolving all its symbols now, so that a library that cannot be used
// fails here and not at its first call. Throws no_dll_found_text.
void* load_j2534_library(const std::wstring& path);
// Another load of a library that `module` holds loaded. Throws no_dll_found_text.
void* load_again(void* module);
void release_library(void* module);
// The address of an export, or null when the library has none of that name (also when a library
// that it depends on has one).
void* entry_point(void* module, const char* name);
