/*
 * Builds the main dialog, binds the chosen family's library before the window exists, and drives
 * the device list, details, options and firmware update from the window's handlers. Each list item
 * carries a pointer into entries_, so the set is replaced only in refresh_device_list, after the
 * items are deleted and remembered_ is cleared. An update runs on worker_ inside
 * set_update_running(true) and set_update_running(false): the worker posts start, progress, text
 * and done messages, and OnFwUpdateDone joins it. Device changes during an update are only noted
 * and are handled when it ends. Each option handler writes the user hive at once.
 */
#include "config/dialtuner_dlg.h"

#include <cstdlib>

#include "apigate.h"
#include "config/about_dlg.h"
#include "config/device_details.h"
#include "config/device_key_values.h"
#include "config/family_selection.h"
#include "config/reflash_job.h"
#include "passthru/common/text.h"
#include "platform/dialogs/message_box.h"
#include "platform/registry.h"

using namespace vz::platform;

namespace {

// One of the three device-change events that refresh the list; OnDeviceChange ignores every other
// event.
constexpr uintptr_t device_remove_pending = 0x8003;

// Turns a list item's data back into the entry whose address refresh_device_list stored there;
// valid only until entries_ is replaced.
const cDeviceListEntry* entry_of(uintptr_t data)
{
    return reinterpret_cast<const cDeviceListEntry*>(data);
}

} // namespace

// The family dialog runs and the library is bound here, before the window exists, so OnInitDialog
// already knows whether binding_ is set.
CDialtunerDlg::CDialtunerDlg(cDialtunerStart start) : Dialog(dialog_template())
{
    on_item_changed(IDC_DEVICE_LIST, [this](const ListItemChange& change) { OnDeviceListItemChanged(change); });
    on_command(IDC_REFLASH, [this] { OnReflash(); });
    on_command(IDC_REFRESH, [this] { OnRefresh(); });
    on_message(WM_FWUPDATE_START, [this](Message&) { return OnFwUpdateStart(); });
    on_message(WM_FWUPDATE_PROGRESS, [this](Message& m) { return OnFwUpdateProgress(m.wparam, m.lparam); });
    on_message(WM_FWUPDATE_TEXT, [this](Message& m) { return OnFwUpdateText(m); });
    on_message(WM_FWUPDATE_DONE, [this](Message& m) { return OnFwUpdateDone(m); });
    on_message(kMessageDeviceChange, [this](Message& m) { return OnDeviceChange(m.wparam); });
    on_command(IDC_ENABLE_DEBUG_LOG, [this] { OnEnableDebugLog(); });
    on_command(IDC_ENABLE_DIALOG_BOX, [this] { OnEnableDialogBox(); });
    on_command(IDC_ALWAYS_USE, [this] { OnAlwaysUse(); });
    on_command(IDC_USE_DEFAULTS, [this] { OnUseDefaults(); });
    on_command(IDC_MAKE_DEFAULT, [this] { OnMakeDefault(); });
    on_command(kIdOk, [this] { OnExit(kIdOk); });
    on_command(kIdCancel, [this] { OnExit(kIdCancel); });
    on_system_command([this](int id) { OnSysCommand(id); });
    // The About item is added to the system menu only when its text is not empty.
    if (*IDS_ABOUTBOX != L'\0')
        append_system_menu_item(IDM_ABOUTBOX, IDS_ABOUTBOX);

    MultipleDevDlg families;
    families.DoModal();
    device_key_ = families.selected_key();
    // An empty key, from no installed family or a closed family dialog, leaves binding_ unset, and
    // OnInitDialog then shows the no-devices text.
    if (device_key_.empty())
        return;
    const std::wstring library = read_function_library(device_key_);
    // A missing FunctionLibrary value, or one longer than 99 characters, reads as empty and
    // likewise leaves the library unbound.
    if (library.empty())
        return;
    try {
        binding_ = std::make_unique<j2534device>(library.c_str());
    } catch (const char* text) {
        message_box(to_wide(text), L"Error!", MessageIcon::none);
        if (start.end_process)
            start.end_process(0);
        else
            std::exit(0);
    }
}

CDialtunerDlg::~CDialtunerDlg()
{
    if (worker_.joinable())
        worker_.join();
}

DialogTemplate CDialtunerDlg::dialog_template()
{
    using namespace control_style;
    DialogTemplate t;
    t.caption = L"Device Configuration 1.2.10.0";
    t.width = 427;
    t.height = 254;
    t.controls = {
        // One device at most is selected: Reflash and Make Default act on the one whose details show.
        {ControlKind::list_view, IDC_DEVICE_LIST, 7, 7, 139, 221, L"", icon_view | align_left | single_selection | border},
        {ControlKind::push_button, IDC_REFRESH, 7, 233, 50, 14, L"Refresh", 0},
        {ControlKind::push_button, IDC_MAKE_DEFAULT, 96, 233, 50, 14, L"Make Default", disabled},
        {ControlKind::push_button, IDC_REFLASH, 161, 233, 50, 14, L"Reflash", disabled},
        {ControlKind::group_box, kIdUnnamed, 155, 7, 265, 106, L"Details", 0},
        {ControlKind::static_text, IDC_DETAILS, 160, 20, 253, 90, L"", 0},
        {ControlKind::group_box, kIdUnnamed, 154, 118, 266, 75, L"Settings", 0},
        {ControlKind::check_box, IDC_ENABLE_DEBUG_LOG, 162, 129, 73, 10, L"Enable Debug Log", 0},
        {ControlKind::check_box, IDC_ENABLE_DIALOG_BOX, 162, 141, 73, 10, L"Enable Dialog Box", 0},
        {ControlKind::check_box, IDC_ALWAYS_USE, 162, 153, 53, 10, L"Always Use", 0},
        // Enabled exactly while "Always Use" is checked.
        {ControlKind::edit, IDC_DEFAULT_ADDRESS, 219, 153, 108, 14, L"", disabled},
        {ControlKind::push_button, IDC_USE_DEFAULTS, 363, 175, 50, 14, L"Use Defaults", 0},
        {ControlKind::static_text, IDC_UPDATE_STATUS, 156, 199, 264, 8, L"", hidden},
        {ControlKind::progress_bar, IDC_UPDATE_PROGRESS, 155, 210, 265, 14, L"", hidden},
        {ControlKind::push_button, kIdOk, 370, 233, 50, 14, L"Exit", default_button},
    };
    return t;
}

bool CDialtunerDlg::OnInitDialog()
{
    // One image, the standard device icon at index 0, which every item inserted by
    // refresh_device_list uses.
    images_ = std::make_unique<ImageList>(128);
    images_->add_standard_icon(StandardIcon::device);
    ListView list = list_view(IDC_DEVICE_LIST);
    list.set_image_list(images_.get());
    list.arrange_in_one_column();
    // Refresh and Use Defaults work only with a bound library; without one the options are not
    // read and no device changes are registered.
    if (binding_) {
        control(IDC_REFRESH).enable();
        control(IDC_USE_DEFAULTS).enable();
        read_options();
        refresh_device_list();
        register_device_changes();
    } else {
        control(IDC_REFRESH).enable(false);
        control(IDC_USE_DEFAULTS).enable(false);
        control(IDC_DETAILS).set_text(L"No Velkordrive devices installed.");
    }
    return true;
}

void CDialtunerDlg::read_options()
{
    // The three settings come from one reading of the user hive.
    const vz::platform::RegistryReadScope registry_reads;
    // A DebugEnable value that is present and non-zero checks the box; a missing value leaves it
    // unchecked.
    const auto debug = read_user_number(device_key_, debug_enable_value);
    check_box(IDC_ENABLE_DEBUG_LOG).set_checked(debug && *debug != 0);
    const auto inhibit = read_user_number(device_key_, dialog_inhibit_value);
    // DialogInhibit is inverted: the box is checked only when the value exists and is 0, so both a
    // missing value and 1 leave it unchecked.
    check_box(IDC_ENABLE_DIALOG_BOX).set_checked(inhibit && *inhibit == 0);
    // A stored default address checks Always Use, fills the edit and enables it; an empty or
    // missing value clears all three.
    const std::wstring address = read_user_text(device_key_, comm_port_ip_addr_value);
    check_box(IDC_ALWAYS_USE).set_checked(!address.empty());
    control(IDC_DEFAULT_ADDRESS).set_text(address);
    control(IDC_DEFAULT_ADDRESS).enable(!address.empty());
}

void CDialtunerDlg::refresh_device_list()
{
    if (!binding_)
        return;
    ListView list = list_view(IDC_DEVICE_LIST);
    // Items are deleted and the selection is forgotten before entries_ is replaced, because every
    // item's data and remembered_ point into the old set.
    list.delete_all_items();
    remembered_ = nullptr;
    show_remembered_entry_buttons();
    control(IDC_DETAILS).set_text(L""); // no device is selected any more
    entries_ = enumerate_devices(*binding_);
    for (const auto& [address, entry] : entries_)
        list.insert_item(list.item_count(), entry.name, 0, reinterpret_cast<uintptr_t>(&entry));
    // Then reordered by display name through compare_device_names on the entries that the item
    // data points to.
    list.sort_items([](uintptr_t a, uintptr_t b) { return compare_device_names(*entry_of(a), *entry_of(b)); });
}

void CDialtunerDlg::show_remembered_entry_buttons()
{
    // Make Default needs a selected entry and no running update; Reflash also needs a bound
    // library that exports PassThruFirmwareUpdate.
    const bool usable = remembered_ != nullptr && !update_running_;
    control(IDC_MAKE_DEFAULT).enable(usable);
    control(IDC_REFLASH).enable(usable && binding_ && binding_->PassThruFirmwareUpdate != nullptr);
}

void CDialtunerDlg::set_update_running(bool running)
{
    update_running_ = running;
    // Refresh, the list and Exit are disabled while running, so the list cannot be refilled and
    // the dialog cannot end under the worker; the option controls stay usable.
    for (int id : {IDC_REFRESH, IDC_DEVICE_LIST, kIdOk})
        control(id).enable(!running);
    show_remembered_entry_buttons();
}

void CDialtunerDlg::OnDeviceListItemChanged(const ListItemChange& change)
{
    // Selection changes during an update are ignored, so remembered_ and the details stay as they
    // were when it started.
    if (update_running_)
        return;
    if (change.became_selected()) {
        remembered_ = entry_of(change.data);
        show_remembered_entry_buttons();
        // The details are fetched from the library by the entry's address on each new selection,
        // not kept from an earlier one.
        control(IDC_DETAILS).set_text(build_details_text(*binding_, remembered_->address));
    } else if (change.lost_selection()) {
        remembered_ = nullptr;
        show_remembered_entry_buttons();
        control(IDC_DETAILS).set_text(L"");
    }
}

void CDialtunerDlg::OnReflash()
{
    // Nothing happens while an update runs or when the update export is missing.
    if (update_running_ || !binding_ || binding_->PassThruFirmwareUpdate == nullptr)
        return;
    ListView list = list_view(IDC_DEVICE_LIST);
    // The device is taken from the list's first selected item, not from remembered_; with single
    // selection the two name the same entry.
    const int item = list.first_selected();
    if (item < 0)
        return;
    // From here the worker owns the job and reflash_worker frees it. The job holds the window
    // handle, a copy of the address, and the binding, which must outlive the worker.
    auto* job = new cReflashJob{{handle()}, entry_of(list.item_data(item))->address, binding_.get()};
    // Cleared before the update, so that only device changes reported during this update count
    // when it ends.
    devices_changed_during_update_ = false;
    set_update_running(true);
    // A previous worker has already posted its done message, so this join returns promptly.
    // Assigning to a std::thread that is still joinable would terminate the program.
    if (worker_.joinable())
        worker_.join();
    worker_ = std::thread([job] { reflash_worker(job); });
}

void CDialtunerDlg::OnRefresh()
{
    if (!update_running_)
        refresh_device_list();
}

intptr_t CDialtunerDlg::OnFwUpdateStart()
{
    // The bar restarts at 0, and both progress controls are visible only for the length of the
    // update; OnFwUpdateDone hides them again.
    progress_bar(IDC_UPDATE_PROGRESS).set_position(0);
    progress_bar(IDC_UPDATE_PROGRESS).show();
    control(IDC_UPDATE_STATUS).set_text(L"Starting Firmware Update");
    control(IDC_UPDATE_STATUS).show();
    return 0;
}

intptr_t CDialtunerDlg::OnFwUpdateProgress(uintptr_t done, intptr_t total)
{
    // firmware_progress_position turns the worker's done and total counts into the bar's position.
    progress_bar(IDC_UPDATE_PROGRESS).set_position(firmware_progress_position(done, total));
    return 0;
}

intptr_t CDialtunerDlg::OnFwUpdateText(Message& message)
{
    // A text message that carries no text leaves the status line unchanged.
    if (message.text)
        control(IDC_UPDATE_STATUS).set_text(*message.text);
    return 0;
}

intptr_t CDialtunerDlg::OnFwUpdateDone(Message& message)
{
    // The worker has posted its last message and only returns now.
    if (worker_.joinable())
        worker_.join();
    progress_bar(IDC_UPDATE_PROGRESS).show(false);
    control(IDC_UPDATE_STATUS).show(false);
    set_update_running(false);
    // lparam carries the update's status, and any value other than STATUS_NOERROR is a failure;
    // the message's text, when present, is the library's last-error text.
    const bool failed = message.lparam != STATUS_NOERROR;
    if (failed)
        message_box(update_failure_text(static_cast<int32_t>(message.lparam), message.text.get()), L"Error!",
                    MessageIcon::error, this);
    // The update resets the device, so what the list and the details show may be gone.
    if (failed || devices_changed_during_update_)
        refresh_device_list();
    // Reset here as well as in OnReflash, so that no flag from this update carries over to the
    // next one.
    devices_changed_during_update_ = false;
    return 0;
}

intptr_t CDialtunerDlg::OnDeviceChange(uintptr_t event)
{
    // Only arrival, pending removal and completed removal matter; any other event returns 0 and
    // changes nothing.
    if (event != kDeviceArrival && event != device_remove_pending && event != kDeviceRemoveComplete)
        return 0;
    // While an update runs the list must not be refilled, as set_update_running forbids it, so the
    // change is noted and OnFwUpdateDone refreshes instead.
    if (update_running_)
        devices_changed_during_update_ = true;
    else
        refresh_device_list();
    return 0;
}

void CDialtunerDlg::OnEnableDebugLog()
{
    // Writes 1 for a checked box and 0 for an unchecked one, at the moment of the click.
    write_user_number(device_key_, debug_enable_value, check_box(IDC_ENABLE_DEBUG_LOG).checked() ? 1 : 0);
}

void CDialtunerDlg::OnEnableDialogBox()
{
    // Inverted, matching read_options: a checked Enable Dialog Box stores DialogInhibit 0, and an
    // unchecked one stores 1.
    write_user_number(device_key_, dialog_inhibit_value, check_box(IDC_ENABLE_DIALOG_BOX).checked() ? 0 : 1);
}

// Only Make Default stores a device; the edit's own text is never stored. The edit shows what is
// stored, so it empties with the stored device.
void CDialtunerDlg::OnAlwaysUse()
{
    // Both states of the box store an empty value, which read_options reads back as Always Use
    // unchecked unless Make Default stores a device first.
    write_user_text(device_key_, comm_port_ip_addr_value, L"");
    control(IDC_DEFAULT_ADDRESS).set_text(L"");
    control(IDC_DEFAULT_ADDRESS).enable(check_box(IDC_ALWAYS_USE).checked());
}

void CDialtunerDlg::OnMakeDefault()
{
    // With no selected entry, or while an update runs, nothing changes.
    if (remembered_ == nullptr || update_running_)
        return;
    // The box, the edit and the stored value are all set to the selected device's address.
    check_box(IDC_ALWAYS_USE).set_checked(true);
    control(IDC_DEFAULT_ADDRESS).set_text(remembered_->address);
    control(IDC_DEFAULT_ADDRESS).enable();
    write_user_text(device_key_, comm_port_ip_addr_value, remembered_->address);
}

void CDialtunerDlg::OnUseDefaults()
{
    // Stores DialogInhibit 1, no default address and DebugEnable 0; unchecking all three boxes
    // matches what read_options would then show.
    write_user_number(device_key_, dialog_inhibit_value, 1);
    write_user_text(device_key_, comm_port_ip_addr_value, L"");
    write_user_number(device_key_, debug_enable_value, 0);
    for (int id : {IDC_ENABLE_DEBUG_LOG, IDC_ENABLE_DIALOG_BOX, IDC_ALWAYS_USE})
        check_box(id).set_checked(false);
    control(IDC_DEFAULT_ADDRESS).set_text(L"");
    control(IDC_DEFAULT_ADDRESS).enable(false);
}

// The other system commands are the window system's own.
void CDialtunerDlg::OnSysCommand(int id)
{
    // Any id from IDM_ABOUTBOX to IDM_ABOUTBOX_LAST opens the About box, modal over this dialog.
    if (id >= IDM_ABOUTBOX && id <= IDM_ABOUTBOX_LAST) {
        CAboutDlg about(this);
        about.DoModal();
    }
}

// The library and this window must outlive the update's worker.
void CDialtunerDlg::OnExit(int result)
{
    // While an update runs, Exit and Cancel do nothing, so the dialog ends only after
    // OnFwUpdateDone has joined the worker.
    if (!update_running_)
        end_dialog(result);
}
