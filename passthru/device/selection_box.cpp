/*
 * A dialog that lists the caller's device entries, inspects the one selected and ends with OK only
 * when that entry is usable. Each device-list item stores the address of its entry in the caller's
 * set, and each board-list item stores the address of a board inside that entry. So entries must
 * not be rebuilt or erased while an item or chosen_entry still points at them. At most one
 * inspected device is held in open_device, and close_open_device runs before every new inspection,
 * refresh, device change and dialog end. Device arrival and removal messages add or drop single
 * entries and items without a full refresh.
 */
#include "passthru/device/selection_box.h"

#include "passthru/common/device_names.h"
#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/common/record_texts.h"
#include "passthru/device/board_checks.h"
#include "passthru/device/device.h"
#include "passthru/device/enumeration.h"
#include "passthru/device/firmware_image.h"
#include "passthru/device/firmware_update_dialog.h"
#include "passthru/link/link_kind.h"
#include "platform/dialogs/message_box.h"

using namespace vz::platform;

namespace {

// Pixel sizes of the two image lists: 128 for the device icons and 32 for the board icons.
constexpr int device_icon_pixels = 128;
constexpr int board_icon_pixels = 32;

// Valid only on item data that insert_device_item stored, which is the address of an entry still
// held in entries.
cDeviceEntry* entry_of(uintptr_t data)
{
    return reinterpret_cast<cDeviceEntry*>(data);
}

uintptr_t data_of(const void* pointer)
{
    return reinterpret_cast<uintptr_t>(pointer);
}

// "1.2.10.0 / 1b2c": a version and its CRC as the board text shows them.
std::wstring version_and_crc(uint32_t version, uint32_t crc)
{
    // The CRC is printed as at least four hex digits, so 0x2a shows as "002a", while a value above
    // 0xffff keeps all its digits.
    return version_text(version) + L" / " + wfmt(L"%04x", crc);
}

// One software line of the board text: what the board has and, when it fails its check, what the
// library's image of that kind would give it.
std::wstring software_line(const wchar_t* label, uint32_t version, uint32_t crc, bool fails,
                           const cBoardType* row, uint32_t image_kind)
{
    // The three spaces indent the line under the "Board n:" heading. The library image is loaded
    // only when the check fails and the board type is known, so a board of unknown type never
    // shows a "want" part.
    std::wstring line = std::wstring(L"   ") + label + version_and_crc(version, crc);
    if (fails && row != nullptr) {
        const cFirmwareImage image = load_firmware_image(image_kind);
        line += L" (want: " + version_and_crc(image.version(), image.crc()) + L")";
    }
    return line;
}

} // namespace

// A three-way result for the sort callback; equal names give 0, which leaves their relative order
// to the list's sort.
int compare_display_names(const cDeviceEntry& a, const cDeviceEntry& b)
{
    const std::wstring name_a = a.display_name();
    const std::wstring name_b = b.display_name();
    if (name_a < name_b)
        return -1;
    if (name_b < name_a)
        return 1;
    return 0;
}

// Keeps only the text after the last '/', or the whole path when there is none. For example
// "a/b/xyz" passes "xyz" on. A path ending in '/' gives an empty id, as do an empty path and a
// path over the limit.
std::wstring instance_id_from_path(const std::string& device_path)
{
    // The interface's detail holds only so long a path.
    if (device_path.empty() || device_path.size() > device_path_max_characters)
        return {};
    const size_t slash = device_path.rfind('/');
    const std::string file_name = slash == std::string::npos ? device_path : device_path.substr(slash + 1);
    if (file_name.empty())
        return {};
    return instance_id_from_file_name(file_name);
}

// entries refers to the caller's set, so enumeration refills it in place and the caller sees the
// final contents.
CSelectionBox::CSelectionBox(Dialog* parent, cDeviceEntrySet& enumerated)
    : Dialog(dialog_template(), parent), entries(enumerated), device_images_(device_icon_pixels),
      board_images_(board_icon_pixels)
{
    on_command(IDC_SELECT_REFRESH, [this] { OnRefresh(); });
    on_command(IDC_SELECT_UPDATE_FIRMWARE, [this] { OnUpdateFirmware(); });
    on_command(kIdOk, [this] { OnClickedOk(); });
    on_command(kIdCancel, [this] { OnClickedCancel(); });
    on_item_changed(IDC_SELECT_DEVICE_LIST, [this](const ListItemChange& change) { OnDeviceItemChanged(change); });
    on_item_changed(IDC_SELECT_BOARD_LIST, [this](const ListItemChange& change) { OnBoardItemChanged(change); });
    on_double_click(IDC_SELECT_DEVICE_LIST, [this](int item) { OnDeviceDoubleClick(item); });
    on_message(kMessageDeviceChange, [this](Message& message) { return OnDeviceChange(message); });
}

CSelectionBox::~CSelectionBox()
{
    close_open_device();
    unregister_device_changes();
}

DialogTemplate CSelectionBox::dialog_template()
{
    using namespace control_style;
    DialogTemplate t;
    // Positions are in dialog units. Update Firmware and OK start disabled until a usable
    // selection enables them, and the progress label and bar start hidden.
    t.caption = L"Select a Device 1.2.10.0";
    t.width = 427;
    t.height = 254;
    t.controls = {
        {ControlKind::list_view, IDC_SELECT_DEVICE_LIST, 7, 7, 139, 221, L"",
         icon_view | single_selection | always_show_selection | auto_arrange | align_left | border},
        {ControlKind::group_box, kIdUnnamed, 155, 7, 265, 188, L"Details", 0},
        {ControlKind::static_text, IDC_SELECT_STATUS_TEXT, 160, 20, 254, 26, L"", 0},
        {ControlKind::list_view, IDC_SELECT_BOARD_LIST, 160, 53, 254, 43, L"",
         icon_view | single_selection | align_left | border},
        {ControlKind::static_text, IDC_SELECT_BOARD_TEXT, 160, 99, 254, 57, L"", 0},
        {ControlKind::static_text, IDC_SELECT_PROGRESS_LABEL, 156, 199, 264, 8, L"Updating Firmware:", hidden},
        {ControlKind::progress_bar, IDC_SELECT_PROGRESS, 155, 210, 265, 14, L"", hidden},
        {ControlKind::push_button, IDC_SELECT_REFRESH, 51, 233, 50, 14, L"Refresh", 0},
        {ControlKind::push_button, IDC_SELECT_UPDATE_FIRMWARE, 153, 233, 78, 14, L"Update Firmware", disabled},
        {ControlKind::push_button, kIdOk, 315, 233, 50, 14, L"OK", default_button | disabled},
        {ControlKind::push_button, kIdCancel, 370, 233, 50, 14, L"Cancel", 0},
    };
    return t;
}

bool CSelectionBox::OnInitDialog()
{
    open_device = nullptr;
    // Each image list holds a single icon at index 0, which every item inserted below uses.
    device_images_.add_standard_icon(StandardIcon::device);
    board_images_.add_standard_icon(StandardIcon::device);
    list_view(IDC_SELECT_DEVICE_LIST).set_image_list(&device_images_);
    list_view(IDC_SELECT_BOARD_LIST).set_image_list(&board_images_);
    list_view(IDC_SELECT_DEVICE_LIST).arrange_in_one_column();
    // The image lists are attached before OnRefresh inserts items, and device changes are followed
    // only after this first enumeration.
    OnRefresh();
    UpdateStatusText();
    register_device_changes();
    bring_to_top();
    return true;
}

void CSelectionBox::close_open_device()
{
    if (open_device == nullptr)
        return;
    // open_device is cleared before teardown, so it is already null even if connection_broken
    // throws. Errors from that call are swallowed so that delete_device still runs.
    cPassThruDevice* device = open_device;
    open_device = nullptr;
    try {
        device->state.connection_broken();
    } catch (const valdraErrorBase&) {
        // The device goes in any case; its destruction waits for the reader thread.
    }
    delete_device(device);
}

void CSelectionBox::clear_boards()
{
    list_view(IDC_SELECT_BOARD_LIST).delete_all_items();
    control(IDC_SELECT_BOARD_TEXT).set_text(L"");
}

void CSelectionBox::OnRefresh()
{
    // Items are deleted and chosen_entry is cleared before enumeration, because both hold
    // addresses inside entries, which enumeration rebuilds.
    list_view(IDC_SELECT_DEVICE_LIST).delete_all_items();
    control(IDC_SELECT_UPDATE_FIRMWARE).enable(false);
    control(kIdOk).enable(false);
    clear_boards();
    close_open_device();
    // The entries are made anew: nothing may point at the old ones.
    chosen_entry = nullptr;
    try {
        enumerate_usb_devices(entries);
    } catch (const valdraErrorBase&) {
        // A folder that can no longer be read lists no device.
        entries.clear();
    }
    // Items are appended in the set's order and then sorted once by display name.
    for (auto& [name, entry] : entries)
        insert_device_item(entry);
    sort_device_items();
    UpdateStatusText();
}

void CSelectionBox::insert_device_item(cDeviceEntry& entry)
{
    ListView devices = list_view(IDC_SELECT_DEVICE_LIST);
    devices.insert_item(devices.item_count(), entry.display_name(), 0, data_of(&entry));
}

void CSelectionBox::sort_device_items()
{
    list_view(IDC_SELECT_DEVICE_LIST).sort_items(
        [](uintptr_t a, uintptr_t b) { return compare_display_names(*entry_of(a), *entry_of(b)); });
}

cDeviceEntry* CSelectionBox::selected_entry()
{
    ListView devices = list_view(IDC_SELECT_DEVICE_LIST);
    const int item = devices.first_selected();
    // Null when no item is selected, since first_selected is negative then.
    return item < 0 ? nullptr : entry_of(devices.item_data(item));
}

void CSelectionBox::UpdateStatusText()
{
    // all_in_use starts true, so an empty set would count as all in use; the empty check comes
    // first to catch that. With two entries of which one is in use, the result is the "Select"
    // text.
    bool all_in_use = true;
    for (const auto& [name, entry] : entries)
        all_in_use = all_in_use && entry.in_use;
    const wchar_t* text = entries.empty() ? L"Please connect a Velkordrive to your computer"
                          : all_in_use    ? L"All Velkordrives are in use by some other application"
                                          : L"Select a Velkordrive then click OK";
    control(IDC_SELECT_STATUS_TEXT).set_text(text);
}

void CSelectionBox::ShowDeviceText(const cDeviceEntry& entry)
{
    // The first flag that holds decides the text: in use, then needs update, then no vehicle
    // power.
    const wchar_t* text =
        entry.in_use             ? L"This Velkordrive is in use by another application so it cannot be selected."
        : entry.needs_update     ? L"This Velkordrive needs a firmware update before it can be selected."
        : entry.no_vehicle_power ? L"This Velkordrive needs to be connected to vehicle power before it can be selected."
                                 : L"This Velkordrive is ready and can be selected.";
    control(IDC_SELECT_STATUS_TEXT).set_text(std::wstring(text) + L"\n");
}

void CSelectionBox::show_boards(const cDeviceEntry& entry)
{
    ListView boards = list_view(IDC_SELECT_BOARD_LIST);
    boards.delete_all_items();
    // An entry in use lists no boards.
    if (entry.in_use)
        return;
    for (size_t slot = 0; slot < entry.boards.size(); ++slot) {
        const cBoardInfo& board = entry.boards[slot];
        // Slots with board type 0 are skipped, but numbering follows the slot, so boards in slots
        // 0 and 2 show as "1:" and "3:".
        if (board.board_type == 0)
            continue;
        boards.insert_item(boards.item_count(),
                           wfmt(L"%d:%s", static_cast<int>(slot + 1), board_type_display_name(board.board_type)),
                           0, data_of(&board));
    }
}

void CSelectionBox::OnDeviceItemChanged(const ListItemChange& change)
{
    try {
        if (change.became_selected()) {
            cDeviceEntry& entry = *entry_of(change.data);
            chosen_entry = &entry;
            // The previously inspected device is closed before this entry is inspected with
            // open_device.
            close_open_device();
            inspect_device(entry, open_device);
            // Update Firmware needs an entry that is free and needs an update. OK needs a free
            // entry that needs no update and has vehicle power.
            control(IDC_SELECT_UPDATE_FIRMWARE).enable(!entry.in_use && entry.needs_update);
            control(kIdOk).enable(!entry.in_use && !entry.needs_update && !entry.no_vehicle_power);
            ShowDeviceText(entry);
            show_boards(entry);
        } else if (change.lost_selection()) {
            close_open_device();
            control(IDC_SELECT_UPDATE_FIRMWARE).enable(false);
            control(kIdOk).enable(false);
            UpdateStatusText();
            clear_boards();
        }
    } catch (const valdraErrorBase&) {
        close_open_device();
        OnRefresh();
    }
}

void CSelectionBox::OnBoardItemChanged(const ListItemChange& change)
{
    if (change.became_selected()) {
        // Board text comes from the board info already held in the entry, so no open device is
        // needed here.
        close_open_device();
        const auto* board = reinterpret_cast<const cBoardInfo*>(change.data);
        std::wstring text;
        try {
            if (board->board_type != 0)
                text = board_text(*board);
        } catch (const valdraErrorBase&) {
            // A failed read replaces the board text instead of ending the dialog.
            text = L"Error reading device";
        }
        control(IDC_SELECT_BOARD_TEXT).set_text(text);
    } else if (change.lost_selection()) {
        close_open_device();
        control(IDC_SELECT_BOARD_TEXT).set_text(L"");
    }
}

std::wstring CSelectionBox::board_text(const cBoardInfo& board)
{
    const cBoardType* row = find_board_type(board.board_type);
    // A check fails when the board's valid flag is clear or the check rejects the board.
    const bool bootloader_fails = !board.bootloader_valid || !bootloader_ok(board);
    const bool firmware_fails = !board.firmware_valid || !firmware_ok(board);
    std::wstring text = wfmt(L"Board %d: %s", board_number_from_bit(board.board_bit),
                             board_type_display_name(board.board_type));
    text += L"\n" + software_line(L"B:", board.bootloader_version, board.bootloader_crc, bootloader_fails, row,
                                  row != nullptr ? row->bootloader_image : 0);
    text += L"\n" + software_line(L"F:", board.firmware_version, board.firmware_crc, firmware_fails, row,
                                  row != nullptr ? row->firmware_image : 0);
    return text;
}

intptr_t CSelectionBox::OnDeviceChange(Message& message)
{
    // Only arrival and remove-complete messages are handled; every message returns 0.
    if (message.wparam == kDeviceArrival)
        device_arrived(message.device_path);
    else if (message.wparam == kDeviceRemoveComplete)
        device_removed(message.device_path);
    return 0;
}

void CSelectionBox::device_arrived(const std::string& device_path)
{
    const std::wstring instance_id = instance_id_from_path(device_path);
    // Paths that do not name this kind of device are ignored before anything is closed.
    if (!names_our_device(instance_id))
        return;
    close_open_device();
    const std::optional<cDeviceEntry> entry = entry_for_interface(instance_id, device_path);
    if (!entry)
        return;
    const auto [at, inserted] = insert_entry(entries, *entry);
    // An entry whose key is already present adds no second item.
    if (!inserted)
        return;
    insert_device_item(at->second);
    sort_device_items();
}

void CSelectionBox::device_removed(const std::string& device_path)
{
    const std::wstring instance_id = instance_id_from_path(device_path);
    if (!names_our_device(instance_id))
        return;
    close_open_device();
    const auto found = find_entry_by_key(entries.begin(), entries.end(), instance_id);
    if (found == entries.end())
        return;
    cDeviceEntry* entry = &found->second;
    ListView devices = list_view(IDC_SELECT_DEVICE_LIST);
    const int item = devices.find_item_by_data(data_of(entry));
    // Nothing may point into the entry once it is gone: its boards are listed while it is chosen.
    if (entry == chosen_entry || (item >= 0 && devices.is_selected(item))) {
        chosen_entry = nullptr;
        control(IDC_SELECT_UPDATE_FIRMWARE).enable(false);
        control(kIdOk).enable(false);
        clear_boards();
        UpdateStatusText();
    }
    if (item >= 0)
        devices.delete_item(item);
    entries.erase(found);
}

void CSelectionBox::OnUpdateFirmware()
{
    cDeviceEntry* entry = selected_entry();
    if (entry == nullptr)
        return;
    chosen_entry = entry;
    if (entry->in_use)
        return;
    // Over a Bluetooth link the update is refused with a message, and nothing is closed.
    if (is_bluetooth_link(entry->link_type)) {
        message_box(L"Requires Firmware update, must use USB connection", L"Firmware update required",
                    MessageIcon::error, this, true);
        return;
    }
    close_open_device();
    // The device leaves and comes back during the update, and the update reopens it at once: an
    // arrival handled here meanwhile would open it too and could take it from the update. The list is
    // rebuilt afterwards anyway.
    const bool following_devices = device_changes_registered();
    unregister_device_changes();
    {
        CFirmwareUpdate update(this, entry->name, nullptr);
        update.DoModal();
    }
    if (following_devices)
        register_device_changes();
    open_device = nullptr;
    // The entries may no longer describe the devices after the update, so the list is enumerated
    // anew.
    OnRefresh();
}

void CSelectionBox::OnDeviceDoubleClick(int item)
{
    // A double click away from any item gives a negative index and is ignored.
    if (item < 0)
        return;
    try {
        cDeviceEntry& entry = *entry_of(list_view(IDC_SELECT_DEVICE_LIST).item_data(item));
        chosen_entry = &entry;
        // The device is inspected only if none is open; the entry's flags then route the click to
        // the update or to OK. Both of those re-read the current selection.
        if (open_device == nullptr)
            inspect_device(entry, open_device);
        if (entry.needs_update)
            OnUpdateFirmware();
        else
            OnClickedOk();
    } catch (const valdraErrorBase&) {
        close_open_device();
        OnRefresh();
    }
}

void CSelectionBox::OnClickedOk()
{
    cDeviceEntry* entry = selected_entry();
    if (entry == nullptr)
        return;
    chosen_entry = entry;
    try {
        // If the device cannot be read, the dialog ends as Cancel with chosen_entry null.
        if (open_device == nullptr)
            inspect_device(*entry, open_device);
    } catch (const valdraErrorBase&) {
        // The device could not be read: the dialog ends without a choice.
        chosen_entry = nullptr;
        OnClickedCancel();
        return;
    }
    // An unusable entry leaves the dialog open; chosen_entry still names it.
    if (entry->in_use || entry->no_vehicle_power || entry->needs_update)
        return;
    // On success the device is closed and device changes are unregistered before the dialog ends,
    // and chosen_entry stays set for the caller.
    close_open_device();
    unregister_device_changes();
    end_dialog(kIdOk);
}

void CSelectionBox::OnClickedCancel()
{
    // Ends with kIdCancel without touching chosen_entry.
    close_open_device();
    unregister_device_changes();
    end_dialog(kIdCancel);
}
