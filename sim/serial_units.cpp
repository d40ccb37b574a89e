/*
 * Simulates a serial control unit on one network that answers five-baud and fast wake-ups, a few
 * diagnostic requests and the echo-byte block exchange. An incoming frame passes through
 * message_of (checksum check), request_data (header check), service_answer and answer_message.
 * frame_of then adds the checksum, and send_later posts the frame through the vehicle after a
 * delay. The echo-byte state (idle, starting, talking) keeps counter_, next_block_ and
 * ack_deadline_ under mutex_. A five-baud wake-up starts it, and each timely acknowledgement moves
 * it on to the next start-up block.
 */
#include "sim/serial_units.h"

#include <algorithm>
#include <array>
#include <string>

#include "sim/serial_wire.h"

namespace vz::sim {

namespace {

using std::chrono::milliseconds;

constexpr uint8_t tester_address = 0xF1;
constexpr uint8_t unit_address = 0x10;
constexpr std::array<uint8_t, 4> start_communication = {0xC1, 0x33, 0xF1, 0x81};

constexpr uint8_t sync_byte = 0x55;
constexpr uint8_t block_end = 0x03;
constexpr uint8_t title_acknowledge = 0x09;
constexpr uint8_t title_ascii = 0xF6;
// The first start-up block follows the initialisation after this pause.
constexpr milliseconds echo_byte_first_block{5};

bool same(std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The service data of a request addressed to the unit, in the header form of its kind: ISO 9141 and
// VPW "68 6A F1", ISO 14230 a format byte with target 0x33 and source (and a length byte for a format
// length 0). None for a message to another node, such as an answer.
std::optional<std::span<const uint8_t>> request_data(SerialUnitKind kind, std::span<const uint8_t> message)
{
    // ISO 9141 and VPW need at least three header bytes plus one service byte.
    if (kind != SerialUnitKind::iso14230) {
        if (message.size() < 4 || message[0] != 0x68 || message[1] != 0x6A)
            return std::nullopt;
        return message.subspan(3);
    }
    // The format byte's top bit must be set and its low six bits give the length, 0 meaning a
    // length byte follows; C1 33 F1 81 gives length 1 and header 3, so its 4 bytes pass with data
    // 81.
    if (message.size() < 4 || (message[0] & 0x80) == 0 || message[1] != serial_unit_address)
        return std::nullopt;
    size_t header = 3;
    size_t length = message[0] & 0x3F;
    if (length == 0)
        length = message[header++];
    // The size must equal header plus length exactly, so extra or missing bytes drop the message.
    if (length == 0 || message.size() != header + length)
        return std::nullopt;
    return message.subspan(header);
}

// The unit's answer data to a request's service data; none where the unit stays silent.
std::optional<std::vector<uint8_t>> service_answer(SerialUnitKind kind, std::span<const uint8_t> request)
{
    const auto is = [&](std::initializer_list<uint8_t> bytes) { return same(request, bytes); };
    // Answered by every kind, VPW included; VPW answers nothing else.
    if (is({0x01, 0x00}))
        return std::vector<uint8_t>{0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11};
    if (kind == SerialUnitKind::vpw)
        return std::nullopt;
    if (kind == SerialUnitKind::iso14230 && is({0x81}))
        return std::vector<uint8_t>{0xC1, 0xEF, 0x8F};
    // TesterPresent; 02 asks for no answer.
    if (request[0] == 0x3E)
        return is({0x3E, 0x02}) ? std::nullopt : std::optional(std::vector<uint8_t>{0x7E});
    // Any other service gets a negative response: 7F, the service id, then 11.
    return std::vector<uint8_t>{0x7F, request[0], 0x11};
}

// The message that carries the unit's answer data to the tester.
std::vector<uint8_t> answer_message(SerialUnitKind kind, std::span<const uint8_t> data)
{
    // ISO 14230 carries the data length in the format byte, so 3 data bytes give the header 83 F1
    // 10.
    const std::array<uint8_t, 3> header =
        kind == SerialUnitKind::iso14230
            ? std::array<uint8_t, 3>{static_cast<uint8_t>(0x80 | data.size()), tester_address, unit_address}
            : std::array<uint8_t, 3>{0x48, 0x6B, unit_address};
    std::vector<uint8_t> message(header.size() + data.size());
    // The inner copy writes the header and returns the position where the data then goes.
    std::copy(data.begin(), data.end(), std::copy(header.begin(), header.end(), message.begin()));
    return message;
}

// A block of the echo-byte protocol: its length byte counts the bytes after it, the last is 03.
bool is_block(std::span<const uint8_t> block)
{
    // 03 01 09 03 is a block: four bytes, with length byte 3, ending in 03.
    return block.size() >= 4 && block[0] == block.size() - 1 && block.back() == block_end;
}

std::vector<uint8_t> ascii_block(const std::string& text)
{
    // The counter byte stays 0 until the block is sent; "ENGINE" gives 10 bytes with length byte
    // 9.
    std::vector<uint8_t> block(text.size() + 4, 0);
    block[0] = static_cast<uint8_t>(text.size() + 3);
    block[2] = title_ascii;
    std::copy(text.begin(), text.end(), block.begin() + 3);
    block.back() = block_end;
    return block;
}

std::vector<uint8_t> acknowledge(uint8_t counter)
{
    return {0x03, counter, title_acknowledge, block_end};
}

} // namespace

std::shared_ptr<SerialControlUnit> SerialControlUnit::attach(SimVehicle& vehicle, SerialUnitKind kind,
                                                             NetworkId network, milliseconds ack_wait)
{
    // The unit is owned by a shared_ptr before it is attached, so weak_from_this in send_later
    // finds it.
    std::shared_ptr<SerialControlUnit> unit(new SerialControlUnit(vehicle, kind, network, ack_wait));
    vehicle.attach(unit);
    return unit;
}

void SerialControlUnit::detach()
{
    vehicle_.detach(this);
}

std::vector<std::vector<uint8_t>> SerialControlUnit::echo_byte_start_blocks()
{
    return {ascii_block("SIM ECU 0001"), ascii_block("ENGINE")};
}

std::vector<uint8_t> SerialControlUnit::frame_of(std::span<const uint8_t> message) const
{
    std::vector<uint8_t> frame(message.begin(), message.end());
    // Echo-byte blocks, and frames off the K-line, carry no checksum byte.
    if (kline() && kind_ != SerialUnitKind::echo_byte)
        frame.push_back(kline_checksum(message.data(), message.size()));
    return frame;
}

std::optional<std::span<const uint8_t>> SerialControlUnit::message_of(SerialBytes frame) const
{
    if (!kline() || kind_ == SerialUnitKind::echo_byte)
        return frame;
    // At least one byte must precede the checksum; a frame with a bad checksum is dropped
    // silently.
    if (frame.size() < 2 || frame.back() != kline_checksum(frame.data(), frame.size() - 1))
        return std::nullopt;
    return frame.first(frame.size() - 1);
}

void SerialControlUnit::send_later(std::vector<uint8_t> frame, milliseconds delay)
{
    // The callback holds only a weak pointer, so a unit destroyed before the delay has passed
    // sends nothing.
    std::weak_ptr<SerialControlUnit> self = weak_from_this();
    vehicle_.run_after(delay, [self, frame = std::move(frame)] {
        if (const auto unit = self.lock())
            unit->vehicle_.transmit_serial(unit->network_, frame, unit.get());
    });
}

void SerialControlUnit::receive_serial(NetworkId network, SerialBytes bytes)
{
    if (network != network_)
        return;
    const std::optional<std::span<const uint8_t>> message = message_of(bytes);
    if (!message)
        return;
    if (kind_ == SerialUnitKind::echo_byte) {
        echo_byte_block(*message);
        return;
    }
    const std::optional<std::span<const uint8_t>> request = request_data(kind_, *message);
    if (!request)
        return;
    if (const std::optional<std::vector<uint8_t>> answer = service_answer(kind_, *request))
        send_later(frame_of(answer_message(kind_, *answer)), milliseconds(0));
}

std::optional<FiveBaudAnswer> SerialControlUnit::five_baud_wake_up(NetworkId network, uint8_t address)
{
    // VPW units, other addresses and other networks leave a five-baud wake-up unanswered.
    if (network != network_ || address != serial_unit_address || kind_ == SerialUnitKind::vpw)
        return std::nullopt;
    if (kind_ == SerialUnitKind::iso9141)
        return FiveBaudAnswer{.sync = sync_byte, .key_bytes = {0x08, 0x08}};
    if (kind_ == SerialUnitKind::echo_byte) {
        // A new wake-up restarts the echo-byte start-up from its first block, whatever state it
        // was in.
        std::lock_guard<std::mutex> guard(mutex_);
        echo_state_ = EchoState::starting;
        next_block_ = 0;
        counter_ = 0;
        echo_byte_send_next(echo_byte_first_block);
    }
    return FiveBaudAnswer{.sync = sync_byte, .key_bytes = {0x8F, 0xE9}};
}

bool SerialControlUnit::fast_wake_up(NetworkId network, SerialBytes start, std::vector<uint8_t>& answer)
{
    if (network != network_ || kind_ != SerialUnitKind::iso14230)
        return false;
    const std::optional<std::span<const uint8_t>> message = message_of(start);
    if (!message || !same(*message, start_communication))
        return false;
    // The start message is known to match, so every optional here holds a value: 83 F1 10 C1 EF
    // 8F, plus its checksum.
    answer = frame_of(answer_message(kind_, *service_answer(kind_, *request_data(kind_, *message))));
    return true;
}

void SerialControlUnit::echo_byte_send_next(milliseconds delay)
{
    // Must run with mutex_ held; the counter is bumped first, so the block or acknowledgement
    // carries the new value.
    const std::vector<std::vector<uint8_t>> blocks = echo_byte_start_blocks();
    ++counter_;
    // After the last start block the unit turns to talking and sends an acknowledgement, with no
    // deadline set for it.
    if (next_block_ >= blocks.size()) {
        echo_state_ = EchoState::talking;
        send_later(acknowledge(counter_), delay);
        return;
    }
    std::vector<uint8_t> block = blocks[next_block_];
    block[1] = counter_;
    // The tester's acknowledgement is due within ack_wait_ of the block going out, its delay
    // included.
    ack_deadline_ = std::chrono::steady_clock::now() + delay + ack_wait_;
    send_later(std::move(block), delay);
}

void SerialControlUnit::echo_byte_block(std::span<const uint8_t> block)
{
    if (!is_block(block))
        return;
    std::lock_guard<std::mutex> guard(mutex_);
    const uint8_t next = static_cast<uint8_t>(counter_ + 1);
    switch (echo_state_) {
    case EchoState::idle:
        return;
    case EchoState::starting:
        // Only an acknowledgement with the next counter counts: block 1 needs acknowledgement 2,
        // which makes the next block 3.
        if (block[1] != next || block[2] != title_acknowledge)
            return;
        // Too late: the unit has given up and waits for a new initialisation.
        if (std::chrono::steady_clock::now() > ack_deadline_) {
            echo_state_ = EchoState::idle;
            return;
        }
        counter_ = next;
        ++next_block_;
        echo_byte_send_next(milliseconds(0));
        return;
    case EchoState::talking:
        // While talking, every block is acknowledged with its own counter plus one, wrapping at
        // 256.
        counter_ = static_cast<uint8_t>(block[1] + 1);
        send_later(acknowledge(counter_), milliseconds(0));
        return;
    }
}

} // namespace vz::sim
