// A dialog's window while it runs: the Qt dialog, its controls, and the owner's handlers.
#pragma once
#include "platform/dialogs/plugin.h"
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

class QtControl : public ControlImpl {
public:
    ControlKind kind;
    int id;
    uint32_t style;
    QWidget* widget;                  // owned by the dialog window
    std::wstring text_set;            // the text set last
    std::unique_ptr<QtListView> list; // list views only

    void enable(bool enabled) override;
    bool enabled() const override;
    void show(bool visible) override;
    bool visible() const override;
    void set_text(const std::wstring& text) override;
    std::wstring text() const override; // an edit's text as typed, otherwise the text set last

    bool checked() const override;
    void set_checked(bool checked) override;

    void set_position(int position) override;
    int position() const override;

    int add_string(const std::wstring& text) override;
    int string_count() const override;
    std::wstring string_text(int index) const override;
    int current_selection() const override;
    void set_current_selection(int index) override;
    void reset_content() override;

    ListViewImpl* list_view() override { return list.get(); }

private:
    template <class Widget>
    Widget* widget_as(ControlKind wanted) const
    {
        return kind == wanted ? static_cast<Widget*>(widget) : nullptr;
    }
};

class QtDialog : public DialogImpl, private MessageTarget {
public:
    explicit QtDialog(DialogParts parts);
    ~QtDialog() override;

    // See Dialog::DoModal; `run` is its part on the GUI thread.
    int do_modal() override;
    int run();
    void end(int result) override;
    bool running() const override { return window_ != nullptr; }
    WindowHandle handle() const override { return static_cast<WindowHandle>(handle_.load()); }
    QDialog* window() const { return window_.get(); }
    QtControl* control(int id) const override;
    void bring_to_top() override;

    // What a person does, from the widgets (GUI thread).
    void command(int id);
    void close_box();
    void item_changed(int list_id, const ListItemChange& change);
    void double_click(int list_id, int item);
    void edit_changed(int edit_id);
    void system_command(int command_id);
    // Runs owner code; an exception ends the dialog and is rethrown by `run`.
    void guarded(const std::function<void()>& code);

private:
    void deliver(Message&& message) override;
    void dispatch_next_message();
    void build();
    void tear_down();
    bool taking_input() const { return window_ && !ended_ && !closing_; }

    Dialog& owner_;
    const DialogHandlers& handlers_;
    DialogTemplate template_;
    QtDialog* parent_;
    const DialogHost& host_;
    std::unique_ptr<QDialog> window_;
    std::map<int, std::unique_ptr<QtControl>> controls_;
    std::vector<std::unique_ptr<QtControl>> unnamed_controls_;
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
QtDialog* live_dialog(WindowHandle handle);

// The window of a dialog that runs, as the parent of another window; null when there is none.
QWidget* running_window(DialogImpl* dialog);

} // namespace vz::platform::detail
