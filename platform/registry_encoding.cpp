/*
 * Converts between a hive file's bytes, UTF-8 and the 32-bit wide text the parser uses, and
 * between wide text and the UTF-16LE bytes of registry string data. append_utf8 and next_utf8 are
 * the UTF-8 encoder and decoder under the public functions. Both turn anything that is not a
 * Unicode scalar value into U+FFFD, so no conversion fails. Surrogate pairs are joined when UTF-16
 * is read and produced when it is written. A lone surrogate left in wide text becomes U+FFFD when
 * it is written out as UTF-8 or UTF-16.
 */
#include "platform/registry_encoding.h"

namespace vz::platform::registry_encoding {
namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool is_scalar(char32_t c) { return c <= 0x10FFFF && !is_surrogate(c); }

// The value's size picks 1 to 4 bytes. For example U+00E9 is below 0x800, so it becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (!is_scalar(c))
        c = replacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one code point at `pos` and advances past it; a malformed sequence yields U+FFFD and
// advances past its longest valid start (the well-formed ranges of the Unicode standard), so the
// decoder always makes progress and never reads an overlong form, a surrogate or a value past U+10FFFF.
char32_t next_utf8(std::string_view s, size_t& pos) {
    // The caller ensures pos is within s. The lead byte is consumed even when it is invalid, and
    // that is what guarantees progress.
    const auto lead = static_cast<uint8_t>(s[pos++]);
    if (lead < 0x80)
        return lead;
    size_t extra;
    char32_t c;
    // The second byte's range is narrowed for four leads. After 0xE0 it must be at least 0xA0,
    // after 0xED at most 0x9F, after 0xF0 at least 0x90, and after 0xF4 at most 0x8F.
    uint8_t second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1; c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2; c = lead & 0x0F;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3; c = lead & 0x07;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        // Leads from 0x80 to 0xC1 and from 0xF5 to 0xFF can never start a well-formed sequence.
        return replacement;
    }
    for (size_t i = 0; i < extra; ++i) {
        if (pos >= s.size())
            return replacement;
        const auto b = static_cast<uint8_t>(s[pos]);
        const uint8_t low = i == 0 ? second_low : 0x80;
        const uint8_t high = i == 0 ? second_high : 0xBF;
        // A bad continuation byte is not skipped, so the next call decodes it again as a lead.
        if (b < low || b > high)
            return replacement;
        c = (c << 6) | (b & 0x3F);
        ++pos;
    }
    return c;
}

// Units are little-endian pairs of bytes. A high surrogate followed by a low one makes one code
// point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
std::string utf16le_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const size_t units = bytes.size() / 2;
    auto unit = [&](size_t i) {
        return static_cast<char32_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                     (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    };
    for (size_t i = 0; i < units; ++i) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        }
        append_utf8(out, c);
    }
    // A trailing odd byte cannot form a unit, so it is reported as one U+FFFD.
    if (bytes.size() % 2)
        append_utf8(out, replacement);
    return out;
}

} // namespace

// Only a byte-order mark selects the encoding. Text without one is taken as UTF-8 as it stands.
std::string file_bytes_to_utf8(std::string_view bytes) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
        return utf16le_to_utf8(bytes.substr(2));
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return std::string(bytes.substr(3));
    return std::string(bytes);
}

std::wstring utf8_to_wide(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size())
        out += static_cast<wchar_t>(next_utf8(utf8, pos));
    return out;
}

std::string wide_to_utf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    // Each wchar_t is taken as a whole code point, so a surrogate or a value past U+10FFFF becomes
    // U+FFFD through append_utf8.
    for (wchar_t c : text)
        append_utf8(out, static_cast<char32_t>(c));
    return out;
}

// Space is reserved for one unit per character plus the terminator. A character past U+FFFF takes
// two units; U+1F600 becomes D83D DE00.
std::vector<uint8_t> wide_to_utf16le_data(std::wstring_view text) {
    std::vector<uint8_t> out;
    out.reserve(2 * text.size() + 2);
    auto put = [&](char32_t unit) {
        out.push_back(static_cast<uint8_t>(unit & 0xFF));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    };
    for (wchar_t w : text) {
        char32_t c = static_cast<char32_t>(w);
        if (!is_scalar(c))
            c = replacement;
        if (c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    put(0);
    return out;
}

std::wstring utf16le_data_to_wide(const std::vector<uint8_t>& data)
{
    auto unit_at = [&](size_t at) { return static_cast<char32_t>(data[at] | (data[at + 1] << 8)); };
    std::wstring text;
    // at + 1 < size stops at the last whole unit, so an odd final byte is ignored. A NUL unit ends
    // the text early.
    for (size_t at = 0; at + 1 < data.size(); at += 2) {
        char32_t unit = unit_at(at);
        if (unit == 0)
            break;
        // A high surrogate is joined only when a whole next unit exists and is a low surrogate.
        // Otherwise it stays alone as its own character.
        if (unit >= 0xD800 && unit < 0xDC00 && at + 3 < data.size()) {
            const char32_t low = unit_at(at + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
        }
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

} // namespace vz::platform::registry_encoding
