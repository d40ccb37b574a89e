// The leak checker of the sanitizer builds in a host that loads the library, whose dialogs bring Qt
// with its font library and its event loop's glib. Unused in other builds.
//
// The checker of this tool chain breaks on the dynamic thread-local storage of the threads that the
// loaded library starts, so thread-local storage is left out of its roots; what the system libraries
// keep only there (glib's per-thread blocks, the loader's per-thread vectors) is then told as kept.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options()
{
    return "use_tls=0";
}

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libglib-2.0.so\n"
           "leak:allocate_dtv\n";
}
