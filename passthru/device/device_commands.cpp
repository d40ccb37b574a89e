/*
 * Turns each device-level command into one transaction. A shared cCommand holds the command code,
 * the main board as default destination and the label shown while waiting, and to_address
 * redirects a copy of it. transact sends the body pieces and fills a cReply, whose status is then
 * mapped to a J2534 error or to the firmware error. Result words are read from fixed payload
 * offsets, and only after the status was accepted. The reflash pair keeps its place in the image
 * in the caller's offset: reflash_start sets it and reflash_continue advances it.
 */
#include "passthru/device/device_commands.h"

#include <cstring>

#include "passthru/common/debug_log.h"
#include "passthru/common/device_names.h"
#include "passthru/common/errors.h"
#include "passthru/common/j2534_names.h"
#include "passthru/common/text.h"
#include "passthru/device/device.h"
#include "passthru/device/transaction.h"
#include "passthru/protocol/device_command_bodies.h"

namespace {

using namespace wire;

// The result bytes of the replies that carry one.
constexpr uint32_t chunk_result_offset = off_payload;
// read_board_table requires a reply of at least this length before any slot is read from it.
constexpr uint32_t board_table_reply_length = off_payload + board_table_size;

// Each non-volatile parameter is one 32-bit word: get_data asks for this length, and set_data
// appends a word of this length to its body.
constexpr uint32_t nv_word_length = 4;

const cCommand jump_command{main_board, cJumpToFirmware, "Waiting for start firmware response"};
const cCommand reset_command{main_board, cResetBoard, "Waiting for reset response"};
const cCommand open_command{main_board, cOpenDevice, "Waiting for Open response"};
const cCommand close_command{main_board, cCloseDevice, "Waiting for close response"};
const cCommand echo_command{main_board, cEchoPacket, "Waiting for Echo response"};
// board_info_command and load_resources_command send the same command code, and both give
// board_reply_buffer_size for the larger reply; only the second has a wait label.
const cCommand board_info_command{main_board, cGetBoardInfo, nullptr, board_reply_buffer_size};
const cCommand load_resources_command{main_board, cGetBoardInfo, "Waiting for Get Board Info response",
                                      board_reply_buffer_size};
const cCommand unprotect_command{main_board, cUnprotectBootloader, "Waiting for bootload response"};
const cCommand reflash_start_command{main_board, cReflashBoard, "Waiting for reflash start response"};
const cCommand reflash_continue_command{main_board, cReflashBoard, "Waiting for reflash continue response"};
const cCommand get_data_command{main_board, cGetData, "Waiting for get nv response"};
const cCommand set_data_command{main_board, cSetData, "Waiting for set nv response"};

// Takes the template by value, so the shared constant keeps main_board and only the copy is
// redirected.
cCommand to_address(cCommand command, cValdraAddress address)
{
    command.destination = address;
    return command;
}

const cCommand get_value_command{main_board, cGetValue, "Waiting for get value response"};
const cCommand set_value_command{main_board, cSetValue, "Waiting for set value response"};

// The one request of each value command; the status is left to the caller.
void transact_get_value(cPassThruDevice& device, const cCommand& addressed, uint32_t value_id, cReply& reply)
{
    // The caller builds the addressed command itself because it later passes the same command to
    // reply_body.
    transact(device, addressed, {cWireBody(cGetValueRequest{.id = value_id})}, reply);
}

void transact_set_value(cPassThruDevice& device, cValdraAddress at, uint32_t value_id, uint32_t value, cReply& reply)
{
    transact(device, to_address(set_value_command, at), {cWireBody(cSetValueRequest{.id = value_id, .value = value})},
             reply);
}

// A command without a body whose every non-zero status is the firmware error.
void simple_command(cPassThruDevice& device, const cCommand& command)
{
    cReply reply;
    // An empty body list: the request is sent without a body.
    transact(device, command, {}, reply);
    require_success(device, reply);
}

// Reads the board table; its status and length are checked before a slot is read.
void read_board_table(cPassThruDevice& device, const cCommand& command, cReply& reply)
{
    transact(device, command, {}, reply);
    require_success(device, reply);
    // The status is checked before the length, so an error reply, which may be short, reports the
    // firmware error rather than a length error.
    require_reply_length(device, command, reply, board_table_reply_length);
}

cWireBoardInfo wire_slot(const cReply& reply, size_t slot)
{
    // Slot n starts n * board_info_size bytes into the payload; for example, slot 2 starts at
    // off_payload + 2 * board_info_size.
    return cWireBoardInfo::read(reply.bytes + off_payload + slot * board_info_size);
}

uint32_t board_number(uint8_t board_bit)
{
    // The wire bodies take the number that board_number_from_bit gives for the bit, widened to a
    // word.
    return static_cast<uint32_t>(board_number_from_bit(board_bit));
}

// The store's offset of NON_VOLATILE_STORE_n is 4 n.
uint32_t nv_offset(cPassThruDevice& device, uint32_t parameter)
{
    // The range check comes first, so a parameter below NON_VOLATILE_STORE_1 never reaches the
    // unsigned subtraction, where it would wrap.
    if (parameter < NON_VOLATILE_STORE_1 || parameter > NON_VOLATILE_STORE_10)
        throw j2534Error(&device, ERR_INVALID_IOCTL_PARAM_ID) << wformat_of(L"Invalid parameter %s", SconfigId{parameter});
    // For example, NON_VOLATILE_STORE_3 gives 4 * (2 + 1) = 12, and the ten parameters cover
    // offsets 4 to 40.
    return 4 * (parameter - NON_VOLATILE_STORE_1 + 1);
}

} // namespace

void jump_to_firmware(cPassThruDevice& device)
{
    cReply reply;
    transact(device, jump_command, {}, reply);
    // Status 7: the firmware runs already.
    if (reply.retval() != eSuccess && reply.retval() != eFailed)
        throw_firmware_error(device, reply);
}

void reset_board(cPassThruDevice& device)
{
    simple_command(device, reset_command);
}

void open_device(cPassThruDevice& device)
{
    cReply reply;
    transact(device, open_command, {}, reply);
    // eVbattLoss is tested before require_success so it gets its own message; this error is raised
    // with no device attached.
    if (reply.retval() == eVbattLoss)
        throw j2534Error(nullptr, ERR_FAILED) << L"No voltage on vehicle connector, connect cable or check circuit";
    require_success(device, reply);
}

void close_device(cPassThruDevice& device)
{
    simple_command(device, close_command);
}

void echo_packet(cPassThruDevice& device)
{
    cReply reply;
    // When transact_echo returns 0, the probe only logs, so a lost first response does not fail
    // the caller.
    if (transact_echo(device, echo_command, reply) == 0)
        log_line(L"   USB3.0 dropped first response?");
}

void get_board_info(cPassThruDevice& device, cBoardTable& boards)
{
    cReply reply;
    read_board_table(device, board_info_command, reply);
    // The table is read once, and each of the board_slots entries is converted from that same
    // reply.
    for (size_t slot = 0; slot < board_slots; ++slot)
        boards[slot] = board_info_from_wire(slot, wire_slot(reply, slot));
}

void load_resources(cPassThruDevice& device)
{
    cReply reply;
    read_board_table(device, load_resources_command, reply);
    // The set is cleared only after the table was read and checked, so a read that throws leaves
    // the old resources in place.
    device.resources.clear();
    for (size_t slot = 0; slot < board_slots; ++slot)
        add_board_resources(device.resources, static_cast<uint8_t>(1u << slot), wire_slot(reply, slot).type);
}

void unprotect_bootloader(cPassThruDevice& device, uint8_t board_bit)
{
    cReply reply;
    // The body carries the board number and the two guard constants; any non-zero status is the
    // firmware error.
    transact(device, unprotect_command,
             {cWireBody(cUnprotectRequest{.board_number = board_number(board_bit),
                                          .guard_first = unprotect_guard_first,
                                          .guard_second = unprotect_guard_second})},
             reply);
    require_success(device, reply);
}

uint32_t reflash_start(cPassThruDevice& device, const uint8_t* image, uint8_t board_bit, uint32_t image_size,
                       uint32_t& offset)
{
    // The first four bytes hold the header's length, and they are read only when the image has
    // that many bytes.
    const uint32_t header_length = image_size >= 4 ? get_u32(image) : 0;
    // A header longer than the image is refused before anything is sent; for example, a 100-byte
    // image whose first word is 120 throws.
    if (image_size < 4 || header_length > image_size)
        throw valdraError(&device) << wformat_of(L"Firmware image of %d bytes has a header of %d bytes", image_size,
                                                 header_length);
    // Four zero bytes follow the header bytes in the request.
    static constexpr uint8_t trailer[4] = {};
    cReply reply;
    // In order, the request carries the start step, the board number, the size of the whole image,
    // the header bytes and the trailer.
    transact(device, reflash_start_command,
             {cWireWord(reflash_step_start), cWireWord(board_number(board_bit)), cWireWord(image_size),
              std::span<const uint8_t>(image, header_length), std::span<const uint8_t>(trailer)},
             reply);
    if (reply.retval() != eSuccess) {
        log_line(L"   reflash_start failure %d", ::DeviceStatus{reply.retval()});
        throw_firmware_error(device, reply);
    }
    // The first payload word is the first chunk's length; offset then points just past the header,
    // so a 64-byte header leaves offset 64 for the first reflash_continue.
    const uint32_t chunk = reply_u32(device, reflash_start_command, reply, chunk_result_offset);
    offset = header_length;
    return chunk;
}

uint32_t reflash_continue(cPassThruDevice& device, const uint8_t* image, uint32_t image_size, uint32_t chunk,
                          uint8_t board_bit, uint32_t& offset)
{
    // Comparing chunk with image_size - offset, after checking offset <= image_size, cannot
    // overflow. For example, image_size 1000, offset 900 and chunk 200 is refused, whereas the sum
    // offset + chunk could wrap for large values.
    if (offset > image_size || chunk > image_size - offset)
        throw valdraError(&device) << wformat_of(L"Device asked for %d bytes at offset %d of a %d-byte image", chunk,
                                                 offset, image_size);
    cReply reply;
    transact(device, reflash_continue_command,
             {cWireWord(reflash_step_continue), cWireWord(board_number(board_bit)), cWireWord(chunk),
              cWireWord(reflash_chunk_guard), std::span<const uint8_t>(image + offset, chunk)},
             reply);
    require_success(device, reply);
    const uint32_t next = reply_u32(device, reflash_continue_command, reply, chunk_result_offset);
    // offset grows only after the device accepted the chunk, so a throw leaves it at the chunk
    // that failed; the next call checks the returned length.
    offset += chunk;
    return next;
}

void set_pin(cPassThruDevice& device, cValdraAddress address, uint32_t on, uint32_t pin_a, uint32_t pin_b)
{
    // A function-local static, built once, then copied and addressed on each call.
    static const cCommand command{main_board, cSetPin, "Waiting for pin control response"};
    cReply reply;
    transact(device, to_address(command, address),
             {cWireBody(cSetPinRequest{.on = on, .pin_a = pin_a, .pin_b = pin_b})}, reply);
    // Both pin statuses become ERR_PIN_INVALID with different messages, and every other non-zero
    // status is the firmware error.
    switch (reply.retval()) {
    case eSuccess:
        return;
    case ePinConflict:
        throw j2534Error(&device, ERR_PIN_INVALID)
            << wformat_of(L"Pin %d, %d in use by this device", PinId{pin_a}, PinId{pin_b});
    case ePinNotSupported:
        throw j2534Error(&device, ERR_PIN_INVALID)
            << wformat_of(L"Pin %d, %d not supported by this device", PinId{pin_a}, PinId{pin_b});
    default:
        throw_firmware_error(device, reply);
    }
}

uint32_t get_value(cPassThruDevice& device, cValdraAddress address, uint32_t value_id)
{
    const cCommand addressed = to_address(get_value_command, address);
    cReply reply;
    transact_get_value(device, addressed, value_id, reply);
    // eNotSupported is tested before require_success so it maps to ERR_NOT_SUPPORTED;
    // send_get_value does not single it out.
    if (reply.retval() == eNotSupported)
        throw j2534Error(&device, ERR_NOT_SUPPORTED)
            << wformat_of(L"Parameter %s not supported by this device", value_id);
    require_success(device, reply);
    // reply_body reads the cGetValueReply from the payload and is given the addressed command the
    // reply answers.
    return reply_body<cGetValueReply>(device, addressed, reply).value;
}

void set_value(cPassThruDevice& device, cValdraAddress address, uint32_t level)
{
    cReply reply;
    // The value id is always value_programming_voltage; only the destination and the level vary.
    transact_set_value(device, address, value_programming_voltage, level, reply);
    if (reply.retval() == eInvalidIoctlValue)
        throw j2534Error(&device, ERR_INVALID_IOCTL_VALUE)
            << wformat_of(L"For Parameter %d, Value %d out of range", value_programming_voltage, level);
    require_success(device, reply);
}

// Sends the same request as get_value but maps no status to a J2534 error of its own.
uint32_t send_get_value(cPassThruDevice& device, cValdraAddress at, uint32_t value_id)
{
    const cCommand addressed = to_address(get_value_command, at);
    cReply reply;
    transact_get_value(device, addressed, value_id, reply);
    require_success(device, reply);
    return reply_body<cGetValueReply>(device, addressed, reply).value;
}

void send_set_value(cPassThruDevice& device, cValdraAddress at, uint32_t value_id, uint32_t value)
{
    cReply reply;
    transact_set_value(device, at, value_id, value, reply);
    require_success(device, reply);
}

std::wstring get_string(cPassThruDevice& device, cValdraAddress address, uint32_t string_id)
{
    static const cCommand command{main_board, cGetString, "Waiting for get string response"};
    const cCommand addressed = to_address(command, address);
    cReply reply;
    transact(device, addressed, {cWireBody(cGetStringRequest{.id = string_id})}, reply);
    require_success(device, reply);
    // Only the cGetStringReply::head_size head is required; the text is made a std::string and
    // then widened with to_wide.
    const cGetStringReply answer = reply_body<cGetStringReply>(device, addressed, reply, cGetStringReply::head_size);
    return to_wide(std::string(answer.text));
}

uint32_t get_data(cPassThruDevice& device, uint32_t offset)
{
    cReply reply;
    // Asks for one word of store nv_store_select at the given offset.
    transact(device, get_data_command,
             {cWireBody(cGetDataRequest{.store = nv_store_select, .offset = offset, .length = nv_word_length})}, reply);
    require_success(device, reply);
    // The word is read where it lies, whatever length the reply states.
    return reply_u32(device, get_data_command, reply, off_payload + cGetDataReply::off_data);
}

void set_data(cPassThruDevice& device, uint32_t offset, uint32_t value)
{
    const cWireWord word(value);
    // The body carries nv_write_guard along with the store, the offset and the word.
    const cSetDataRequest body{.store = nv_store_select, .offset = offset, .guard = nv_write_guard, .data = word};
    cReply reply;
    // The buffer is sized for the body's head plus the 4-byte data word, which together are the
    // whole body sent.
    transact(device, set_data_command, {cWireBodyBuffer<cSetDataRequest::head_size + nv_word_length>(body)}, reply);
    require_success(device, reply);
}

uint32_t get_main_board_value(cPassThruDevice& device, uint32_t value_id)
{
    // Addresses the main board directly, with get_value's status mapping.
    return get_value(device, main_board, value_id);
}

std::wstring get_main_board_string(cPassThruDevice& device, uint32_t string_id)
{
    return get_string(device, main_board, string_id);
}

uint32_t get_nv_value(cPassThruDevice& device, uint32_t parameter)
{
    // nv_offset validates the parameter before any transaction, so an invalid id sends nothing.
    return get_data(device, nv_offset(device, parameter));
}

void set_nv_value(cPassThruDevice& device, uint32_t parameter, uint32_t value)
{
    // As with reading, an invalid parameter throws before any request goes out.
    set_data(device, nv_offset(device, parameter), value);
}
