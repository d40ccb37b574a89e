// The configuration program's reader of the details document: a small, forgiving parser of wide XML
// text into the element tree the library writes, and the case-insensitive queries the program asks of
// it. It keeps elements, attributes with or without values, texts, declarations and five kinds of raw
// sections, decodes the five named and the numeric character references, and validates nothing else.
#pragma once
#include <string_view>

#include "passthru/common/xml_node.h"

// Why a parse stopped. Only `xml_unclosed` is tolerated: the tree read so far is used.
enum XmlParseError : int {
    xml_no_error = 0,
    xml_unclosed = 1,          // an end tag naming another element, or the end inside an element
    xml_no_element_name = 4,   // "<" or "<?" without a name
    xml_bad_end_tag = 5,       // "</" not followed by a name and ">"
    xml_nothing_to_close = 7,  // an end tag with no element open
    xml_unclosed_section = 8,  // a raw section without its closing marker
    xml_out_of_place = 9,      // a token that has no place inside a start tag
    xml_bad_reference = 14,    // a character reference that is unknown, empty, 0, a surrogate or above 0xFFFF
    xml_too_deep = 15,         // elements nested deeper than `xml_max_depth`
    xml_too_large = 16,        // a text longer than `xml_max_length` or with more than `xml_max_entries`
};

// Bounds far above the library's own document (a few kilobytes, a few dozen elements, four levels), so
// that a document from any registered library cannot take the program's memory or stack.
inline constexpr int xml_max_depth = 256;
inline constexpr size_t xml_max_length = size_t{1} << 20;  // characters
inline constexpr size_t xml_max_entries = size_t{1} << 16; // elements, attributes, texts and raw sections

// The element named PassThruInterface: the document's top element, or the first one of that name
// among its top-level elements (looking inside a leading declaration); the empty handle when the parse
// fails or there is none. `error`, when given, receives the parse's error code. The text ends at its
// end or at a zero, whichever comes first.
cXmlNode parse_document(std::wstring_view text, int* error = nullptr);
cXmlNode parse_document(const wchar_t* text, int* error = nullptr);

// Queries; names and values compare without regard to case. Each result holds its own reference.
// The first child element at or after `*position` (from 0 without one) named `name`; `*position`
// then becomes the index after it.
cXmlNode child_by_name(const cXmlNode& node, const wchar_t* name, size_t* position = nullptr);
// The (m+1)-th child element named Board.
cXmlNode nth_child_by_name(const cXmlNode& node, size_t m);
// The first child element named Software whose first Type attribute has the value `value`; with a
// null value, the first one that has a Type attribute at all.
cXmlNode child_with_attribute(const cXmlNode& node, const wchar_t* value);
bool has_attribute(const cXmlNode& node, const wchar_t* name);
// The value of the first attribute of that name; null when there is none or it is a bare name.
const wchar_t* attribute_value(const cXmlNode& node, const wchar_t* name);
cXmlNode child_at(const cXmlNode& node, size_t index);
