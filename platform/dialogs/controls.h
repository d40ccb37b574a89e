// Controls of a running dialog, addressed by id.
//
// A control handle is cheap to copy. Use it on the dialog's GUI thread (in OnInitDialog and in
// handlers); while the dialog is not running, a handle does nothing and reads empty values.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace vz::platform {

class ImageList;

namespace detail {
class DialogImpl;
class ControlImpl;
} // namespace detail

class Control {
public:
    Control() = default;
    Control(detail::DialogImpl* dialog, int id) : dialog_(dialog), id_(id) {}

    int id() const { return id_; }
    bool exists() const { return impl() != nullptr; }

    void enable(bool enabled = true);
    bool enabled() const;
    void show(bool visible = true);
    bool visible() const; // not hidden (also while the dialog itself is not on screen)
    void set_text(const std::wstring& text);
    std::wstring text() const; // exactly the text set last

protected:
    detail::ControlImpl* impl() const;

private:
    detail::DialogImpl* dialog_ = nullptr;
    int id_ = 0;
};

class CheckBox : public Control {
public:
    using Control::Control;
    bool checked() const;
    void set_checked(bool checked); // notifies nothing
};

class ProgressBar : public Control {
public:
    using Control::Control;
    void set_position(int position); // kept within 0 to 100
    int position() const;
};

class ComboBox : public Control {
public:
    using Control::Control;
    int add_string(const std::wstring& text); // the index where it went (sorted boxes keep order)
    int count() const;
    std::wstring item_text(int index) const;
    int current_selection() const; // -1 when none
    void set_current_selection(int index); // -1 clears
    void reset_content();
};

// The selected bit of a list view item's state.
constexpr uint32_t kItemSelected = 0x0002;

// An item-changed notification. A selection that moves reports the deselected items first.
struct ListItemChange {
    int item = -1;
    uintptr_t data = 0;
    uint32_t old_state = 0;
    uint32_t new_state = 0;

    bool became_selected() const { return !(old_state & kItemSelected) && (new_state & kItemSelected); }
    bool lost_selection() const { return (old_state & kItemSelected) && !(new_state & kItemSelected); }
};

class ListView : public Control {
public:
    using Control::Control;
    using Compare = std::function<int(uintptr_t a, uintptr_t b)>;

    // Report view columns; the width in pixels.
    int insert_column(int column, const std::wstring& heading, int width);

    // Inserts at `index` (clamped to the end); returns the item's index. Notifies nothing.
    int insert_item(int index, const std::wstring& text, int image, uintptr_t data);
    bool set_item_text(int item, int column, const std::wstring& text);
    std::wstring item_text(int item, int column = 0) const;
    uintptr_t item_data(int item) const;
    int item_image(int item) const;
    int item_count() const;
    int find_item_by_data(uintptr_t data) const; // -1 when none
    bool delete_item(int item);                 // notifies nothing
    void delete_all_items();                    // notifies nothing

    bool is_selected(int item) const;
    int first_selected() const; // -1 when none

    // Orders the items by their data: `compare` < 0 puts a first. Items keep their states.
    void sort_items(const Compare& compare);

    // The image list must outlive its use by the list view.
    void set_image_list(ImageList* images);
    // Icons stand in one column, however many there are.
    void arrange_in_one_column();
};

} // namespace vz::platform
