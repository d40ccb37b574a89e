// Dialog templates: a dialog's caption, size and controls, as data.
//
// Positions and sizes are dialog units: a quarter of the dialog font's average character width
// across, an eighth of its height down.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vz::platform {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdUnnamed = -1; // a control that the code never addresses (frames, fixed labels)
// The result of a dialog or message box that could not be shown.
constexpr int kNotShown = -1;

enum class ControlKind {
    push_button,
    check_box,    // toggles itself when clicked, then notifies its command
    static_text,
    edit,         // single line
    group_box,
    progress_bar, // range 0 to 100
    combo_box,    // drop-down list
    list_view,
    icon,         // the program's icon (StandardIcon::application), system size, at the control's top left
};

namespace control_style {
constexpr uint32_t disabled = 1u << 0;
constexpr uint32_t hidden = 1u << 1;
constexpr uint32_t default_button = 1u << 2;   // push button: Enter presses it
constexpr uint32_t border = 1u << 3;
constexpr uint32_t sorted = 1u << 4;           // combo box: items kept in order of their texts
constexpr uint32_t vertical_scroll = 1u << 5;  // combo box: its list scrolls
constexpr uint32_t single_selection = 1u << 6; // list view: one selected item at most (else several)
constexpr uint32_t always_show_selection = 1u << 7;
constexpr uint32_t icon_view = 1u << 8;        // list view: large icons (default: report with columns)
constexpr uint32_t list_mode = 1u << 9;        // list view: small items arranged in columns
constexpr uint32_t auto_arrange = 1u << 10;
constexpr uint32_t align_left = 1u << 11;      // list view: icons arranged top to bottom
} // namespace control_style

struct ControlTemplate {
    ControlKind kind = ControlKind::static_text;
    int id = kIdUnnamed;
    int x = 0, y = 0, width = 0, height = 0; // dialog units
    std::wstring text;
    uint32_t style = 0;
};

struct DialogTemplate {
    std::wstring caption;
    int width = 0, height = 0; // dialog units, the client area
    std::vector<ControlTemplate> controls;
    // The dialog ends by itself (a progress display): it runs also where nobody can see it.
    // Any other dialog needs a person and, without a display, ends as `kNotShown` unless a test
    // driver is attached.
    bool closes_itself = false;
};

} // namespace vz::platform
