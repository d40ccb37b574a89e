// Dialogs: a window built from a template, handled by control ids and message ids.
//
// A dialog runs modally on the layer's GUI thread: the process's Qt application when it has one,
// else a GUI thread of the layer's own, started on first use. `DoModal` may be called from any
// thread; the caller waits until the dialog ends. OnInitDialog and every handler run on the GUI
// thread. Once that thread has started, the library that holds this code cannot be unloaded.
//
// The window is drawn by the dialogs' plugin, loaded with the first dialog made (plugin_loader.h); where
// it cannot be loaded, every dialog ends as `kNotShown`.
#pragma once
#include "platform/dialogs/controls.h"
#include "platform/dialogs/dialog_template.h"
#include "platform/window_messages.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vz::platform {

namespace detail {
class DialogImpl;

// What the owner sets before DoModal; the window reads it while it runs (GUI thread).
struct DialogHandlers {
    std::map<int, std::function<void()>> command;
    std::map<uint32_t, std::function<intptr_t(Message&)>> message;
    std::map<int, std::function<void(const ListItemChange&)>> item_changed;
    std::map<int, std::function<void(int)>> double_click;
    std::map<int, std::function<void()>> edit_change;
    std::vector<std::pair<int, std::wstring>> system_menu_items;
    std::function<void(int)> system_command;
};
} // namespace detail

// The dialog object must outlive its DoModal.
class Dialog {
public:
    explicit Dialog(DialogTemplate dialog_template, Dialog* parent = nullptr);
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;
    virtual ~Dialog();

    // Builds the window, runs OnInitDialog, shows the dialog and handles it until it ends.
    // Returns the result given to `end_dialog` (OK and Cancel end with kIdOk and kIdCancel unless
    // they have handlers of their own), or kNotShown when it could not be shown. An exception
    // that escapes OnInitDialog or a handler ends the dialog and is rethrown here.
    int DoModal();

    // Ends the running dialog with `result` (in OnInitDialog: it is then never shown). GUI thread.
    void end_dialog(int result);
    bool running() const;

    // The window's handle, for posting to it from any thread: valid from just before OnInitDialog
    // until DoModal returns; posts outside that time fail.
    WindowHandle handle() const;

    // Handlers; set them before DoModal. A command comes from a push button or check box click
    // (and from Enter for the default button, from Escape and the close box for kIdCancel).
    void on_command(int id, std::function<void()> handler);
    // Posted messages, in the order posted. The close box posts kMessageClose to its handler
    // before it acts as Cancel.
    void on_message(uint32_t id, std::function<intptr_t(Message& message)> handler);
    void on_item_changed(int list_id, std::function<void(const ListItemChange& change)> handler);
    // The item hit by the double click, or -1 when it hit none.
    void on_double_click(int list_id, std::function<void(int item)> handler);
    // Every change of an edit's text, also one made by the code.
    void on_edit_change(int edit_id, std::function<void()> handler);
    // An item of the window's system menu (here the dialog's context menu), after a separator; set
    // it before DoModal. Choosing it runs the system-command handler with `command_id`.
    void append_system_menu_item(int command_id, const std::wstring& text);
    void on_system_command(std::function<void(int command_id)> handler);

    // Device-change messages (kMessageDeviceChange) reach the dialog while registered. Register
    // while the dialog runs (in OnInitDialog or a handler); the registration ends with the window
    // at the latest.
    void register_device_changes();
    void unregister_device_changes();
    bool device_changes_registered() const;

    Control control(int id) { return Control(impl_.get(), id); }
    CheckBox check_box(int id) { return CheckBox(impl_.get(), id); }
    ProgressBar progress_bar(int id) { return ProgressBar(impl_.get(), id); }
    ComboBox combo_box(int id) { return ComboBox(impl_.get(), id); }
    ListView list_view(int id) { return ListView(impl_.get(), id); }

    // Raises the dialog above other windows once it is shown.
    void bring_to_top();

    Dialog* parent() const { return parent_; }
    // The window; null when the plugin cannot be loaded.
    detail::DialogImpl* impl() const { return impl_.get(); }

protected:
    // Runs once the controls exist, before the dialog is shown. The result is not used.
    virtual bool OnInitDialog() { return true; }

private:
    static bool init_dialog(Dialog& dialog);
    static void window_gone(Dialog& dialog, WindowHandle handle);

    Dialog* parent_;
    detail::DialogHandlers handlers_;
    DeviceChangeRegistration device_changes_;
    std::unique_ptr<detail::DialogImpl> impl_; // last: it reads the members above while it runs
};

} // namespace vz::platform
