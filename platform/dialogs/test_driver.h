// The test driver: acts on the next dialog or message box shown, as a person would.
//
// Use it from a thread other than the GUI thread. Each action returns once the GUI thread has
// handled it, or once the handler has opened a modal window of its own (so a second driver can
// act on that). Every wait is bounded; a control that does not exist, a window that is not shown
// or is gone, or a GUI thread that does not answer throws std::runtime_error.
#pragma once
#include "platform/dialogs/message_box.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vz::platform {

namespace detail {
class DriverImpl;
}

class DialogDriver {
public:
    // Attaches to the next dialog or message box that is shown in this process. Where the dialogs'
    // plugin cannot be loaded, no window is ever shown: waits return false, actions and reads throw.
    DialogDriver();
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;
    // Detaches; a window it still drives is ended with kNotShown, so no test waits forever.
    ~DialogDriver();

    bool wait_shown(std::chrono::milliseconds bound = std::chrono::seconds(5));
    bool wait_closed(std::chrono::milliseconds bound = std::chrono::seconds(5));
    bool closed() const;

    // Actions.
    void click(int id); // push button or check box; a disabled one ignores it
    void press_enter();
    void press_escape();
    void click_close_box();
    void select_item(int list_id, int item); // a click on the item; -1 clicks empty space
    void select_items(int list_id, const std::vector<int>& items); // exactly these, several at once
    void double_click_item(int list_id, int item); // -1 double-clicks empty space
    void select_combo_item(int combo_id, int index);
    void type_text(int edit_id, const std::wstring& text); // replaces the edit's text
    void choose_system_menu_item(int command_id);
    void end_dialog(int result);

    // Reads.
    std::wstring caption();
    std::wstring text(int id);
    bool enabled(int id);
    bool visible(int id);
    bool checked(int id);
    int progress(int id);
    std::vector<std::wstring> list_texts(int list_id, int column = 0);
    std::vector<int> selected_items(int list_id);
    std::vector<std::wstring> combo_texts(int combo_id);
    int combo_selection(int combo_id);
    std::vector<std::wstring> system_menu_texts(); // the items added, separators left out
    std::wstring message_text();  // of a message box
    MessageIcon message_icon();   // of a message box

    // Saves a picture of the window as PNG; false when it cannot be written.
    bool save_screenshot(const std::string& png_path);

private:
    detail::DriverImpl& impl() const;

    std::unique_ptr<detail::DriverImpl> impl_;
};

} // namespace vz::platform
