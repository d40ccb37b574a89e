/*
 * Builds device entries with empty board tables, formats their display names and inserts them into
 * the set keyed by name.
 */
#include "passthru/device/device_entry.h"

namespace {

constexpr size_t well_formed_serial_length = 16;
constexpr size_t serial_digits_at = 9;
constexpr size_t serial_digits_count = 6;

cBoardTable empty_boards()
{
    cBoardTable boards{};
    // Slot n gets board bit 1 << n (slot 2 gets 0x04) before any inspection fills the table.
    for (size_t slot = 0; slot < boards.size(); ++slot)
        boards[slot].board_bit = static_cast<uint8_t>(1u << slot);
    return boards;
}

} // namespace

cDeviceEntry::cDeviceEntry(bool held, std::wstring instance_id, std::wstring serial_number)
    : in_use(held ? 1 : 0), serial(std::move(serial_number)), name(std::move(instance_id)), boards(empty_boards())
{
}

std::wstring cDeviceEntry::display_name() const
{
    std::wstring text = L"Velkordrive QZ7 #";
    if (serial.size() == well_formed_serial_length)
        text += serial.substr(serial_digits_at, serial_digits_count);
    else
        text += L"??????";
    if (in_use)
        text += L" (in use)";
    return text;
}

std::pair<cDeviceEntrySet::iterator, bool> insert_entry(cDeviceEntrySet& set, const cDeviceEntry& entry)
{
    // try_emplace leaves an existing entry of that name untouched and returns its iterator with
    // false.
    return set.try_emplace(entry.name, entry);
}
