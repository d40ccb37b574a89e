// The font library under Qt keeps a cache it never frees before the process ends; the leak
// checker of the sanitizer builds is told so. Unused in other builds.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
