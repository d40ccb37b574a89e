/*
 * Shows the selection box modally and copies out the confirmed path while the box, which owns the
 * entry, still exists.
 */
#include "binding/device_choice.h"

#include "binding/select_box.h"

std::wstring choose_function_library()
{
    cPassThruSelectBox box;
    if (box.DoModal() != vz::platform::kIdOk || box.selected_entry == nullptr)
        throw user_canceled_text;
    return box.selected_entry->FunctionLibrary;
}
