// The connected devices as the main dialog lists them, read through the binding's enumeration export.
#pragma once
#include <cstdint>
#include <map>
#include <string>

class j2534device;

struct cDeviceListEntry {
    std::wstring name;    // display name
    std::wstring address; // what the details and update exports accept
    uint32_t version = 0; // as the export returned it; not used
};

// Ordered by address, character code by character code; a second entry of the same address is dropped.
using cDeviceListEntrySet = std::map<std::wstring, cDeviceListEntry>;

// At most this many devices are listed, so a library that never reports the end cannot hang the dialog.
inline constexpr size_t max_listed_devices = 1000;

// Restarts the library's enumeration and reads it to its end, a non-zero status or the limit. Without
// the export the set is empty.
cDeviceListEntrySet enumerate_devices(const j2534device& binding);

// Ascending by display name, character code by character code: -1, 0 or 1.
int compare_device_names(const cDeviceListEntry& a, const cDeviceListEntry& b);
