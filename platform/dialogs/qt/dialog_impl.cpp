/*
 * Builds a Qt dialog from a DialogTemplate on the GUI thread and routes what a person does to the
 * owner's handlers. `run` builds the window and controls, registers the handle with the host and
 * in `live_dialogs`, and calls init_dialog. It then shows and executes the window, unless it is
 * offscreen with no driver, and tears everything down. Owner code runs inside `guarded`, which
 * keeps the first exception, ends the dialog and has `run` rethrow after teardown. Posted messages
 * wait in a mutex-guarded queue, each with one GUI task that looks the dialog up again by handle.
 * `taking_input` drops input once the dialog has ended or while it closes.
 */
#include "platform/dialogs/qt/dialog_impl.h"

#include "platform/dialogs/qt/driver_hub.h"
#include "platform/dialogs/qt/gui_thread.h"
#include "platform/dialogs/qt/image_list_impl.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>
#include <unordered_map>

namespace vz::platform::detail {
namespace {

std::unordered_map<uint64_t, QtDialog*>& live_dialogs()
{
    // Keyed by the host's handle, so posted tasks can find a dialog by its handle, or see that it
    // is gone, without holding a pointer.
    static std::unordered_map<uint64_t, QtDialog*> dialogs; // GUI thread only
    return dialogs;
}

// Escape and the close box act as Cancel; the close box first posts its close message.
class DialogWindow : public QDialog {
public:
    DialogWindow(QtDialog& dialog, QWidget* parent) : QDialog(parent), dialog_(dialog) {}

    // Escape arrives here. Going through `command` lets an owner's Cancel handler decide whether
    // the dialog ends.
    void reject() override { dialog_.command(kIdCancel); }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        dialog_.close_box();
        // If the close handlers ended the dialog, done has already hidden the window and the event
        // is accepted. A window that is still visible was kept open by a handler.
        if (isVisible())
            event->ignore();
        else
            event->accept();
    }

private:
    QtDialog& dialog_;
};

// Dialog units from the window font, as the base units of a dialog font are defined.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font)
    {
        QFontMetrics metrics(font);
        const int letters = metrics.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        // letters/26 is the width of two average letters, and (+1)/2 halves it with rounding. For
        // example, a 364-pixel string gives 14, then 7.
        base_x_ = (letters / 26 + 1) / 2;
        base_y_ = metrics.height();
    }
    // Four units across and eight units down make one base unit. With a base of 7, x(10) is
    // lround(17.5), which is 18.
    int x(int units) const { return static_cast<int>(std::lround(units * base_x_ / 4.0)); }
    int y(int units) const { return static_cast<int>(std::lround(units * base_y_ / 8.0)); }

private:
    int base_x_;
    int base_y_;
};

QString display_text(const std::wstring& text)
{
    QString shown = QString::fromStdWString(text);
    shown.remove(QLatin1Char('\r')); // line ends may come as CR LF
    return shown;
}

} // namespace

QtDialog* live_dialog(WindowHandle handle)
{
    // An unknown handle, including one whose dialog has torn down, gives null.
    auto it = live_dialogs().find(static_cast<uint64_t>(handle));
    return it == live_dialogs().end() ? nullptr : it->second;
}

void QtControl::set_text(const std::wstring& new_text)
{
    // The text is kept for every kind, even kinds that show no text, so `text()` can return it.
    text_set = new_text;
    switch (kind) {
    case ControlKind::push_button:
    case ControlKind::check_box:
        // The static casts rely on `kind` matching the widget that build created for it.
        static_cast<QAbstractButton*>(widget)->setText(display_text(text_set));
        break;
    case ControlKind::static_text:
        static_cast<QLabel*>(widget)->setText(display_text(text_set));
        break;
    case ControlKind::edit:
        // An edit gets the text unchanged, so any CR stays, unlike the labels that pass through
        // display_text.
        static_cast<QLineEdit*>(widget)->setText(QString::fromStdWString(text_set));
        break;
    case ControlKind::group_box:
        static_cast<QGroupBox*>(widget)->setTitle(display_text(text_set));
        break;
    case ControlKind::progress_bar:
    case ControlKind::combo_box:
    case ControlKind::list_view:
    case ControlKind::icon:
        break;
    }
}

std::wstring QtControl::text() const
{
    if (kind == ControlKind::edit)
        return static_cast<QLineEdit*>(widget)->text().toStdWString();
    return text_set;
}

QWidget* running_window(DialogImpl* dialog)
{
    auto* window = static_cast<QtDialog*>(dialog);
    // A parent that is not running gives no window, so the new dialog opens without a parent.
    return window && window->running() ? window->window() : nullptr;
}

QtDialog::QtDialog(DialogParts parts)
    : owner_(parts.owner), handlers_(parts.handlers), template_(std::move(parts.dialog_template)),
      parent_(static_cast<QtDialog*>(parts.parent)), host_(parts.host)
{
}

QtDialog::~QtDialog() = default;

int QtDialog::do_modal()
{
    GuiThread& gui = GuiThread::instance();
    if (!gui.ensure())
        return kNotShown;
    try {
        return gui.call([this] { return run(); });
    } catch (const std::future_error&) {
        return kNotShown; // the GUI thread stopped (the process is ending)
    }
}

QtControl* QtDialog::control(int id) const
{
    auto it = controls_.find(id);
    // Null before build and after tear_down, so no control is reached while the dialog does not
    // run.
    return window_ && it != controls_.end() ? it->second.get() : nullptr;
}

void QtDialog::build()
{
    // The parent's window is used only while the parent runs.
    window_ = std::make_unique<DialogWindow>(*this, running_window(parent_));
    QDialog& window = *window_;
    window.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint);
    window.setWindowTitle(QString::fromStdWString(template_.caption));
    const DialogUnits units(window.font());
    window.setFixedSize(units.x(template_.width), units.y(template_.height));

    if (!handlers_.system_menu_items.empty()) {
        // The system menu items appear on the window's context menu after a separator, and each
        // one reports its own command id.
        window.setContextMenuPolicy(Qt::ActionsContextMenu);
        auto* separator = new QAction(&window);
        separator->setSeparator(true);
        window.addAction(separator);
        for (const auto& [command_id, text] : handlers_.system_menu_items) {
            auto* action = new QAction(QString::fromStdWString(text), &window);
            action->setData(command_id);
            QObject::connect(action, &QAction::triggered, &window, [this, id = command_id] { system_command(id); });
            window.addAction(action);
        }
    }

    for (const ControlTemplate& item : template_.controls) {
        auto control = std::make_unique<QtControl>();
        control->kind = item.kind;
        control->id = item.id;
        control->style = item.style;
        QWidget* widget = nullptr;
        const int id = item.id;
        switch (item.kind) {
        case ControlKind::push_button: {
            auto* button = new QPushButton(&window);
            button->setDefault(item.style & control_style::default_button);
            QObject::connect(button, &QAbstractButton::clicked, &window, [this, id] { command(id); });
            widget = button;
            break;
        }
        case ControlKind::check_box: {
            auto* box = new QCheckBox(&window);
            QObject::connect(box, &QAbstractButton::clicked, &window, [this, id] { command(id); });
            widget = box;
            break;
        }
        case ControlKind::static_text: {
            auto* label = new QLabel(&window);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            if (item.style & control_style::border)
                label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            widget = label;
            break;
        }
        case ControlKind::edit: {
            auto* edit = new QLineEdit(&window);
            QObject::connect(edit, &QLineEdit::textChanged, &window, [this, id] { edit_changed(id); });
            widget = edit;
            break;
        }
        case ControlKind::group_box: {
            auto* group = new QGroupBox(&window);
            // Mouse events pass through the frame to the controls drawn inside it, and the frame
            // is also lowered below them further down.
            group->setAttribute(Qt::WA_TransparentForMouseEvents);
            widget = group;
            break;
        }
        case ControlKind::progress_bar: {
            auto* bar = new QProgressBar(&window);
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            widget = bar;
            break;
        }
        case ControlKind::combo_box:
            widget = new QComboBox(&window);
            break;
        case ControlKind::list_view:
            control->list = std::make_unique<QtListView>(
                &window, item.style,
                [this, id](const ListItemChange& change) { item_changed(id, change); },
                [this, id](int hit) { double_click(id, hit); });
            widget = control->list->view();
            break;
        case ControlKind::icon: {
            auto* picture = new QLabel(&window);
            picture->setPixmap(standard_icon_pixmap(StandardIcon::application, kSystemIconSize));
            widget = picture;
            break;
        }
        }
        control->widget = widget;
        control->set_text(item.text);

        // Template coordinates are in dialog units and are converted to pixels with the window
        // font's base units.
        QRect place(units.x(item.x), units.y(item.y), units.x(item.width), units.y(item.height));
        if (item.kind == ControlKind::icon) {
            place.setSize(QSize(kSystemIconSize, kSystemIconSize)); // the icon's own size, as the system draws it
        } else if (item.kind == ControlKind::combo_box) {
            place.setHeight(widget->sizeHint().height()); // the template's height includes the list
        } else if (item.kind == ControlKind::check_box || item.kind == ControlKind::edit) {
            // A box shorter than its size hint grows about its centre. For a height of 10 and a
            // need of 16, it grows 3 up and 3 down. For a shortfall of 5, it grows 2 up and 3
            // down.
            const int needed = widget->sizeHint().height();
            if (place.height() < needed)
                place.adjust(0, -(needed - place.height()) / 2, 0, (needed - place.height() + 1) / 2);
        }
        widget->setGeometry(place);
        if (item.kind == ControlKind::group_box)
            widget->lower(); // a frame behind the controls it surrounds
        widget->setEnabled(!(item.style & control_style::disabled));
        if (item.style & control_style::hidden)
            widget->hide();

        // An unnamed control, or a second one with an id already taken, stays alive but cannot be
        // reached through `control`. The first control with an id wins.
        if (item.id == kIdUnnamed || controls_.count(item.id))
            unnamed_controls_.push_back(std::move(control));
        else
            controls_.emplace(item.id, std::move(control));
    }
}

int QtDialog::run()
{
    // A second run while the first is active returns at once.
    if (window_)
        return kNotShown; // already running
    build();
    // The state is reset because the same object may run again after an earlier run.
    ended_ = false;
    closing_ = false;
    shown_ = false;
    raise_when_shown_ = false;
    result_ = kNotShown;
    failure_ = nullptr;
    // The handle is registered before init_dialog so the owner's init code can already use it and
    // post to it.
    handle_ = static_cast<uint64_t>(host_.register_window(this));
    live_dialogs()[handle_] = this;

    guarded([this] { host_.init_dialog(owner_); });
    int result = kNotShown;
    // If init_dialog already ended the dialog, it is never shown, and its result comes from end.
    if (ended_) {
        result = result_;
    } else {
        std::shared_ptr<DriverState> driver = take_pending_driver();
        // Offscreen, a dialog with no pending driver that does not close itself is never shown or
        // executed, and it returns kNotShown.
        if (driver || !GuiThread::instance().offscreen() || template_.closes_itself) {
            shown_ = true;
            window_->setWindowModality(Qt::ApplicationModal);
            window_->show();
            if (raise_when_shown_)
                bring_to_top();
            if (driver)
                driver_attach(*driver, window_.get(), this, nullptr);
            window_->exec();
            // exec can return without end being called, and then the result is kNotShown.
            result = ended_ ? result_ : kNotShown;
            if (driver)
                driver_detach(*driver);
        }
    }
    // Teardown comes before the rethrow, so the window and its registration are gone even when
    // owner code threw.
    tear_down();
    GuiThread::instance().window_ended();
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
    return result;
}

void QtDialog::tear_down()
{
    // `closing_` is set first so that signals emitted while the widgets are destroyed are dropped
    // by `taking_input`.
    closing_ = true;
    host_.window_gone(owner_, handle());
    // Once the handle is erased, tasks that are still posted find no dialog and do nothing.
    live_dialogs().erase(handle_);
    handle_ = 0;
    {
        std::lock_guard lock(queue_mutex_);
        queue_.clear(); // posted strings not handled are freed here
    }
    window_.reset();
    controls_.clear();
    unnamed_controls_.clear();
    shown_ = false;
}

void QtDialog::end(int result)
{
    // Only the first end counts, and later calls keep the first result.
    if (!window_ || ended_)
        return;
    ended_ = true;
    result_ = result;
    // Before the window is shown there is no exec to finish. run reads `ended_` right after
    // init_dialog instead.
    if (shown_)
        window_->done(result);
}

void QtDialog::guarded(const std::function<void()>& code)
{
    try {
        code();
    } catch (...) {
        // Only the first exception is kept. Later ones are dropped, but each still ends the
        // dialog.
        if (!failure_)
            failure_ = std::current_exception();
        end(kNotShown);
    }
}

void QtDialog::bring_to_top()
{
    if (!shown_) {
        // The raise is deferred, and run applies it right after show.
        raise_when_shown_ = true;
        return;
    }
    window_->raise();
    window_->activateWindow();
}

void QtDialog::command(int id)
{
    if (!taking_input())
        return;
    auto it = handlers_.command.find(id);
    // A registered handler replaces the default. Without one, only OK and Cancel end the dialog,
    // with their own id as the result.
    if (it != handlers_.command.end())
        guarded(it->second);
    else if (id == kIdOk || id == kIdCancel)
        end(id);
}

void QtDialog::close_box()
{
    if (!taking_input())
        return;
    auto it = handlers_.message.find(kMessageClose);
    if (it != handlers_.message.end()) {
        Message message;
        message.id = kMessageClose;
        // The close message runs before Cancel. If its handler ends the dialog, the following
        // command is dropped by `taking_input`.
        guarded([&] { it->second(message); });
    }
    command(kIdCancel);
}

void QtDialog::item_changed(int list_id, const ListItemChange& change)
{
    if (!taking_input())
        return;
    auto it = handlers_.item_changed.find(list_id);
    if (it != handlers_.item_changed.end())
        guarded([&] { it->second(change); });
}

void QtDialog::double_click(int list_id, int item)
{
    if (!taking_input())
        return;
    auto it = handlers_.double_click.find(list_id);
    if (it != handlers_.double_click.end())
        guarded([&] { it->second(item); });
}

void QtDialog::system_command(int command_id)
{
    if (taking_input() && handlers_.system_command)
        guarded([&] { handlers_.system_command(command_id); });
}

void QtDialog::edit_changed(int edit_id)
{
    if (!taking_input())
        return;
    auto it = handlers_.edit_change.find(edit_id);
    if (it != handlers_.edit_change.end())
        guarded(it->second);
}

void QtDialog::deliver(Message&& message)
{
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(std::move(message));
    }
    // One task per message keeps the posting order among everything the GUI thread runs.
    GuiThread::instance().post([handle = handle()] {
        if (QtDialog* dialog = live_dialog(handle))
            dialog->dispatch_next_message();
    });
}

void QtDialog::dispatch_next_message()
{
    Message message;
    {
        std::lock_guard lock(queue_mutex_);
        if (queue_.empty())
            return;
        message = std::move(queue_.front());
        queue_.pop_front();
    }
    // The message is already taken from the queue, so one that arrives after the dialog ended is
    // discarded, not kept.
    if (!taking_input())
        return;
    auto it = handlers_.message.find(message.id);
    if (it != handlers_.message.end())
        guarded([&] { it->second(message); });
}

} // namespace vz::platform::detail
