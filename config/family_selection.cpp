/*
 * Finds the installed device families among the subkeys of the PassThruSupport key in the machine
 * hive, and turns the chosen one into its device key path. Each subkey name yields at most one
 * candidate, cut from the first family word it contains. The dialog ends at once for zero or one
 * candidate, and otherwise offers them in a sorted combo box.
 */
#include "config/family_selection.h"

#include "platform/dialogs/message_box.h"
#include "platform/registry.h"

using namespace vz::platform;

namespace {

const std::wstring j2534_key = L"Software\\PassThruSupport.04.04";

// Searched in this order, so that a name holding "ZR4 Velkordrive" keeps its leading word.
const wchar_t* const family_words[] = {L"ZR4 Velkordrive", L"Velkordrive", L"Ostrel", L"SylmoraPlus", L"KX4410"};

// The subkey names are read into a buffer of this many characters; a longer name ends the scan.
constexpr size_t subkey_name_buffer = 100;

} // namespace

std::optional<std::wstring> family_candidate(const std::wstring& subkey_name)
{
    // Example: "Old ZR4 Velkordrive" gives "ZR4 Velkordrive", while "Velkordrive Pro" gives the
    // whole name, since the word is found at 0.
    for (const wchar_t* word : family_words) {
        const size_t at = subkey_name.find(word);
        if (at != std::wstring::npos)
            return subkey_name.substr(at);
    }
    return std::nullopt;
}

std::wstring family_key_path(const std::wstring& candidate)
{
    // Only the exact candidate "SylmoraPlus" gets the first vendor prefix; any other, including a
    // longer name that starts with it, gets the second.
    const wchar_t* vendor = candidate == L"SylmoraPlus" ? L"\\Sylmora - " : L"\\Torvane Technologies Inc. - ";
    return j2534_key + vendor + candidate;
}

MultipleDevDlg::MultipleDevDlg() : Dialog(dialog_template())
{
    if (const auto devices = RegistryKey::open(RegistryHive::machine, j2534_key)) {
        for (const std::wstring& name : devices->subkeys()) {
            // The scan stops at the first name of 100 characters or more, so no later subkey is
            // considered, however short.
            if (name.size() >= subkey_name_buffer)
                break;
            if (auto candidate = family_candidate(name))
                candidates_.push_back(std::move(*candidate));
        }
    }
    on_command(kIdOk, [this] { OnOkClicked(); });
    // The close handler only clears the result and returns 0.
    on_message(kMessageClose, [this](Message&) {
        OnClose();
        return intptr_t{0};
    });
}

DialogTemplate MultipleDevDlg::dialog_template()
{
    using namespace control_style;
    DialogTemplate t;
    t.caption = L"Multiple Devices Found";
    t.width = 300;
    t.height = 71;
    t.controls = {
        {ControlKind::static_text, kIdUnnamed, 18, 14, 262, 19,
         L"Multiple devices have been found on your system. Please select the device you would like to "
         L"configure below.", 0},
        {ControlKind::combo_box, IDC_DEVICE_FAMILY, 19, 33, 261, 30, L"", sorted | vertical_scroll},
        {ControlKind::push_button, kIdOk, 230, 50, 50, 14, L"OK", default_button},
    };
    return t;
}

bool MultipleDevDlg::OnInitDialog()
{
    // With no candidate the result stays empty; with one, it is set without showing the combo box.
    // In both cases the dialog ends at once.
    if (candidates_.size() <= 1) {
        if (candidates_.size() == 1)
            result_ = family_key_path(candidates_.front());
        end_dialog(kIdOk);
        return true;
    }
    ComboBox families = combo_box(IDC_DEVICE_FAMILY);
    // The combo box sorts its items, so the index read back in OnOkClicked need not match
    // candidates_; the key is therefore built from the item's text.
    for (const std::wstring& candidate : candidates_)
        families.add_string(candidate);
    return true;
}

void MultipleDevDlg::OnOkClicked()
{
    ComboBox families = combo_box(IDC_DEVICE_FAMILY);
    const int selected = families.current_selection();
    // With nothing selected, the dialog stays open after the error box.
    if (selected < 0) {
        message_box(L"Selection Invalid. Please select a device from the drop down list.", L"Selection Invalid",
                    MessageIcon::error, this);
        return;
    }
    result_ = family_key_path(families.item_text(selected));
    end_dialog(kIdOk);
}

// The close box then acts as Cancel, as Escape does.
void MultipleDevDlg::OnClose()
{
    result_.clear();
}
