// The race checker of the sanitizer builds in a host that loads the library: Qt, which its dialogs
// bring, is not built for the checker, so its own threads' work on its memory looks unordered.
// Unused in other builds.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           "race:libQt6Widgets.so\n"
           "race:libfontconfig.so\n"
           "race:libglib-2.0.so\n";
}
