#include "config/xml_reader.h"

#include <cstdint>
#include <optional>
#include <string>

namespace {

wchar_t fold(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool same_text(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

bool same_text(const wchar_t* a, std::wstring_view b)
{
    return a != nullptr && same_text(std::wstring_view(a), b);
}

bool is_blank(wchar_t c)
{
    return c == L'\t' || c == L'\n' || c == L'\r' || c == L' ';
}

struct cRawSectionKind {
    const wchar_t* opening;  // matched without regard to case
    const wchar_t* closing;  // matched exactly
};

constexpr cRawSectionKind raw_section_kinds[] = {
    {L"<![CDATA[", L"]]>"}, {L"<!DOCTYPE", L">"}, {L"<PRE>", L"</PRE>"}, {L"<Script>", L"</Script>"}, {L"<!--", L"-->"},
};
constexpr size_t doctype_row = 1;
// A DOCTYPE with an internal subset ends here instead.
constexpr const wchar_t* doctype_subset_closing = L"]>";

enum class Token {
    word = 0,
    quoted = 1,
    tag_open = 2,
    end_tag_open = 3,
    tag_close = 4,
    equals = 5,
    declaration_open = 6,
    empty_tag_close = 7,
    raw_section = 8,
    end = 9,
};

struct cToken {
    Token kind = Token::end;
    size_t start = 0;
    size_t length = 0;
    size_t raw_row = 0;
};

struct cXmlParseState {
    std::wstring_view text;
    size_t index = 0;
    std::optional<size_t> pending_text;
    int error = xml_no_error;
    // An end tag that named another element, climbing the tree.
    std::optional<std::wstring_view> pending_end_tag;
    size_t entries = 0;

    // Counts one more entry of the tree; false, with the error set, past `xml_max_entries`.
    bool admit_entry()
    {
        if (++entries <= xml_max_entries)
            return true;
        error = xml_too_large;
        return false;
    }

    // The character at `i`; 0 past the end, so nothing is read beyond the text.
    wchar_t at(size_t i) const { return i < text.size() ? text[i] : L'\0'; }
    bool at_end(size_t i) const { return at(i) == L'\0'; }
    bool starts_with_folded(size_t i, const wchar_t* marker) const
    {
        for (; *marker != L'\0'; ++marker, ++i)
            if (at_end(i) || fold(at(i)) != fold(*marker))
                return false;
        return true;
    }
    std::wstring_view span(size_t start, size_t length) const { return text.substr(start, length); }
    std::wstring_view span(const cToken& token) const { return span(token.start, token.length); }
};

bool ends_word(const cXmlParseState& s, size_t i)
{
    const wchar_t c = s.at(i);
    return c == L'\0' || c == L'<' || c == L'=' || c == L'>' || is_blank(c) || (c == L'/' && s.at(i + 1) == L'>');
}

// A word from `start`, its first character taken whatever it is; trailing white space is consumed.
cToken read_word(cXmlParseState& s, size_t start)
{
    size_t i = start + 1;
    while (!ends_word(s, i))
        ++i;
    s.index = is_blank(s.at(i)) ? i + 1 : i;
    return {Token::word, start, i - start};
}

cToken xml_next_token(cXmlParseState& s)
{
    while (is_blank(s.at(s.index)))
        ++s.index;
    const size_t start = s.index;
    if (s.at_end(start))
        return {Token::end, start, 0};
    for (size_t row = 0; row < std::size(raw_section_kinds); ++row) {
        if (s.starts_with_folded(start, raw_section_kinds[row].opening)) {
            const size_t length = std::wstring_view(raw_section_kinds[row].opening).size();
            s.index = start + length;
            return {Token::raw_section, start, length, row};
        }
    }
    const wchar_t c = s.at(start);
    const auto single = [&](Token kind, size_t length) {
        s.index = start + length;
        return cToken{kind, start, length};
    };
    switch (c) {
    case L'"':
    case L'\'': {
        size_t i = start + 1;
        while (!s.at_end(i) && s.at(i) != c && s.at(i) != L'<')
            ++i;
        if (s.at(i) == c)
            return single(Token::quoted, i + 1 - start);
        // No closing quote before a tag or the end: the quote starts a word.
        return read_word(s, start);
    }
    case L'/':
        if (s.at(start + 1) == L'>')
            return single(Token::empty_tag_close, 2);
        return read_word(s, start);
    case L'<':
        if (s.at(start + 1) == L'/')
            return single(Token::end_tag_open, 2);
        if (s.at(start + 1) == L'?')
            return single(Token::declaration_open, 2);
        return single(Token::tag_open, 1);
    case L'=': return single(Token::equals, 1);
    case L'>': return single(Token::tag_close, 1);
    default: return read_word(s, start);
    }
}

bool is_digit_of(wchar_t c, uint32_t base, uint32_t& digit)
{
    if (c >= L'0' && c <= L'9')
        digit = static_cast<uint32_t>(c - L'0');
    else if (base == 16 && fold(c) >= L'a' && fold(c) <= L'f')
        digit = static_cast<uint32_t>(fold(c) - L'a' + 10);
    else
        return false;
    return digit < base;
}

// "&#...;" or "&#x...;" at `i`: the character, and `i` moved past the semicolon. None for a reference
// without digits, with a foreign digit, without its semicolon, of 0, above 0xFFFF or of a surrogate
// (half of a pair, no character of its own).
std::optional<wchar_t> numeric_reference(std::wstring_view text, size_t& i)
{
    size_t at = i + 2;
    uint32_t base = 10;
    if (at < text.size() && fold(text[at]) == L'x') {
        base = 16;
        ++at;
    }
    uint32_t value = 0;
    size_t digits = 0;
    for (; at < text.size() && text[at] != L';'; ++at, ++digits) {
        uint32_t digit = 0;
        if (!is_digit_of(text[at], base, digit))
            return std::nullopt;
        // Past 16 bits it is refused anyway: stop growing before it could overflow.
        if (value <= 0xFFFF)
            value = value * base + digit;
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (at >= text.size() || digits == 0 || value == 0 || value > 0xFFFF || surrogate)
        return std::nullopt;
    i = at + 1;
    return static_cast<wchar_t>(value);
}

struct cNamedReference {
    const wchar_t* name;
    wchar_t character;
};
constexpr cNamedReference named_references[] = {
    {L"&amp;", L'&'}, {L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&quot;", L'"'}, {L"&apos;", L'\''},
};

// The text with its references replaced, read by one scanner; none when a reference is bad.
std::optional<std::wstring> xml_decode_entities(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != L'&') {
            out.push_back(text[i++]);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == L'#') {
            const std::optional<wchar_t> c = numeric_reference(text, i);
            if (!c)
                return std::nullopt;
            out.push_back(*c);
            continue;
        }
        bool known = false;
        for (const cNamedReference& reference : named_references) {
            const std::wstring_view name(reference.name);
            if (same_text(text.substr(i, name.size()), name)) {
                out.push_back(reference.character);
                i += name.size();
                known = true;
                break;
            }
        }
        if (!known)
            return std::nullopt;
    }
    return out;
}

// The pending text up to `until`, trimmed, as a text entry; false after a bad reference.
bool xml_flush_text(cXmlNode& node, cXmlParseState& s, size_t until)
{
    if (!s.pending_text)
        return true;
    size_t first = *s.pending_text;
    s.pending_text.reset();
    size_t last = std::min(until, s.text.size());
    while (first < last && is_blank(s.text[first]))
        ++first;
    while (last > first && is_blank(s.text[last - 1]))
        --last;
    if (first == last)
        return true;
    std::optional<std::wstring> decoded = xml_decode_entities(s.span(first, last - first));
    if (!decoded) {
        s.error = xml_bad_reference;
        return false;
    }
    if (!s.admit_entry())
        return false;
    node.add_text(std::move(*decoded));
    return true;
}

bool xml_parse_raw_section(cXmlNode& node, cXmlParseState& s, size_t row)
{
    const size_t content_start = s.index;
    const wchar_t* closing = raw_section_kinds[row].closing;
    size_t search_from = content_start;
    if (row == doctype_row) {
        size_t i = content_start;
        while (!s.at_end(i) && s.at(i) != L'>' && s.at(i) != L'<')
            ++i;
        if (s.at_end(i)) {
            s.error = xml_unclosed_section;
            return false;
        }
        if (s.at(i) == L'<')
            closing = doctype_subset_closing;
        search_from = i;
    }
    const size_t found = s.text.find(closing, search_from);
    if (found == std::wstring_view::npos) {
        s.error = xml_unclosed_section;
        return false;
    }
    if (!s.admit_entry())
        return false;
    node.add_raw_section({.content = std::wstring(s.span(content_start, found - content_start)),
                          .opening = raw_section_kinds[row].opening,
                          .closing = closing});
    s.index = found + std::wstring_view(closing).size();
    return true;
}

// In a declaration a trailing question mark belongs to the "?>".
std::wstring_view without_question_mark(std::wstring_view text, bool declaration)
{
    if (declaration && !text.empty() && text.back() == L'?')
        text.remove_suffix(1);
    return text;
}

enum class StartTag { expecting_name, having_name, having_equals };
enum class TagEnd { content, empty, failed };

// The attributes of a start tag, up to the ">" that opens the element's content or the "/>" that
// ends the element: bare names, and names with a value quoted or not, its references replaced.
TagEnd xml_parse_attributes(cXmlNode& node, cXmlParseState& s)
{
    const bool declaration = node.is_declaration();
    StartTag tag = StartTag::expecting_name;
    std::wstring pending_name;
    // False past the bound of entries.
    const auto add_attribute = [&](std::wstring_view name, const wchar_t* value) {
        if (!s.admit_entry())
            return false;
        node.add_attribute(std::wstring(name).c_str(), value);
        return true;
    };
    const auto add_bare_name = [&] {
        const std::wstring_view name = without_question_mark(pending_name, declaration);
        return name.empty() || add_attribute(name, nullptr);
    };

    for (;;) {
        const cToken token = xml_next_token(s);
        if (token.kind == Token::end) {
            if (!declaration)
                s.error = xml_unclosed;
            return TagEnd::failed;
        }
        switch (tag) {
        case StartTag::expecting_name:
            if (token.kind == Token::word) {
                pending_name = s.span(token);
                tag = StartTag::having_name;
                continue;
            }
            break;
        case StartTag::having_name:
            if (token.kind == Token::word) {
                if (!add_attribute(pending_name, nullptr))
                    return TagEnd::failed;
                pending_name = s.span(token);
                continue;
            }
            if (token.kind == Token::equals) {
                tag = StartTag::having_equals;
                continue;
            }
            if ((token.kind == Token::tag_close || token.kind == Token::empty_tag_close) && !add_bare_name())
                return TagEnd::failed;
            break;
        case StartTag::having_equals:
            if (token.kind == Token::word || token.kind == Token::quoted) {
                std::wstring_view value = without_question_mark(s.span(token), declaration);
                if (token.kind == Token::quoted)
                    value = value.substr(1, value.size() - 2);
                if (!pending_name.empty()) {
                    const std::optional<std::wstring> decoded = xml_decode_entities(value);
                    if (!decoded) {
                        s.error = xml_bad_reference;
                        return TagEnd::failed;
                    }
                    if (!add_attribute(pending_name, decoded->c_str()))
                        return TagEnd::failed;
                }
                tag = StartTag::expecting_name;
                continue;
            }
            s.error = xml_out_of_place;
            return TagEnd::failed;
        }
        if (token.kind == Token::tag_close)
            return TagEnd::content;
        if (token.kind == Token::empty_tag_close)
            return TagEnd::empty;
        s.error = xml_out_of_place;
        return TagEnd::failed;
    }
}

// What a piece of an element's content leaves the element with.
enum class ContentStep { go_on, element_complete, failed };

int xml_parse_element(cXmlNode& node, cXmlParseState& s, int depth);

// A child element from its "<" or "<?" on. An end tag that named an element further up completes
// this one too, and climbs on unless this is the one it names.
ContentStep xml_parse_child(cXmlNode& node, cXmlParseState& s, const cToken& opening, int depth)
{
    const cToken name = xml_next_token(s);
    if (name.kind != Token::word) {
        s.error = xml_no_element_name;
        return ContentStep::failed;
    }
    if (depth >= xml_max_depth) {
        s.error = xml_too_deep;
        return ContentStep::failed;
    }
    if (!s.admit_entry())
        return ContentStep::failed;
    cXmlNode child = node.add_child(std::wstring(s.span(name)).c_str(), -1,
                                    /*declaration=*/opening.kind == Token::declaration_open);
    if (xml_parse_element(child, s, depth + 1) == 0)
        return ContentStep::failed;
    if (s.pending_end_tag) {
        if (node.name() == nullptr) {
            s.error = xml_nothing_to_close;
            return ContentStep::failed;
        }
        if (same_text(node.name(), *s.pending_end_tag))
            s.pending_end_tag.reset();
        return ContentStep::element_complete;
    }
    s.pending_text = s.index;
    return ContentStep::go_on;
}

// An end tag from its "</" on: it completes the element, which stays unclosed when the tag names
// another one.
ContentStep xml_parse_end_tag(cXmlNode& node, cXmlParseState& s)
{
    const cToken name = xml_next_token(s);
    const cToken close = name.kind == Token::word ? xml_next_token(s) : cToken{};
    if (name.kind != Token::word || close.kind != Token::tag_close) {
        s.error = xml_bad_end_tag;
        return ContentStep::failed;
    }
    s.pending_text = s.index;
    // Nothing is open at the top level: the end tag closes nothing.
    if (node.name() == nullptr) {
        s.error = xml_nothing_to_close;
        return ContentStep::failed;
    }
    if (!same_text(node.name(), s.span(name))) {
        s.error = xml_unclosed;
        s.pending_end_tag = s.span(name);
    }
    return ContentStep::element_complete;
}

// An element's content after its start tag (for the top of a document, all of it): texts, raw
// sections and children, up to its end tag. 1 when the element is complete; 0 on an error or at the
// end of the text.
int xml_parse_content(cXmlNode& node, cXmlParseState& s, int depth)
{
    s.pending_text = s.index;
    for (;;) {
        const cToken token = xml_next_token(s);
        ContentStep step = ContentStep::go_on;
        switch (token.kind) {
        case Token::end:
            if (!node.is_declaration() && node.name() != nullptr)
                s.error = xml_unclosed;
            return 0;
        case Token::tag_open:
        case Token::declaration_open:
            step = xml_flush_text(node, s, token.start) ? xml_parse_child(node, s, token, depth) : ContentStep::failed;
            break;
        case Token::end_tag_open:
            step = xml_flush_text(node, s, token.start) ? xml_parse_end_tag(node, s) : ContentStep::failed;
            break;
        case Token::raw_section:
            if (!xml_flush_text(node, s, token.start) || !xml_parse_raw_section(node, s, token.raw_row))
                return 0;
            s.pending_text = s.index;
            break;
        default:
            // Part of the text.
            break;
        }
        if (step == ContentStep::failed)
            return 0;
        if (step == ContentStep::element_complete) {
            node.trim_arrays();
            return 1;
        }
    }
}

// Reads what follows an element's name: its attributes, then its content. 1 when the element is
// complete; 0 on an error or at the end of the text.
int xml_parse_element(cXmlNode& node, cXmlParseState& s, int depth)
{
    switch (xml_parse_attributes(node, s)) {
    case TagEnd::content:
        return xml_parse_content(node, s, depth);
    case TagEnd::empty:
        node.trim_arrays();
        return 1;
    case TagEnd::failed:
        break;
    }
    return 0;
}

// The element named PassThruInterface: the node itself, or the first among its children, looking on
// inside a declaration met first.
cXmlNode find_interface(const cXmlNode& top)
{
    if (same_text(top.name(), L"PassThruInterface"))
        return top;
    cXmlNode within = top;
    for (size_t i = 0; i < within.child_count();) {
        cXmlNode child = within.child(i);
        if (same_text(child.name(), L"PassThruInterface"))
            return child;
        if (child.is_declaration()) {
            within = child;
            i = 0;
            continue;
        }
        ++i;
    }
    return {};
}

} // namespace

cXmlNode parse_document(std::wstring_view text, int* error)
{
    const size_t zero = text.find(L'\0');
    cXmlParseState state;
    state.text = text.substr(0, zero);
    if (state.text.size() > xml_max_length) {
        if (error != nullptr)
            *error = xml_too_large;
        return {};
    }
    cXmlNode top = cXmlNode::create_node(std::nullopt, nullptr);
    xml_parse_content(top, state, 0);
    if (error != nullptr)
        *error = state.error;
    if (top.order().size() == 1 && xml_entry_kind(top.order()[0]) == XmlEntryKind::child)
        top = top.child(0);
    if (state.error != xml_no_error && state.error != xml_unclosed)
        return {};
    return find_interface(top);
}

cXmlNode parse_document(const wchar_t* text, int* error)
{
    if (text == nullptr) {
        if (error != nullptr)
            *error = xml_no_error;
        return {};
    }
    return parse_document(std::wstring_view(text), error);
}

cXmlNode child_by_name(const cXmlNode& node, const wchar_t* name, size_t* position)
{
    if (name == nullptr)
        return {};
    for (size_t i = position != nullptr ? *position : 0; i < node.child_count(); ++i) {
        cXmlNode child = node.child(i);
        if (same_text(child.name(), name)) {
            if (position != nullptr)
                *position = i + 1;
            return child;
        }
    }
    return {};
}

cXmlNode nth_child_by_name(const cXmlNode& node, size_t m)
{
    size_t position = 0;
    cXmlNode found;
    for (size_t i = 0; i <= m; ++i) {
        found = child_by_name(node, L"Board", &position);
        if (found.empty())
            break;
    }
    return found;
}

cXmlNode child_with_attribute(const cXmlNode& node, const wchar_t* value)
{
    size_t position = 0;
    for (;;) {
        cXmlNode software = child_by_name(node, L"Software", &position);
        if (software.empty())
            return {};
        if (value == nullptr) {
            if (has_attribute(software, L"Type"))
                return software;
        } else if (same_text(attribute_value(software, L"Type"), value)) {
            return software;
        }
    }
}

bool has_attribute(const cXmlNode& node, const wchar_t* name)
{
    if (name == nullptr)
        return false;
    for (size_t i = 0; i < node.attribute_count(); ++i)
        if (same_text(node.attribute(i)->name, name))
            return true;
    return false;
}

const wchar_t* attribute_value(const cXmlNode& node, const wchar_t* name)
{
    if (name == nullptr)
        return nullptr;
    for (size_t i = 0; i < node.attribute_count(); ++i) {
        const cXmlAttribute* attribute = node.attribute(i);
        if (same_text(attribute->name, name))
            return attribute->value ? attribute->value->c_str() : nullptr;
    }
    return nullptr;
}

cXmlNode child_at(const cXmlNode& node, size_t index)
{
    return node.child(index);
}
