// Every device-level command against the simulated device: the request bytes the device saw and the
// result the command returned or the state it left in the device.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <initializer_list>

#include "passthru/common/errors.h"
#include "passthru/device/device_commands.h"
#include "support/device_on_sim.h"

using namespace device_test;
using vz::sim::ScriptedReply;

namespace {

using Bytes = std::vector<uint8_t>;

// Packs each value into four bytes with wire::put_u32, in list order, to build the expected
// request bodies.
Bytes words(std::initializer_list<uint32_t> values)
{
    Bytes out(4 * values.size());
    size_t at = 0;
    for (uint32_t v : values) {
        wire::put_u32(out.data() + at, v);
        at += 4;
    }
    return out;
}

// Takes the left operand by value so concatenations such as words(...) + Bytes(...) build a new
// body without changing either input.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Lower-case hexadecimal without padding, matching expected results such as "0x1010800" and
// "0xcafe".
std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// A firmware image: a 108-byte header that starts with its own length, then the payload.
const Bytes& image()
{
    // 300 bytes filled with the pattern i × 7 + 3, truncated to a byte, then the first four
    // overwritten with 108: a 108-byte header followed by 192 bytes of payload.
    static const Bytes bytes = [] {
        Bytes b(300);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(i * 7 + 3);
        wire::put_u32(b.data(), 108);
        return b;
    }();
    return bytes;
}

// Bytes are given as (offset, value) pairs; the next chunk size is written into bytes 20 to 23,
// lowest byte first, so chunk_reply(4096) is what reflash_start returns as its chunk.
ScriptedReply chunk_reply(uint32_t next_chunk)
{
    ScriptedReply reply;
    reply.status = 0;
    reply.length = 24;
    for (size_t i = 0; i < 4; ++i)
        reply.bytes.emplace_back(20 + i, static_cast<uint8_t>(next_chunk >> (8 * i)));
    return reply;
}

// A board placed in slot 2, bit 4, running its bootloader, with a valid firmware and an invalid
// bootloader; its fields reappear in the get_board_info row's expected text.
vz::sim::BoardState second_board()
{
    vz::sim::BoardState b;
    b.type = 2;
    b.status = wire::BOARDSTATUS_BOOTLOADER;
    b.firmware_valid = true;
    b.firmware_version = 0x01020304;
    b.firmware_crc = 0xAABBCCDD;
    b.bootloader_valid = false;
    b.bootloader_version = 0x01010800;
    b.bootloader_crc = 0x11223344;
    return b;
}

std::string board_text(const cBoardInfo& b)
{
    char text[160];
    std::snprintf(text, sizeof text, "bit %u type %u status %u fw %x/%x/%u bl %x/%x/%u", b.board_bit, b.board_type,
                  b.status, b.firmware_version, b.firmware_crc, b.firmware_valid, b.bootloader_version,
                  b.bootloader_crc, b.bootloader_valid);
    return text;
}

class DeviceCommands : public DeviceOnSim {
public:
    // Puts the simulated firmware into an open device with a channel at the given address, the
    // state the set_pin row relies on.
    void open_session_with_channel(cValdraAddress at)
    {
        model().update([&](vz::sim::FirmwareState& s) {
            s.open_device();
            s.open_channel(at, 0, 10400);
        });
    }
};

TEST_F(DeviceCommands, RequestsAndResults)
{
    // prepare sets up the model or scripts a reply, call runs the command and renders its result
    // as text, command, destination and body describe the one request expected, and check inspects
    // the model afterwards.
    struct Row {
        const char* name;
        std::function<void(DeviceCommands&)> prepare;
        std::function<std::string(cPassThruDevice&)> call;
        uint16_t command;
        cValdraAddress destination;
        Bytes body;
        std::string result;
        std::function<bool(DeviceCommands&)> check;
    };
    const auto nothing = [](DeviceCommands&) {};
    const auto no_check = [](DeviceCommands&) { return true; };
    const cValdraAddress main = wire::main_board;
    const cValdraAddress kline{1, 3};
    // Each row's prepare runs on the same fixture, so rows can see the state earlier rows left
    // behind.
    const Row rows[] = {
        {"jump_to_firmware", [](DeviceCommands& t) { t.model().set_board_status(0, wire::BOARDSTATUS_BOOTLOADER); },
         [](cPassThruDevice& d) { jump_to_firmware(d); return std::string(); }, 0x0103, main, {}, "",
         [](DeviceCommands& t) { return t.model().board(0).runs_firmware(); }},
        // Answered without taking effect: a reset makes the device leave.
        {"reset_board", [](DeviceCommands& t) { t.script().next(wire::cResetBoard, ScriptedReply{.status = 0}); },
         [](cPassThruDevice& d) { reset_board(d); return std::string(); }, 0x0102, main, {}, "", no_check},
        {"open_device", nothing, [](cPassThruDevice& d) { open_device(d); return std::string(); }, 0x0003, main, {}, "",
         [](DeviceCommands& t) { return t.model().device_open(); }},
        {"close_device", [](DeviceCommands& t) { t.model().set_device_open(true); },
         [](cPassThruDevice& d) { close_device(d); return std::string(); }, 0x0005, main, {}, "",
         [](DeviceCommands& t) { return !t.model().device_open(); }},
        {"echo_packet", nothing, [](cPassThruDevice& d) { echo_packet(d); return std::string(); }, 0x0100, main, {}, "",
         no_check},
        {"get_board_info", [](DeviceCommands& t) { t.model().set_board(2, second_board()); },
         [](cPassThruDevice& d) {
             cBoardTable boards;
             get_board_info(d, boards);
             // Slot 2 carries bit 4, and the listed bits run 1 to 128 by powers of two with types
             // 1 and 2 only in slots 0 and 2.
             std::string text = board_text(boards[2]);
             for (const cBoardInfo& b : boards)
                 text += " " + std::to_string(b.board_bit) + ":" + std::to_string(b.board_type);
             return text;
         },
         0x0109, main, {},
         "bit 4 type 2 status 2 fw 1020304/aabbccdd/1 bl 1010800/11223344/0 1:1 2:0 4:2 8:0 16:0 32:0 64:0 128:0",
         no_check},
        {"load_resources", [](DeviceCommands& t) { t.model().set_board(2, second_board()); },
         [](cPassThruDevice& d) {
             load_resources(d);
             size_t on_main = 0;
             size_t on_third = 0;
             for (const cResource& r : d.resources) {
                 if (r.board_bit == 1)
                     ++on_main;
                 else if (r.board_bit == 4)
                     ++on_third;
             }
             // 14 resources on the main board, type 1, and 5 on bit 4, type 2, as in the per-type
             // counts of resource_table.
             return std::to_string(on_main) + " + " + std::to_string(on_third);
         },
         0x0109, main, {}, "14 + 5", no_check},
        {"unprotect_bootloader", [](DeviceCommands& t) { t.model().set_board(2, second_board()); },
         [](cPassThruDevice& d) { unprotect_bootloader(d, 4); return std::string(); }, 0x010C, main,
         words({3, wire::unprotect_guard_first, wire::unprotect_guard_second}), "",
         [](DeviceCommands& t) { return t.model().board(2).bootloader_unprotected; }},
        {"reflash_start", [](DeviceCommands& t) { t.script().next(wire::cReflashBoard, chunk_reply(4096)); },
         [](cPassThruDevice& d) {
             uint32_t offset = 0;
             // The request carries three words, the 108-byte header and four zero bytes; the chunk
             // comes from the scripted reply and the offset moves past the header to 108.
             const uint32_t chunk = reflash_start(d, image().data(), 1, 300, offset);
             return std::to_string(chunk) + " at " + std::to_string(offset);
         },
         0x010A, main, words({1, 1, 300}) + Bytes(image().begin(), image().begin() + 108) + Bytes(4, 0), "4096 at 108",
         no_check},
        {"reflash_continue", [](DeviceCommands& t) { t.script().next(wire::cReflashBoard, chunk_reply(0)); },
         [](cPassThruDevice& d) {
             uint32_t offset = 108;
             // Sends 64 bytes from offset 108, moving it to 172; the scripted reply gives a next
             // chunk of 0.
             const uint32_t chunk = reflash_continue(d, image().data(), 300, 64, 2, offset);
             return std::to_string(chunk) + " at " + std::to_string(offset);
         },
         0x010A, main, words({2, 2, 64, wire::reflash_chunk_guard}) + Bytes(image().begin() + 108, image().begin() + 172),
         "0 at 172", no_check},
        {"set_pin", [&](DeviceCommands& t) { t.open_session_with_channel(kline); },
         [&](cPassThruDevice& d) { set_pin(d, kline, 1, 7, 15); return std::string(); }, 0x0012, kline,
         words({1, 7, 15}), "",
         [&](DeviceCommands& t) { return t.model().pins().at(kline) == vz::sim::PinPair{7, 15}; }},
        {"get_value", [](DeviceCommands& t) { t.model().set_value(0, 42, 0x01010800); },
         [](cPassThruDevice& d) { return hex(get_value(d, wire::main_board, 42)); }, 0x000C, main, words({42}),
         "0x1010800", no_check},
        {"set_value", [](DeviceCommands& t) { t.model().set_device_open(true); },
         [](cPassThruDevice& d) { set_value(d, wire::main_board, 12000); return std::string(); }, 0x000B, main,
         words({1, 12000}), "", [](DeviceCommands& t) { return t.model().programming_voltage() == 12000; }},
        {"get_string", nothing, [](cPassThruDevice& d) { return narrow(get_string(d, wire::main_board, 0)); }, 0x0013,
         main, words({0}), "QZ7SIM0000000001", no_check},
        {"get_data", [](DeviceCommands& t) { t.model().set_nv_word(8, 0xCAFE); },
         [](cPassThruDevice& d) { return hex(get_data(d, 8)); }, 0x0015, main, words({1, 8, 4}), "0xcafe", no_check},
        {"set_data", nothing, [](cPassThruDevice& d) { set_data(d, 12, 0x1234); return std::string(); }, 0x0014, main,
         words({1, 12, 4, wire::nv_write_guard, 0x1234}), "",
         [](DeviceCommands& t) { return t.model().nv_word(12) == 0x1234; }},
        {"get_main_board_value", [](DeviceCommands& t) { t.model().set_value(0, 43, 7); },
         [](cPassThruDevice& d) { return hex(get_main_board_value(d, 43)); }, 0x000C, main, words({43}), "0x7",
         no_check},
        {"get_main_board_string", [](DeviceCommands& t) { t.model().set_string(0, 4, "BT 2.1"); },
         [](cPassThruDevice& d) { return narrow(get_main_board_string(d, 4)); }, 0x0013, main, words({4}), "BT 2.1",
         no_check},
        {"get_nv_value", [](DeviceCommands& t) { t.model().set_nv_word(12, 99); },
         [](cPassThruDevice& d) { return hex(get_nv_value(d, NON_VOLATILE_STORE_3)); }, 0x0015, main,
         words({1, 12, 4}), "0x63", no_check},
        {"set_nv_value", nothing,
         [](cPassThruDevice& d) { set_nv_value(d, NON_VOLATILE_STORE_10, 5); return std::string(); }, 0x0014, main,
         words({1, 40, 4, wire::nv_write_guard, 5}), "", [](DeviceCommands& t) { return t.model().nv_word(40) == 5; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.prepare(*this);
        // Drops any requests made by prepare or by the previous row, so exactly one request is
        // left after the call.
        take_requests();
        std::string result;
        try {
            result = row.call(*device);
        } catch (const valdraErrorBase& e) {
            ADD_FAILURE() << narrow(e.frozen_text());
            continue;
        }
        EXPECT_EQ(result, row.result);
        EXPECT_TRUE(row.check(*this));
        const std::vector<Frame> requests = take_requests();
        ASSERT_EQ(requests.size(), 1u);
        const Frame& request = requests[0];
        ASSERT_EQ(request.size(), wire::header_size + row.body.size());
        const wire::cWireHeader header = wire::cWireHeader::read(request.data());
        EXPECT_EQ(header.command, row.command);
        EXPECT_EQ(header.destination, row.destination);
        EXPECT_EQ(header.source, wire::pc_address);
        // The transaction fields are checked only as nonzero and zero, and the 16-bit word at byte
        // 10 must be zero.
        EXPECT_NE(header.maj_tid, 0);
        EXPECT_EQ(header.min_tid, 0);
        EXPECT_EQ(wire::get_u16(request.data() + 10), 0);
        EXPECT_EQ(Bytes(request.begin() + wire::header_size, request.end()), row.body);
    }
}

TEST_F(DeviceCommands, NonVolatileParametersOutsideTheStoreAreRefusedUnsent)
{
    take_requests();
    // One below the first store and one above the last: both reads and writes must throw before
    // anything is sent.
    for (const uint32_t parameter : {uint32_t{NON_VOLATILE_STORE_1 - 1}, uint32_t{NON_VOLATILE_STORE_10 + 1}}) {
        try {
            get_nv_value(*device, parameter);
            ADD_FAILURE() << "no error";
        } catch (const valdraErrorBase& e) {
            EXPECT_EQ(e.code, static_cast<uint32_t>(ERR_INVALID_IOCTL_PARAM_ID));
            EXPECT_EQ(e.device, device.get());
            EXPECT_EQ(narrow(e.frozen_text()).rfind("Invalid parameter ", 0), 0u);
        }
        EXPECT_THROW(set_nv_value(*device, parameter, 1), valdraErrorBase);
    }
    EXPECT_TRUE(take_requests().empty());
}

TEST_F(DeviceCommands, BoardTableSlotsKeepTheirBitsAndValidFlagsAreZeroOrOne)
{
    // Slot 0 a main board whose valid bytes read 5; the other seven slots empty.
    ScriptedReply odd;
    // The replies at bytes 22 and 23 are nonzero values other than 1; both valid flags must still
    // read as 1.
    odd.bytes = {{20 + 2, 5}, {20 + 3, 9}};
    script().next(wire::cGetBoardInfo, odd);
    cBoardTable boards;
    get_board_info(*device, boards);
    EXPECT_EQ(boards[0].board_type, 1);
    EXPECT_EQ(boards[0].bootloader_valid, 1);
    EXPECT_EQ(boards[0].firmware_valid, 1);
    for (size_t slot = 1; slot < boards.size(); ++slot) {
        // Empty slots still carry their bit, 1 << slot, so slot 3 has bit 8.
        EXPECT_EQ(boards[slot].board_bit, 1u << slot);
        EXPECT_EQ(boards[slot].board_type, 0);
    }
}

TEST_F(DeviceCommands, LoadingTheBoardTableAgainRebuildsTheResources)
{
    model().set_board(2, second_board());
    load_resources(*device);
    EXPECT_EQ(device->resources.size(), 19u);
    // Reloading after the third board is emptied drops its 5 resources, 19 down to 14, all on bit
    // 1, so the resources are replaced rather than added to.
    model().set_board(2, vz::sim::BoardState{});
    load_resources(*device);
    EXPECT_EQ(device->resources.size(), 14u);
    for (const cResource& r : device->resources)
        EXPECT_EQ(r.board_bit, 1);
}

TEST_F(DeviceCommands, ChunkBeyondTheImageIsRefusedUnsent)
{
    take_requests();
    // 280 + 64 = 344 passes the 300-byte image, so the call throws with the offset unchanged and
    // nothing sent.
    uint32_t offset = 280;
    EXPECT_THROW(reflash_continue(*device, image().data(), 300, 64, 1, offset), valdraErrorBase);
    EXPECT_EQ(offset, 280u);
    EXPECT_TRUE(take_requests().empty());
}

TEST_F(DeviceCommands, RefusedReflashStartIsLoggedWithTheStatusNameAndRaised)
{
    script().next(wire::cReflashBoard, ScriptedReply{.status = wire::eReflashInvalidImage});
    device_test::LogCapture log;
    uint32_t offset = 0;
    EXPECT_THROW(reflash_start(*device, image().data(), 1, static_cast<uint32_t>(image().size()), offset),
                 valdraErrorBase);
    // The logged line names the refusing status by its number and its name.
    EXPECT_TRUE(log.contains("   reflash_start failure 770:eReflashInvalidImage\r\n")) << log.text();
}

TEST(ResourceTable, RowsPerBoardTypeAndSetOrder)
{
    // The per-type counts add up to 184, and board type 0 has no rows.
    const size_t expected[] = {0, 14, 5, 12, 11, 19, 10, 16, 30, 12, 12, 15, 16, 6, 6};
    size_t counts[15] = {};
    for (const cResourceRow& row : resource_table()) {
        ASSERT_LT(row.board_type, 15);
        ++counts[row.board_type];
    }
    EXPECT_EQ(resource_table().size(), 184u);
    for (size_t type = 0; type < 15; ++type)
        EXPECT_EQ(counts[type], expected[type]) << "board type " << type;

    // The address as one number decides first: resource 1 on board 2 before resource 3 on board 1.
    cResourceSet set;
    // 14 rows for type 1 on bit 1, 5 for type 2 on bit 2 and none for type 0 on bit 4 make 19.
    add_board_resources(set, 1, 1);
    add_board_resources(set, 2, 2);
    add_board_resources(set, 4, 0);
    EXPECT_EQ(set.size(), 19u);
    auto it = set.begin();
    EXPECT_EQ(it->address(), (cValdraAddress{1, 1}));
    EXPECT_EQ((++it)->address(), (cValdraAddress{2, 1}));
    EXPECT_EQ((++it)->address(), (cValdraAddress{1, 3}));
}

} // namespace
