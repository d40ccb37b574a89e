// The element tree: children placed by order position, references held by parents and handles, the
// text writer's two passes and its bounded buffers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "passthru/common/xml_node.h"

namespace {

std::wstring child_names(const cXmlNode& node)
{
    std::wstring out;
    for (uint32_t entry : node.order()) {
        if (!out.empty())
            out += L",";
        if (xml_entry_kind(entry) == XmlEntryKind::child)
            out += node.child(xml_entry_index(entry)).name();
        else
            out += L"#";
    }
    return out;
}

TEST(XmlNode, ChildrenGoBeforeTheEntryAtTheirPositionOrAtTheEnd)
{
    cXmlNode top = create_top_node();
    top.add_child(L"v");
    top.add_child(L"a", 0);
    top.add_child(L"b", 1);
    top.add_child(L"c", 3);   // the number of entries: appended
    top.add_child(L"d", 99);
    top.add_child(L"e", -1);
    EXPECT_EQ(child_names(top), L"a,b,v,c,d,e");
    // The child entries name the children array in ascending order.
    for (size_t i = 0; i < top.order().size(); ++i)
        EXPECT_EQ(top.order()[i], xml_order_entry(XmlEntryKind::child, i));

    // Between other entries a child takes the index after the children before it.
    cXmlNode mixed = create_top_node();
    mixed.add_text(L"t");
    mixed.add_child(L"x");
    mixed.add_child(L"y", 1);
    EXPECT_EQ(child_names(mixed), L"#,y,x");
    EXPECT_EQ(mixed.order(), (std::vector<uint32_t>{xml_order_entry(XmlEntryKind::text, 0),
                                                    xml_order_entry(XmlEntryKind::child, 0),
                                                    xml_order_entry(XmlEntryKind::child, 1)}));
    EXPECT_STREQ(mixed.child(0).name(), L"y");

    mixed.remove_from_order(0);
    EXPECT_EQ(mixed.order(), (std::vector<uint32_t>{xml_order_entry(XmlEntryKind::text, 0),
                                                    xml_order_entry(XmlEntryKind::child, 0)}));
}

TEST(XmlNode, ParentsAndHandlesEachHoldAReference)
{
    cXmlNode top = create_top_node();
    cXmlNode child = top.add_child(L"a");
    cXmlNode grandchild = child.add_child(L"b");
    EXPECT_EQ(child.reference_count(), 2);
    EXPECT_TRUE(child.parent().same_node(top));

    cXmlNode copy = child;
    EXPECT_EQ(child.reference_count(), 3);
    copy.assign(copy);
    EXPECT_EQ(child.reference_count(), 3);
    copy.assign(grandchild);
    EXPECT_EQ(child.reference_count(), 2);
    EXPECT_EQ(grandchild.reference_count(), 3);

    // Releasing the top frees it; children that handles still hold stay, without a parent.
    top.release();
    EXPECT_TRUE(top.empty());
    EXPECT_EQ(child.reference_count(), 1);
    EXPECT_TRUE(child.parent().empty());
    EXPECT_EQ(grandchild.reference_count(), 3);

    child.add_child(L"c");
    cXmlNode second = child.child(1);
    second.detach_from_parent();
    EXPECT_EQ(second.reference_count(), 1);
    EXPECT_TRUE(second.parent().empty());
    EXPECT_EQ(child.child_count(), 1u);
    EXPECT_EQ(child_names(child), L"b");
}

// The record handed out when nothing was added is shared: no caller may write into it.
static_assert(std::is_const_v<std::remove_reference_t<decltype(cXmlNode().add_attribute(nullptr, nullptr))>>);

TEST(XmlNode, NothingIsAddedWithoutANameOrANode)
{
    cXmlNode top = create_top_node();
    EXPECT_TRUE(top.add_child(nullptr).empty());
    const cXmlAttribute& none = top.add_attribute(nullptr, L"v");
    EXPECT_TRUE(none.name.empty());
    EXPECT_FALSE(none.value.has_value());
    EXPECT_EQ(top.attribute_count(), 0u);
    EXPECT_TRUE(top.order().empty());

    cXmlNode empty;
    EXPECT_TRUE(empty.add_child(L"a").empty());
    EXPECT_EQ(&empty.add_attribute(L"a", L"v"), &none);
    EXPECT_EQ(empty.write_text(nullptr, 0, 0), 0u);

    // A node without a name, or with an empty one, writes nothing.
    for (const std::optional<std::wstring>& name : {std::optional<std::wstring>{}, std::optional<std::wstring>{L""}}) {
        const cXmlNode nameless = cXmlNode::create_node(name, nullptr);
        EXPECT_EQ(nameless.write_text(nullptr, 0, 0), 0u) << name.has_value();
    }
}

TEST(XmlNode, WrittenTextIsMeasuredByTheSamePassAndBoundedByTheBuffer)
{
    cXmlNode top = create_top_node();
    cXmlNode device = top.add_child(L"D");
    device.add_attribute(L"bare", nullptr);
    device.add_attribute(L"v", L"<&>\"'");
    device.add_child(L"E");
    const std::wstring formatted = L"<PassThruInterface>\n\t<D bare v=\"&lt;&amp;&gt;&quot;&apos;\">\n\t\t<E/>\n\t</D>\n"
                                   L"</PassThruInterface>\n";
    const std::wstring unformatted = L"<PassThruInterface><D bare v=\"&lt;&amp;&gt;&quot;&apos;\"><E/></D>"
                                     L"</PassThruInterface>";
    EXPECT_EQ(top.write_text(nullptr, 0, 0), formatted.size());
    EXPECT_EQ(top.write_text(nullptr, 0, -1), unformatted.size());

    std::vector<wchar_t> whole(formatted.size() + 1, L'x');
    EXPECT_EQ(top.write_text(whole.data(), whole.size(), 0), formatted.size());
    EXPECT_EQ(std::wstring(whole.data()), formatted);
    std::vector<wchar_t> flat(unformatted.size() + 1, L'x');
    top.write_text(flat.data(), flat.size(), -1);
    EXPECT_EQ(std::wstring(flat.data()), unformatted);

    // A short buffer holds what fits and its zero, and nothing is written past it.
    std::vector<wchar_t> short_buffer(12, L'x');
    EXPECT_EQ(top.write_text(short_buffer.data(), 10, 0), formatted.size());
    EXPECT_EQ(std::wstring(short_buffer.data()), formatted.substr(0, 9));
    EXPECT_EQ(short_buffer[10], L'x');
}

TEST(XmlNode, EscapingReplacesTheFiveCharactersWithinTheBuffer)
{
    EXPECT_EQ(xml_escaped_length(L"a&b<c>d\"e'f"), 31u);
    wchar_t out[32];
    EXPECT_EQ(xml_escape(L"a&b<c>d\"e'f", out, 32), 31u);
    EXPECT_STREQ(out, L"a&amp;b&lt;c&gt;d&quot;e&apos;f");
    wchar_t small[5] = {L'x', L'x', L'x', L'x', L'x'};
    EXPECT_EQ(xml_escape(L"&&", small, 4), 10u);
    EXPECT_STREQ(small, L"&am");
    EXPECT_EQ(small[4], L'x');
    EXPECT_EQ(xml_escaped_length(L""), 0u);
}

} // namespace
