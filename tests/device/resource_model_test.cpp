/*
 * Tests the resource model: the capability and protocol tables, default resources per protocol,
 * protocol support, busy hardware, pin use, and picking, finding and counting resources. The
 * fixture builds a device's resource set from board types, one per slot, and copies it to a second
 * device. open places TestChannel objects in the global channel map and registers those that have
 * an address in their device's channel map. Each table case runs boards, then open_all, then the
 * query, then close_all, which unregisters and deletes every channel so the next case starts with
 * none open. Channels on the second device show that the queries ignore another device's channels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/test_channel.h"
#include "passthru/api/globals.h"
#include "passthru/common/thread_library.h"
#include "passthru/device/device.h"
#include "passthru/device/resource.h"
#include "passthru/device/resource_model.h"

namespace {

using device_test::TestChannel;

// The address of a channel still waiting for its pins; open registers no such channel.
constexpr cValdraAddress none = no_device_channel_address;

// board is the board bit that boards gives a slot, 1 << slot, so at(2, 5) is resource 5 on the
// board in slot 1.
cValdraAddress at(uint8_t board, uint8_t resource)
{
    return {board, resource};
}

// One channel that exists before the operation is asked: its ProtocolID, its device address (none while
// it waits for its pins) and pins. A channel with an address is in the device's channel map unless
// `registered` says otherwise; `on_other_device` puts it on a second device.
struct OpenChannel {
    uint32_t protocol;
    cValdraAddress address = none;
    cPinPair pins{};
    bool registered = true;
    bool on_other_device = false;
};

// Board types by slot (0 = empty slot).
using Boards = std::vector<uint8_t>;

class ResourceModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        bind_pthreads_from_process();
        // Two devices with their own ids, so a channel can belong to the one not being asked
        // about.
        device = std::make_unique<cPassThruDevice>(0, 7001, L"resource-model");
        other = std::make_unique<cPassThruDevice>(0, 7002, L"resource-model-other");
    }
    // Also frees channels left open when an ASSERT ends a test in the middle of a case.
    void TearDown() override { close_all(); }

    void close_all()
    {
        // Each channel leaves its device's map and the global map before it is deleted, so neither
        // map keeps a pointer to a freed channel.
        for (TestChannel* channel : opened) {
            channel->unregister_address();
            globals().channels.erase(channel->channel_id);
            delete channel;
        }
        opened.clear();
    }

    void boards(const Boards& types)
    {
        // Cleared first so a case sees only its own boards; a type without rows, such as 0, leaves
        // its slot empty.
        device->resources.clear();
        for (size_t slot = 0; slot < types.size(); ++slot)
            add_board_resources(device->resources, static_cast<uint8_t>(1u << slot), types[slot]);
        // The other device gets the same set, so addresses used there name the same resources.
        other->resources = device->resources;
    }

    // As connect and the pin configuration leave a channel: in the global map, and registered under its
    // address once it has one.
    TestChannel& open(const OpenChannel& c)
    {
        cPassThruDevice* owner = c.on_other_device ? other.get() : device.get();
        // Ids start at 9000 and count the channels opened since the last close_all, so they are
        // unique within a case.
        const uint32_t id = 9000 + static_cast<uint32_t>(opened.size());
        auto* channel = new TestChannel(owner, id, c.protocol, c.address, c.pins);
        opened.push_back(channel);
        globals().channels[id] = channel;
        // Only a channel with an address and registered set goes into the device's channel map; a
        // waiting channel is only in the global map.
        if (c.address != none && c.registered)
            channel->register_address();
        return *channel;
    }

    void open_all(const std::vector<OpenChannel>& channels)
    {
        for (const OpenChannel& c : channels)
            open(c);
    }

    std::unique_ptr<cPassThruDevice> device;
    std::unique_ptr<cPassThruDevice> other;
    std::vector<TestChannel*> opened;
};

std::string text(std::optional<cValdraAddress> a)
{
    // An absent address prints as "none", so expected and found values compare as readable text.
    if (!a)
        return "none";
    return std::to_string(a->board) + "/" + std::to_string(a->resource);
}

// ---------------------------------------------------------------------------------------------
// The tables.

TEST(ResourceTables, CapabilityTableHasEveryRowOfEveryBoardType)
{
    // Rows per board type; they add up to the table's 184 rows.
    const std::map<uint8_t, size_t> expected = {{1, 14}, {2, 5},   {3, 12},  {4, 11},  {5, 19},
                                                {6, 10}, {7, 16},  {8, 30},  {9, 12},  {10, 12},
                                                {11, 15}, {12, 16}, {13, 6}, {14, 6}};
    EXPECT_EQ(resource_table().size(), 184u);
    std::map<uint8_t, size_t> counted;
    for (const cResourceRow& row : resource_table())
        ++counted[row.board_type];
    EXPECT_EQ(counted, expected);

    // No two rows of a board type are the same record: each becomes a member of the board's set.
    for (const auto& [type, count] : expected) {
        cResourceSet set;
        // Adding a type's rows under board bit 4 must give one set member per row, each carrying
        // bit 4.
        add_board_resources(set, 4, type);
        EXPECT_EQ(set.size(), count) << "board type " << int(type);
        for (const cResource& r : set)
            EXPECT_EQ(r.board_bit, 4);
    }
}

TEST(ResourceTables, BoardTypesWithoutRowsAddNothing)
{
    // Type 0, as used for an empty slot, and types 15 and 255 have no rows.
    for (const uint8_t type : {0, 15, 255}) {
        cResourceSet set;
        add_board_resources(set, 1, type);
        EXPECT_TRUE(set.empty()) << "board type " << int(type);
    }
}

TEST(ResourceTables, ProtocolRowsNameTheElevenConnectableProtocolsOnce)
{
    const std::set<uint32_t> expected = {J1850VPW, J1850VPW_PS, ISO9141,  ISO9141_PS,  ISO14230,         ISO14230_PS,
                                         CAN,      CAN_PS,      ISO15765, ISO15765_PS, UART_ECHO_BYTE_PS};
    std::set<uint32_t> named;
    for (const cProtocolRow& row : protocol_table()) {
        named.insert(row.protocol_id);
        // A pin-selectable row names no pins: its pins come with J1962_PINS.
        EXPECT_EQ(row.pin_selectable, row.resource.pin_a == 0 && row.resource.pin_b == 0)
            << "protocol " << row.protocol_id;
    }
    // Eleven rows and eleven distinct protocols, so no protocol has two rows.
    EXPECT_EQ(protocol_table().size(), 11u);
    EXPECT_EQ(named, expected);
}

TEST(ResourceTables, SetOrderPutsTheResourceIdBeforeTheBoardAndKeepsPinVariants)
{
    cResourceSet set;
    add_board_resources(set, 1, 13);  // CAN at resource 197
    add_board_resources(set, 2, 1);   // CAN at resource 5
    // The first CAN member in set order is board 2's at resource 5, ahead of board 1's at 197,
    // because the resource id orders before the board bit.
    const auto first_can = std::find_if(set.begin(), set.end(), [](const cResource& r) {
        return r.bus_class == 0 && r.transceiver_kind == 0 && r.protocol_variant == 1;
    });
    ASSERT_NE(first_can, set.end());
    EXPECT_EQ(first_can->address(), at(2, 5));

    // The ISO 9141 resource of board type 1 is there twice: pins 7 alone, then 7 and 15.
    std::vector<std::pair<uint32_t, uint32_t>> iso9141_pins;
    for (const cResource& r : set) {
        if (r.address() == at(2, 3))
            iso9141_pins.emplace_back(r.pin_a, r.pin_b);
    }
    // Both records share address 2/3 and stay separate members, with pin 7 alone first.
    EXPECT_EQ(iso9141_pins, (std::vector<std::pair<uint32_t, uint32_t>>{{7, 0}, {7, 15}}));
}

// ---------------------------------------------------------------------------------------------
// Default resource and support.

TEST(DefaultResource, ByProtocolAndConnectFlags)
{
    struct Case {
        uint32_t protocol;
        uint32_t flags;
        std::optional<cResourceSpec> expected;
    };
    // ISO9141 defaults to pins 7 and 15, with the same 1, 6, 3 that a Request for ISO 9141 names
    // below. ISO9141_K_LINE_ONLY drops pin 15 for ISO9141 and ISO14230. CAN and the pin-selectable
    // protocols, whose pins are 0, are unchanged by the flag. J1850PWM, SW_CAN_PS, J1939_PS and
    // protocol 0 have no default.
    const Case cases[] = {
        {J1850VPW, 0, cResourceSpec{J1850VPW, 2, 0, 2, 3, 0}},
        {ISO9141, 0, cResourceSpec{ISO9141, 7, 15, 1, 6, 3}},
        {ISO9141, ISO9141_K_LINE_ONLY, cResourceSpec{ISO9141, 7, 0, 1, 6, 3}},
        {ISO14230, ISO9141_K_LINE_ONLY, cResourceSpec{ISO14230, 7, 0, 1, 6, 4}},
        {ISO9141_PS, ISO9141_K_LINE_ONLY, cResourceSpec{ISO9141_PS, 0, 0, 1, 6, 3}},
        {CAN, ISO9141_K_LINE_ONLY, cResourceSpec{CAN, 6, 14, 0, 0, 1}},
        {ISO15765_PS, 0, cResourceSpec{ISO15765_PS, 0, 0, 0, 0, 2}},
        {UART_ECHO_BYTE_PS, ISO9141_K_LINE_ONLY, cResourceSpec{UART_ECHO_BYTE_PS, 0, 0, 1, 6, 0}},
        {J1850PWM, 0, std::nullopt},
        {SW_CAN_PS, 0, std::nullopt},
        {J1939_PS, 0, std::nullopt},
        {0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "protocol " << std::hex << c.protocol << " flags " << c.flags);
        EXPECT_EQ(default_resource_for_protocol(c.protocol, c.flags), c.expected);
    }
}

TEST_F(ResourceModel, ProtocolSupportedByBoardTypes)
{
    struct Case {
        Boards boards;
        uint32_t flags;
        uint32_t protocol;
        bool expected;
    };
    const Case cases[] = {
        {{1}, 0, CAN, true},
        {{1}, 0, ISO15765_PS, true},
        {{1}, 0, J1850VPW, true},
        {{1}, 0, UART_ECHO_BYTE_PS, true},
        {{1}, ISO9141_K_LINE_ONLY, ISO9141, true},
        // No row in the default resources: never supported, whatever the boards offer.
        {{1, 2, 7, 8}, 0, J1850PWM, false},
        {{1, 2, 7, 8}, 0, J1939_PS, false},
        {{1, 2, 7, 8}, 0, J1708_PS, false},
        // Board types without K-line hardware.
        {{2}, 0, ISO9141, false},
        {{2}, 0, ISO14230_PS, false},
        {{2}, 0, UART_ECHO_BYTE_PS, false},
        {{4}, 0, ISO9141_PS, false},
        {{13, 14}, 0, ISO9141_PS, false},
        {{2}, 0, CAN, true},
        {{0, 2}, 0, J1850VPW, true},
        // An echo-byte transceiver of another variant is no echo-byte hardware.
        {{6}, 0, UART_ECHO_BYTE_PS, false},
        // J1850 VPW hardware of another transceiver kind.
        {{3}, 0, J1850VPW_PS, false},
        {{13}, 0, CAN, true},
        {{}, 0, CAN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        boards(c.boards);
        // Empty slots count for nothing: {0, 2} has an empty slot 0 and still supports J1850 VPW
        // through its board type 2.
        EXPECT_EQ(protocol_supported(c.flags, c.protocol, *device), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Busy hardware.

TEST_F(ResourceModel, HardwareBusyByBoardsAndOpenChannels)
{
    struct Case {
        const char* what;
        Boards boards;
        std::vector<OpenChannel> channels;
        uint32_t protocol;
        uint32_t flags;
        bool expected;
    };
    // A fixed-pin channel holds the group at its address. A waiting pin-selectable channel has no
    // address yet, but, as the cases show, it still counts against the groups its protocol could
    // take.
    const OpenChannel can_open{CAN, at(1, 5), {6, 14}};
    const OpenChannel iso9141_open{ISO9141, at(1, 3), {7, 15}};
    const OpenChannel can_ps_waiting{CAN_PS};
    const OpenChannel iso9141_ps_waiting{ISO9141_PS};
    // Board type 1 has two ISO9141_PS groups, and echo byte can use one of them. One waiting
    // ISO9141_PS takes the other group and leaves echo byte free; two take both. Two such boards
    // give four groups, two of them for echo byte. Three waiting ISO9141_PS take both K-line-only
    // groups and one echo byte group, leaving one; four leave none. A waiting echo byte channel
    // beside three ISO9141_PS makes it busy too.
    const Case cases[] = {
        {"main board alone, nothing open", {1}, {}, CAN, 0, false},
        {"main board alone, nothing open, pin-selectable", {1}, {}, CAN_PS, 0, false},
        {"CAN holds the only CAN group", {1}, {can_open}, ISO15765, 0, true},
        {"CAN holds the only CAN group", {1}, {can_open}, CAN_PS, 0, true},
        {"CAN holds the only CAN group", {1}, {can_open}, ISO15765_PS, 0, true},
        {"CAN holds the main board's group only", {1}, {can_open}, J1850VPW, 0, false},
        {"second board's CAN group is free", {1, 2}, {can_open}, ISO15765, 0, false},
        {"both CAN groups held", {1, 2}, {can_open, {ISO15765, at(2, 6), {6, 14}}}, CAN_PS, 0, true},
        {"ISO 9141 holds the group that echo byte needs", {1}, {iso9141_open}, UART_ECHO_BYTE_PS, 0, true},
        {"no other group has ISO 14230 on pins 7 and 15", {1}, {iso9141_open}, ISO14230, 0, true},
        {"ISO 14230 on pin 15 alone is free", {1}, {iso9141_open}, ISO14230_PS, 0, false},
        {"first CAN_PS admitted", {1}, {}, CAN_PS, 0, false},
        {"second CAN_PS refused", {1}, {can_ps_waiting}, CAN_PS, 0, true},
        {"second CAN_PS with two CAN groups", {1, 2}, {can_ps_waiting}, CAN_PS, 0, false},
        {"third CAN_PS with two CAN groups", {1, 2}, {can_ps_waiting, can_ps_waiting}, CAN_PS, 0, true},
        {"three CAN groups on two boards", {1, 12}, {can_ps_waiting, can_ps_waiting}, CAN_PS, 0, false},
        {"fixed pins need one free group only", {1}, {can_ps_waiting}, CAN, 0, false},
        {"waiting CAN_PS needs the only group", {1}, {can_ps_waiting}, ISO15765_PS, 0, true},
        {"waiting ISO9141_PS leaves one of two groups", {1}, {iso9141_ps_waiting}, ISO14230_PS, 0, false},
        {"two waiting ISO9141_PS take both groups",
         {1},
         {iso9141_ps_waiting, iso9141_ps_waiting},
         ISO14230_PS,
         0,
         true},
        {"waiting ISO9141_PS spends the group echo byte cannot use",
         {1},
         {iso9141_ps_waiting},
         UART_ECHO_BYTE_PS,
         0,
         false},
        {"second waiting ISO9141_PS needs the echo byte group",
         {1},
         {iso9141_ps_waiting, iso9141_ps_waiting},
         UART_ECHO_BYTE_PS,
         0,
         true},
        // Two main boards: ISO9141_PS has four groups, of which two suit echo byte as well.
        {"one waiting ISO9141_PS, more groups outside than it needs",
         {1, 1},
         {iso9141_ps_waiting},
         UART_ECHO_BYTE_PS,
         0,
         false},
        {"three waiting ISO9141_PS spend both K-line-only groups and one echo byte group",
         {1, 1},
         {iso9141_ps_waiting, iso9141_ps_waiting, iso9141_ps_waiting},
         UART_ECHO_BYTE_PS,
         0,
         false},
        {"four waiting ISO9141_PS need both echo byte groups",
         {1, 1},
         {iso9141_ps_waiting, iso9141_ps_waiting, iso9141_ps_waiting, iso9141_ps_waiting},
         UART_ECHO_BYTE_PS,
         0,
         true},
        {"waiting channels of this protocol and another",
         {1, 1},
         {iso9141_ps_waiting, iso9141_ps_waiting, iso9141_ps_waiting, {UART_ECHO_BYTE_PS}},
         UART_ECHO_BYTE_PS,
         0,
         true},
        {"K-line only, nothing open", {1}, {}, ISO9141, ISO9141_K_LINE_ONLY, false},
        {"K-line only, pin 7 group held", {1}, {{ISO14230, at(1, 4), {7, 15}}}, ISO9141, ISO9141_K_LINE_ONLY, true},
        {"pin 15 group held, pin 7 group free", {1}, {{ISO14230_PS, at(1, 26), {15, 0}}}, ISO9141, 0, false},
        {"no K-line hardware: no group at all", {2}, {}, ISO9141_PS, 0, true},
        {"no J1850 VPW hardware: no group at all", {13}, {}, J1850VPW, 0, true},
        {"another device's channels hold nothing here",
         {1},
         {{CAN, at(1, 5), {6, 14}, true, true}},
         ISO15765,
         0,
         false},
        // A channel whose address names no resource of the set occupies no group.
        {"address outside the resource set", {1}, {{CAN_PS, at(2, 5), {}, false}}, CAN, 0, false},
        {"address outside the resource set", {1}, {{CAN_PS, at(2, 5), {}, false}}, CAN_PS, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boards(c.boards);
        open_all(c.channels);
        // Busy means no group can take the channel, so a board set without the hardware counts as
        // busy too, as the no-K-line and no-J1850 VPW cases show.
        EXPECT_EQ(hardware_busy(*device, c.protocol, c.flags), c.expected);
        // Channels are closed after each case so that none carries into the next.
        close_all();
    }
}

// ---------------------------------------------------------------------------------------------
// Pins.

TEST_F(ResourceModel, PinsInUseByVoltageGroundAndChannels)
{
    struct Case {
        const char* what;
        uint32_t voltage_pin;
        uint32_t ground_pin;
        std::vector<OpenChannel> channels;
        uint32_t pin_a;
        uint32_t pin_b;
        bool expected;
    };
    const OpenChannel can_open{CAN, at(1, 5), {6, 14}};
    // Pins named 0 are never in use. A pin is in use when it is the device's voltage or ground
    // pin, or either pin of a registered channel on this device, compared with both pins asked.
    const Case cases[] = {
        {"no pins named", 12, 15, {can_open}, 0, 0, false},
        {"nothing in use", 0, 0, {}, 7, 15, false},
        {"pin A carries voltage", 12, 0, {}, 12, 0, true},
        {"pin B carries voltage", 12, 0, {}, 7, 12, true},
        {"pin A grounded", 0, 15, {}, 15, 0, true},
        {"pin B grounded", 0, 15, {}, 7, 15, true},
        {"voltage and ground elsewhere", 12, 9, {}, 7, 15, false},
        {"pin A of a channel", 0, 0, {can_open}, 6, 0, true},
        {"pin B against a channel's pin 2", 0, 0, {can_open}, 3, 14, true},
        {"pin A against a channel's pin 2", 0, 0, {can_open}, 14, 3, true},
        {"other pins than the channel's", 0, 0, {can_open}, 7, 15, false},
        {"a waiting channel has no pins", 0, 0, {{CAN_PS}}, 6, 14, false},
        {"another device's channel", 0, 0, {{CAN, at(1, 5), {6, 14}, true, true}}, 6, 14, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boards({1});
        // A value of 0 leaves the device with no voltage or ground pin.
        device->voltage_pin = c.voltage_pin;
        device->ground_pin = c.ground_pin;
        open_all(c.channels);
        EXPECT_EQ(pins_in_use(*device, c.pin_a, c.pin_b), c.expected);
        close_all();
    }
}

TEST_F(ResourceModel, PinBusyForVoltageAndForGround)
{
    struct Case {
        const char* what;
        uint32_t voltage_pin;
        uint32_t ground_pin;
        std::vector<OpenChannel> channels;
        uint32_t pin;
        bool busy_for_voltage;
        bool busy_for_ground;
    };
    const OpenChannel iso9141{ISO9141, at(1, 3), {7, 15}};
    // Voltage and ground differ. A K-line channel's pin 15 is busy for voltage only, and its pin 7
    // for both. Pin 15 of another protocol is busy for both. A grounded pin is busy for voltage,
    // and a voltage pin for ground. Pin 0 and the other device's channel pins are never busy.
    const Case cases[] = {
        {"pin 0", 12, 15, {iso9141}, 0, false, false},
        {"free pin", 0, 0, {iso9141}, 12, false, false},
        {"K-line channel on pin 15", 0, 0, {iso9141}, 15, true, false},
        {"pin-selected K-line channel on pin 15", 0, 0, {{ISO14230_PS, at(1, 26), {15, 0}}}, 15, true, false},
        {"K-line channel's pin 7", 0, 0, {iso9141}, 7, true, true},
        {"another protocol on pin 15", 0, 0, {{UART_ECHO_BYTE_PS, at(1, 13), {15, 0}}}, 15, true, true},
        {"grounded pin", 0, 9, {}, 9, true, false},
        {"pin carrying voltage", 12, 0, {}, 12, false, true},
        {"another device's channel", 0, 0, {{CAN, at(1, 5), {6, 14}, true, true}}, 6, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boards({1});
        device->voltage_pin = c.voltage_pin;
        device->ground_pin = c.ground_pin;
        open_all(c.channels);
        EXPECT_EQ(pin_busy_for_voltage(*device, c.pin), c.busy_for_voltage);
        EXPECT_EQ(pin_busy_for_ground(*device, c.pin), c.busy_for_ground);
        close_all();
    }
}

// ---------------------------------------------------------------------------------------------
// Picking and finding resources.

struct Request {
    // The lookup arguments in the order the pick and find functions take them.
    uint32_t bus_class, transceiver_kind, protocol_variant, pin_a, pin_b;
};
// CAN and ISO 15765 differ only in protocol variant. On board type 1 they sit at resources 5 and
// 6, and a held CAN channel also blocks ISO 15765.
constexpr Request can_6_14{0, 0, 1, 6, 14};
constexpr Request iso15765_6_14{0, 0, 2, 6, 14};

TEST_F(ResourceModel, PickFreeResource)
{
    struct Case {
        const char* what;
        Boards boards;
        std::vector<OpenChannel> channels;
        Request request;
        std::optional<cValdraAddress> expected;
    };
    const OpenChannel can_open{CAN, at(1, 5), {6, 14}};
    const OpenChannel iso9141_open{ISO9141, at(1, 3), {7, 15}};
    // The pick follows set order, lowest resource id first: with types 13 and 1, board 2's CAN at
    // 5 comes before board 1's at 197. Pins must match exactly, so a request with pins 0 finds
    // nothing here, unlike find_matching_resource. ISO 9141 on pin 15 takes resource 25 while 3 is
    // held. Echo byte on pin 7 shares resource 3's group, so it finds none.
    const Case cases[] = {
        {"main board alone", {1}, {}, can_6_14, at(1, 5)},
        {"the CAN group is held", {1}, {can_open}, iso15765_6_14, std::nullopt},
        {"the second board's group", {1, 2}, {can_open}, iso15765_6_14, at(2, 6)},
        {"two free: the lower board", {1, 1}, {}, can_6_14, at(1, 5)},
        {"the first held: the other board", {1, 1}, {can_open}, can_6_14, at(2, 5)},
        {"two free: the lower resource id before the lower board", {13, 1}, {}, can_6_14, at(2, 5)},
        {"that one held: the other", {13, 1}, {{CAN, at(2, 5), {6, 14}}}, can_6_14, at(1, 197)},
        {"ISO 9141 on pins 7 and 15", {1}, {}, {1, 6, 3, 7, 15}, at(1, 3)},
        {"ISO 9141 on pin 7 alone", {1}, {}, {1, 6, 3, 7, 0}, at(1, 3)},
        {"a request without pins is exact too", {1}, {}, {1, 6, 3, 0, 0}, std::nullopt},
        {"ISO 9141 on pin 15 in its own group", {1}, {iso9141_open}, {1, 6, 3, 15, 0}, at(1, 25)},
        {"echo byte shares the ISO 9141 group", {1}, {iso9141_open}, {1, 6, 0, 7, 0}, std::nullopt},
        {"programming voltage on pin 12", {1}, {}, {5, 12, 0, 12, 0}, at(1, 128)},
        {"no programming voltage on pin 13", {1}, {}, {5, 12, 0, 13, 0}, std::nullopt},
        {"short to ground on pin 15", {1}, {}, {4, 11, 0, 15, 0}, at(1, 129)},
        {"CAN on pins 3 and 11 has its own group", {5}, {can_open}, {0, 0, 1, 3, 11}, at(1, 21)},
        // Only channels in the device's channel map hold a group.
        {"a waiting channel holds no group", {1}, {{CAN_PS}}, can_6_14, at(1, 5)},
        {"an unregistered address holds no group", {1}, {{CAN, at(1, 5), {6, 14}, false}}, can_6_14, at(1, 5)},
        {"no boards", {}, {}, can_6_14, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boards(c.boards);
        open_all(c.channels);
        const Request& r = c.request;
        EXPECT_EQ(text(pick_free_resource(r.bus_class, r.transceiver_kind, r.protocol_variant, r.pin_a, r.pin_b,
                                          *device)),
                  text(c.expected));
        close_all();
    }
}

TEST_F(ResourceModel, FindMatchingResourceAndAvailability)
{
    struct Case {
        Boards boards;
        Request request;
        std::optional<cResource> expected;
    };
    // A request with pins 0 takes the first match in set order. Naming any pin needs both pins to
    // match, so 6 with 0 does not match a record on 6 and 14.
    const Case cases[] = {
        {{1}, {1, 6, 3, 7, 15}, cResource{1, 3, 2, 1, 6, 3, 7, 15}},
        {{1}, {1, 6, 3, 7, 0}, cResource{1, 3, 2, 1, 6, 3, 7, 0}},
        // Without pins: the first in the set order, pins 7 alone before 7 and 15.
        {{1}, {1, 6, 3, 0, 0}, cResource{1, 3, 2, 1, 6, 3, 7, 0}},
        {{1}, {0, 0, 1, 0, 0}, cResource{1, 5, 1, 0, 0, 1, 6, 14}},
        // A request that names one pin must match both.
        {{1}, {0, 0, 1, 6, 0}, std::nullopt},
        {{2}, {1, 6, 3, 0, 0}, std::nullopt},
        {{13, 1}, {0, 0, 1, 0, 0}, cResource{2, 5, 1, 0, 0, 1, 6, 14}},
        {{13}, {0, 0, 1, 7, 2}, cResource{1, 197, 1, 0, 0, 1, 7, 2}},
        {{1}, {4, 11, 0, 15, 0}, cResource{1, 129, 5, 4, 11, 0, 15, 0}},
        {{1}, {4, 11, 0, 2, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        boards(c.boards);
        const Request& r = c.request;
        const cResource* found =
            find_matching_resource(device->resources, r.bus_class, r.transceiver_kind, r.protocol_variant, r.pin_a,
                                   r.pin_b);
        ASSERT_EQ(found != nullptr, c.expected.has_value());
        if (found != nullptr) {
            EXPECT_EQ(*found, *c.expected);
        }
        // With no channels open, availability is simply whether a matching resource exists.
        EXPECT_EQ(resource_available(r.bus_class, r.transceiver_kind, r.protocol_variant, r.pin_a, r.pin_b, *device),
                  c.expected.has_value());
    }
}

TEST_F(ResourceModel, CompanionCanResource)
{
    struct Case {
        Boards boards;
        cValdraAddress iso;
        std::optional<cValdraAddress> expected;
    };
    // Each companion found is the record one resource id below the given address on the same
    // board, e.g. 198 to 197. A K-line address, an id with no resource and a board not fitted give
    // none.
    const Case cases[] = {
        {{1}, at(1, 6), at(1, 5)},
        {{1, 2}, at(2, 6), at(2, 5)},
        {{13}, at(1, 198), at(1, 197)},
        {{14}, at(1, 230), at(1, 229)},
        {{5}, at(1, 22), at(1, 21)},
        // Board type 8: the first record of resource 22 is the one on pins 3 and 11.
        {{8}, at(1, 22), at(1, 21)},
        // No raw CAN beside a K-line resource, and nothing at an address without a resource.
        {{1}, at(1, 3), std::nullopt},
        {{1}, at(1, 0x77), std::nullopt},
        {{1}, at(2, 6), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        boards(c.boards);
        EXPECT_EQ(text(find_companion_can_resource(*device, c.iso)), text(c.expected));
    }
}

TEST_F(ResourceModel, CountSupportedAndSimultaneous)
{
    struct Case {
        Boards boards;
        uint32_t protocol;
        uint32_t pin_pairs;
        uint32_t groups;
    };
    // count_supported gives pin pairs and count_simultaneous gives groups. Board type 8 has eight
    // ISO9141_PS pin pairs but only one group. Adding type 2 to type 1 doubles the CAN groups but
    // not the K-line ones, which type 2 lacks.
    const Case cases[] = {
        {{1}, CAN_PS, 1, 1},
        {{1}, ISO15765_PS, 1, 1},
        {{1}, ISO9141_PS, 3, 2},
        {{1}, ISO14230_PS, 3, 2},
        {{1}, J1850VPW_PS, 1, 1},
        {{1}, UART_ECHO_BYTE_PS, 1, 1},
        {{1, 2}, CAN_PS, 1, 2},
        {{1, 2}, ISO9141_PS, 3, 2},
        {{1, 2}, J1850VPW_PS, 1, 2},
        {{8}, CAN_PS, 3, 2},
        {{8}, ISO9141_PS, 8, 1},
        {{13}, CAN_PS, 2, 1},
        {{1, 2}, CAN, 1, 2},
        {{}, CAN_PS, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        boards(c.boards);
        // Specs use flags 0; the ASSERT stops the case if the protocol has no default.
        const auto spec = default_resource_for_protocol(c.protocol, 0);
        ASSERT_TRUE(spec);
        EXPECT_EQ(count_supported(*device, *spec), c.pin_pairs);
        EXPECT_EQ(count_simultaneous(*device, *spec), c.groups);
    }
}

TEST_F(ResourceModel, GroupInUseAndFreeGroupsForProtocol)
{
    boards({1, 2});
    // One CAN channel at board 1, resource 5, holds that board's CAN group.
    open({CAN, at(1, 5), {6, 14}});

    // Only the held group, (1, 1), is found in use; (2, 1) and (1, 2) are not.
    const cResource* held = find_group_in_use(*device, 1, 1);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->address(), at(1, 5));
    EXPECT_EQ(find_group_in_use(*device, 2, 1), nullptr);
    EXPECT_EQ(find_group_in_use(*device, 1, 2), nullptr);

    // free_groups_for_protocol looks only at the resource set, so the held CAN group still
    // appears. CAN_PS lists one group per board, ISO9141 one group on board 1, ISO9141_PS two, and
    // J1850PWM none.
    EXPECT_EQ(free_groups_for_protocol(CAN_PS, 0, device->resources), (cResourceGroups{{1, 1}, {2, 1}}));
    EXPECT_EQ(free_groups_for_protocol(ISO9141, 0, device->resources), (cResourceGroups{{1, 2}}));
    EXPECT_EQ(free_groups_for_protocol(ISO9141_PS, 0, device->resources), (cResourceGroups{{1, 2}, {1, 4}}));
    EXPECT_EQ(free_groups_for_protocol(J1850PWM, 0, device->resources), cResourceGroups{});

    // The open channel's resource is found from its address, 1/5.
    const cResource* own = find_channel_resource(device->resources, *opened.front());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(*own, (cResource{1, 5, 1, 0, 0, 1, 6, 14}));
    // A waiting CAN_PS channel has no address, so no resource is found for it.
    EXPECT_EQ(find_channel_resource(device->resources, open({CAN_PS})), nullptr);
}

} // namespace
