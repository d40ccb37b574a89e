#include "passthru/device/enumeration.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "passthru/common/debug_log.h"
#include "passthru/common/record_texts.h"
#include "passthru/common/text.h"
#include "passthru/common/timing.h"
#include "passthru/device/board_checks.h"
#include "passthru/device/device.h"
#include "passthru/device/device_commands.h"
#include "passthru/link/node_failure.h"
#include "passthru/protocol/wire_protocol.h"
#include "platform/usb_device.h"

namespace {

constexpr size_t well_formed_serial_length = 16;
// The driver returns the serial as 16 UTF-16 characters into an output buffer of this size.
constexpr uint32_t serial_output_size = 64;
constexpr size_t serial_reply_size = 32;

// The serial that the device's driver reports, when it reports one of the expected size.
bool serial_from_driver(const std::string& path, std::wstring& serial)
{
    const vz::platform::ControlResult result =
        vz::platform::device_control(path, vz::platform::serial_number_control_code, serial_output_size,
                                      static_cast<int>(timing().device_answer_ms));
    if (!result.delivered || result.status != 0 || result.output.size() != serial_reply_size)
        return false;
    std::string narrow;
    for (size_t i = 0; i < serial_reply_size; i += 2) {
        // The low byte of each character; a shorter serial ends at its first NUL.
        if (result.output[i] == 0)
            break;
        narrow.push_back(static_cast<char>(result.output[i]));
    }
    serial = to_wide(narrow);
    return true;
}

bool board_passes(const cBoardInfo& board)
{
    return board.bootloader_valid && bootloader_ok(board) && board.firmware_valid && firmware_ok(board);
}

std::atomic<bool> no_device_node_said{false};

// "No ... detected" says nothing of where the library looked: a folder that is missing or empty is
// said once, with what serves one.
void say_no_device_node()
{
    if (no_device_node_said.exchange(true))
        return;
    std::fprintf(stderr,
                 "velkqx32: no device in %s (the folder is missing or empty); velksim serves simulated devices in a "
                 "folder, which VZ_DEVICE_DIR names to the library\n",
                 vz::platform::device_interface_directory().c_str());
}

} // namespace

void reset_no_device_note_for_tests()
{
    no_device_node_said = false;
}

std::wstring instance_id_piece(const std::wstring& instance_id, size_t index)
{
    size_t begin = 0;
    for (size_t piece = 0; piece < index; ++piece) {
        const size_t separator = instance_id.find(L'\\', begin);
        if (separator == std::wstring::npos)
            return {};
        begin = separator + 1;
    }
    const size_t end = instance_id.find(L'\\', begin);
    return instance_id.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin);
}

bool names_our_device(const std::wstring& instance_id)
{
    return instance_id_piece(instance_id, 1).find(vz::platform::device_hardware_id()) != std::wstring::npos;
}

namespace {

// What the probe of one interface found, on whichever thread probed it.
struct cInterfaceProbe {
    int held = 0; // 0: free; EBUSY: held by someone else; else why it could not be asked
    std::wstring serial;
};

// The listing asks whether the device is free rather than opening it: an open, however short, would
// make another program's open at that moment find the device busy.
cInterfaceProbe probe_interface(const std::wstring& instance_id, const std::string& device_path)
{
    cInterfaceProbe probe{vz::platform::query_device(device_path, static_cast<int>(timing().device_answer_ms)),
                          instance_id_piece(instance_id, 2)};
    if (probe.held == 0 && probe.serial.size() != well_formed_serial_length)
        serial_from_driver(device_path, probe.serial);
    return probe;
}

// A node whose connect is refused was left by a server that is gone; one gone meanwhile is no device
// either.
bool nobody_serves(int error)
{
    return error == ECONNREFUSED || error == ENOENT;
}

// On the calling thread, so that the log line joins the call's lines.
std::optional<cDeviceEntry> entry_from_probe(const std::wstring& instance_id, const std::string& device_path,
                                             const cInterfaceProbe& probe)
{
    if (nobody_serves(probe.held)) {
        log_line(L"   Skipped device node '%s': %s, nobody serves it", to_wide(device_path),
                 system_error_message(probe.held));
        return std::nullopt;
    }
    cDeviceEntry entry(probe.held != 0, instance_id, probe.serial);
    entry.open_error = probe.held;
    return entry;
}

} // namespace

std::optional<cDeviceEntry> entry_for_interface(const std::wstring& instance_id, const std::string& device_path)
{
    return entry_from_probe(instance_id, device_path, probe_interface(instance_id, device_path));
}

void enumerate_usb_devices(cDeviceEntrySet& set)
{
    set.clear();
    int listing_error = 0;
    std::vector<vz::platform::DeviceInterface> listed = vz::platform::list_device_interfaces(&listing_error);
    if (listing_error != 0)
        throw_unreadable_folder(listing_error, vz::platform::device_interface_directory());
    if (listed.empty())
        say_no_device_node();
    std::vector<vz::platform::DeviceInterface> ours;
    for (vz::platform::DeviceInterface& found : listed) {
        // Its detail does not fit; the interfaces after it are still listed.
        if (found.path.size() > device_path_max_characters)
            continue;
        if (found.instance_id.find(vz::platform::device_hardware_id()) == std::wstring::npos)
            continue;
        ours.push_back(std::move(found));
    }
    // A node that never takes a connection or never answers costs its probe the whole bound: the
    // probes run side by side, so such nodes cost one bound in all, not one each.
    std::vector<cInterfaceProbe> probed(ours.size());
    std::vector<std::exception_ptr> failures(ours.size());
    const auto probe = [&](size_t i) {
        try {
            probed[i] = probe_interface(ours[i].instance_id, ours[i].path);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    // A single node is probed on this thread: a thread of its own would only add its start and end.
    std::vector<std::thread> probes;
    if (ours.size() == 1)
        probe(0);
    for (size_t i = 0; i < ours.size() && ours.size() > 1; ++i) {
        try {
            probes.emplace_back(probe, i);
        } catch (const std::system_error&) {
            probe(i);
        }
    }
    for (std::thread& running : probes)
        running.join();
    // In the order of the listing: of two entries with one name, the first one listed stays.
    for (size_t i = 0; i < ours.size(); ++i) {
        if (failures[i])
            std::rethrow_exception(failures[i]);
        if (const std::optional<cDeviceEntry> entry = entry_from_probe(ours[i].instance_id, ours[i].path, probed[i]))
            insert_entry(set, *entry);
    }
}

void refuse_unreachable_entry(const cDeviceEntry& entry)
{
    if (entry.in_use && names_its_cause(entry.open_error))
        throw_unreachable_node(entry.open_error, vz::platform::device_interface_directory() + "/" +
                                                     vz::platform::device_interface_file_name(entry.name));
}

void inspect_device(cDeviceEntry& entry, cPassThruDevice*& device)
{
    if (entry.in_use)
        return;
    device = new cPassThruDevice(entry.link_type, 0, entry.name);
    device->link.start(entry.name);
    echo_packet(*device);
    get_board_info(*device, entry.boards);

    const cBoardInfo& main_board = entry.boards[0];
    if (main_board.status != wire::BOARDSTATUS_FIRMWARE && main_board.firmware_valid && firmware_ok(main_board)) {
        jump_to_firmware(*device);
        get_board_info(*device, entry.boards);
    }

    entry.no_vehicle_power = get_main_board_value(*device, wire::value_brownout) == 0 ? 1 : 0;

    entry.needs_update = 0;
    for (const cBoardInfo& board : entry.boards) {
        if (board.board_type == 0)
            continue;
        if (!board_passes(board)) {
            entry.needs_update = 1;
            break;
        }
    }
}

cDeviceEntrySet::iterator find_entry_by_key(cDeviceEntrySet::iterator first, cDeviceEntrySet::iterator last,
                                            const std::wstring& key)
{
    for (; first != last; ++first)
        if (first->second.name == key)
            return first;
    return last;
}
