#include "platform/dialogs/qt/dialog_impl.h"

#include "platform/dialogs/qt/driver_hub.h"
#include "platform/dialogs/qt/gui_thread.h"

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

std::unordered_map<uint64_t, DialogImpl*>& live_dialogs()
{
    static std::unordered_map<uint64_t, DialogImpl*> dialogs; // GUI thread only
    return dialogs;
}

// Escape and the close box act as Cancel; the close box first posts its close message.
class DialogWindow : public QDialog {
public:
    DialogWindow(DialogImpl& dialog, QWidget* parent) : QDialog(parent), dialog_(dialog) {}

    void reject() override { dialog_.command(kIdCancel); }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        dialog_.close_box();
        if (isVisible())
            event->ignore();
        else
            event->accept();
    }

private:
    DialogImpl& dialog_;
};

// Dialog units from the window font, as the base units of a dialog font are defined.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font)
    {
        QFontMetrics metrics(font);
        const int letters = metrics.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        base_x_ = (letters / 26 + 1) / 2;
        base_y_ = metrics.height();
    }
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

DialogImpl* live_dialog(WindowHandle handle)
{
    auto it = live_dialogs().find(static_cast<uint64_t>(handle));
    return it == live_dialogs().end() ? nullptr : it->second;
}

void ControlImpl::set_text(const std::wstring& new_text)
{
    text = new_text;
    switch (kind) {
    case ControlKind::push_button:
    case ControlKind::check_box:
        static_cast<QAbstractButton*>(widget)->setText(display_text(text));
        break;
    case ControlKind::static_text:
        static_cast<QLabel*>(widget)->setText(display_text(text));
        break;
    case ControlKind::edit:
        static_cast<QLineEdit*>(widget)->setText(QString::fromStdWString(text));
        break;
    case ControlKind::group_box:
        static_cast<QGroupBox*>(widget)->setTitle(display_text(text));
        break;
    case ControlKind::progress_bar:
    case ControlKind::combo_box:
    case ControlKind::list_view:
        break;
    }
}

std::wstring ControlImpl::current_text() const
{
    if (kind == ControlKind::edit)
        return static_cast<QLineEdit*>(widget)->text().toStdWString();
    return text;
}

DialogImpl::DialogImpl(Dialog& owner, DialogTemplate dialog_template)
    : owner_(owner), template_(std::move(dialog_template))
{
}

DialogImpl::~DialogImpl() = default;

ControlImpl* DialogImpl::control(int id) const
{
    auto it = controls_.find(id);
    return window_ && it != controls_.end() ? it->second.get() : nullptr;
}

void DialogImpl::build()
{
    Dialog* parent = owner_.parent();
    QWidget* parent_window = parent && parent->impl().running() ? parent->impl().window() : nullptr;
    window_ = std::make_unique<DialogWindow>(*this, parent_window);
    QDialog& window = *window_;
    window.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint);
    window.setWindowTitle(QString::fromStdWString(template_.caption));
    const DialogUnits units(window.font());
    window.setFixedSize(units.x(template_.width), units.y(template_.height));

    if (!system_menu_items.empty()) {
        window.setContextMenuPolicy(Qt::ActionsContextMenu);
        auto* separator = new QAction(&window);
        separator->setSeparator(true);
        window.addAction(separator);
        for (const auto& [command_id, text] : system_menu_items) {
            auto* action = new QAction(QString::fromStdWString(text), &window);
            action->setData(command_id);
            QObject::connect(action, &QAction::triggered, &window, [this, id = command_id] { system_command(id); });
            window.addAction(action);
        }
    }

    for (const ControlTemplate& item : template_.controls) {
        auto control = std::make_unique<ControlImpl>();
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
            control->list = std::make_unique<ListViewImpl>(
                &window, item.style,
                [this, id](const ListItemChange& change) { item_changed(id, change); },
                [this, id](int hit) { double_click(id, hit); });
            widget = control->list->view();
            break;
        }
        control->widget = widget;
        control->set_text(item.text);

        QRect place(units.x(item.x), units.y(item.y), units.x(item.width), units.y(item.height));
        if (item.kind == ControlKind::combo_box) {
            place.setHeight(widget->sizeHint().height()); // the template's height includes the list
        } else if (item.kind == ControlKind::check_box || item.kind == ControlKind::edit) {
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

        if (item.id == kIdUnnamed || controls_.count(item.id))
            unnamed_controls_.push_back(std::move(control));
        else
            controls_.emplace(item.id, std::move(control));
    }
}

int DialogImpl::run()
{
    if (window_)
        return kNotShown; // already running
    build();
    ended_ = false;
    closing_ = false;
    shown_ = false;
    raise_when_shown_ = false;
    result_ = kNotShown;
    failure_ = nullptr;
    handle_ = static_cast<uint64_t>(register_message_target(this));
    live_dialogs()[handle_] = this;

    guarded([this] { owner_.OnInitDialog(); });
    int result = kNotShown;
    if (ended_) {
        result = result_;
    } else {
        std::shared_ptr<DialogDriver::State> driver = take_pending_driver();
        if (driver || !GuiThread::instance().offscreen() || template_.closes_itself) {
            shown_ = true;
            window_->setWindowModality(Qt::ApplicationModal);
            window_->show();
            if (raise_when_shown_)
                bring_to_top();
            if (driver)
                driver_attach(*driver, window_.get(), this, nullptr);
            window_->exec();
            result = ended_ ? result_ : kNotShown;
            if (driver)
                driver_detach(*driver);
        }
    }
    tear_down();
    GuiThread::instance().window_ended();
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
    return result;
}

void DialogImpl::tear_down()
{
    closing_ = true;
    device_changes.unregister();
    unregister_message_target(handle());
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

void DialogImpl::end(int result)
{
    if (!window_ || ended_)
        return;
    ended_ = true;
    result_ = result;
    if (shown_)
        window_->done(result);
}

void DialogImpl::guarded(const std::function<void()>& code)
{
    try {
        code();
    } catch (...) {
        if (!failure_)
            failure_ = std::current_exception();
        end(kNotShown);
    }
}

void DialogImpl::bring_to_top()
{
    if (!shown_) {
        raise_when_shown_ = true;
        return;
    }
    window_->raise();
    window_->activateWindow();
}

void DialogImpl::command(int id)
{
    if (!taking_input())
        return;
    auto it = command_handlers.find(id);
    if (it != command_handlers.end())
        guarded(it->second);
    else if (id == kIdOk || id == kIdCancel)
        end(id);
}

void DialogImpl::close_box()
{
    if (!taking_input())
        return;
    auto it = message_handlers.find(kMessageClose);
    if (it != message_handlers.end()) {
        Message message;
        message.id = kMessageClose;
        guarded([&] { it->second(message); });
    }
    command(kIdCancel);
}

void DialogImpl::item_changed(int list_id, const ListItemChange& change)
{
    if (!taking_input())
        return;
    auto it = item_changed_handlers.find(list_id);
    if (it != item_changed_handlers.end())
        guarded([&] { it->second(change); });
}

void DialogImpl::double_click(int list_id, int item)
{
    if (!taking_input())
        return;
    auto it = double_click_handlers.find(list_id);
    if (it != double_click_handlers.end())
        guarded([&] { it->second(item); });
}

void DialogImpl::system_command(int command_id)
{
    if (taking_input() && system_command_handler)
        guarded([&] { system_command_handler(command_id); });
}

void DialogImpl::edit_changed(int edit_id)
{
    if (!taking_input())
        return;
    auto it = edit_change_handlers.find(edit_id);
    if (it != edit_change_handlers.end())
        guarded(it->second);
}

void DialogImpl::deliver(Message&& message)
{
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(std::move(message));
    }
    // One task per message keeps the posting order among everything the GUI thread runs.
    GuiThread::instance().post([handle = handle()] {
        if (DialogImpl* dialog = live_dialog(handle))
            dialog->dispatch_next_message();
    });
}

void DialogImpl::dispatch_next_message()
{
    Message message;
    {
        std::lock_guard lock(queue_mutex_);
        if (queue_.empty())
            return;
        message = std::move(queue_.front());
        queue_.pop_front();
    }
    if (!taking_input())
        return;
    auto it = message_handlers.find(message.id);
    if (it != message_handlers.end())
        guarded([&] { it->second(message); });
}

} // namespace vz::platform::detail
