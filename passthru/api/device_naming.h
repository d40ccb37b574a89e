// Device names from applications: the clean-up of the raw text, the accepted forms (the product name
// with the serial's six digits, the display name, a USB instance id, a bare serial number), and the
// resolvers built on them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "passthru/device/device_entry.h"

class cPassThruDevice;

// Null and a bare "J2534-2:" give the empty name; the prefix is dropped from anything that follows it.
std::wstring normalize_pname(const char* pName);

// What a C library's 32-bit wcstoul reads in base 10: white space skipped, an optional sign, digits
// up to the first other character (none: 0); past 32 bits it saturates at 0xFFFFFFFF.
uint32_t read_decimal_u32(std::wstring_view text);

// The entry's serial has 16 characters and its characters 9 to 14 read as `number`.
bool serial_matches(const cDeviceEntry& entry, uint32_t number);

// The first entry from `first` whose name equals `key` exactly; `last` when none does.
cDeviceEntrySet::iterator find_device_by_address(cDeviceEntrySet::iterator first, cDeviceEntrySet::iterator last,
                                                 const std::wstring& key);

// The entry that a non-empty name names. Raises ERR_DEVICE_NOT_CONNECTED when a form finds no entry,
// and for a bare number 0, which names no device.
cDeviceEntrySet::iterator resolve_device_name(cDeviceEntrySet& set, const std::wstring& name);

// For the firmware-update and details exports: the entry that pName names, inspected; its device
// object is left in `device` (also when an error follows the inspection). Raises on every failure.
cDeviceEntrySet::iterator open_named_device(cDeviceEntrySet& set, const char* pName, cPassThruDevice*& device);

// The entry the user chose in the device selection dialog; null after cancel, when the dialog could
// not be shown, and after an error inside it.
cDeviceEntry* run_selection_box(cDeviceEntrySet& set);
