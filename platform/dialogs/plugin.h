// The boundary between this Qt-free layer and its drawing: the plugin library that draws the dialogs
// with Qt and that the layer loads on first use (plugin_loader.h), so that a process that shows no
// dialog never maps Qt.
//
// The plugin gives one table, through one C entry; everything else crosses as the interfaces below.
// Both sides are built from this header in one build: a plugin whose table has another version is
// refused. Bump kDialogPluginVersion with every change of this header.
#pragma once
#include "platform/dialogs/controls.h"
#include "platform/dialogs/dialog.h"
#include "platform/dialogs/dialog_template.h"
#include "platform/dialogs/image_list.h"
#include "platform/dialogs/message_box.h"
#include "platform/window_messages.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vz::platform::detail {

inline constexpr uint32_t kDialogPluginVersion = 2;
inline constexpr char kDialogPluginFile[] = "libvzdialogs_qt.so";
inline constexpr char kDialogPluginEntry[] = "vz_dialog_plugin";

// A list view's items (see ListView).
class ListViewImpl {
public:
    virtual ~ListViewImpl() = default;
    virtual int insert_column(int column, const std::wstring& heading, int width) = 0;
    virtual int insert_item(int index, const std::wstring& text, int image, uintptr_t data) = 0;
    virtual bool set_item_text(int item, int column, const std::wstring& text) = 0;
    virtual std::wstring item_text(int item, int column) const = 0;
    virtual uintptr_t item_data(int item) const = 0;
    virtual int item_image(int item) const = 0;
    virtual int item_count() const = 0;
    virtual int find_item_by_data(uintptr_t data) const = 0;
    virtual bool delete_item(int item) = 0;
    virtual void delete_all_items() = 0;
    virtual bool is_selected(int item) const = 0;
    virtual int first_selected() const = 0;
    virtual void sort_items(const ListView::Compare& compare) = 0;
    virtual void set_image_list(ImageList* images) = 0;
    virtual void arrange_in_one_column() = 0;
};

// A control of a running dialog. The operations of another kind do nothing and read empty values.
class ControlImpl {
public:
    virtual ~ControlImpl() = default;
    virtual void enable(bool enabled) = 0;
    virtual bool enabled() const = 0;
    virtual void show(bool visible) = 0;
    virtual bool visible() const = 0;
    virtual void set_text(const std::wstring& text) = 0;
    virtual std::wstring text() const = 0;

    virtual bool checked() const = 0;
    virtual void set_checked(bool checked) = 0;

    virtual void set_position(int position) = 0;
    virtual int position() const = 0;

    virtual int add_string(const std::wstring& text) = 0;
    virtual int string_count() const = 0;
    virtual std::wstring string_text(int index) const = 0;
    virtual int current_selection() const = 0;
    virtual void set_current_selection(int index) = 0;
    virtual void reset_content() = 0;

    virtual ListViewImpl* list_view() = 0; // null for other kinds
};

// A dialog's window, made with the dialog (see Dialog).
class DialogImpl {
public:
    virtual ~DialogImpl() = default;
    virtual int do_modal() = 0;
    virtual void end(int result) = 0;
    virtual bool running() const = 0;
    virtual WindowHandle handle() const = 0;
    virtual ControlImpl* control(int id) const = 0; // null while the dialog is not running
    virtual void bring_to_top() = 0;
};

class ImageListImpl {
public:
    virtual ~ImageListImpl() = default;
    virtual int add_file(const std::string& path) = 0;
    virtual int add_data(const void* data, size_t size) = 0;
    virtual int add_standard_icon(StandardIcon icon) = 0;
    virtual int count() const = 0;
};

// A test driver (see DialogDriver); detaching is its destruction.
class DriverImpl {
public:
    virtual ~DriverImpl() = default;
    virtual bool wait_shown(std::chrono::milliseconds bound) = 0;
    virtual bool wait_closed(std::chrono::milliseconds bound) = 0;
    virtual bool closed() const = 0;

    virtual void click(int id) = 0;
    virtual void press_enter() = 0;
    virtual void press_escape() = 0;
    virtual void click_close_box() = 0;
    virtual void select_item(int list_id, int item) = 0;
    virtual void select_items(int list_id, const std::vector<int>& items) = 0;
    virtual void double_click_item(int list_id, int item) = 0;
    virtual void select_combo_item(int combo_id, int index) = 0;
    virtual void type_text(int edit_id, const std::wstring& text) = 0;
    virtual void choose_system_menu_item(int command_id) = 0;
    virtual void end_dialog(int result) = 0;

    virtual std::wstring caption() = 0;
    virtual std::wstring text(int id) = 0;
    virtual bool enabled(int id) = 0;
    virtual bool visible(int id) = 0;
    virtual bool checked(int id) = 0;
    virtual int progress(int id) = 0;
    virtual std::vector<std::wstring> list_texts(int list_id, int column) = 0;
    virtual std::vector<int> selected_items(int list_id) = 0;
    virtual std::vector<std::wstring> combo_texts(int combo_id) = 0;
    virtual int combo_selection(int combo_id) = 0;
    virtual std::vector<std::wstring> system_menu_texts() = 0;
    virtual std::wstring message_text() = 0;
    virtual MessageIcon message_icon() = 0;
    virtual bool save_screenshot(const std::string& png_path) = 0;
};

// What the plugin calls back in the layer that made a dialog: the owner's OnInitDialog; posts to the
// dialog go through that layer's window registry, and its device-change registration ends with the
// window. The plugin touches no member of the owner itself (its type belongs to the layer).
struct DialogHost {
    bool (*init_dialog)(Dialog& owner);
    WindowHandle (*register_window)(MessageTarget* target);
    void (*window_gone)(Dialog& owner, WindowHandle handle);
};

// What a dialog is made of: its owner, the owner's handlers, the template, and the window of its parent
// dialog (null when it has none).
struct DialogParts {
    Dialog& owner;
    const DialogHandlers& handlers;
    DialogTemplate dialog_template;
    DialogImpl* parent;
    const DialogHost& host;
};

struct DialogPlugin {
    uint32_t version = 0;
    std::unique_ptr<DialogImpl> (*make_dialog)(DialogParts parts) = nullptr;
    // `parent`: the window of the dialog that the box belongs to, or null.
    int (*message_box)(const std::wstring& text, const std::wstring& caption, MessageIcon icon, DialogImpl* parent,
                       bool topmost) = nullptr;
    std::unique_ptr<ImageListImpl> (*make_image_list)(int size_pixels) = nullptr;
    std::unique_ptr<DriverImpl> (*make_driver)() = nullptr;
    // Qt's platform of the GUI thread (started when it runs yet); empty when it cannot start.
    std::string (*platform_name)() = nullptr;
};

// The plugin's one exported function, named kDialogPluginEntry.
using DialogPluginEntry = const DialogPlugin* (*)();

} // namespace vz::platform::detail
