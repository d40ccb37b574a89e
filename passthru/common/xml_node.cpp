/*
 * Keeps a small reference-counted XML tree and writes it out as text. cXmlNode is a handle to a
 * heap cXmlNodeRecord: copying adds a reference, and release drops one, deleting the record at
 * zero after unlinking it from its parent and clearing its children's parent pointers. Each record
 * keeps children, texts and raw sections in separate arrays, plus an order list of tagged entries
 * (kind and index) that records how they interleave. Adding or removing a child must renumber the
 * child entries so they keep matching the children array. Writing walks only the child entries,
 * escapes attribute values and counts through cTextSink, so a caller can measure first and size a
 * buffer.
 */
#include "passthru/common/xml_node.h"

#include <algorithm>
#include <cwchar>
#include <utility>

namespace {

// Returned by reference for null handles and out-of-range indexes.
const std::wstring no_text;
const std::vector<uint32_t> no_order;
// What add_attribute gives when it adds nothing: const, so no caller can write into it.
const cXmlAttribute empty_attribute{};

// Counts every character and stores those that fit before the terminating zero.
class cTextSink {
public:
    // Zero capacity is treated as no buffer, so finish never writes at capacity_ - 1 on an empty
    // buffer.
    cTextSink(wchar_t* buffer, size_t capacity) : buffer_(capacity > 0 ? buffer : nullptr), capacity_(capacity) {}

    void put(wchar_t c)
    {
        // count_ + 1 < capacity_ keeps the last slot for the zero. count_ grows anyway, so finish
        // returns the full length: capacity 4 and "abcdef" store "abc" and return 6.
        if (buffer_ != nullptr && count_ + 1 < capacity_)
            buffer_[count_] = c;
        ++count_;
    }
    void put(const wchar_t* text)
    {
        for (; *text != L'\0'; ++text)
            put(*text);
    }
    void tabs(int depth)
    {
        for (int i = 0; i < depth; ++i)
            put(L'\t');
    }
    // Ends the text: the zero goes after the last character that fitted.
    size_t finish()
    {
        // min keeps the zero inside the buffer when the text was cut; capacity_ is at least 1
        // whenever buffer_ is set.
        if (buffer_ != nullptr)
            buffer_[std::min(count_, capacity_ - 1)] = L'\0';
        return count_;
    }

private:
    wchar_t* const buffer_;
    const size_t capacity_;
    size_t count_ = 0;
};

// The five predefined XML entities; every other character is written as it is.
const wchar_t* reference_for(wchar_t c)
{
    switch (c) {
    case L'&': return L"&amp;";
    case L'<': return L"&lt;";
    case L'>': return L"&gt;";
    case L'"': return L"&quot;";
    case L'\'': return L"&apos;";
    default: return nullptr;
    }
}

void put_escaped(cTextSink& sink, const wchar_t* text)
{
    for (; *text != L'\0'; ++text) {
        if (const wchar_t* reference = reference_for(*text))
            sink.put(reference);
        else
            sink.put(*text);
    }
}

void write_element(cTextSink& sink, const cXmlNodeRecord& node, int depth)
{
    // A nameless node writes nothing, not even its children.
    if (!node.name || node.name->empty())
        return;
    // A negative depth gives compact output: tabs() writes nothing for it, no newlines are added,
    // and children get -1 as well.
    const bool formatted = depth >= 0;
    sink.tabs(depth);
    sink.put(L'<');
    sink.put(node.name->c_str());
    for (const cXmlAttribute& attribute : node.attributes) {
        // Nameless attributes are skipped, and an attribute without a value is written as a bare
        // name.
        if (attribute.name.empty())
            continue;
        sink.put(L' ');
        sink.put(attribute.name.c_str());
        if (attribute.value) {
            sink.put(L"=\"");
            put_escaped(sink, attribute.value->c_str());
            sink.put(L'"');
        }
    }
    // Only an empty order gives a self-closing tag. An element whose order holds only texts or raw
    // sections is written open and closed with nothing inside.
    if (node.order.empty()) {
        sink.put(L"/>");
        if (formatted)
            sink.put(L'\n');
        return;
    }
    sink.put(L'>');
    if (formatted)
        sink.put(L'\n');
    // The writer's documents hold elements only: other entries are not written.
    for (uint32_t entry : node.order)
        if (xml_entry_kind(entry) == XmlEntryKind::child)
            write_element(sink, *node.children[xml_entry_index(entry)].record(), formatted ? depth + 1 : -1);
    sink.tabs(depth);
    sink.put(L"</");
    sink.put(node.name->c_str());
    sink.put(L'>');
    if (formatted)
        sink.put(L'\n');
}

// The number of child entries before position, which is the children index a child inserted there
// takes.
size_t child_entries_before(const std::vector<uint32_t>& order, size_t position)
{
    return static_cast<size_t>(std::count_if(order.begin(), order.begin() + static_cast<ptrdiff_t>(position),
                                             [](uint32_t e) { return xml_entry_kind(e) == XmlEntryKind::child; }));
}

// Drops child index's entry and moves higher child indexes down by one, so they match children
// after its erase. For example, child0, text0, child1, child2 with index 1 becomes child0, text0,
// child1. With no such entry, nothing changes.
void erase_child_entry(std::vector<uint32_t>& order, size_t index)
{
    const auto own = std::find(order.begin(), order.end(), xml_order_entry(XmlEntryKind::child, index));
    if (own == order.end())
        return;
    order.erase(own);
    for (uint32_t& e : order)
        if (xml_entry_kind(e) == XmlEntryKind::child && xml_entry_index(e) > index)
            e = xml_order_entry(XmlEntryKind::child, xml_entry_index(e) - 1);
}

} // namespace

cXmlNode::cXmlNode(const cXmlNode& other) : node_(other.node_)
{
    if (node_ != nullptr)
        ++node_->reference_count;
}

// Takes over the reference without touching the count; the source becomes empty.
cXmlNode::cXmlNode(cXmlNode&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}

cXmlNode& cXmlNode::operator=(const cXmlNode& other)
{
    assign(other);
    return *this;
}

cXmlNode& cXmlNode::operator=(cXmlNode&& other) noexcept
{
    // A self-move would otherwise release the record and then take back a null pointer.
    if (this != &other) {
        release();
        node_ = std::exchange(other.node_, nullptr);
    }
    return *this;
}

cXmlNode::~cXmlNode()
{
    release();
}

cXmlNode cXmlNode::create_node(std::optional<std::wstring> name, cXmlNodeRecord* parent)
{
    auto* node = new cXmlNodeRecord;
    node->name = std::move(name);
    // parent is a plain pointer and holds no reference to the parent record.
    node->parent = parent;
    return cXmlNode(node);
}

cXmlNode create_top_node()
{
    return cXmlNode::create_node(std::wstring(L"PassThruInterface"), nullptr);
}

cXmlNode cXmlNode::add_child(const wchar_t* name, int32_t position, bool declaration)
{
    // A null handle or name gives an empty handle and adds nothing.
    if (node_ == nullptr || name == nullptr)
        return {};
    cXmlNode child = create_node(std::wstring(name), node_);
    child.node_->is_declaration = declaration;
    // Must renumber order before the insert below, so the entries and the children array shift
    // together; index is the new child's slot in children.
    const int32_t index = add_to_order(position);
    // Inserting copies the handle, so the parent's array holds its own reference besides the
    // returned handle.
    node_->children.insert(node_->children.begin() + index, child);
    return child;
}

const cXmlAttribute& cXmlNode::add_attribute(const wchar_t* name, const wchar_t* value)
{
    if (node_ == nullptr || name == nullptr)
        return empty_attribute;
    cXmlAttribute attribute{.name = name, .value = std::nullopt};
    if (value != nullptr)
        attribute.value = std::wstring(value);
    node_->attributes.push_back(std::move(attribute));
    // Points into attributes, so a later add_attribute or trim_arrays that reallocates the array
    // invalidates it.
    return node_->attributes.back();
}

void cXmlNode::add_text(std::wstring text)
{
    if (node_ == nullptr)
        return;
    // The index is taken before push_back, so it equals the new text's slot.
    node_->order.push_back(xml_order_entry(XmlEntryKind::text, node_->texts.size()));
    node_->texts.push_back(std::move(text));
}

void cXmlNode::add_raw_section(cXmlRawSection section)
{
    if (node_ == nullptr)
        return;
    node_->order.push_back(xml_order_entry(XmlEntryKind::raw_section, node_->raw_sections.size()));
    node_->raw_sections.push_back(std::move(section));
}

int32_t cXmlNode::add_to_order(int32_t position)
{
    auto& order = node_->order;
    // A negative or past-the-end position appends the child after all others.
    if (position < 0 || static_cast<size_t>(position) >= order.size()) {
        const size_t index = node_->children.size();
        order.push_back(xml_order_entry(XmlEntryKind::child, index));
        return static_cast<int32_t>(index);
    }
    // The new child takes the index after the children before it; the children after it move up.
    const size_t index = child_entries_before(order, static_cast<size_t>(position));
    const auto at = order.begin() + position;
    for (auto it = at; it != order.end(); ++it)
        if (xml_entry_kind(*it) == XmlEntryKind::child)
            *it = xml_order_entry(XmlEntryKind::child, xml_entry_index(*it) + 1);
    order.insert(at, xml_order_entry(XmlEntryKind::child, index));
    return static_cast<int32_t>(index);
}

void cXmlNode::remove_from_order(int32_t child_index)
{
    // Touches only order, leaving the children array as it is; a negative index is ignored.
    if (node_ != nullptr && child_index >= 0)
        erase_child_entry(node_->order, static_cast<size_t>(child_index));
}

// Takes the node's entry out of its parent's arrays; the reference that entry held is the caller's to
// account for.
void cXmlNode::unlink_from_parent(cXmlNodeRecord* node)
{
    cXmlNodeRecord* parent = node->parent;
    if (parent == nullptr)
        return;
    // Cleared before the search, so the node counts as detached even when its parent's array no
    // longer lists it.
    node->parent = nullptr;
    auto& children = parent->children;
    const auto it = std::find_if(children.begin(), children.end(), [&](const cXmlNode& c) { return c.node_ == node; });
    if (it == children.end())
        return;
    const auto index = static_cast<size_t>(it - children.begin());
    // Emptying the handle before the erase stops its destructor from releasing this record again.
    it->node_ = nullptr;
    children.erase(it);
    // Swapping with a fresh vector frees the array's storage once the last child goes.
    if (children.empty())
        std::vector<cXmlNode>().swap(children);
    // The children index found above picks the order entry to drop and the higher ones to
    // renumber.
    erase_child_entry(parent->order, index);
}

void cXmlNode::detach_from_parent()
{
    if (node_ == nullptr || node_->parent == nullptr)
        return;
    unlink_from_parent(node_);
    // This handle still holds its own reference, so the node stays.
    --node_->reference_count;
}

void cXmlNode::trim_arrays()
{
    if (node_ == nullptr)
        return;
    node_->children.shrink_to_fit();
    node_->texts.shrink_to_fit();
    node_->raw_sections.shrink_to_fit();
    node_->attributes.shrink_to_fit();
    node_->order.shrink_to_fit();
}

void cXmlNode::assign(const cXmlNode& source)
{
    // Covers self-assignment and two handles to one record: releasing first could delete the
    // record before the new reference is taken.
    if (node_ == source.node_)
        return;
    release();
    node_ = source.node_;
    if (node_ != nullptr)
        ++node_->reference_count;
}

void cXmlNode::release()
{
    // The handle is emptied first, so it holds nothing whatever happens below.
    cXmlNodeRecord* node = std::exchange(node_, nullptr);
    // Other handles still hold the record, so it stays.
    if (node == nullptr || --node->reference_count > 0)
        return;
    // Unlinking comes before the delete, so no parent array keeps an entry for the freed record.
    unlink_from_parent(node);
    // Children that other handles keep alive must not point at the freed parent.
    for (cXmlNode& child : node->children)
        if (child.node_ != nullptr)
            child.node_->parent = nullptr;
    // The children's handles drop their references as the record goes.
    delete node;
}

// Returns the full length without the terminating zero; a null buffer or zero capacity only
// measures.
size_t cXmlNode::write_text(wchar_t* buffer, size_t capacity, int depth) const
{
    cTextSink sink(buffer, capacity);
    if (node_ != nullptr)
        write_element(sink, *node_, depth);
    return sink.finish();
}

const wchar_t* cXmlNode::name() const
{
    return node_ != nullptr && node_->name ? node_->name->c_str() : nullptr;
}

bool cXmlNode::is_declaration() const
{
    return node_ != nullptr && node_->is_declaration;
}

int32_t cXmlNode::reference_count() const
{
    return node_ != nullptr ? node_->reference_count : 0;
}

cXmlNode cXmlNode::parent() const
{
    if (node_ == nullptr || node_->parent == nullptr)
        return {};
    // The raw-pointer constructor takes the count as it stands, so the reference for the returned
    // handle is added here first.
    ++node_->parent->reference_count;
    return cXmlNode(node_->parent);
}

size_t cXmlNode::child_count() const { return node_ != nullptr ? node_->children.size() : 0; }
size_t cXmlNode::text_count() const { return node_ != nullptr ? node_->texts.size() : 0; }
size_t cXmlNode::raw_section_count() const { return node_ != nullptr ? node_->raw_sections.size() : 0; }
size_t cXmlNode::attribute_count() const { return node_ != nullptr ? node_->attributes.size() : 0; }

cXmlNode cXmlNode::child(size_t index) const
{
    // Returns a copy, which adds a reference; an out-of-range index gives an empty handle.
    return index < child_count() ? node_->children[index] : cXmlNode();
}

const std::wstring& cXmlNode::text(size_t index) const
{
    return index < text_count() ? node_->texts[index] : no_text;
}

const cXmlRawSection* cXmlNode::raw_section(size_t index) const
{
    return index < raw_section_count() ? &node_->raw_sections[index] : nullptr;
}

const cXmlAttribute* cXmlNode::attribute(size_t index) const
{
    return index < attribute_count() ? &node_->attributes[index] : nullptr;
}

const std::vector<uint32_t>& cXmlNode::order() const
{
    return node_ != nullptr ? node_->order : no_order;
}

// Like write_text: returns the escaped length however much fitted.
size_t xml_escape(const wchar_t* text, wchar_t* out, size_t capacity)
{
    cTextSink sink(out, capacity);
    if (text != nullptr)
        put_escaped(sink, text);
    return sink.finish();
}

size_t xml_escaped_length(const wchar_t* text)
{
    // Capacity 0 makes the sink count without storing anything.
    return xml_escape(text, nullptr, 0);
}
