#include "passthru/api/device_naming.h"

#include <cwctype>

#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/common/text.h"
#include "passthru/device/enumeration.h"
#include "passthru/device/selection_box.h"
#include "velkqx32.h"

namespace {

constexpr std::string_view j2534_2_prefix = "J2534-2:";
constexpr std::wstring_view product_dash_prefix = L"Velkordrive QZ7-";
constexpr std::wstring_view display_name_prefix = L"Velkordrive QZ7 #";
constexpr std::wstring_view instance_id_prefix = L"USB\\";

constexpr size_t well_formed_serial_length = 16;
constexpr size_t serial_digits_at = 9;
constexpr size_t serial_digits_count = 6;

// Compares the prefix character by character after towlower, so "velkordrive qz7-" matches too.
bool begins_without_case(std::wstring_view text, std::wstring_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::towlower(static_cast<wint_t>(text[i])) != std::towlower(static_cast<wint_t>(prefix[i])))
            return false;
    return true;
}

// Returns the first match in the set's iteration order, even when several serials carry the same
// digits.
cDeviceEntrySet::iterator first_serial_match(cDeviceEntrySet& set, uint32_t number)
{
    for (auto it = set.begin(); it != set.end(); ++it)
        if (serial_matches(it->second, number))
            return it;
    return set.end();
}

[[noreturn]] void throw_name_error(const wchar_t* format, const std::wstring& name)
{
    // Every naming error carries ERR_DEVICE_NOT_CONNECTED and no device.
    throw j2534Error(nullptr, ERR_DEVICE_NOT_CONNECTED) << wformat_of(format, name);
}

} // namespace

// A null pName gives an empty name, which open_named_device rejects. The J2534-2: prefix is
// matched with case, unlike the prefixes in resolve_device_name.
std::wstring normalize_pname(const char* pName)
{
    if (pName == nullptr)
        return {};
    const std::string_view name(pName);
    if (name.substr(0, j2534_2_prefix.size()) == j2534_2_prefix)
        return to_wide(name.substr(j2534_2_prefix.size()));
    return to_wide(name);
}

// Skips leading space and takes one optional sign, then reads digits up to the first non-digit;
// text with no digits gives 0. Overflow saturates to 0xFFFFFFFF whatever the sign. A minus negates
// modulo 2^32, so "-1" gives 0xFFFFFFFF and "12ab" gives 12.
uint32_t read_decimal_u32(std::wstring_view text)
{
    size_t at = 0;
    while (at < text.size() && std::iswspace(static_cast<wint_t>(text[at])))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) {
        negative = text[at] == L'-';
        ++at;
    }
    uint64_t value = 0;
    bool saturated = false;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
        value = value * 10 + static_cast<uint64_t>(text[at] - L'0');
        // Clamping at each step keeps value * 10 within uint64_t, however many digits follow.
        if (value > 0xFFFFFFFFu) {
            saturated = true;
            value = 0xFFFFFFFFu;
        }
    }
    if (saturated)
        return 0xFFFFFFFFu;
    const auto result = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0u - result) : result;
}

bool serial_matches(const cDeviceEntry& entry, uint32_t number)
{
    if (entry.serial.size() != well_formed_serial_length)
        return false;
    // The six characters from index 9 are compared, so a serial holding 000123 there matches the
    // number 123.
    return read_decimal_u32(std::wstring_view(entry.serial).substr(serial_digits_at, serial_digits_count)) == number;
}

cDeviceEntrySet::iterator find_device_by_address(cDeviceEntrySet::iterator first, cDeviceEntrySet::iterator last,
                                                 const std::wstring& key)
{
    return find_entry_by_key(first, last, key);
}

cDeviceEntrySet::iterator resolve_device_name(cDeviceEntrySet& set, const std::wstring& name)
{
    const std::wstring_view text(name);
    cDeviceEntrySet::iterator found = set.end();
    if (begins_without_case(text, product_dash_prefix)) {
        found = first_serial_match(set, read_decimal_u32(text.substr(product_dash_prefix.size())));
    } else if (begins_without_case(text, display_name_prefix)) {
        found = first_serial_match(set, read_decimal_u32(text.substr(display_name_prefix.size())));
    } else if (begins_without_case(text, instance_id_prefix)) {
        // The whole name, prefix included, is the key.
        found = find_device_by_address(set.begin(), set.end(), name);
    } else {
        const uint32_t number = read_decimal_u32(text);
        // A bare name that reads as 0, including one that starts with a non-digit, is reported as
        // invalid rather than as not connected.
        if (number == 0)
            throw_name_error(L"Specified szName '%s' is not valid", name);
        found = first_serial_match(set, number);
    }
    if (found == set.end())
        throw_name_error(L"Specified szName '%s' is valid but isn't connected to the PC", name);
    return found;
}

cDeviceEntrySet::iterator open_named_device(cDeviceEntrySet& set, const char* pName, cPassThruDevice*& device)
{
    const std::wstring name = normalize_pname(pName);
    if (name.empty())
        throw j2534Error(nullptr, ERR_FAILED) << L"Must specify a value for pName";
    const cDeviceEntrySet::iterator found = resolve_device_name(set, name);
    inspect_device(found->second, device);
    refuse_unreachable_entry(found->second);
    // This check runs after inspect_device and refuse_unreachable_entry, so their errors come
    // first.
    if (found->second.in_use)
        throw_name_error(L"Specified szName '%s' is valid but in-use. Close the other software.", name);
    return found;
}

cDeviceEntry* run_selection_box(cDeviceEntrySet& set)
{
    // Returns null when the user leaves the box without OK or when the box throws a
    // valdraErrorBase; other exceptions propagate.
    try {
        // An ordinary host has no main window of the library's own to be the parent.
        CSelectionBox box(nullptr, set);
        if (box.DoModal() != vz::platform::kIdOk)
            return nullptr;
        return box.chosen_entry;
    } catch (const valdraErrorBase&) {
        return nullptr;
    }
}
