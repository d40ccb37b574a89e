/*
 * Runs the selection dialog over the set of registered entries. The constructor wires list and
 * button events to handlers, and OnInitDialog fills the list through refresh_list. Each list item
 * carries, as its item data, the address of its entry in `entries`. Selection changes enable OK
 * and Config according to whether their files exist. OK stores the selected entry and then ends
 * the dialog.
 */
#include "binding/select_box.h"

#include "binding/file_paths.h"
#include "platform/dialogs/message_box.h"
#include "platform/process.h"

using namespace vz::platform;

namespace {

const cPassThruDllEntry* entry_of(uintptr_t data)
{
    // Item data is the address of an entry in `entries`, and it stays valid until refresh_list
    // rebuilds the set.
    return reinterpret_cast<const cPassThruDllEntry*>(data);
}

std::wstring details_of(const cPassThruDllEntry& entry)
{
    return L"Vendor: " + entry.Vendor + L"\n" + L"Name: " + entry.Name + L"\n" + L"FunctionLibrary: " +
           entry.FunctionLibrary + L"\n" + L"ConfigApplication: " + entry.ConfigApplication + L"\n";
}

} // namespace

cPassThruSelectBox::cPassThruSelectBox() : Dialog(dialog_template())
{
    // The handlers are attached here, before DoModal runs the dialog, and each one calls back into
    // this object.
    on_item_changed(IDC_DLL_LIST, [this](const ListItemChange& change) { OnListItemChanged(change); });
    on_double_click(IDC_DLL_LIST, [this](int) { OnListDoubleClick(); });
    on_command(kIdOk, [this] { OnOkClicked(); });
    on_command(IDC_DLL_REFRESH, [this] { OnRefresh(); });
    on_command(kIdCancel, [this] { OnCancelClicked(); });
    on_command(IDC_DLL_CONFIG, [this] { OnConfig(); });
}

DialogTemplate cPassThruSelectBox::dialog_template()
{
    using namespace control_style;
    DialogTemplate t;
    t.caption = L"Select a J2534 DLL";
    t.width = 316;
    t.height = 183;
    t.controls = {
        // First, so that it has the focus and Enter reaches OK, not the first enabled button. One
        // selected item at most: OK and Config act on the item whose details are shown.
        {ControlKind::list_view, IDC_DLL_LIST, 7, 7, 103, 146, L"", list_mode | align_left | single_selection | border},
        {ControlKind::push_button, kIdOk, 205, 162, 50, 14, L"OK", default_button | disabled},
        {ControlKind::push_button, kIdCancel, 259, 162, 50, 14, L"Cancel", 0},
        {ControlKind::push_button, IDC_DLL_REFRESH, 32, 162, 50, 14, L"Refresh", 0},
        {ControlKind::group_box, kIdUnnamed, 117, 7, 192, 146, L"Details", 0},
        {ControlKind::static_text, IDC_DLL_DETAILS, 129, 23, 168, 95, L"", 0},
        {ControlKind::push_button, IDC_DLL_CONFIG, 110, 162, 50, 14, L"Config", 0},
    };
    return t;
}

bool cPassThruSelectBox::OnInitDialog()
{
    // This is cleared at every start, so a run that ends other than by OK leaves it null.
    selected_entry = nullptr;
    refresh_list();
    bring_to_top();
    return true;
}

void cPassThruSelectBox::refresh_list()
{
    ListView list = list_view(IDC_DLL_LIST);
    // The items go first because each one holds the address of an entry that read_registry_entries
    // destroys when it clears the set.
    list.delete_all_items();
    read_registry_entries(entries);
    for (const cPassThruDllEntry& entry : entries)
        list.insert_item(list.item_count(), entry.Name, 0, reinterpret_cast<uintptr_t>(&entry));
    // The list's order follows compare_entry_names on the entries behind the item data, which is
    // case-sensitive and matches the set's own order.
    list.sort_items([](uintptr_t a, uintptr_t b) { return compare_entry_names(*entry_of(a), *entry_of(b)); });
}

const cPassThruDllEntry* cPassThruSelectBox::first_selected_entry()
{
    ListView list = list_view(IDC_DLL_LIST);
    const int item = list.first_selected();
    // A negative index means nothing is selected.
    return item < 0 ? nullptr : entry_of(list.item_data(item));
}

void cPassThruSelectBox::OnListItemChanged(const ListItemChange& change)
{
    if (change.became_selected()) {
        const cPassThruDllEntry& entry = *entry_of(change.data);
        // Each button is enabled only when its path names an existing file or folder. An empty
        // value, as left by a missing registry value, keeps the button disabled.
        control(kIdOk).enable(path_exists(entry.FunctionLibrary));
        control(IDC_DLL_CONFIG).enable(path_exists(entry.ConfigApplication));
        control(IDC_DLL_DETAILS).set_text(details_of(entry));
    } else if (change.lost_selection()) {
        control(IDC_DLL_DETAILS).set_text(L"Select J2534 interface then click OK");
        control(kIdOk).enable(false);
        control(IDC_DLL_CONFIG).enable(false);
    }
}

void cPassThruSelectBox::OnOkClicked()
{
    const cPassThruDllEntry* entry = first_selected_entry();
    if (entry == nullptr)
        return;
    selected_entry = entry;
    end_dialog(kIdOk);
}

// Also when OK is disabled: the library's file is not checked.
void cPassThruSelectBox::OnListDoubleClick()
{
    OnOkClicked();
}

void cPassThruSelectBox::OnCancelClicked()
{
    end_dialog(kIdCancel);
}

void cPassThruSelectBox::OnRefresh()
{
    refresh_list();
}

// The dialog waits until the program ends. The path comes from the registry: it is started as it is,
// never read by a shell.
void cPassThruSelectBox::OnConfig()
{
    const cPassThruDllEntry* entry = first_selected_entry();
    if (entry == nullptr)
        return;
    // When run_program_and_wait reports failure, an error box owned by this dialog names the
    // configured path.
    if (!run_program_and_wait(file_system_path(entry->ConfigApplication)))
        message_box(L"The configuration program \"" + entry->ConfigApplication + L"\" could not be started.",
                    L"Error!", MessageIcon::error, this);
}
