/*
 * Control handles forward each call to the control's implementation, which is looked up by id
 * through the dialog's implementation on every call. When that lookup yields null, setters do
 * nothing and getters return neutral values: false, empty text, 0 for counts and positions, and -1
 * for indexes. List view calls go one step further through list_of, which also yields null for
 * controls of other kinds.
 */
#include "platform/dialogs/controls.h"

#include "platform/dialogs/plugin.h"

namespace vz::platform {
namespace {

// Null both for a missing control and for one whose list_view() is null, so the list view members
// check a single pointer.
detail::ListViewImpl* list_of(detail::ControlImpl* control)
{
    return control ? control->list_view() : nullptr;
}

} // namespace

// Never cached. Null for a default-constructed handle, which has no dialog, and whenever the
// dialog's control() finds no control; the plugin contract says that holds for every id while the
// dialog is not running.
detail::ControlImpl* Control::impl() const
{
    return dialog_ ? dialog_->control(id_) : nullptr;
}

void Control::enable(bool enabled)
{
    if (auto* c = impl())
        c->enable(enabled);
}

bool Control::enabled() const
{
    auto* c = impl();
    // A missing control reads as disabled; exists() tells the two cases apart.
    return c && c->enabled();
}

void Control::show(bool visible)
{
    if (auto* c = impl())
        c->show(visible);
}

bool Control::visible() const
{
    auto* c = impl();
    return c && c->visible();
}

void Control::set_text(const std::wstring& text)
{
    if (auto* c = impl())
        c->set_text(text);
}

std::wstring Control::text() const
{
    auto* c = impl();
    return c ? c->text() : std::wstring();
}

bool CheckBox::checked() const
{
    auto* c = impl();
    return c && c->checked();
}

void CheckBox::set_checked(bool checked)
{
    if (auto* c = impl())
        c->set_checked(checked);
}

void ProgressBar::set_position(int position)
{
    if (auto* c = impl())
        c->set_position(position);
}

int ProgressBar::position() const
{
    auto* c = impl();
    // 0 for a missing control, the same as a real position of 0.
    return c ? c->position() : 0;
}

int ComboBox::add_string(const std::wstring& text)
{
    auto* c = impl();
    return c ? c->add_string(text) : -1;
}

int ComboBox::count() const
{
    auto* c = impl();
    return c ? c->string_count() : 0;
}

std::wstring ComboBox::item_text(int index) const
{
    auto* c = impl();
    return c ? c->string_text(index) : std::wstring();
}

int ComboBox::current_selection() const
{
    auto* c = impl();
    return c ? c->current_selection() : -1;
}

void ComboBox::set_current_selection(int index)
{
    if (auto* c = impl())
        c->set_current_selection(index);
}

void ComboBox::reset_content()
{
    if (auto* c = impl())
        c->reset_content();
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
    // 0 for a missing control or a control of another kind, which cannot be told apart from an
    // item stored with data 0.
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
    // -1 both when no list view exists and when no item carries `data`.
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

// Only the pointer is passed on; the caller keeps owning the ImageList.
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
