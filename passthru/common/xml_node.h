// The element tree of the details document, shared by the library (which builds and writes it) and the
// configuration program (which reads it back). A `cXmlNode` is a counted handle to a node record: copying
// a handle adds a reference, destroying or releasing it drops one, and the last one frees the node and,
// through the parent's entries, its whole subtree. The tree is used by one thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct cXmlAttribute {
    std::wstring name;
    std::optional<std::wstring> value; // none for a bare name
};

// The content of a section copied as it stands (comment, CDATA, ...), and the markers around it, which
// point at the reader's fixed marker texts.
struct cXmlRawSection {
    std::wstring content;
    const wchar_t* opening = nullptr;
    const wchar_t* closing = nullptr;
};

// An order entry: the index within the array of its kind, shifted left by two, and the kind.
enum class XmlEntryKind : uint32_t { child = 0, text = 2, raw_section = 3 };
inline constexpr uint32_t xml_order_entry(XmlEntryKind kind, size_t index)
{
    return static_cast<uint32_t>(index << 2) | static_cast<uint32_t>(kind);
}
inline constexpr XmlEntryKind xml_entry_kind(uint32_t entry) { return static_cast<XmlEntryKind>(entry & 3u); }
inline constexpr size_t xml_entry_index(uint32_t entry) { return entry >> 2; }

struct cXmlNodeRecord;

class cXmlNode {
public:
    cXmlNode() = default;
    cXmlNode(const cXmlNode& other);
    cXmlNode(cXmlNode&& other) noexcept;
    cXmlNode& operator=(const cXmlNode& other);
    cXmlNode& operator=(cXmlNode&& other) noexcept;
    ~cXmlNode();

    // A new node with no entries and one reference, held by the result; `parent` is not owned.
    static cXmlNode create_node(std::optional<std::wstring> name, cXmlNodeRecord* parent);

    // A new child element named `name` (copied) at order `position`: before the entry standing there, or
    // appended for -1 and any position past the last entry. The parent keeps one reference and the
    // result holds another. A null name, or an empty handle, adds nothing and gives the empty handle.
    cXmlNode add_child(const wchar_t* name, int32_t position = -1, bool declaration = false);
    // Appends an attribute (name and value copied; a null value makes a bare name). A null name or an
    // empty handle adds nothing and gives the shared empty attribute, which cannot be changed.
    const cXmlAttribute& add_attribute(const wchar_t* name, const wchar_t* value);
    // Appends a text entry or a raw section; nothing for an empty handle.
    void add_text(std::wstring text);
    void add_raw_section(cXmlRawSection section);

    // Makes room for one more child and places its order entry (see `add_child`); the index at which
    // the child is to be stored in the children array.
    int32_t add_to_order(int32_t position);
    // Removes the order entry of child `child_index`; later child entries move down by one.
    void remove_from_order(int32_t child_index);
    // Takes the node out of its parent's children and order; the parent's reference is dropped.
    void detach_from_parent();
    // Gives the arrays back the room reserved beyond their counts, once an element is complete.
    void trim_arrays();

    // Shares `source`'s node after releasing this one's; assigning a handle to itself does nothing.
    void assign(const cXmlNode& source);
    // Drops this handle's reference and empties the handle.
    void release();

    // The text form: `depth` -1 unformatted, 0 or more formatted (TABs and a newline after each tag).
    // Returns the number of characters of the whole text, not counting the terminating zero. With a
    // buffer, writes at most `capacity` - 1 of them and always a terminating zero (capacity > 0);
    // with a null buffer writes nothing.
    size_t write_text(wchar_t* buffer, size_t capacity, int depth) const;

    bool empty() const { return node_ == nullptr; }
    explicit operator bool() const { return node_ != nullptr; }
    // Null for the empty handle and for a nameless node.
    const wchar_t* name() const;
    bool is_declaration() const;
    bool same_node(const cXmlNode& other) const { return node_ == other.node_; }
    int32_t reference_count() const;
    cXmlNodeRecord* record() const { return node_; }
    cXmlNode parent() const;

    size_t child_count() const;
    size_t text_count() const;
    size_t raw_section_count() const;
    size_t attribute_count() const;
    // Entries by index; an index past the end gives the empty handle, an empty text or null.
    cXmlNode child(size_t index) const;
    const std::wstring& text(size_t index) const;
    const cXmlRawSection* raw_section(size_t index) const;
    const cXmlAttribute* attribute(size_t index) const;
    const std::vector<uint32_t>& order() const;

private:
    explicit cXmlNode(cXmlNodeRecord* node) : node_(node) {}
    static void unlink_from_parent(cXmlNodeRecord* node);

    cXmlNodeRecord* node_ = nullptr;
};

// The node record; reach it through the handle's operations.
struct cXmlNodeRecord {
    std::optional<std::wstring> name;
    bool is_declaration = false;
    cXmlNodeRecord* parent = nullptr;
    std::vector<cXmlNode> children;
    std::vector<std::wstring> texts;
    std::vector<cXmlRawSection> raw_sections;
    std::vector<cXmlAttribute> attributes;
    std::vector<uint32_t> order;
    int32_t reference_count = 1;
};

// The top node of a details document, named PassThruInterface.
cXmlNode create_top_node();

// The text with &, <, >, " and ' replaced by their named references. Returns the whole length without
// the terminating zero; writes at most `capacity` - 1 characters and always a terminating zero.
size_t xml_escape(const wchar_t* text, wchar_t* out, size_t capacity);
size_t xml_escaped_length(const wchar_t* text);
