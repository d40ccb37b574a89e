// The sanitizer builds in a host of the binding: the selection dialog brings Qt with its font library
// and its event loop's glib, and the bound interface library starts threads of its own. Unused in
// other builds.
//
// The leak checker of this tool chain breaks on the dynamic thread-local storage of the threads that a
// loaded library starts, so thread-local storage is left out of its roots; what the system libraries
// keep only there (glib's per-thread blocks, the loader's per-thread vectors, the text of the last
// failed load, the C library's list of thread-local destructors of a thread still running at exit) is
// then told as kept.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options()
{
    return "use_tls=0";
}

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libglib-2.0.so\n"
           "leak:allocate_dtv\n"
           "leak:_dlerror_run\n"
           "leak:__cxa_thread_atexit_impl\n";
}

// Qt is not built for the race checker, so its own threads' work on its memory looks unordered.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           "race:libQt6Widgets.so\n"
           "race:libfontconfig.so\n"
           "race:libglib-2.0.so\n";
}
