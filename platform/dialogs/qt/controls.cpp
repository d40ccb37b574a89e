// The controls' operations by kind, on the GUI thread.
#include "platform/dialogs/qt/dialog_impl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>

#include <algorithm>

namespace vz::platform::detail {
namespace {

// Sorted combo boxes order their texts without regard to case, equal texts in insertion order.
bool sorts_before(const QString& a, const QString& b)
{
    // Equal texts compare as not before, so `add_string`'s scan passes over them. For example,
    // with ["apple", "Banana"], adding "banana" passes both items and lands at index 2.
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

} // namespace

void QtControl::enable(bool enabled)
{
    widget->setEnabled(enabled);
}

bool QtControl::enabled() const
{
    return widget->isEnabled();
}

void QtControl::show(bool visible)
{
    widget->setVisible(visible);
}

bool QtControl::visible() const
{
    // isHidden reads the widget's own hidden flag, so a control that was not hidden still counts
    // as visible before its dialog window is shown. isVisible would report false until then.
    return !widget->isHidden();
}

bool QtControl::checked() const
{
    // widget_as gives null when the kind differs. A control of another kind therefore reads as
    // false, 0, -1 or empty, and the setters do nothing.
    auto* box = widget_as<QCheckBox>(ControlKind::check_box);
    return box && box->isChecked();
}

void QtControl::set_checked(bool checked)
{
    // Only a click notifies; setting the state emits no click.
    if (auto* box = widget_as<QCheckBox>(ControlKind::check_box))
        box->setChecked(checked);
}

void QtControl::set_position(int position)
{
    // The bar's range is 0 to 100, as set in build, so 150 becomes 100 and -5 becomes 0.
    if (auto* bar = widget_as<QProgressBar>(ControlKind::progress_bar))
        bar->setValue(std::clamp(position, 0, 100));
}

int QtControl::position() const
{
    auto* bar = widget_as<QProgressBar>(ControlKind::progress_bar);
    return bar ? bar->value() : 0;
}

int QtControl::add_string(const std::wstring& text)
{
    auto* box = widget_as<QComboBox>(ControlKind::combo_box);
    if (!box)
        return -1;
    const QString item = QString::fromStdWString(text);
    int index = box->count();
    // A linear scan finds the first item the new text sorts before, and the end of the list when
    // there is none.
    if (style & control_style::sorted) {
        index = 0;
        while (index < box->count() && !sorts_before(item, box->itemText(index)))
            ++index;
    }
    // The signal blocker keeps the insertion and reselection from notifying anyone.
    const int current = box->currentIndex();
    const QSignalBlocker quiet(box);
    box->insertItem(index, item);
    // A drop-down list selects nothing by itself; a selection keeps its item.
    box->setCurrentIndex(current < 0 ? -1 : (current >= index ? current + 1 : current));
    return index;
}

int QtControl::string_count() const
{
    auto* box = widget_as<QComboBox>(ControlKind::combo_box);
    return box ? box->count() : 0;
}

std::wstring QtControl::string_text(int index) const
{
    auto* box = widget_as<QComboBox>(ControlKind::combo_box);
    // Out-of-range indices give an empty string rather than an error.
    return box && index >= 0 && index < box->count() ? box->itemText(index).toStdWString() : std::wstring();
}

int QtControl::current_selection() const
{
    auto* box = widget_as<QComboBox>(ControlKind::combo_box);
    return box ? box->currentIndex() : -1;
}

void QtControl::set_current_selection(int index)
{
    if (auto* box = widget_as<QComboBox>(ControlKind::combo_box))
        box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

void QtControl::reset_content()
{
    if (auto* box = widget_as<QComboBox>(ControlKind::combo_box))
        box->clear();
}

} // namespace vz::platform::detail
