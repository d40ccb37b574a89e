/*
 * Decides, before any window is made, whether Dialtuner's window can be seen, from the platform
 * that the dialog layer reports and from the environment. An offscreen or minimal platform that
 * QT_QPA_PLATFORM did not ask for means that no display was found, and the text then names the
 * display variables that were set.
 */
#include "config/display_needed.h"

#include <cstdlib>
#include <string_view>

#include "platform/dialogs/display.h"

namespace {

std::string variable(const char* name)
{
    // An unset variable reads as empty, the same as one set to an empty value.
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Whether QT_QPA_PLATFORM names `platform` among its choices ("offscreen", "xcb;offscreen",
// "offscreen:fontengine=freetype").
bool asked_for(const std::string& platform)
{
    const std::string choices = variable("QT_QPA_PLATFORM");
    // Choices are split at ';' and each is cut at its first ':' before comparing, so
    // "xcb;offscreen:fontengine=freetype" is tested as "xcb" then "offscreen". The loop runs until
    // start passes the size, so a trailing empty choice is tested too.
    for (size_t start = 0; start <= choices.size();) {
        size_t end = choices.find(';', start);
        if (end == std::string::npos)
            end = choices.size();
        const std::string_view choice = std::string_view(choices).substr(start, end - start);
        if (choice.substr(0, choice.find(':')) == platform)
            return true;
        start = end + 1;
    }
    return false;
}

std::string why_not_shown()
{
    const std::string display = variable("DISPLAY");
    const std::string wayland = variable("WAYLAND_DISPLAY");
    if (display.empty() && wayland.empty())
        return "neither DISPLAY nor WAYLAND_DISPLAY is set";
    std::string named;
    if (!wayland.empty())
        named = "WAYLAND_DISPLAY=" + wayland;
    if (!display.empty())
        named += (named.empty() ? "" : " and ") + std::string("DISPLAY=") + display;
    const std::string platform = variable("QT_QPA_PLATFORM");
    return named + " cannot be opened" + (platform.empty() ? "" : " (QT_QPA_PLATFORM=" + platform + ")");
}

} // namespace

std::string missing_display_text()
{
    const std::string platform = vz::platform::dialog_platform();
    if (platform.empty())
        return "Dialtuner cannot draw its window.\n"; // the dialog layer has said why
    // Any other platform, or an unseen one that QT_QPA_PLATFORM names, gives the empty text, and
    // the window is shown.
    const bool unseen = platform == "offscreen" || platform == "minimal";
    if (!unseen || asked_for(platform))
        return {};
    return "Dialtuner needs a display for its window, and " + why_not_shown() +
           ".\n"
           "Run it on your desktop, or start a virtual display and run it there:\n"
           "    apt-get install -y xvfb; Xvfb :77 &\n"
           "    DISPLAY=:77 Dialtuner\n";
}
