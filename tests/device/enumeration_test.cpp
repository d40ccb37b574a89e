// Enumeration of the attached devices and inspection of one, against simulated devices.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "passthru/common/errors.h"
#include "passthru/device/device.h"
#include "passthru/device/enumeration.h"
#include "support/device_events.h"
#include "support/device_on_sim.h"
#include "support/sim_devices.h"
#include "support/unanswering_node.h"

namespace {

using device_test::command_of;
using device_test::wide;
using vz::sim::BoardState;
using vz::test::HeldDevice;
using vz::test::SimDevices;

// Copies each wide character of the platform's hardware id into a char, which gives the same text
// when the id is ASCII.
std::string hardware_id()
{
    const std::wstring id = vz::platform::device_hardware_id();
    return std::string(id.begin(), id.end());
}

// The instance id form that entry names are checked against: "USB\" + hardware id + "\" + serial.
std::string instance_id_with_serial(const std::string& serial)
{
    return "USB\\" + hardware_id() + "\\" + serial;
}

class Enumeration : public ::testing::Test {
protected:
    // Points enumeration at this test's folder, overwriting any value already set. Simulated
    // devices appear there as nodes.
    void SetUp() override { ::setenv("VZ_DEVICE_DIR", folder.path().c_str(), 1); }
    void TearDown() override
    {
        // Unplugs before the variable is cleared, so no later test sees these nodes.
        devices.unplug_all();
        ::unsetenv("VZ_DEVICE_DIR");
    }

    // A fresh set on each call, so no entry carries over between enumerations in one test.
    cDeviceEntrySet enumerated()
    {
        cDeviceEntrySet set;
        enumerate_usb_devices(set);
        return set;
    }

    vz::sim::SimDeviceFolder folder;
    // Declared after folder, whose path it is built with, because members are initialized in
    // declaration order.
    SimDevices devices{folder.path()};
};

TEST_F(Enumeration, NothingAttachedGivesAnEmptySet)
{
    // The set already holds an entry, so enumeration must empty it and not only add to it.
    cDeviceEntrySet set{{L"left over", cDeviceEntry(false, L"left over", L"")}};
    enumerate_usb_devices(set);
    EXPECT_TRUE(set.empty());

    ::setenv("VZ_DEVICE_DIR", (folder.path() + "/missing").c_str(), 1);
    // A missing folder also gives an empty set rather than an error.
    enumerate_usb_devices(set);
    EXPECT_TRUE(set.empty());
}

// The only trace of a wrong folder would be "No ... detected": the folder searched is said once.
TEST_F(Enumeration, AMissingOrEmptyFolderIsSaidOnceOnStandardError)
{
    const std::string note = "velkqx32: no device in " + folder.path() +
                             " (the folder is missing or empty); velksim serves simulated devices in a folder, "
                             "which VZ_DEVICE_DIR names to the library\n";
    // Resets the once-only flag, so this test sees the note even if an earlier test printed it.
    reset_no_device_note_for_tests();
    testing::internal::CaptureStderr();
    // An empty folder and then a missing one, yet the expected stderr holds the note once: the
    // second search adds nothing.
    enumerated();
    ::setenv("VZ_DEVICE_DIR", (folder.path() + "/missing").c_str(), 1);
    enumerated();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), note);

    // A folder with a node says nothing.
    ::setenv("VZ_DEVICE_DIR", folder.path().c_str(), 1);
    // Reset again, so the silence below comes from the node being present and not from the flag.
    reset_no_device_note_for_tests();
    devices.plug("QZ7SIM0000000001");
    testing::internal::CaptureStderr();
    EXPECT_EQ(enumerated().size(), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Enumeration, EveryDeviceOnceInNameOrderNotYetInspected)
{
    // Plugged out of order. The set is keyed by name, so iteration still gives serial ...01 first.
    devices.plug("QZ7SIM0000000002");
    devices.plug("QZ7SIM0000000001");
    const cDeviceEntrySet set = enumerated();
    ASSERT_EQ(set.size(), 2u);
    auto it = set.begin();
    for (const char* serial : {"QZ7SIM0000000001", "QZ7SIM0000000002"}) {
        const cDeviceEntry& entry = it->second;
        // Each entry's name, key and address are the same instance id built from its serial.
        EXPECT_EQ(entry.name, wide(instance_id_with_serial(serial)));
        EXPECT_EQ(it->first, entry.name);
        EXPECT_EQ(entry.address(), entry.name);
        EXPECT_EQ(entry.serial, wide(serial));
        // The values before inspection: not in use, link type zero, no vehicle power and an update
        // needed until inspection finds otherwise.
        EXPECT_EQ(entry.in_use, 0);
        EXPECT_EQ(entry.link_type, 0u);
        EXPECT_EQ(entry.no_vehicle_power, 1);
        EXPECT_EQ(entry.needs_update, 1);
        for (size_t slot = 0; slot < entry.boards.size(); ++slot) {
            // Slot n has bit 1 << n, so slots 0, 1 and 3 have bits 1, 2 and 8. No board type is
            // known yet.
            EXPECT_EQ(entry.boards[slot].board_bit, 1u << slot);
            EXPECT_EQ(entry.boards[slot].board_type, 0);
        }
        ++it;
    }
    // The enumeration's exclusive opens are over: the devices are free again.
    EXPECT_TRUE(device_test::eventually([&] { return !devices[0].device->connected(); }));
}

TEST_F(Enumeration, HeldDeviceIsInUseWithTheSerialOfItsInstanceId)
{
    // A serial of another length in the instance id is not asked of a held device.
    auto& unit = devices.plug("QZ7SIM0000000077", instance_id_with_serial("SHORT"));
    // Holds the node open as another program would, so the enumeration's own exclusive open fails.
    HeldDevice other_program(unit.path());
    ASSERT_TRUE(other_program.held());
    const cDeviceEntrySet set = enumerated();
    ASSERT_EQ(set.size(), 1u);
    const cDeviceEntry& entry = set.begin()->second;
    // The device is held, so the serial is taken from the instance id as it stands. "SHORT" is not
    // a 16-character serial, so the name shows question marks.
    EXPECT_EQ(entry.in_use, 1);
    EXPECT_EQ(entry.serial, L"SHORT");
    EXPECT_EQ(entry.display_name(), L"Velkordrive QZ7 #?????? (in use)");
}

TEST_F(Enumeration, SerialOfAnotherLengthIsAskedOfTheDevice)
{
    struct Case {
        const char* device_serial;
        const char* in_instance_id;
        const wchar_t* serial;
        const wchar_t* display_name;
    };
    // Traced: a 16-character serial in the instance id is used as it stands. "ABC" and a
    // 17-character serial are of another length, so the device is asked for its own serial. A
    // six-character device serial comes back without its NUL padding and, not being 16 characters,
    // displays as question marks.
    const Case cases[] = {
        {"QZ7SIM0000424242", "QZ7SIM0000424242", L"QZ7SIM0000424242", L"Velkordrive QZ7 #042424"},
        {"QZ7SIM0000135790", "ABC", L"QZ7SIM0000135790", L"Velkordrive QZ7 #013579"},
        {"QZ7SIM0000135791", "QZ7SIM00001357912", L"QZ7SIM0000135791", L"Velkordrive QZ7 #013579"},
        // A device whose own serial is short reports it padded with NULs.
        {"SHORT7", "SHORT7", L"SHORT7", L"Velkordrive QZ7 #??????"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in_instance_id);
        devices.plug(c.device_serial, instance_id_with_serial(c.in_instance_id));
        const cDeviceEntrySet set = enumerated();
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(set.begin()->second.serial, c.serial);
        EXPECT_EQ(set.begin()->second.display_name(), c.display_name);
        // Each case sees only its own device.
        devices.unplug_all();
    }
}

TEST_F(Enumeration, OnlyInterfacesOfThisDeviceAreListed)
{
    devices.plug("QZ7SIM0000000005");
    // A socket whose name carries another hardware id is not one of this device's interfaces.
    ASSERT_TRUE(vz::test::create_socket_node(folder.path() + "/USB#VID_FFFF&PID_0001#QZ7SIM0000000006"));
    // An empty regular file with the right prefix is not a socket node. Both it and the socket
    // above must be skipped.
    std::fclose(std::fopen((folder.path() + "/USB#" + hardware_id() + "#NOTASOCKET").c_str(), "w"));
    const cDeviceEntrySet set = enumerated();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set.begin()->second.serial, L"QZ7SIM0000000005");
}

TEST_F(Enumeration, InterfaceWithAnOverlongPathIsSkippedAndTheOnesAfterItStay)
{
    devices.plug("QZ7SIM0000000008");
    // A name that lists before the device's, with a path longer than an interface detail holds.
    const std::string short_node = folder.path() + "/long";
    ASSERT_TRUE(vz::test::create_socket_node(short_node));
    const std::string long_node =
        folder.path() + "/USB#" + hardware_id() + "#A" + std::string(device_path_max_characters, 'A');
    ASSERT_EQ(std::rename(short_node.c_str(), long_node.c_str()), 0);
    // Listed before the device, so the scan must go on past the skipped node.
    ASSERT_LT(long_node, devices[0].path());

    const cDeviceEntrySet set = enumerated();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set.begin()->second.serial, L"QZ7SIM0000000008");
}

// The probes run side by side and end in any order; of two interfaces with one instance id ('#' and
// '\\' both stand for a backslash in a node's name) the one listed first stays, however slow.
TEST_F(Enumeration, OfTwoInterfacesWithOneInstanceIdTheFirstListedStays)
{
    device_test::TimingScope timing_scope;
    // Bounds the wait on the silent node, so its probe ends after 200 ms.
    timing().device_answer_ms = 200;
    const std::string serial = "QZ7SIM0000000009";
    // Never answers. It is named with the serial whose instance id the other device will also
    // have.
    vz::test::UnansweringNode slow(folder.path() + "/USB#" + hardware_id() + "#" + serial,
                                   vz::test::UnansweringNode::Kind::silent);
    ASSERT_TRUE(slow.ready());
    // Plugged with a different instance id, then renamed below so its node name gives the same
    // instance id as the silent node's.
    auto& fast = devices.plug("QZ7SIM0000000010", instance_id_with_serial(serial) + "X");
    // '\\' sorts after '#', so this name lists after the silent node's while both read as the same
    // instance id.
    const std::string listed_later = folder.path() + "/USB\\" + hardware_id() + "\\" + serial;
    ASSERT_EQ(std::rename(fast.path().c_str(), listed_later.c_str()), 0);
    ASSERT_LT(slow.path(), listed_later);

    const cDeviceEntrySet set = enumerated();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set.begin()->first, wide(instance_id_with_serial(serial)));
    // The silent node's entry: held, as a node that does not answer the open is.
    EXPECT_EQ(set.begin()->second.in_use, 1);
}

size_t threads_of_this_process()
{
    // Each thread of the process has one entry under /proc/self/task, so counting entries counts
    // threads.
    size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// A single node is probed on the calling thread: a thread of its own would cost every open its start
// and its end. Seen while the probe waits on a node that never answers.
TEST_F(Enumeration, ASingleNodeIsProbedWithoutAThreadOfItsOwn)
{
    device_test::TimingScope timing_scope;
    timing().device_answer_ms = 200;
    vz::test::UnansweringNode silent(folder.path() + "/USB#" + hardware_id() + "#QZ7SIM0000000011",
                                     vz::test::UnansweringNode::Kind::silent);
    ASSERT_TRUE(silent.ready());
    std::atomic<bool> done{false};
    std::atomic<size_t> most{0};
    // Polls the thread count until enumeration ends and keeps the largest value seen. The watcher
    // itself is one of the threads counted.
    std::thread watcher([&] {
        while (!done.load())
            most = std::max(most.load(), threads_of_this_process());
    });
    // Taken after the watcher started, so both counts include it.
    const size_t before = threads_of_this_process();
    const cDeviceEntrySet set = enumerated();
    done = true;
    watcher.join();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set.begin()->second.in_use, 1);
    // No count went above the one before enumeration, so the probe ran on the calling thread.
    EXPECT_EQ(most.load(), before);
}

TEST(DeviceEntry, DisplayNameShowsSixSerialCharactersOfAWellFormedSerial)
{
    struct Case {
        bool in_use;
        const wchar_t* serial;
        const wchar_t* display_name;
    };
    // A 16-character serial shows its characters at indexes 9 to 14, so "QZ7SIM0000123456" gives
    // "012345". Serials of 15 or 17 characters, and the empty one, show six question marks.
    const Case cases[] = {
        {false, L"QZ7SIM0000123456", L"Velkordrive QZ7 #012345"},
        {true, L"QZ7SIM0000123456", L"Velkordrive QZ7 #012345 (in use)"},
        {false, L"QZ7SIM000012345", L"Velkordrive QZ7 #??????"},
        {false, L"QZ7SIM00001234567", L"Velkordrive QZ7 #??????"},
        {true, L"", L"Velkordrive QZ7 #?????? (in use)"},
    };
    for (const Case& c : cases) {
        const cDeviceEntry entry(c.in_use, L"USB\\X\\Y", c.serial);
        EXPECT_EQ(entry.display_name(), c.display_name) << c.serial;
        // The serial is stored unchanged whatever its length.
        EXPECT_EQ(entry.serial, c.serial);
    }
}

TEST(DeviceEntry, SetKeepsTheFirstEntryOfANameAndFindsNamesExactly)
{
    cDeviceEntrySet set;
    // insert_entry reports in .second whether the entry was added. The duplicate name is refused
    // and the first entry is kept.
    EXPECT_TRUE(insert_entry(set, cDeviceEntry(false, L"USB\\V\\B", L"first")).second);
    EXPECT_FALSE(insert_entry(set, cDeviceEntry(true, L"USB\\V\\B", L"second")).second);
    insert_entry(set, cDeviceEntry(false, L"USB\\V\\BB", L"longer"));
    insert_entry(set, cDeviceEntry(false, L"USB\\V\\A", L"before"));
    ASSERT_EQ(set.size(), 3u);
    EXPECT_EQ(set.at(L"USB\\V\\B").serial, L"first");
    std::vector<std::wstring> order;
    for (const auto& [name, entry] : set)
        order.push_back(name);
    // Ordered by name, with "B" before its extension "BB".
    EXPECT_EQ(order, (std::vector<std::wstring>{L"USB\\V\\A", L"USB\\V\\B", L"USB\\V\\BB"}));

    EXPECT_EQ(find_entry_by_key(set.begin(), set.end(), L"USB\\V\\B")->second.serial, L"first");
    // A different case, a prefix, a trailing space and the empty name all miss, so the match is
    // exact.
    for (const wchar_t* missing : {L"usb\\v\\b", L"USB\\V\\", L"USB\\V\\B ", L""})
        EXPECT_EQ(find_entry_by_key(set.begin(), set.end(), missing), set.end()) << missing;
}

class Inspection : public Enumeration {
protected:
    void SetUp() override
    {
        Enumeration::SetUp();
        // Short transaction and echo-probe times keep failing cases quick. timing_scope restores
        // them after the test.
        timing().transaction_ms = 300;
        timing().echo_probe_ms = 50;
    }
    void TearDown() override
    {
        // A device left by a failing case is marked broken before deletion, in the same order the
        // cases below follow by hand.
        if (device != nullptr) {
            device->state.connection_broken();
            delete_device(device);
        }
        Enumeration::TearDown();
    }

    // Plugs one device shaped by `shape`, enumerates and inspects it.
    cDeviceEntry inspect(const std::function<void(vz::sim::FirmwareState&)>& shape = {})
    {
        auto& unit = devices.plug("QZ7SIM0000000100");
        if (shape)
            unit.model().update(shape);
        cDeviceEntrySet set = enumerated();
        EXPECT_EQ(set.size(), 1u);
        cDeviceEntry entry = set.begin()->second;
        // Fills the entry from the device and hands back the device object through `device`, which
        // the test or TearDown must delete.
        inspect_device(entry, device);
        return entry;
    }

    // The commands the simulated device received, in order of arrival.
    std::vector<uint16_t> commands_received()
    {
        std::vector<uint16_t> commands;
        for (const auto& frame : devices[0].device->frames_received())
            commands.push_back(command_of(frame));
        return commands;
    }

    // Constructed before SetUp runs, so the timings SetUp changes are restored when the test ends.
    device_test::TimingScope timing_scope;
    cPassThruDevice* device = nullptr;
};

TEST_F(Inspection, EntryInUseIsLeftAsItIsAndNoDeviceIsMade)
{
    auto& unit = devices.plug("QZ7SIM0000000100");
    HeldDevice other_program(unit.path());
    cDeviceEntrySet set = enumerated();
    cDeviceEntry& entry = set.begin()->second;
    ASSERT_EQ(entry.in_use, 1);
    // The pointer is never dereferenced; only its value is compared afterwards.
    auto* const untouched = reinterpret_cast<cPassThruDevice*>(0x1234);
    cPassThruDevice* pointer = untouched;
    inspect_device(entry, pointer);
    EXPECT_EQ(pointer, untouched);
    EXPECT_EQ(entry.no_vehicle_power, 1);
    EXPECT_EQ(entry.needs_update, 1);
    EXPECT_EQ(entry.boards[0].board_type, 0);
    // Not one frame was sent to the held device.
    EXPECT_EQ(unit.device->frame_count(), 0u);
}

TEST_F(Inspection, RunningFirmwareIsReadOnceAndLeftOpenForTheCaller)
{
    const cDeviceEntry entry = inspect();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->device_id, 0u);
    EXPECT_EQ(device->name, entry.name);
    EXPECT_EQ(device->state.state.load(), DEVICE_NOT_CONNECTED);
    // Left open: the simulated device still sees the connection after inspection returns.
    EXPECT_TRUE(devices[0].device->connected());
    // One echo, one board table read and one value read, with nothing repeated.
    EXPECT_EQ(commands_received(), (std::vector<uint16_t>{wire::cEchoPacket, wire::cGetBoardInfo, wire::cGetValue}));
    EXPECT_EQ(entry.boards[0].board_type, 1);
    EXPECT_EQ(entry.boards[0].status, wire::BOARDSTATUS_FIRMWARE);
    EXPECT_EQ(entry.boards[1].board_bit, 2);
    EXPECT_EQ(entry.no_vehicle_power, 0);
    EXPECT_EQ(entry.needs_update, 0);
}

TEST_F(Inspection, ValidFirmwareWaitingInTheBootCodeIsStarted)
{
    const cDeviceEntry entry =
        inspect([](vz::sim::FirmwareState& s) { s.main_board().status = wire::BOARDSTATUS_BOOTLOADER; });
    // Valid firmware waiting in the boot code gets a jump, and then the board table is read again
    // to see it running.
    EXPECT_EQ(commands_received(), (std::vector<uint16_t>{wire::cEchoPacket, wire::cGetBoardInfo, wire::cJumpToFirmware,
                                                          wire::cGetBoardInfo, wire::cGetValue}));
    EXPECT_EQ(entry.boards[0].status, wire::BOARDSTATUS_FIRMWARE);
    EXPECT_EQ(entry.needs_update, 0);
    EXPECT_TRUE(devices[0].model().board(0).runs_firmware());
}

TEST_F(Inspection, FirmwareThatFailsItsCheckIsNotStarted)
{
    const cDeviceEntry entry = inspect([](vz::sim::FirmwareState& s) {
        // Makes the main board's firmware fail its check, so no jump is sent.
        vz::sim::make_outdated(s.main_board());
        s.main_board().status = wire::BOARDSTATUS_BOOTLOADER;
    });
    EXPECT_EQ(commands_received(), (std::vector<uint16_t>{wire::cEchoPacket, wire::cGetBoardInfo, wire::cGetValue}));
    EXPECT_EQ(entry.boards[0].status, wire::BOARDSTATUS_BOOTLOADER);
    EXPECT_EQ(entry.needs_update, 1);
}

TEST_F(Inspection, VehiclePowerFromValue47)
{
    struct Case {
        uint32_t value;
        uint8_t no_vehicle_power;
    };
    // Value 0 gives no vehicle power; each nonzero value in these cases gives power.
    for (const Case c : {Case{0, 1}, Case{1, 0}, Case{12600, 0}}) {
        const cDeviceEntry entry =
            inspect([&](vz::sim::FirmwareState& s) { s.main_board().values[wire::value_brownout] = c.value; });
        EXPECT_EQ(entry.no_vehicle_power, c.no_vehicle_power) << c.value;
        // Each case ends its device and unplugs, so the next inspect plugs a fresh one.
        device->state.connection_broken();
        delete_device(device);
        device = nullptr;
        devices.unplug_all();
    }
}

TEST_F(Inspection, AnyPresentBoardFailingACheckNeedsAnUpdate)
{
    using Shape = std::function<void(vz::sim::FirmwareState&)>;
    struct Case {
        const char* what;
        Shape shape;
        uint8_t needs_update;
    };
    // Fills slot 3 with a default main board of type 5, so a board besides the main one is checked
    // too.
    const auto second_board = [](vz::sim::FirmwareState& s) -> BoardState& {
        s.boards[3] = vz::sim::default_main_board("QZ7SIM0000000101");
        s.boards[3].type = 5;
        return s.boards[3];
    };
    const Case cases[] = {
        {"up to date", [](vz::sim::FirmwareState&) {}, 0},
        {"other firmware", [](vz::sim::FirmwareState& s) { s.main_board().firmware_crc ^= 1; }, 1},
        {"firmware not valid", [](vz::sim::FirmwareState& s) { s.main_board().firmware_valid = false; }, 1},
        {"boot code not valid", [](vz::sim::FirmwareState& s) { s.main_board().bootloader_valid = false; }, 1},
        {"boot code too old", [](vz::sim::FirmwareState& s) { s.main_board().bootloader_version = 0x01010700; }, 1},
        {"second board up to date", [&](vz::sim::FirmwareState& s) { second_board(s); }, 0},
        {"second board's boot code too old for its type",
         [&](vz::sim::FirmwareState& s) { second_board(s).bootloader_version = 0x01010900; }, 1},
        {"no board in any slot", [](vz::sim::FirmwareState& s) { s.main_board() = BoardState{}; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cDeviceEntry entry = inspect(c.shape);
        EXPECT_EQ(entry.needs_update, c.needs_update);
        device->state.connection_broken();
        delete_device(device);
        device = nullptr;
        devices.unplug_all();
    }
}

TEST_F(Inspection, ErrorsReachTheCallerWithTheDeviceInItsPointer)
{
    struct Case {
        const char* what;
        std::function<void(SimDevices::Unit&)> shape;
        uint32_t code;
        const wchar_t* text;
    };
    // Traced: an unanswered board table request gives not connected, and a refused value read
    // gives ERR_FAILED. A board of type 99 in slot 1 gives ERR_FAILED with its own text.
    const Case cases[] = {
        {"board table never answered",
         [](SimDevices::Unit& u) { u.script().always(wire::cGetBoardInfo, {.silent = true}); },
         ERR_DEVICE_NOT_CONNECTED, nullptr},
        {"value refused",
         [](SimDevices::Unit& u) { u.script().next(wire::cGetValue, {.status = 9, .text = "no"}); }, ERR_FAILED,
         nullptr},
        {"unknown board type",
         [](SimDevices::Unit& u) {
             // The comma operator first copies the main board into slot 1, then sets the copy's
             // type.
             u.model().update([](vz::sim::FirmwareState& s) { s.boards[1] = s.main_board(), s.boards[1].type = 99; });
         },
         ERR_FAILED, L"Unrecognized board type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& unit = devices.plug("QZ7SIM0000000100");
        c.shape(unit);
        cDeviceEntrySet set = enumerated();
        cDeviceEntry& entry = set.begin()->second;
        try {
            inspect_device(entry, device);
            // ADD_FAILURE rather than FAIL, so the loop still cleans up this case's device.
            ADD_FAILURE() << "no error";
        } catch (const valdraErrorBase& error) {
            EXPECT_EQ(error.code, c.code);
            if (c.text != nullptr) {
                EXPECT_EQ(error.frozen_text(), c.text);
            }
        }
        // Even on error, inspect_device has handed the device back, so the caller must end it.
        ASSERT_NE(device, nullptr);
        device->state.connection_broken();
        delete_device(device);
        device = nullptr;
        // After deletion the simulated device sees the connection closed.
        EXPECT_TRUE(unit.device->wait_connected(false, device_test::bound));
        devices.unplug_all();
    }
}

} // namespace
