// Finding the attached devices and inspecting one of them: which devices are there, which are held by
// another program, their serial numbers, and for one device its boards, whether it has vehicle power
// and whether its firmware must be updated.
#pragma once
#include <optional>
#include <string>

#include "passthru/device/device_entry.h"

class cPassThruDevice;

// The longest device path that an interface's detail holds; an interface with a longer one is skipped.
inline constexpr size_t device_path_max_characters = 128;

// Empties `set` and fills it with one entry per present interface of this system's device, in the
// order they are listed. The interfaces are probed side by side, so nodes that do not answer cost one
// answer bound in all. A device folder that is missing or empty is said once on stderr; one that is
// there but cannot be read (no permission, no descriptor left) raises its cause (ERR_FAILED).
void enumerate_usb_devices(cDeviceEntrySet& set);
// Lets the next missing or empty device folder be said again (tests only).
void reset_no_device_note_for_tests();

// The entry for an interface as enumeration finds it: in use when the device is held or cannot be
// asked (`open_error` says why); the serial from the instance id, or from the device when that one is
// not 16 characters long. None for a node that nobody serves (its connect is refused: left by a server
// that was killed), which the debug log says.
std::optional<cDeviceEntry> entry_for_interface(const std::wstring& instance_id, const std::string& device_path);

// Raises the cause (ERR_FAILED) for an entry whose node could not be had for a reason of its own, such
// as a missing permission or no descriptor left; returns for every other entry.
void refuse_unreachable_entry(const cDeviceEntry& entry);

// The piece `index` of an instance id split at backslashes; empty when there are fewer pieces.
std::wstring instance_id_piece(const std::wstring& instance_id, size_t index);
// True when the instance id's vendor-and-product piece names this system's device.
bool names_our_device(const std::wstring& instance_id);

// Inspects an entry that is not in use: a new device object goes into `device` before anything else,
// its link is started, its boards and flags are read into the entry, and it is left running for the
// caller, who uses it or marks it broken and destroys it. An entry in use is left as it is and so is
// `device`. Errors of the transactions propagate.
void inspect_device(cDeviceEntry& entry, cPassThruDevice*& device);

// The first entry of the range whose name equals `key` exactly; `last` when none does.
cDeviceEntrySet::iterator find_entry_by_key(cDeviceEntrySet::iterator first, cDeviceEntrySet::iterator last,
                                            const std::wstring& key);
