// The test driver, acting on the GUI thread.
#include "platform/dialogs/qt/dialog_impl.h"
#include "platform/dialogs/qt/driver_hub.h"
#include "platform/dialogs/qt/gui_thread.h"
#include "platform/dialogs/qt/plugin_parts.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>

#include <stdexcept>

namespace vz::platform::detail {
namespace {

using State = DriverState;

// Bound passed to every GuiThread call below, both for reads and for the barrier that follows each
// action.
constexpr std::chrono::seconds kAnswerBound(10);

// Every error the driver raises is a std::runtime_error with this prefix; act relies on that type
// to pass such errors through unchanged instead of wrapping them again.
std::runtime_error failure(const std::string& what)
{
    return std::runtime_error("dialog driver: " + what);
}

// Looks up a control of the shown dialog by id and checks its kind. It throws when the window is a
// message box (no dialog state), when the id is unknown or when the kind differs. Callers can then
// static_cast the widget to the Qt class of that kind.
QtControl& control(State& state, int id, ControlKind kind)
{
    if (!state.dialog)
        throw failure("the window is a message box");
    QtControl* found = state.dialog->control(id);
    if (!found)
        throw failure("no control " + std::to_string(id));
    if (found->kind != kind)
        throw failure("control " + std::to_string(id) + " is of another kind");
    return *found;
}

// The same lookup without the kind check, for calls that accept several kinds or any kind.
QtControl& any_control(State& state, int id)
{
    if (!state.dialog)
        throw failure("the window is a message box");
    QtControl* found = state.dialog->control(id);
    if (!found)
        throw failure("no control " + std::to_string(id));
    return *found;
}

// A person can act only on what is enabled and not hidden.
bool reachable(const QtControl& c)
{
    return c.widget->isEnabled() && !c.widget->isHidden();
}

// The window's own menu, as a person opens it on the window: its items are the window's actions only
// while a right-click shows them.
QList<QAction*> system_menu(const QWidget& window)
{
    // Under any other context-menu policy the list is empty, so choose_system_menu_item throws and
    // system_menu_texts returns nothing.
    return window.contextMenuPolicy() == Qt::ActionsContextMenu ? window.actions() : QList<QAction*>();
}

// Only a key press is sent, with no release, and it goes synchronously to the window object
// itself; what Return or Escape then does is up to the window's own key handling.
void send_key(State& state, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(state.window, &press);
}

// Collects `count` texts by index, converted to wide strings; a count of zero or less gives an
// empty vector.
std::vector<std::wstring> texts_of(int count, const std::function<QString(int)>& text)
{
    std::vector<std::wstring> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back(text(i).toStdWString());
    return texts;
}

// Reads run on the GUI thread and return their value.
template <class F>
auto on_window(const std::shared_ptr<State>& state, F read)
{
    // The state is captured by shared pointer, so it stays alive while the call is queued. A null
    // window is reported as closed rather than read.
    return GuiThread::instance().call(
        [state, read] {
            if (!state->window)
                throw failure("the window has closed");
            return read(*state);
        },
        kAnswerBound);
}

// Actions are posted and followed by a barrier, so an action that opens a modal window returns
// once that window's loop runs.
template <class F>
void act(const std::shared_ptr<State>& state, F action)
{
    GuiThread& gui = GuiThread::instance();
    // The error slot is written by the posted action and read by the barrier, and both run on the
    // GUI thread, so it needs no lock.
    auto error = std::make_shared<std::exception_ptr>(); // GUI thread only
    gui.post([state, action, error] {
        // A std::runtime_error (such as those from failure) is kept as it is. Any other
        // std::exception is rewrapped with the driver's prefix, and exceptions of other types are
        // not caught here.
        try {
            if (!state->window)
                throw failure("the window has closed");
            action(*state);
        } catch (const std::runtime_error&) {
            *error = std::current_exception();
        } catch (const std::exception& e) {
            *error = std::make_exception_ptr(failure(e.what()));
        }
    });
    // The barrier is queued behind the action and hands back its stored error, which is rethrown
    // on the calling thread. A null pointer means the action succeeded.
    if (std::exception_ptr raised = gui.call([error] { return *error; }, kAnswerBound))
        std::rethrow_exception(raised);
}

// Drives one window through a shared DriverState. The state is registered with add_pending_driver
// at construction and removed in the destructor. Its shown and closed flags, mutex and condition
// variable are what the wait methods watch, and the GUI-side lambdas read its window, dialog and
// box.
class QtDriver : public DriverImpl {
public:
    QtDriver() : state_(std::make_shared<State>()) { add_pending_driver(state_); }
    ~QtDriver() override;

    bool wait_shown(std::chrono::milliseconds bound) override;
    bool wait_closed(std::chrono::milliseconds bound) override;
    bool closed() const override;

    void click(int id) override;
    void press_enter() override;
    void press_escape() override;
    void click_close_box() override;
    void select_item(int list_id, int item) override;
    void select_items(int list_id, const std::vector<int>& items) override;
    void double_click_item(int list_id, int item) override;
    void select_combo_item(int combo_id, int index) override;
    void type_text(int edit_id, const std::wstring& text) override;
    void choose_system_menu_item(int command_id) override;
    void end_dialog(int result) override;

    std::wstring caption() override;
    std::wstring text(int id) override;
    bool enabled(int id) override;
    bool visible(int id) override;
    bool checked(int id) override;
    int progress(int id) override;
    std::vector<std::wstring> list_texts(int list_id, int column) override;
    std::vector<int> selected_items(int list_id) override;
    std::vector<std::wstring> combo_texts(int combo_id) override;
    int combo_selection(int combo_id) override;
    std::vector<std::wstring> system_menu_texts() override;
    std::wstring message_text() override;
    MessageIcon message_icon() override;
    bool save_screenshot(const std::string& png_path) override;

private:
    void shown_or_throw();

    // Shared with the lambdas posted to the GUI thread, so it outlives this object while any of
    // them is still queued.
    std::shared_ptr<State> state_;
};

// The state is first removed from the pending drivers. A window that is shown and not yet closed
// is then ended with kNotShown; the flags are read under the state's mutex. Because shown is
// already set, end_dialog's own shown_or_throw returns at once. Any error from end_dialog is
// swallowed, since a destructor must not throw.
QtDriver::~QtDriver()
{
    remove_pending_driver(state_);
    bool open;
    {
        std::lock_guard lock(state_->mutex);
        open = state_->shown && !state_->closed;
    }
    if (open) {
        try {
            end_dialog(kNotShown);
        } catch (...) {
            // The window went in the meantime.
        }
    }
}

bool QtDriver::wait_shown(std::chrono::milliseconds bound)
{
    std::unique_lock lock(state_->mutex);
    // The predicate form ignores spurious wakeups and returns true at once when the window was
    // already shown; false means `bound` passed first.
    return state_->changed.wait_for(lock, bound, [this] { return state_->shown; });
}

bool QtDriver::wait_closed(std::chrono::milliseconds bound)
{
    std::unique_lock lock(state_->mutex);
    // The same wait for the closed flag; true at once when the window has already closed.
    return state_->changed.wait_for(lock, bound, [this] { return state_->closed; });
}

bool QtDriver::closed() const
{
    std::lock_guard lock(state_->mutex);
    return state_->closed;
}

void QtDriver::shown_or_throw()
{
    // Every action and read starts here, so each may block up to this fixed 5 seconds before the
    // window exists, whatever bound a caller gave wait_shown.
    if (!wait_shown(std::chrono::seconds(5)))
        throw failure("no window was shown in time");
}

void QtDriver::click(int id)
{
    shown_or_throw();
    act(state_, [id](State& s) {
        // A message box accepts only kIdOk, which clicks its OK button; any other id throws.
        if (s.box) {
            if (id != kIdOk)
                throw failure("a message box has only OK");
            s.box->button(QMessageBox::Ok)->click();
            return;
        }
        QtControl& c = any_control(s, id);
        // Check boxes count as buttons here, so click toggles them as a person's click would.
        if (c.kind != ControlKind::push_button && c.kind != ControlKind::check_box)
            throw failure("control " + std::to_string(id) + " is no button");
        // A disabled or hidden button is skipped without error, as a person could not click it; a
        // wrong id or kind still throws above.
        if (reachable(c))
            static_cast<QAbstractButton*>(c.widget)->click();
    });
}

void QtDriver::press_enter()
{
    shown_or_throw();
    act(state_, [](State& s) { send_key(s, Qt::Key_Return); });
}

void QtDriver::press_escape()
{
    shown_or_throw();
    act(state_, [](State& s) { send_key(s, Qt::Key_Escape); });
}

void QtDriver::click_close_box()
{
    shown_or_throw();
    act(state_, [](State& s) { s.window->close(); });
}

void QtDriver::select_item(int list_id, int item)
{
    shown_or_throw();
    act(state_, [list_id, item](State& s) {
        QtControl& c = control(s, list_id, ControlKind::list_view);
        // An unreachable list ignores the click silently, while the kind check above still throws
        // for a wrong id.
        if (reachable(c))
            c.list->click_item(item);
    });
}

void QtDriver::select_items(int list_id, const std::vector<int>& items)
{
    shown_or_throw();
    act(state_, [list_id, items](State& s) {
        QtControl& c = control(s, list_id, ControlKind::list_view);
        if (reachable(c))
            c.list->select_exactly(items);
    });
}

void QtDriver::double_click_item(int list_id, int item)
{
    shown_or_throw();
    act(state_, [list_id, item](State& s) {
        QtControl& c = control(s, list_id, ControlKind::list_view);
        if (reachable(c))
            c.list->double_click_item(item);
    });
}

void QtDriver::select_combo_item(int combo_id, int index)
{
    shown_or_throw();
    act(state_, [combo_id, index](State& s) {
        QtControl& c = control(s, combo_id, ControlKind::combo_box);
        auto* box = static_cast<QComboBox*>(c.widget);
        // The index is checked before reachability, so for example index 3 on a disabled combo
        // with 2 items still throws.
        if (index < 0 || index >= box->count())
            throw failure("no combo item " + std::to_string(index));
        if (reachable(c))
            box->setCurrentIndex(index);
    });
}

void QtDriver::type_text(int edit_id, const std::wstring& text)
{
    shown_or_throw();
    act(state_, [edit_id, text](State& s) {
        QtControl& c = control(s, edit_id, ControlKind::edit);
        // setText replaces the whole text at once, not key by key.
        if (reachable(c))
            static_cast<QLineEdit*>(c.widget)->setText(QString::fromStdWString(text));
    });
}

void QtDriver::choose_system_menu_item(int command_id)
{
    shown_or_throw();
    act(state_, [command_id](State& s) {
        for (QAction* action : system_menu(*s.window)) {
            // Items match on their data read as an int. Separators are skipped, and only the first
            // match is triggered; with no match the call throws.
            if (!action->isSeparator() && action->data().toInt() == command_id) {
                action->trigger();
                return;
            }
        }
        throw failure("no system menu item " + std::to_string(command_id));
    });
}

std::vector<std::wstring> QtDriver::system_menu_texts()
{
    shown_or_throw();
    return on_window(state_, [](State& s) {
        std::vector<std::wstring> texts;
        for (QAction* action : system_menu(*s.window))
            if (!action->isSeparator())
                texts.push_back(action->text().toStdWString());
        return texts;
    });
}

void QtDriver::end_dialog(int result)
{
    shown_or_throw();
    act(state_, [result](State& s) {
        // A dialog ends through its own end and a message box through done, each with `result`
        // passed through unchanged.
        if (s.dialog)
            s.dialog->end(result);
        else
            s.box->done(result);
    });
}

std::wstring QtDriver::caption()
{
    shown_or_throw();
    return on_window(state_, [](State& s) { return s.window->windowTitle().toStdWString(); });
}

std::wstring QtDriver::text(int id)
{
    shown_or_throw();
    // Reads skip the reachability check, so a disabled or hidden control can still be read.
    return on_window(state_, [id](State& s) { return any_control(s, id).text(); });
}

bool QtDriver::enabled(int id)
{
    shown_or_throw();
    return on_window(state_, [id](State& s) { return any_control(s, id).widget->isEnabled(); });
}

bool QtDriver::visible(int id)
{
    shown_or_throw();
    return on_window(state_, [id](State& s) { return !any_control(s, id).widget->isHidden(); });
}

bool QtDriver::checked(int id)
{
    shown_or_throw();
    return on_window(state_, [id](State& s) {
        // The kind check in control is what makes this cast match the widget's real class.
        return static_cast<QCheckBox*>(control(s, id, ControlKind::check_box).widget)->isChecked();
    });
}

int QtDriver::progress(int id)
{
    shown_or_throw();
    return on_window(state_, [id](State& s) {
        return static_cast<QProgressBar*>(control(s, id, ControlKind::progress_bar).widget)->value();
    });
}

std::vector<std::wstring> QtDriver::list_texts(int list_id, int column)
{
    shown_or_throw();
    return on_window(state_, [list_id, column](State& s) {
        QtListView& list = *control(s, list_id, ControlKind::list_view).list;
        std::vector<std::wstring> texts;
        // One text per item, in item order, all from the same column.
        for (int item = 0; item < list.item_count(); ++item)
            texts.push_back(list.item_text(item, column));
        return texts;
    });
}

std::vector<int> QtDriver::selected_items(int list_id)
{
    shown_or_throw();
    return on_window(state_, [list_id](State& s) {
        return control(s, list_id, ControlKind::list_view).list->selected_items();
    });
}

std::vector<std::wstring> QtDriver::combo_texts(int combo_id)
{
    shown_or_throw();
    return on_window(state_, [combo_id](State& s) {
        auto* box = static_cast<QComboBox*>(control(s, combo_id, ControlKind::combo_box).widget);
        return texts_of(box->count(), [box](int i) { return box->itemText(i); });
    });
}

int QtDriver::combo_selection(int combo_id)
{
    shown_or_throw();
    return on_window(state_, [combo_id](State& s) {
        // currentIndex is -1 when the combo has no current item, for example when it is empty.
        return static_cast<QComboBox*>(control(s, combo_id, ControlKind::combo_box).widget)->currentIndex();
    });
}

std::wstring QtDriver::message_text()
{
    shown_or_throw();
    return on_window(state_, [](State& s) {
        // Only a message box has this text; on a dialog this throws.
        if (!s.box)
            throw failure("the window is no message box");
        return s.box->text().toStdWString();
    });
}

MessageIcon QtDriver::message_icon()
{
    shown_or_throw();
    return on_window(state_, [](State& s) {
        if (!s.box)
            throw failure("the window is no message box");
        // Qt's icons map onto MessageIcon; NoIcon and any value not listed give none.
        switch (s.box->icon()) {
        case QMessageBox::Critical: return MessageIcon::error;
        case QMessageBox::Warning: return MessageIcon::warning;
        case QMessageBox::Information: return MessageIcon::information;
        case QMessageBox::Question: return MessageIcon::question;
        case QMessageBox::NoIcon: break;
        }
        return MessageIcon::none;
    });
}

bool QtDriver::save_screenshot(const std::string& png_path)
{
    shown_or_throw();
    return on_window(state_, [png_path](State& s) {
        // grab renders the window into a pixmap, and save returns false when the PNG cannot be
        // written, for example to a folder that does not exist.
        return s.window->grab().save(QString::fromStdString(png_path), "PNG");
    });
}

} // namespace

// The table's make_driver entry; each call makes a new driver, owned by the caller.
std::unique_ptr<DriverImpl> make_qt_driver()
{
    return std::make_unique<QtDriver>();
}

} // namespace vz::platform::detail
