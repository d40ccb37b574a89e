#include "sim/console_line.h"

#include <charconv>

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
    for (const char c : data)
        if (hex_value(c) < 0)
            return failure("bad hex");
    if (data.size() % 2 != 0)
        return failure("odd hex");
    if (data.size() > 2 * can_data_max)
        return failure("more than 8 CAN bytes");
    line.frame.length = static_cast<uint8_t>(data.size() / 2);
    for (size_t i = 0; i < line.frame.length; ++i)
        line.frame.data[i] = static_cast<uint8_t>(hex_value(data[2 * i]) << 4 | hex_value(data[2 * i + 1]));
    return line;
}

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
    switch (network->kind) {
    case NetworkKind::can:
        return parse_can(*network, frame);
    default:
        return failure("unknown network " + std::string(name));
    }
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
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), count);
    if (blank == std::string_view::npos || error != std::errc{} || end != number.data() + number.size() ||
        count == 0 || count > console_repeat_max)
        return failure("bad repeat count");
    ConsoleLine line = parse_frame(text.substr(blank + 1));
    line.count = count;
    return line;
}

void format_console_line(NetworkId network, const CanFrame& frame, std::string& out)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out.clear();
    out += network_name(network);
    out += ' ';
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
