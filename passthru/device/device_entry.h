// One enumerated device: whether another program holds it, its serial number, its device instance id
// (the entry's key and the name its device objects are given), and the board table and two flags that
// an inspection fills in.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "passthru/device/board_info.h"
#include "passthru/link/link_kind.h"

class cDeviceEntry {
public:
    // Boards preset to their board bits with no board in any slot; both flags set until inspected.
    cDeviceEntry(bool in_use, std::wstring name, std::wstring serial);
    cDeviceEntry(const cDeviceEntry&) = default;
    cDeviceEntry& operator=(const cDeviceEntry&) = default;

    // "Velkordrive QZ7 #" and the six serial characters 9 to 14 ("??????" unless the serial has 16),
    // then " (in use)" for a held device.
    std::wstring display_name() const;
    std::wstring address() const { return name; }

    uint8_t in_use;
    uint32_t link_type = link_kind_usb;
    std::wstring serial;
    std::wstring name;
    cBoardTable boards;
    uint8_t no_vehicle_power = 1;
    uint8_t needs_update = 1;
    // Why the listing could not have the device (errno; EBUSY when another program holds it), 0 when
    // it could: an open names a cause such as a missing permission instead of "in use".
    int open_error = 0;
};

// Names compare unit by unit, a prefix first.
struct cDeviceNameOrder {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return a < b; }
};

// The enumerated devices by name. The entries stay where they are while the set changes around them,
// so a dialog may keep pointers to them.
using cDeviceEntrySet = std::map<std::wstring, cDeviceEntry, cDeviceNameOrder>;

// Inserts unless an entry of that name is there already (the first one found stays).
std::pair<cDeviceEntrySet::iterator, bool> insert_entry(cDeviceEntrySet& set, const cDeviceEntry& entry);
