/*
 * Turns the bus console's text lines into frames and writes frames back as lines.
 * parse_console_line strips a trailing CR and takes off an optional "repeat N " prefix.
 * parse_frame then splits the network name from the frame at the first blank and, by the network's
 * kind, reads either a CAN identifier with data or plain serial bytes. A problem gives a line of
 * kind error with a short reason, not an exception. The two format_console_line overloads do the
 * reverse in upper-case hex.
 */
#include "sim/console_line.h"

#include <charconv>
#include <optional>

namespace vz::sim {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

ConsoleLine failure(std::string reason)
{
    ConsoleLine line;
    line.kind = ConsoleLine::Kind::error;
    line.reason = std::move(reason);
    return line;
}

// Only 3 digits (standard) or 8 digits (extended) are accepted, and the value must fit that kind's
// limit. "7E0" gives a standard 0x7E0, while a 3-digit value above can_standard_id_max is refused
// even though it is valid hex.
bool parse_identifier(std::string_view text, CanFrame& frame)
{
    if (text.size() != 3 && text.size() != 8)
        return false;
    uint32_t id = 0;
    for (const char c : text) {
        const int v = hex_value(c);
        if (v < 0)
            return false;
        id = id << 4 | static_cast<uint32_t>(v);
    }
    frame.extended = text.size() == 8;
    if (id > (frame.extended ? can_extended_id_max : can_standard_id_max))
        return false;
    frame.id = id;
    return true;
}

// The reason a frame's hex digits cannot be read (bad hex, odd hex, more than `max` bytes), or none.
std::optional<std::string> hex_fault(std::string_view data, size_t max, const char* too_many)
{
    for (const char c : data)
        if (hex_value(c) < 0)
            return "bad hex";
    if (data.size() % 2 != 0)
        return "odd hex";
    if (data.size() > 2 * max)
        return too_many;
    return std::nullopt;
}

// Reads checked hex digits into `out`.
void read_hex(std::string_view data, uint8_t* out)
{
    for (size_t i = 0; i < data.size() / 2; ++i)
        out[i] = static_cast<uint8_t>(hex_value(data[2 * i]) << 4 | hex_value(data[2 * i + 1]));
}

// The data after '#' may be empty, which gives a frame of length 0. "7E0#0322F190" gives four data
// bytes.
ConsoleLine parse_can(NetworkId network, std::string_view text)
{
    const size_t hash = text.find('#');
    if (hash == std::string_view::npos)
        return failure("bad line");
    ConsoleLine line;
    line.kind = ConsoleLine::Kind::frame;
    line.network = network;
    if (!parse_identifier(text.substr(0, hash), line.frame))
        return failure("bad identifier");
    const std::string_view data = text.substr(hash + 1);
    if (std::optional<std::string> fault = hex_fault(data, can_data_max, "more than 8 CAN bytes"))
        return failure(std::move(*fault));
    line.frame.length = static_cast<uint8_t>(data.size() / 2);
    read_hex(data, line.frame.data.data());
    return line;
}

// Unlike a CAN frame, a serial frame needs at least one byte. The too-many text is built only
// once, on the first call.
ConsoleLine parse_serial(NetworkId network, std::string_view data)
{
    static const std::string too_many = "more than " + std::to_string(serial_frame_max) + " bytes";
    if (data.empty())
        return failure("no bytes");
    if (std::optional<std::string> fault = hex_fault(data, serial_frame_max, too_many.c_str()))
        return failure(std::move(*fault));
    ConsoleLine line;
    line.kind = ConsoleLine::Kind::frame;
    line.network = network;
    line.bytes.resize(data.size() / 2);
    read_hex(data, line.bytes.data());
    return line;
}

// The first blank ends the network name, and everything after it goes on as the frame. A second
// blank therefore falls inside the frame text and fails its hex check.
ConsoleLine parse_frame(std::string_view text)
{
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos || blank == 0)
        return failure("bad line");
    const std::string_view name = text.substr(0, blank);
    const std::optional<NetworkId> network = network_by_name(name);
    if (!network)
        return failure("unknown network " + std::string(name));
    const std::string_view frame = text.substr(blank + 1);
    if (network->kind == NetworkKind::can)
        return parse_can(*network, frame);
    return parse_serial(*network, frame);
}

} // namespace

ConsoleLine parse_console_line(std::string_view text)
{
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    if (text.empty())
        return {};
    constexpr std::string_view repeat = "repeat ";
    if (text.substr(0, repeat.size()) != repeat)
        return parse_frame(text);
    text.remove_prefix(repeat.size());
    const size_t blank = text.find(' ');
    size_t count = 0;
    const std::string_view number = text.substr(0, blank);
    // The count must be digits only, with nothing left over, so "repeat 10x ..." and "repeat 0
    // ..." fail, and so does a count with no frame after it. The count is set on the result even
    // when the frame itself fails to parse.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), count);
    if (blank == std::string_view::npos || error != std::errc{} || end != number.data() + number.size() ||
        count == 0 || count > console_repeat_max)
        return failure("bad repeat count");
    ConsoleLine line = parse_frame(text.substr(blank + 1));
    line.count = count;
    return line;
}

namespace {

constexpr char digits[] = "0123456789ABCDEF";

} // namespace

void format_console_line(NetworkId network, SerialBytes bytes, std::string& out)
{
    out.clear();
    out += network_name(network);
    out += ' ';
    for (const uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    out += '\n';
}

void format_console_line(NetworkId network, const CanFrame& frame, std::string& out)
{
    out.clear();
    out += network_name(network);
    out += ' ';
    // Extended identifiers are written with 8 digits and standard ones with 3, the digit counts
    // parse_identifier accepts.
    const int id_digits = frame.extended ? 8 : 3;
    for (int i = id_digits - 1; i >= 0; --i)
        out += digits[(frame.id >> (4 * i)) & 0xF];
    out += '#';
    for (uint8_t i = 0; i < frame.length && i < can_data_max; ++i) {
        out += digits[frame.data[i] >> 4];
        out += digits[frame.data[i] & 0xF];
    }
    out += '\n';
}

} // namespace vz::sim
