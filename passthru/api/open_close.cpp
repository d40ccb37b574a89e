// PassThruOpen: from a device name, the per-user default, the only device connected or the user's
// choice to an open device with a DeviceID, updating an out-of-date firmware first. PassThruClose.
#include <optional>
#include <string>

#include "passthru/api/host_exports.h"
#include "passthru/api/host_numbers.h"
#include "passthru/api/device_naming.h"
#include "passthru/api/export_frame.h"
#include "passthru/api/library_version.h"
#include "passthru/api/temporary_device.h"
#include "passthru/common/text.h"
#include "passthru/device/channel_base.h"
#include "passthru/device/device.h"
#include "passthru/device/device_commands.h"
#include "passthru/device/enumeration.h"
#include "passthru/device/firmware_update_dialog.h"
#include "passthru/link/link_kind.h"
#include "platform/dialogs/message_box.h"

namespace {

bool over_bluetooth(const cDeviceEntry& entry)
{
    return is_bluetooth_link(entry.link_type);
}

void log_address(const cDeviceEntry& entry)
{
    if (over_bluetooth(entry))
        log_line(L"     Bluetooth: %s", entry.address());
    else
        log_line(L"     %s", entry.address());
}

void log_entry(const cDeviceEntry& entry)
{
    log_line(L"     %s", entry.display_name());
    log_address(entry);
}

// What one PassThruOpen has made so far, for the clean-up after an error.
struct cOpenProgress {
    cPassThruDevice* device = nullptr;
    uint32_t device_id = 0;
};

// The device name that decides: the caller's, or the per-user default when there is none or the
// caller's is to be ignored.
std::wstring name_to_open(void* pName)
{
    if (pName != nullptr && !registry_pname_inhibit())
        return normalize_pname(static_cast<const char*>(pName));
    const std::wstring fallback = registry_comm_port_ip_addr();
    if (fallback.empty())
        return {};
    log_line(L"   Registry specifies a default: '%s'", fallback);
    return normalize_pname(to_narrow(fallback).c_str());
}

// The entry the name or the number of devices settles, inspected; null when neither settles one.
cDeviceEntry* settled_entry(cDeviceEntrySet& entries, const std::wstring& name, cPassThruDevice*& device)
{
    cDeviceEntry* chosen = nullptr;
    if (!name.empty()) {
        chosen = &resolve_device_name(entries, name)->second;
        log_entry(*chosen);
    } else if (entries.empty()) {
        log_line(L"   There are zero Velkordrives connected. Selection box would be required");
        return nullptr;
    } else if (entries.size() == 1) {
        chosen = &entries.begin()->second;
        log_line(L"   Exactly one PassThruDevice, picking it automatically");
        log_entry(*chosen);
    } else {
        log_line(L"   The user didn't specify a Velkordrive, there's more than one. Selection box would be required");
        return nullptr;
    }
    inspect_device(*chosen, device);
    return chosen;
}

// An out-of-date device reached by USB is updated, whatever DialogInhibit says, and inspected again.
void update_firmware_first(cDeviceEntry& entry, cPassThruDevice*& device)
{
    if (over_bluetooth(entry)) {
        log_line(L"   Bluetooth connection, can not update Firmware over Bluetooth, use USB");
        if (registry_dialogs_allowed())
            vz::platform::message_box(L"Requires Firmware update, must use USB connection", L"Firmware update required",
                                      vz::platform::MessageIcon::error, /*parent=*/nullptr, /*topmost=*/true);
        throw j2534Error(nullptr, ERR_FAILED) << L"Requires firmware update, use USB connection (not Bluetooth)";
    }
    log_line(L"   Attempting automatic firmware update");
    {
        // The update owns the device object from here on, also when its dialog never runs.
        CFirmwareUpdate update(nullptr, entry.name, device);
        device = nullptr;
        update.DoModal();
    }
    inspect_device(entry, device);
}

// The user's choice when dialogs are allowed, else the refusal that fits.
cDeviceEntry& choose_or_refuse(cDeviceEntrySet& entries, const cDeviceEntry* settled)
{
    const size_t count = entries.size();
    if (registry_dialogs_allowed()) {
        // The dialog refills the set: nothing of the settled entry is read after it ran.
        const std::optional<cDeviceEntry> settled_copy =
            settled != nullptr ? std::optional<cDeviceEntry>(*settled) : std::nullopt;
        log_line(L"   %d connected. Selection box required.", static_cast<int>(count));
        for (const auto& [key, entry] : entries)
            log_entry(entry);
        cDeviceEntry* picked = run_selection_box(entries);
        if (picked == nullptr) {
            if (settled_copy && settled_copy->in_use) {
                refuse_unreachable_entry(*settled_copy);
                throw j2534Error(nullptr, ERR_DEVICE_IN_USE) << L"Device is valid but in-use. Close the other software.";
            }
            throw j2534Error(nullptr, ERR_DEVICE_NOT_CONNECTED)
                << L"User exited selection dialog without picking a PassThruDevice";
        }
        log_line(L"   User chose: %s", picked->display_name());
        log_address(*picked);
        return *picked;
    }
    if (settled == nullptr) {
        throw j2534Error(nullptr, ERR_DEVICE_NOT_CONNECTED)
            << (count == 0 ? L"No Velkordrive's detected. Please connect one and retry."
                           : L"Multiple Velkordrive's detected. Please specify one and try again.");
    }
    refuse_unreachable_entry(*settled);
    const std::wstring display = settled->display_name();
    if (settled->in_use)
        throw j2534Error(nullptr, ERR_DEVICE_IN_USE)
            << wformat_of(L"'%s' is valid but in-use. Close the other software.", display);
    if (settled->no_vehicle_power)
        throw j2534Error(nullptr, ERR_DEVICE_NOT_CONNECTED)
            << wformat_of(L"'%s' is valid but the vehicle cable isn't connected.", display);
    throw j2534Error(nullptr, ERR_DEVICE_NOT_CONNECTED)
        << wformat_of(L"'%s' is valid but needs a firmware update. Run Dialtuner.", display);
}

bool ready_to_open(const cDeviceEntry* entry)
{
    return entry != nullptr && !entry->in_use && !entry->needs_update && !entry->no_vehicle_power;
}

uint32_t open_device_id(void* pName, uint32_t* pDeviceID, cOpenProgress& progress)
{
    check_not_null(pDeviceID, L"pDeviceID");
    cDeviceEntrySet entries;
    enumerate_usb_devices(entries);

    const std::wstring name = name_to_open(pName);
    cDeviceEntry* chosen = settled_entry(entries, name, progress.device);
    if (chosen != nullptr && !chosen->in_use && chosen->needs_update)
        update_firmware_first(*chosen, progress.device);
    if (!ready_to_open(chosen)) {
        drop_device(progress.device);
        chosen = &choose_or_refuse(entries, chosen);
    }

    auto& devices = globals().devices;
    const uint32_t device_id = allocate_id(devices);
    progress.device_id = device_id;
    if (progress.device != nullptr) {
        progress.device->device_id = device_id;
        devices[device_id] = progress.device;
    } else {
        progress.device = new cPassThruDevice(chosen->link_type, device_id, chosen->name);
        devices[device_id] = progress.device;
        progress.device->link.start(chosen->name);
    }
    cPassThruDevice& device = *progress.device;
    jump_to_firmware(device);
    open_device(device);
    device.state.mark_connected();
    load_resources(device);

    *pDeviceID = device_id;
    log_line(L"   returning DeviceID %d", device_id);
    return STATUS_NOERROR;
}

// The device is closed by command while connected; a failure there is only logged.
template <class Step>
void close_step(Step&& step)
{
    try {
        step();
    } catch (const valdraErrorBase& error) {
        log_line(L"   Error during close '%s'", error.frozen_text());
    } catch (const std::exception& exception) {
        log_line(L"   Error during close '%s'", to_wide(exception.what()));
    }
}

} // namespace

template <class N>
host_form::Status<N> host_form::open(void* pName, N* pDeviceID)
{
    static const cExportSpec spec{.name = L"PassThruOpen", .closing = ClosingLine::open, .sets_time_base = true};
    cOpenProgress progress;
    cHostNumberOut<N> device_id(pDeviceID);
    return run_export(
        spec,
        [&] {
            log_line(L"++ %0.3fs PTOpen(%p, %p)", log_seconds(), pName, pDeviceID);
            if (pName != nullptr)
                log_line(L"   pName: %s", static_cast<const char*>(pName));
            else
                log_line(L"   pName: <NULL>");
            log_line(L"   Library Version: %s", library_version_text);
        },
        [&]() -> uint32_t { return open_device_id(pName, device_id.get(), progress); },
        [&] {
            // The DeviceID stays used; its entry and the half-made device go.
            auto& devices = globals().devices;
            if (progress.device_id != 0) {
                const auto entered = devices.find(progress.device_id);
                if (entered != devices.end())
                    devices.erase(entered);
            }
            drop_device(progress.device);
        });
}

template <class N>
host_form::Status<N> host_form::close(N DeviceID)
{
    static const cExportSpec spec{.name = L"PassThruClose", .flush_after_entry = true};
    return run_export(
        spec, [&] { log_line(L"-- %0.3fs PTClose(%lu)", log_seconds(), DeviceID); },
        [&]() -> uint32_t {
            // A write of another thread that waits for this device's reports ends first.
            cPassThruDevice* device = checked_device(DeviceID, OtherCallWaits::end_on_device);
            for (cPassThruChannel* channel : device->attached_channels())
                channel->closing.store(1);
            if (device->state.connected())
                close_step([&] { close_device(*device); });
            // Also for a device that broke by itself: its reader thread must have ended before its
            // channels go.
            close_step([&] { device->state.connection_broken(); });
            remove_device(static_cast<uint32_t>(DeviceID));
            return STATUS_NOERROR;
        });
}

#define VZ_INSTANTIATE(N)                                                                                              \
    template host_form::Status<N> host_form::open<N>(void*, N*);                                                       \
    template host_form::Status<N> host_form::close<N>(N);
VZ_FOR_BOTH_FORMS(VZ_INSTANTIATE)
