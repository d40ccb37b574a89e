#include "platform/dialogs/controls.h"

#include "platform/dialogs/dialog_template.h"
#include "platform/dialogs/qt/dialog_impl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>

#include <algorithm>

namespace vz::platform {
namespace {

detail::ListViewImpl* list_of(detail::ControlImpl* control)
{
    return control ? control->list.get() : nullptr;
}

template <class Widget>
Widget* widget_of(detail::ControlImpl* control, ControlKind kind)
{
    return control && control->kind == kind ? static_cast<Widget*>(control->widget) : nullptr;
}

// Sorted combo boxes order their texts without regard to case, equal texts in insertion order.
bool sorts_before(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

} // namespace

detail::ControlImpl* Control::impl() const
{
    return dialog_ ? dialog_->control(id_) : nullptr;
}

void Control::enable(bool enabled)
{
    if (auto* c = impl())
        c->widget->setEnabled(enabled);
}

bool Control::enabled() const
{
    auto* c = impl();
    return c && c->widget->isEnabled();
}

void Control::show(bool visible)
{
    if (auto* c = impl())
        c->widget->setVisible(visible);
}

bool Control::visible() const
{
    auto* c = impl();
    return c && !c->widget->isHidden();
}

void Control::set_text(const std::wstring& text)
{
    if (auto* c = impl())
        c->set_text(text);
}

std::wstring Control::text() const
{
    auto* c = impl();
    return c ? c->current_text() : std::wstring();
}

bool CheckBox::checked() const
{
    auto* box = widget_of<QCheckBox>(impl(), ControlKind::check_box);
    return box && box->isChecked();
}

void CheckBox::set_checked(bool checked)
{
    // Only a click notifies; setting the state emits no click.
    if (auto* box = widget_of<QCheckBox>(impl(), ControlKind::check_box))
        box->setChecked(checked);
}

void ProgressBar::set_position(int position)
{
    if (auto* bar = widget_of<QProgressBar>(impl(), ControlKind::progress_bar))
        bar->setValue(std::clamp(position, 0, 100));
}

int ProgressBar::position() const
{
    auto* bar = widget_of<QProgressBar>(impl(), ControlKind::progress_bar);
    return bar ? bar->value() : 0;
}

int ComboBox::add_string(const std::wstring& text)
{
    auto* c = impl();
    auto* box = widget_of<QComboBox>(c, ControlKind::combo_box);
    if (!box)
        return -1;
    const QString item = QString::fromStdWString(text);
    int index = box->count();
    if (c->style & control_style::sorted) {
        index = 0;
        while (index < box->count() && !sorts_before(item, box->itemText(index)))
            ++index;
    }
    const int current = box->currentIndex();
    const QSignalBlocker quiet(box);
    box->insertItem(index, item);
    // A drop-down list selects nothing by itself; a selection keeps its item.
    box->setCurrentIndex(current < 0 ? -1 : (current >= index ? current + 1 : current));
    return index;
}

int ComboBox::count() const
{
    auto* box = widget_of<QComboBox>(impl(), ControlKind::combo_box);
    return box ? box->count() : 0;
}

std::wstring ComboBox::item_text(int index) const
{
    auto* box = widget_of<QComboBox>(impl(), ControlKind::combo_box);
    return box && index >= 0 && index < box->count() ? box->itemText(index).toStdWString() : std::wstring();
}

int ComboBox::current_selection() const
{
    auto* box = widget_of<QComboBox>(impl(), ControlKind::combo_box);
    return box ? box->currentIndex() : -1;
}

void ComboBox::set_current_selection(int index)
{
    if (auto* box = widget_of<QComboBox>(impl(), ControlKind::combo_box))
        box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

void ComboBox::reset_content()
{
    if (auto* box = widget_of<QComboBox>(impl(), ControlKind::combo_box))
        box->clear();
}

int ListView::insert_column(int column, const std::wstring& heading, int width)
{
    auto* list = list_of(impl());
    return list ? list->insert_column(column, heading, width) : -1;
}

int ListView::insert_item(int index, const std::wstring& text, int image, uintptr_t data)
{
    auto* list = list_of(impl());
    return list ? list->insert_item(index, text, image, data) : -1;
}

bool ListView::set_item_text(int item, int column, const std::wstring& text)
{
    auto* list = list_of(impl());
    return list && list->set_item_text(item, column, text);
}

std::wstring ListView::item_text(int item, int column) const
{
    auto* list = list_of(impl());
    return list ? list->item_text(item, column) : std::wstring();
}

uintptr_t ListView::item_data(int item) const
{
    auto* list = list_of(impl());
    return list ? list->item_data(item) : 0;
}

int ListView::item_image(int item) const
{
    auto* list = list_of(impl());
    return list ? list->item_image(item) : -1;
}

int ListView::item_count() const
{
    auto* list = list_of(impl());
    return list ? list->item_count() : 0;
}

int ListView::find_item_by_data(uintptr_t data) const
{
    auto* list = list_of(impl());
    return list ? list->find_item_by_data(data) : -1;
}

bool ListView::delete_item(int item)
{
    auto* list = list_of(impl());
    return list && list->delete_item(item);
}

void ListView::delete_all_items()
{
    if (auto* list = list_of(impl()))
        list->delete_all_items();
}

bool ListView::is_selected(int item) const
{
    auto* list = list_of(impl());
    return list && list->is_selected(item);
}

int ListView::first_selected() const
{
    auto* list = list_of(impl());
    return list ? list->first_selected() : -1;
}

void ListView::sort_items(const Compare& compare)
{
    if (auto* list = list_of(impl()))
        list->sort_items(compare);
}

void ListView::set_image_list(ImageList* images)
{
    if (auto* list = list_of(impl()))
        list->set_image_list(images);
}

void ListView::arrange_in_one_column()
{
    if (auto* list = list_of(impl()))
        list->arrange_in_one_column();
}

} // namespace vz::platform
