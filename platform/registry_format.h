// The `.reg` text of one hive: parsing its lines, answering key queries, and editing one value while
// every other line of the file (other keys, other roots, comments, lines it cannot parse) stays as it
// was, in its place.
#pragma once
#include "platform/registry.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vz::platform::registry_format {

inline constexpr std::string_view header_line = "Windows Registry Editor Version 5.00";

const wchar_t* root_name(RegistryHive hive);

// Registry names compare without regard to case (Unicode simple case folding).
bool names_equal(std::wstring_view a, std::wstring_view b);

// Splits a backslash-separated key path; false when a component is empty ("" is the hive root).
bool split_key_path(std::wstring_view path, std::vector<std::wstring>& components);

struct KeyLine {
    std::wstring root;
    std::vector<std::wstring> path;
};
struct ValueLine {
    std::wstring name;  // "" for the default value `@`
    RegistryValue value;
};
struct OtherLine {};        // header, comment, blank or a value line that cannot be parsed
struct UnusableKeyLine {};  // a key line that cannot be parsed: the values below it belong to no key
using ParsedLine = std::variant<OtherLine, KeyLine, ValueLine, UnusableKeyLine>;

// One logical line: a `hex` value continued with a trailing backslash spans several.
ParsedLine parse_line(std::wstring_view line);

std::wstring format_key_line(RegistryHive hive, const std::vector<std::wstring>& path);
std::wstring format_string_value_line(std::wstring_view name, std::wstring_view text);
std::wstring format_dword_value_line(std::wstring_view name, uint32_t value);

class HiveDocument {
public:
    // Parses the file's bytes (UTF-8 or UTF-16LE with a byte-order mark); nothing in them is an error.
    HiveDocument(RegistryHive hive, std::string_view file_bytes);

    bool key_exists(const std::vector<std::wstring>& path) const;
    // The key's values in file order; a value named again later replaces the earlier one.
    std::vector<std::pair<std::wstring, RegistryValue>> values(const std::vector<std::wstring>& path) const;
    // Direct children in the order they first appear, also those seen only in deeper key lines.
    std::vector<std::wstring> subkeys(const std::vector<std::wstring>& path) const;

    // Sets a value, creating its key. `make_line` builds the value line from the value's name as it
    // will be spelled in the file (an existing value keeps its spelling).
    template <class MakeLine>
    void set_value(const std::vector<std::wstring>& path, std::wstring_view name, MakeLine make_line);

    // UTF-8 text beginning with the header line, in the file's own line ends.
    std::string serialise() const;

private:
    struct Entry {
        std::vector<std::string> lines;  // physical lines in UTF-8, without their line ends
        ParsedLine parsed;
    };
    struct ValuePlace {
        bool found_value = false;
        size_t value_index = 0;         // entry of the last line of the value
        std::wstring value_name;        // as spelled in the file
        bool found_key = false;
        size_t last_key_line_index = 0; // entry after which a new value of the key goes
    };

    bool is_own_key_line(const Entry& e) const;
    ValuePlace find_value(const std::vector<std::wstring>& path, std::wstring_view name) const;
    std::vector<std::wstring> spelled_path(const std::vector<std::wstring>& path) const;
    void place_line(const std::vector<std::wstring>& path, const ValuePlace& place, std::wstring line);

    RegistryHive hive_;
    std::vector<Entry> entries_;
    bool crlf_ = false;
};

template <class MakeLine>
void HiveDocument::set_value(const std::vector<std::wstring>& path, std::wstring_view name, MakeLine make_line) {
    const ValuePlace place = find_value(path, name);
    place_line(path, place, make_line(place.found_value ? std::wstring_view(place.value_name) : name));
}

} // namespace vz::platform::registry_format
