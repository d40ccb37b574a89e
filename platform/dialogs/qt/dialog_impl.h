// A dialog's window while it runs: the Qt dialog, its controls and its handlers.
#pragma once
#include "platform/dialogs/dialog.h"
#include "platform/dialogs/qt/list_view_impl.h"

#include <QDialog>

#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vz::platform::detail {

class ControlImpl {
public:
    ControlKind kind;
    int id;
    uint32_t style;
    QWidget* widget;                   // owned by the dialog window
    std::wstring text;                 // the text set last
    std::unique_ptr<ListViewImpl> list; // list views only

    void set_text(const std::wstring& text);
    std::wstring current_text() const; // an edit's text as typed, otherwise the text set last
};

class DialogImpl : private MessageTarget {
public:
    DialogImpl(Dialog& owner, DialogTemplate dialog_template);
    ~DialogImpl() override;

    // Runs the dialog on the GUI thread; see Dialog::DoModal.
    int run();
    void end(int result);
    bool running() const { return window_ != nullptr; }
    WindowHandle handle() const { return static_cast<WindowHandle>(handle_.load()); }
    QDialog* window() const { return window_.get(); }
    ControlImpl* control(int id) const;

    // What a person does, from the widgets (GUI thread).
    void command(int id);
    void close_box();
    void item_changed(int list_id, const ListItemChange& change);
    void double_click(int list_id, int item);
    void edit_changed(int edit_id);
    void system_command(int command_id);
    // Runs owner code; an exception ends the dialog and is rethrown by `run`.
    void guarded(const std::function<void()>& code);
    void bring_to_top();

    std::map<int, std::function<void()>> command_handlers;
    std::map<uint32_t, std::function<intptr_t(Message&)>> message_handlers;
    std::map<int, std::function<void(const ListItemChange&)>> item_changed_handlers;
    std::map<int, std::function<void(int)>> double_click_handlers;
    std::map<int, std::function<void()>> edit_change_handlers;
    std::vector<std::pair<int, std::wstring>> system_menu_items;
    std::function<void(int)> system_command_handler;
    DeviceChangeRegistration device_changes;

private:
    void deliver(Message&& message) override;
    void dispatch_next_message();
    void build();
    void tear_down();
    bool taking_input() const { return window_ && !ended_ && !closing_; }

    Dialog& owner_;
    DialogTemplate template_;
    std::unique_ptr<QDialog> window_;
    std::map<int, std::unique_ptr<ControlImpl>> controls_;
    std::vector<std::unique_ptr<ControlImpl>> unnamed_controls_;
    std::atomic<uint64_t> handle_{0};
    bool shown_ = false;
    bool ended_ = false;
    bool closing_ = false;
    bool raise_when_shown_ = false;
    int result_ = kNotShown;
    std::exception_ptr failure_;
    std::mutex queue_mutex_;
    std::deque<Message> queue_; // posted messages, each with a task on the GUI thread
};

// The running dialog of a handle, or null (GUI thread).
DialogImpl* live_dialog(WindowHandle handle);

} // namespace vz::platform::detail
