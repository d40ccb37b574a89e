/*
 * Parses hive text into a list of entries and writes edited documents back in the same line form.
 * The HiveDocument constructor decodes the bytes and splits them into physical lines. It joins hex
 * values continued by a trailing backslash into one logical line and classifies each through
 * parse_line as a key line, an unusable key line, a value line or other text. Each entry keeps its
 * original physical lines, so serialise writes untouched parts as they were. Queries scan the
 * entries in file order; only key lines whose root is this hive's own count, and a value line
 * belongs to the latest such key. find_value and place_line locate and place a value line for an
 * edit.
 */
#include "platform/registry_format.h"

#include "platform/registry_encoding.h"

#include <algorithm>
#include <locale.h>
#include <optional>
#include <wctype.h>

namespace vz::platform::registry_format {
namespace {

using registry_encoding::utf8_to_wide;
using registry_encoding::wide_to_utf8;

// The case mapping must not depend on the process's locale, so it comes from a locale of its own.
wchar_t fold_case(wchar_t c) {
    // ASCII is folded without the locale, so the common case needs no lookup; 'a' (0x61) becomes
    // 'A' (0x41).
    if (c < 0x80)
        return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 0x20) : c;
    // Created once, on first use. If that locale is not available, only 0xE0 to 0xFE, except 0xF7,
    // are folded beyond ASCII.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (unicode)
        return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), unicode));
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<wchar_t>(c - 0x20);
    return c;
}

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Only spaces and tabs are trimmed; CR is removed earlier, when lines are split.
std::wstring_view trim(std::wstring_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool starts_with_nocase(std::wstring_view s, std::wstring_view prefix) {
    return s.size() >= prefix.size() && names_equal(s.substr(0, prefix.size()), prefix);
}

int hex_digit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// 1 to `max_digits` hex digits, nothing else.
std::optional<uint32_t> parse_hex_number(std::wstring_view s, size_t max_digits) {
    if (s.empty() || s.size() > max_digits)
        return std::nullopt;
    uint32_t v = 0;
    for (wchar_t c : s) {
        const int d = hex_digit(c);
        if (d < 0)
            return std::nullopt;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
}

// A quoted text starting at s[pos]; only `\\` and `\"` are escapes. Leaves pos after the closing quote.
bool parse_quoted(std::wstring_view s, size_t& pos, std::wstring& out) {
    if (pos >= s.size() || s[pos] != L'"')
        return false;
    out.clear();
    for (size_t i = pos + 1; i < s.size(); ++i) {
        const wchar_t c = s[i];
        if (c == L'"') {
            pos = i + 1;
            return true;
        }
        if (c == L'\\') {
            if (i + 1 >= s.size() || (s[i + 1] != L'\\' && s[i + 1] != L'"'))
                return false;
            out += s[++i];
        } else {
            out += c;
        }
    }
    return false;
}

// Parses the name and the '=' of a value line; returns where its data begins.
std::optional<size_t> parse_value_name(std::wstring_view line, std::wstring& name) {
    size_t pos = 0;
    if (!line.empty() && line[0] == L'@') {
        name.clear();
        pos = 1;
    } else if (!parse_quoted(line, pos, name)) {
        return std::nullopt;
    }
    while (pos < line.size() && is_blank(line[pos]))
        ++pos;
    if (pos >= line.size() || line[pos] != L'=')
        return std::nullopt;
    ++pos;
    while (pos < line.size() && is_blank(line[pos]))
        ++pos;
    return pos;
}

bool is_hex_data(std::wstring_view data) {
    return starts_with_nocase(data, L"hex:") || starts_with_nocase(data, L"hex(");
}

// "hex:" or "hex(N):" followed by comma-separated bytes; a trailing comma is allowed.
std::optional<RegistryValue> parse_hex_value(std::wstring_view data) {
    RegistryValue v;
    v.type = RegistryValueType::binary;
    size_t colon = data.find(L':');
    if (colon == std::wstring_view::npos)
        return std::nullopt;
    if (starts_with_nocase(data, L"hex(")) {
        // The colon must follow a ')' and leave room for "hex(" before it. In hex(7):00 the colon
        // is at 6, so the type is the one character at index 4.
        if (colon < 5 || data[colon - 1] != L')')
            return std::nullopt;
        const auto type = parse_hex_number(data.substr(4, colon - 5), 8);
        if (!type)
            return std::nullopt;
        v.type = static_cast<RegistryValueType>(*type);
    } else if (colon != 3) {
        return std::nullopt;
    }
    std::wstring_view rest = trim(data.substr(colon + 1));
    while (!rest.empty()) {
        const size_t comma = rest.find(L',');
        const std::wstring_view item = trim(rest.substr(0, comma));
        const auto byte = parse_hex_number(item, 2);
        if (!byte)
            return std::nullopt;
        v.data.push_back(static_cast<uint8_t>(*byte));
        if (comma == std::wstring_view::npos)
            break;
        rest = trim(rest.substr(comma + 1));
    }
    return v;
}

std::optional<RegistryValue> parse_value_data(std::wstring_view data) {
    // A string must be one quoted text with nothing after it. Its data is stored as UTF-16LE with
    // the terminating NUL.
    if (!data.empty() && data[0] == L'"') {
        size_t pos = 0;
        std::wstring text;
        if (!parse_quoted(data, pos, text) || pos != data.size())
            return std::nullopt;
        return RegistryValue{RegistryValueType::string, registry_encoding::wide_to_utf16le_data(text)};
    }
    if (starts_with_nocase(data, L"dword:")) {
        // Takes 1 to 8 hex digits and stores them little-endian, so dword:00000102 becomes the
        // bytes 02 01 00 00.
        const auto number = parse_hex_number(data.substr(6), 8);
        if (!number)
            return std::nullopt;
        RegistryValue v{RegistryValueType::dword, {}};
        for (int shift = 0; shift < 32; shift += 8)
            v.data.push_back(static_cast<uint8_t>(*number >> shift));
        return v;
    }
    if (is_hex_data(data))
        return parse_hex_value(data);
    return std::nullopt;
}

// The caller has already seen the leading '['. The first part is the root name, kept as written. A
// root alone gives an empty path, and an empty part after the root makes the line unusable.
ParsedLine parse_key_line(std::wstring_view line) {
    if (line.size() < 2 || line.back() != L']')
        return UnusableKeyLine{};
    const std::wstring_view inner = line.substr(1, line.size() - 2);
    if (inner.empty() || inner[0] == L'-')  // "[-...]" deletes a key on import: not a key of the hive
        return UnusableKeyLine{};
    KeyLine key;
    const size_t slash = inner.find(L'\\');
    key.root = std::wstring(inner.substr(0, slash));
    if (key.root.empty())
        return UnusableKeyLine{};
    if (slash != std::wstring_view::npos) {
        const std::wstring_view rest = inner.substr(slash + 1);
        if (rest.empty() || !split_key_path(rest, key.path))
            return UnusableKeyLine{};
    }
    return key;
}

// A line that begins a key or a value is never the continuation of another: a `hex` line whose
// backslash has no continuation after it (a cut or hand-edited file) must not swallow the lines that
// follow, among them any a write appends.
bool may_continue(std::wstring_view trimmed_next) {
    return trimmed_next.empty() || (trimmed_next[0] != L'[' && trimmed_next[0] != L'"' && trimmed_next[0] != L'@');
}

// A `hex` value whose logical line goes on in the next physical line.
bool continues_on_next_line(std::wstring_view trimmed) {
    // Only a line that ends in a backslash and whose data starts with hex: or hex( is joined to
    // the next line.
    if (trimmed.empty() || trimmed.back() != L'\\')
        return false;
    std::wstring name;
    const auto data = parse_value_name(trimmed, name);
    return data && is_hex_data(trimmed.substr(*data));
}

bool paths_equal(const std::vector<std::wstring>& a, const std::vector<std::wstring>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!names_equal(a[i], b[i]))
            return false;
    return true;
}

// Compares only the first length parts, and prefix must have at least that many.
bool has_prefix(const std::vector<std::wstring>& path, const std::vector<std::wstring>& prefix, size_t length) {
    if (path.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (!names_equal(path[i], prefix[i]))
            return false;
    return true;
}

std::wstring escaped(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size() + 2);
    for (wchar_t c : text) {
        if (c == L'\\' || c == L'"')
            out += L'\\';
        out += c;
    }
    return out;
}

std::wstring value_name_part(std::wstring_view name) {
    // An empty name is written as @, which is how parse_value_name reads the default value back.
    return name.empty() ? std::wstring(L"@") : L"\"" + escaped(name) + L"\"";
}

// Lowercase two-digit bytes joined by commas with no spaces; {0x0A, 0xFF} gives "0a,ff".
std::wstring hex_bytes(const std::vector<uint8_t>& data) {
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring out;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i)
            out += L',';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

} // namespace

const wchar_t* root_name(RegistryHive hive) {
    return hive == RegistryHive::machine ? L"HKEY_LOCAL_MACHINE" : L"HKEY_CURRENT_USER";
}

// Sizes must match first. Characters are folded only where they differ, so an exact match needs no
// locale lookup.
bool names_equal(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && fold_case(a[i]) != fold_case(b[i]))
            return false;
    return true;
}

// An empty path gives no parts and succeeds, meaning the root. "A\B" gives A and B. A leading,
// trailing or doubled backslash makes an empty part and fails.
bool split_key_path(std::wstring_view path, std::vector<std::wstring>& components) {
    components.clear();
    if (path.empty())
        return true;
    size_t start = 0;
    while (true) {
        const size_t end = path.find(L'\\', start);
        const std::wstring_view part = path.substr(start, end == std::wstring_view::npos ? end : end - start);
        if (part.empty())
            return false;
        components.emplace_back(part);
        if (end == std::wstring_view::npos)
            return true;
        start = end + 1;
    }
}

// Blanks are trimmed first, so indented lines still parse. A line that is neither a key line nor a
// well-formed value, such as a comment or the header, is OtherLine and is kept only as text.
ParsedLine parse_line(std::wstring_view line) {
    line = trim(line);
    if (line.empty())
        return OtherLine{};
    if (line[0] == L'[')
        return parse_key_line(line);
    if (line[0] != L'"' && line[0] != L'@')
        return OtherLine{};
    ValueLine v;
    const auto data = parse_value_name(line, v.name);
    if (!data)
        return OtherLine{};
    auto value = parse_value_data(line.substr(*data));
    if (!value)
        return OtherLine{};
    v.value = std::move(*value);
    return v;
}

std::wstring format_key_line(RegistryHive hive, const std::vector<std::wstring>& path) {
    std::wstring line = L"[";
    line += root_name(hive);
    for (const auto& part : path)
        line += L"\\" + part;
    return line + L"]";
}

std::wstring format_string_value_line(std::wstring_view name, std::wstring_view text) {
    // A text with a line break or a NUL cannot stand in a quoted line: it is kept as string data in hex.
    if (text.find_first_of(std::wstring_view(L"\r\n\0", 3)) != std::wstring_view::npos)
        return value_name_part(name) + L"=hex(1):" + hex_bytes(registry_encoding::wide_to_utf16le_data(text));
    return value_name_part(name) + L"=\"" + escaped(text) + L"\"";
}

// Always eight lowercase digits, filled from the right, so 255 gives dword:000000ff.
std::wstring format_dword_value_line(std::wstring_view name, uint32_t value) {
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring number(8, L'0');
    for (int i = 7; i >= 0; --i, value >>= 4)
        number[static_cast<size_t>(i)] = digits[value & 0xF];
    return value_name_part(name) + L"=dword:" + number;
}

// Splits on LF and strips one trailing CR. crlf_ follows the first line only, and serialise then
// uses that line ending for every line. A final newline adds no empty last line, because the loop
// stops once start reaches the end. Text read as UTF-16LE or behind a UTF-8 mark is kept as UTF-8
// lines.
HiveDocument::HiveDocument(RegistryHive hive, std::string_view file_bytes) : hive_(hive) {
    const std::string text = registry_encoding::file_bytes_to_utf8(file_bytes);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            if (lines.empty())
                crlf_ = true;
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        Entry entry;
        entry.lines.push_back(lines[i]);
        std::wstring logical(trim(utf8_to_wide(lines[i])));
        while (continues_on_next_line(logical) && i + 1 < lines.size()) {
            const std::wstring next = utf8_to_wide(lines[i + 1]);
            if (!may_continue(trim(next)))
                break;
            logical.pop_back();
            entry.lines.push_back(lines[++i]);
            logical += trim(next);
        }
        entry.parsed = parse_line(logical);
        entries_.push_back(std::move(entry));
    }
}

// A key line belongs to this hive only when its root matches this hive's root name, ignoring case.
// Lines of the other hive stay in entries_ and are ignored by queries.
bool HiveDocument::is_own_key_line(const Entry& e) const {
    const auto* key = std::get_if<KeyLine>(&e.parsed);
    return key && names_equal(key->root, root_name(hive_));
}

bool HiveDocument::key_exists(const std::vector<std::wstring>& path) const {
    if (path.empty())
        return true;
    for (const auto& e : entries_)
        if (is_own_key_line(e) && has_prefix(std::get<KeyLine>(e.parsed).path, path, path.size()))
            return true;
    return false;
}

// A value belongs to the latest key line above it; an unusable key line, or a key line for another
// path, ends that. A repeated name keeps its first spelling and position but takes the last line's
// data.
std::vector<std::pair<std::wstring, RegistryValue>> HiveDocument::values(const std::vector<std::wstring>& path) const {
    std::vector<std::pair<std::wstring, RegistryValue>> out;
    bool in_key = false;
    for (const auto& e : entries_) {
        if (const auto* key = std::get_if<KeyLine>(&e.parsed)) {
            in_key = is_own_key_line(e) && paths_equal(key->path, path);
        } else if (std::holds_alternative<UnusableKeyLine>(e.parsed)) {
            in_key = false;
        } else if (const auto* value = std::get_if<ValueLine>(&e.parsed); value && in_key) {
            auto same = std::find_if(out.begin(), out.end(),
                                     [&](const auto& nv) { return names_equal(nv.first, value->name); });
            if (same != out.end())
                same->second = value->value;
            else
                out.emplace_back(value->name, value->value);
        }
    }
    return out;
}

// Children come from key lines deeper than path. Each child name appears once, in the spelling and
// order of its first line, so a line for A\B\C alone still yields B under A.
std::vector<std::wstring> HiveDocument::subkeys(const std::vector<std::wstring>& path) const {
    std::vector<std::wstring> out;
    for (const auto& e : entries_) {
        if (!is_own_key_line(e))
            continue;
        const auto& key_path = std::get<KeyLine>(e.parsed).path;
        if (key_path.size() <= path.size() || !has_prefix(key_path, path, path.size()))
            continue;
        const std::wstring& child = key_path[path.size()];
        if (std::none_of(out.begin(), out.end(), [&](const auto& n) { return names_equal(n, child); }))
            out.push_back(child);
    }
    return out;
}

// last_key_line_index ends at the last key line or value line of the last section for path, which
// is where place_line inserts. value_index is the last matching value line, the one values()
// reports.
HiveDocument::ValuePlace HiveDocument::find_value(const std::vector<std::wstring>& path, std::wstring_view name) const {
    ValuePlace place;
    bool in_key = false;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (const auto* key = std::get_if<KeyLine>(&e.parsed)) {
            in_key = is_own_key_line(e) && paths_equal(key->path, path);
            if (in_key) {
                place.found_key = true;
                place.last_key_line_index = i;
            }
        } else if (std::holds_alternative<UnusableKeyLine>(e.parsed)) {
            in_key = false;
        } else if (const auto* value = std::get_if<ValueLine>(&e.parsed); value && in_key) {
            place.last_key_line_index = i;
            if (names_equal(value->name, name)) {
                place.found_value = true;
                place.value_index = i;
                place.value_name = value->name;
            }
        }
    }
    return place;
}

// Replaces each part, from the root down, with the spelling of the first key line matching the
// prefix so far, and stops at the first part no line has. With [HKEY_CURRENT_USER\Software] in the
// file, software\Vz becomes Software\Vz.
std::vector<std::wstring> HiveDocument::spelled_path(const std::vector<std::wstring>& path) const {
    std::vector<std::wstring> out = path;
    for (size_t i = 0; i < out.size(); ++i) {
        const Entry* first = nullptr;
        for (const auto& e : entries_) {
            if (is_own_key_line(e) && std::get<KeyLine>(e.parsed).path.size() > i &&
                has_prefix(std::get<KeyLine>(e.parsed).path, out, i + 1)) {
                first = &e;
                break;
            }
        }
        if (!first)
            break;
        out[i] = std::get<KeyLine>(first->parsed).path[i];
    }
    return out;
}

// Replaces the existing value line, or inserts after the key's last line, or appends a new key
// section. A new section follows a blank line unless the file already ends in one. New entries are
// parsed from their own text, so later queries see them at once.
void HiveDocument::place_line(const std::vector<std::wstring>& path, const ValuePlace& place, std::wstring line) {
    auto entry_of = [](const std::wstring& text) { return Entry{{wide_to_utf8(text)}, parse_line(text)}; };
    if (place.found_value) {
        entries_[place.value_index] = entry_of(line);
        return;
    }
    if (place.found_key) {
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(place.last_key_line_index + 1), entry_of(line));
        return;
    }
    const bool ends_blank = !entries_.empty() && entries_.back().lines.size() == 1 &&
                            trim(utf8_to_wide(entries_.back().lines[0])).empty();
    if (!entries_.empty() && !ends_blank)
        entries_.push_back(entry_of(L""));
    entries_.push_back(entry_of(format_key_line(hive_, spelled_path(path))));
    entries_.push_back(entry_of(line));
}

// If the first line is not the header, the header is written first, followed by a blank line when
// entries exist. Every physical line, including the last, ends with the ending chosen by crlf_.
std::string HiveDocument::serialise() const {
    const char* end = crlf_ ? "\r\n" : "\n";
    std::string out;
    const bool has_header = !entries_.empty() &&
                            trim(utf8_to_wide(entries_.front().lines.front())) == utf8_to_wide(header_line);
    if (!has_header) {
        out.append(header_line).append(end);
        if (!entries_.empty())
            out.append(end);
    }
    for (const auto& e : entries_)
        for (const auto& line : e.lines)
            out.append(line).append(end);
    return out;
}

} // namespace vz::platform::registry_format
