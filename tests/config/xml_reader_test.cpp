// The details-document reader: documents and the trees or errors they give, hostile inputs, and the
// queries the configuration program asks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/xml_reader.h"
#include "support/wide_text.h"

namespace {

using vz::test::narrow;

// A compact form of a tree: Name[attr=value bare]{'text';<!--|raw|-->;Child...}, "?" before a
// declaration's name.
std::string dump(const cXmlNode& node)
{
    // The empty handle dumps as the empty string, which is what the case table below writes for
    // "no tree", so a refused document and a missing top element compare alike.
    if (node.empty())
        return "";
    std::string out = node.is_declaration() ? "?" : "";
    // A node without a name contributes nothing here, so only its attributes and entries show.
    out += node.name() != nullptr ? narrow(node.name()) : "";
    if (node.attribute_count() > 0) {
        out += "[";
        for (size_t i = 0; i < node.attribute_count(); ++i) {
            const cXmlAttribute* a = node.attribute(i);
            // Attributes are joined by single spaces, and one whose value pointer is null is a
            // bare name printed without "=", so `<X a b="1" c/>` dumps as `X[a b=1 c]`; values
            // appear after their references were decoded, so `A&amp;B` shows as `A&B`.
            out += (i > 0 ? " " : "") + narrow(a->name) + (a->value ? "=" + narrow(*a->value) : "");
        }
        out += "]";
    }
    if (!node.order().empty()) {
        out += "{";
        bool first = true;
        // order() lists the entries as they stood in the document, each packing a kind and an
        // index into that kind's own array, so texts and children interleave as read: `x<a/>y`
        // dumps as `{'x';a;'y'}`.
        for (uint32_t entry : node.order()) {
            out += first ? "" : ";";
            first = false;
            const size_t index = xml_entry_index(entry);
            switch (xml_entry_kind(entry)) {
            case XmlEntryKind::child: out += dump(node.child(index)); break;
            case XmlEntryKind::text: out += "'" + narrow(node.text(index)) + "'"; break;
            case XmlEntryKind::raw_section: {
                const cXmlRawSection* raw = node.raw_section(index);
                // Opener, content and closer are split by "|", so `<!-- a <b> -->` dumps as `<!--|
                // a <b> |-->` and an empty comment as `<!--||-->`.
                out += narrow(raw->opening) + "|" + narrow(raw->content) + "|" + narrow(raw->closing);
                break;
            }
            }
        }
        out += "}";
    }
    return out;
}

// Holds the dumped tree and the error code together so that one case table can check both for each
// document.
struct Parsed {
    std::string tree;
    int error;
};

Parsed parse(const std::wstring& text)
{
    // Starting at -1, which no expectation uses, a call that never wrote the error shows as a
    // mismatch instead of passing as 0.
    int error = -1;
    const cXmlNode node = parse_document(text.c_str(), &error);
    return {dump(node), error};
}

// The library's own form: TABs before each tag, a newline after it.
const std::wstring library_document =
    L"<PassThruInterface>\n"
    L"\t<PassThruDevice Name=\"Velkordrive QZ7\" SN=\"QZ7SIM0001111111\">\n"
    L"\t\t<Board Type=\"1:QZ7_MAIN\" Status=\"1:BOARDSTATUS_FIRMWARE\" SN=\"A&amp;B\">\n"
    L"\t\t\t<Software Type=\"Bootloader\" Version=\"1.2.0.0\" CRC=\"1b2c3d4e\" IsOk=\"True\"/>\n"
    L"\t\t\t<Software Type=\"Firmware\" Version=\"1.2.10.0\" CRC=\"7e4a91c3\" IsOk=\"True\"/>\n"
    L"\t\t</Board>\n"
    L"\t\t<Voltage Type=\"V_VEHICLE\" Value=\"12.600\"/>\n"
    L"\t</PassThruDevice>\n"
    L"</PassThruInterface>\n";

// The dump of library_document: the tabs and newlines between tags produce no text entries, and
// the Board's `A&amp;B` is decoded to `A&B`.
const std::string library_tree =
    "PassThruInterface{PassThruDevice[Name=Velkordrive QZ7 SN=QZ7SIM0001111111]{"
    "Board[Type=1:QZ7_MAIN Status=1:BOARDSTATUS_FIRMWARE SN=A&B]{"
    "Software[Type=Bootloader Version=1.2.0.0 CRC=1b2c3d4e IsOk=True];"
    "Software[Type=Firmware Version=1.2.10.0 CRC=7e4a91c3 IsOk=True]};"
    "Voltage[Type=V_VEHICLE Value=12.600]}}";

TEST(XmlReader, DocumentsGiveTheirTreesOrTheirErrors)
{
    struct Case {
        const char* what;
        std::wstring text;
        std::string tree;  // empty: the empty handle
        int error;
    };
    // A case with error 1 still gives its tree, while every other nonzero error listed gives the
    // empty handle; a tree is found among the top-level elements or among the children of a single
    // top element, but no deeper, where the result is the empty handle with error 0.
    const Case cases[] = {
        {"the library's document: white space between tags adds no text", library_document, library_tree, 0},
        {"an empty-element tag without attributes", L"<PassThruInterface/>", "PassThruInterface", 0},
        {"a bare name has no value", L"<PassThruInterface a b=\"1\" c/>", "PassThruInterface[a b=1 c]", 0},
        {"unquoted and single-quoted values", L"<PassThruInterface a=1 b='x y'/>", "PassThruInterface[a=1 b=x y]", 0},
        {"the ampersand's reference between two letters", L"<PassThruInterface v=\"a&amp;b\"/>",
         "PassThruInterface[v=a&b]", 0},
        {"named references in any case", L"<PassThruInterface v=\"&LT;&gt;&Quot;&apos;\"/>",
         "PassThruInterface[v=<>\"']", 0},
        {"decimal 65, hexadecimal 41 in either case", L"<PassThruInterface v=\"&#65;&#x41;&#X41;\"/>",
         "PassThruInterface[v=AAA]", 0},
        {"hexadecimal digits a to f in either case", L"<PassThruInterface v=\"&#x4a;&#x4A;&#x6f;&#x6F;\"/>",
         "PassThruInterface[v=JJoo]", 0},
        {"the largest reference", L"<PassThruInterface v=\"&#xFFFF;&#65535;\"/>", "PassThruInterface[v=??]", 0},
        {"the characters on either side of the surrogates", L"<PassThruInterface v=\"&#xD7FF;&#57344;\"/>",
         "PassThruInterface[v=??]", 0},
        {"text with references, trimmed", L"<PassThruInterface>\n  a &lt; b \t</PassThruInterface>",
         "PassThruInterface{'a < b'}", 0},
        {"texts around a child", L"<PassThruInterface>x<a/>y</PassThruInterface>", "PassThruInterface{'x';a;'y'}", 0},
        {"end tags match without regard to case", L"<passthruinterface><A></a></PASSTHRUINTERFACE>",
         "passthruinterface{A}", 0},
        {"the end tag of a ends b and then a", L"<PassThruInterface><a><b></a>x</PassThruInterface>",
         "PassThruInterface{a{b};'x'}", 1},
        {"the text ends inside an element", L"<PassThruInterface><a>", "PassThruInterface{a}", 1},
        {"a declaration first: the element is inside it",
         L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PassThruInterface/>", "PassThruInterface", 0},
        {"a declaration with an unquoted value", L"<?xml version=1.0?><PassThruInterface/>", "PassThruInterface", 0},
        {"found among the top-level elements", L"<other/><PassThruInterface a=\"1\"/>", "PassThruInterface[a=1]", 0},
        {"the single top element's children are searched", L"<Other><PassThruInterface/></Other>",
         "PassThruInterface", 0},
        {"but no deeper", L"<Other><Inner><PassThruInterface/></Inner></Other>", "", 0},
        {"text after the last tag is dropped", L"<PassThruInterface/>tail", "PassThruInterface", 0},
        {"comment, CDATA and DOCTYPE kept as raw sections",
         L"<PassThruInterface><!-- a <b> --><![CDATA[<x>&]]><!DOCTYPE d></PassThruInterface>",
         "PassThruInterface{<!--| a <b> |-->;<![CDATA[|<x>&|]]>;<!DOCTYPE| d|>}", 0},
        {"a DOCTYPE with an internal subset ends at ]>",
         L"<!DOCTYPE d [<!ENTITY e \"f\">]><PassThruInterface/>", "PassThruInterface", 0},
        {"pre and script open in any case, close exactly",
         L"<PassThruInterface><pre>a</pre></PRE><SCRIPT>b</Script></PassThruInterface>",
         "PassThruInterface{<PRE>|a</pre>|</PRE>;<Script>|b|</Script>}", 0},
        {"an empty raw section", L"<PassThruInterface><!----></PassThruInterface>", "PassThruInterface{<!--||-->}", 0},
        {"an unclosed quote starts a word", L"<PassThruInterface a=\"x></PassThruInterface>",
         "PassThruInterface[a=\"x]", 0},
        {"an unknown named reference", L"<PassThruInterface v=\"&nbsp;\"/>", "", 14},
        {"an ampersand alone in text", L"<PassThruInterface>a & b</PassThruInterface>", "", 14},
        {"a decimal reference with a foreign digit", L"<PassThruInterface v=\"&#6A;\"/>", "", 14},
        {"a hexadecimal reference with a foreign digit", L"<PassThruInterface v=\"&#x4G;\"/>", "", 14},
        {"a reference without its semicolon", L"<PassThruInterface v=\"&#65\"/>", "", 14},
        {"no decimal digits", L"<PassThruInterface v=\"&#;\"/>", "", 14},
        {"no hexadecimal digits", L"<PassThruInterface v=\"&#x;\"/>", "", 14},
        {"a reference of 0", L"<PassThruInterface v=\"&#0;\"/>", "", 14},
        {"a lone high surrogate", L"<PassThruInterface v=\"&#55296;\"/>", "", 14},
        {"a lone low surrogate in text", L"<PassThruInterface>&#xDFFF;</PassThruInterface>", "", 14},
        {"a surrogate pair, each half alone", L"<PassThruInterface v=\"&#xD83D;&#xDE00;\"/>", "", 14},
        {"a reference above 16 bits", L"<PassThruInterface v=\"&#65536;\"/>", "", 14},
        {"a reference that would overflow 32 bits", L"<PassThruInterface>&#x1000000041;</PassThruInterface>", "", 14},
        {"< without a name", L"<PassThruInterface>< ></PassThruInterface>", "", 4},
        {"<? without a name", L"<?>", "", 4},
        {"an end tag without its name", L"<PassThruInterface></ ></PassThruInterface>", "", 5},
        {"an end tag with more than a name", L"<PassThruInterface></PassThruInterface x>", "", 5},
        {"an end tag at the top level", L"</PassThruInterface>", "", 7},
        {"an end tag after the top element", L"<PassThruInterface/></PassThruInterface>", "", 7},
        {"an end tag naming no open element", L"<PassThruInterface></Other>", "", 7},
        {"a comment without its end", L"<PassThruInterface><!-- a </PassThruInterface>", "", 8},
        {"a DOCTYPE without its end", L"<!DOCTYPE d", "", 8},
        {"a DOCTYPE subset without its end", L"<!DOCTYPE d [<!ENTITY e>", "", 8},
        {"a raw marker inside a start tag", L"<PassThruInterface <!-- -->/>", "", 9},
        {"an equals sign without a name", L"<PassThruInterface =\"1\"/>", "", 9},
        {"an equals sign without a value", L"<PassThruInterface a=/>", "", 9},
        {"a quoted string without a name", L"<PassThruInterface \"1\"/>", "", 9},
    };
    // Each expectation carries the case's description, so a failing row names itself.
    for (const Case& c : cases) {
        const Parsed parsed = parse(c.text);
        EXPECT_EQ(parsed.tree, c.tree) << c.what;
        EXPECT_EQ(parsed.error, c.error) << c.what;
    }
}

TEST(XmlReader, NullTextAndEmptyTextGiveTheEmptyHandle)
{
    int error = -1;
    // The cast makes the call take the pointer form; null text and empty text both count as no
    // document rather than an error, giving the empty handle with error 0.
    EXPECT_TRUE(parse_document(static_cast<const wchar_t*>(nullptr), &error).empty());
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(parse_document(L"", &error).empty());
    EXPECT_EQ(error, 0);
}

std::wstring nested(size_t depth)
{
    // Opens `depth` elements and closes none: the top element plus depth - 1 `<a>` tags, so
    // nested(3) is `<PassThruInterface><a><a>`.
    std::wstring text = L"<PassThruInterface>";
    for (size_t i = 1; i < depth; ++i)
        text += L"<a>";
    return text;
}

TEST(XmlReader, NestingDeeperThanTheLimitFailsTheParse)
{
    int error = -1;
    // At exactly the limit the tree is kept and only the unclosed elements are reported; one level
    // more refuses the whole document.
    EXPECT_FALSE(parse_document(nested(xml_max_depth), &error).empty());
    EXPECT_EQ(error, xml_unclosed);
    EXPECT_TRUE(parse_document(nested(xml_max_depth + 1), &error).empty());
    EXPECT_EQ(error, xml_too_deep);
    // Far deeper than any stack would take, within the bound of length.
    ASSERT_LT(nested(200'000).size(), xml_max_length);
    EXPECT_TRUE(parse_document(nested(200'000), &error).empty());
    EXPECT_EQ(error, xml_too_deep);
}

std::wstring repeated(const wchar_t* piece, size_t count)
{
    std::wstring text;
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Each case's error also decides the handle: only xml_no_error may return a tree, every refusal
// gives the empty handle.
TEST(XmlReader, DocumentsPastTheSizeBoundsAreRefused)
{
    // The library's own document is some kilobytes and a few dozen entries.
    ASSERT_LT(library_document.size() * 100, xml_max_length);

    // Entries are counted across all kinds: children, attributes with or without values, texts and
    // raw sections each count toward xml_max_entries.
    struct Case {
        const char* what;
        std::wstring text;
        int error;
    };
    // The top element counts as one entry.
    const Case cases[] = {
        {"a million empty elements", L"<PassThruInterface>" + repeated(L"<a/>", 1'000'000) + L"</PassThruInterface>",
         xml_too_large},
        {"as many elements as the bound takes",
         L"<PassThruInterface>" + repeated(L"<a/>", xml_max_entries - 1) + L"</PassThruInterface>", xml_no_error},
        {"one element more", L"<PassThruInterface>" + repeated(L"<a/>", xml_max_entries) + L"</PassThruInterface>",
         xml_too_large},
        {"bare attributes past the bound", L"<PassThruInterface" + repeated(L" b", xml_max_entries) + L"/>",
         xml_too_large},
        {"attributes with values past the bound", L"<PassThruInterface" + repeated(L" b=1", xml_max_entries) + L"/>",
         xml_too_large},
        {"texts past the bound",
         L"<PassThruInterface>" + repeated(L"t<a/>", xml_max_entries / 2) + L"</PassThruInterface>", xml_too_large},
        {"raw sections past the bound",
         L"<PassThruInterface>" + repeated(L"<!---->", xml_max_entries) + L"</PassThruInterface>", xml_too_large},
        {"a document of the longest length", L"<PassThruInterface/>" + std::wstring(xml_max_length - 20, L' '),
         xml_no_error},
        {"one character longer", L"<PassThruInterface/>" + std::wstring(xml_max_length - 19, L' '), xml_too_large},
    };
    for (const Case& c : cases) {
        int error = -1;
        const cXmlNode node = parse_document(c.text, &error);
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(node.empty(), c.error != xml_no_error) << c.what;
    }
}

TEST(XmlReader, HugeReferencesAreRefusedWithoutOverflow)
{
    // The empty prefix tests decimal digits and "x" tests hexadecimal; a hundred thousand nines
    // must be refused once the value passes the bound, not after it has been accumulated into an
    // integer that wraps.
    for (const wchar_t* digits : {L"", L"x"}) {
        const std::wstring text = L"<PassThruInterface v=\"&#" + std::wstring(digits) + std::wstring(100'000, L'9') + L";\"/>";
        int error = -1;
        EXPECT_TRUE(parse_document(text, &error).empty());
        EXPECT_EQ(error, xml_bad_reference);
    }
    // 2^32 + 65 would read as "A" if the value wrapped.
    int error = -1;
    EXPECT_TRUE(parse_document(L"<PassThruInterface v=\"&#4294967361;\"/>", &error).empty());
    EXPECT_EQ(error, xml_bad_reference);
}

// A bad reference refuses the document where it stands: what follows it is not read, so a document
// that is also cut short after it (which alone would still be read) is refused too.
TEST(XmlReader, ABadReferenceRefusesTheDocumentEvenWhenItIsCutShortAfterIt)
{
    // The bad reference is tried both in element text and in an attribute value, each followed by
    // an unclosed element.
    for (const wchar_t* text : {L"<PassThruInterface>&#;<a>", L"<PassThruInterface v=\"&#;\"><a>"}) {
        int error = -1;
        EXPECT_TRUE(parse_document(text, &error).empty()) << vz::test::narrow(text);
        EXPECT_EQ(error, xml_bad_reference) << vz::test::narrow(text);
    }
}

TEST(XmlReader, EveryTruncationOfADocumentIsReadWithinItsLength)
{
    // Each prefix in a buffer of exactly its length, with no terminating zero to stop a scan that runs on.
    const std::wstring tricky = library_document + L"<!-- c --><![CDATA[x]]><!DOCTYPE d [<!ENTITY>]>&#x41;&amp;";
    // Lengths run from 0, the empty document, to the whole text, so every cut point inside tags,
    // references and raw sections is tried.
    for (size_t length = 0; length <= tricky.size(); ++length) {
        // The vector holds only the prefix, so any read past its end touches memory the parse was
        // never given.
        const std::vector<wchar_t> buffer(tricky.begin(), tricky.begin() + static_cast<ptrdiff_t>(length));
        int error = -1;
        const cXmlNode node = parse_document(std::wstring_view(buffer.data(), buffer.size()), &error);
        // Cutting a document short may only yield these errors; a truncation must never report a
        // size or depth refusal or any other code.
        EXPECT_TRUE(error == xml_no_error || error == xml_unclosed || error == xml_bad_reference ||
                    error == xml_unclosed_section || error == xml_bad_end_tag || error == xml_no_element_name)
            << length << ": " << error;
        // Once the library document is complete, whatever trailing piece follows it, when it fails
        // no worse than xml_unclosed, must leave the tree unchanged; the comparison relies on
        // these softer codes being the ones no greater than xml_unclosed.
        if (length >= library_document.size() && error <= xml_unclosed) {
            EXPECT_EQ(dump(node), library_tree) << length;
        }
    }
}

// The returned handle is the sole owner of the found element, and the declaration above it is no
// longer linked as its parent.
TEST(XmlReader, ResultHoldsTheOnlyReferenceToTheTreeItKeeps)
{
    cXmlNode found = parse_document(L"<?xml version=\"1.0\"?><PassThruInterface><a/></PassThruInterface>");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.reference_count(), 1);
    // The declaration that held it is gone.
    EXPECT_TRUE(found.parent().empty());
    // child_at hands out a second owning handle on the child, raising its count to 2; releasing
    // the found element leaves the child as the only owner of itself, with no parent kept alive.
    cXmlNode child = child_at(found, 0);
    EXPECT_EQ(child.reference_count(), 2);
    found.release();
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(child.reference_count(), 1);
    EXPECT_TRUE(child.parent().empty());
}

TEST(XmlReader, QueriesFindChildrenAndAttributesWithoutRegardToCase)
{
    // Names, attribute names and attribute values are all matched without regard to case here:
    // "passthrudevice", "sn", and "bootloader" against "Bootloader".
    const cXmlNode device = child_by_name(parse_document(L"<PassThruInterface><PassThruDevice SN=\"S1\">"
                                                         L"<board Type=\"1\"><Software Type/>"
                                                         L"<SOFTWARE type=\"bootloader\" Version=\"1\"/>"
                                                         L"<Software Type=\"Firmware\" Version=\"2\"/></board>"
                                                         L"<Voltage Value=\"12.6\"/><Board Type=\"2\" flag/>"
                                                         L"</PassThruDevice></PassThruInterface>"),
                                          L"passthrudevice");
    ASSERT_FALSE(device.empty());
    EXPECT_STREQ(attribute_value(device, L"sn"), L"S1");
    EXPECT_EQ(attribute_value(device, L"Name"), nullptr);

    // The position is where the search starts and, on a match, becomes one past the matched child:
    // the board at index 0 sets it to 1, the Board at index 2 sets it to 3, and a failed search
    // leaves it at 3.
    size_t position = 0;
    EXPECT_STREQ(attribute_value(child_by_name(device, L"Board", &position), L"Type"), L"1");
    EXPECT_EQ(position, 1u);
    EXPECT_STREQ(attribute_value(child_by_name(device, L"Board", &position), L"Type"), L"2");
    EXPECT_EQ(position, 3u);
    EXPECT_TRUE(child_by_name(device, L"Board", &position).empty());
    EXPECT_EQ(position, 3u);

    // Called without a name, it counts only the Board children, in either case, so the Voltage
    // child between them is skipped and index 2 is past the last one.
    EXPECT_STREQ(attribute_value(nth_child_by_name(device, 0), L"Type"), L"1");
    EXPECT_STREQ(attribute_value(nth_child_by_name(device, 1), L"Type"), L"2");
    EXPECT_TRUE(nth_child_by_name(device, 2).empty());

    const cXmlNode board = nth_child_by_name(device, 0);
    EXPECT_STREQ(attribute_value(child_with_attribute(board, L"Bootloader"), L"Version"), L"1");
    EXPECT_STREQ(attribute_value(child_with_attribute(board, L"FIRMWARE"), L"Version"), L"2");
    EXPECT_TRUE(child_with_attribute(board, L"Other").empty());
    // With no value asked for, the first one that has a Type at all, bare or not.
    EXPECT_TRUE(child_with_attribute(board, nullptr).same_node(child_at(board, 0)));

    const cXmlNode second = nth_child_by_name(device, 1);
    // A bare attribute exists but has no value, so has_attribute and attribute_value together tell
    // bare from missing.
    EXPECT_TRUE(has_attribute(second, L"FLAG"));
    EXPECT_EQ(attribute_value(second, L"flag"), nullptr);
    EXPECT_FALSE(has_attribute(second, L"SN"));
    // child_at counts every child whatever its name, so index 1 is Voltage and index 3 is past the
    // three children.
    EXPECT_STREQ(attribute_value(child_at(device, 1), L"Value"), L"12.6");
    EXPECT_TRUE(child_at(device, 3).empty());
}

TEST(XmlReader, QueriesOnTheEmptyHandleFindNothing)
{
    // A document without a PassThruInterface element gives the empty handle; every query on it
    // yields empty, false or null rather than failing.
    const cXmlNode none = parse_document(L"<Other/>");
    ASSERT_TRUE(none.empty());
    size_t position = 0;
    EXPECT_TRUE(child_by_name(none, L"Board", &position).empty());
    EXPECT_TRUE(nth_child_by_name(none, 0).empty());
    EXPECT_TRUE(child_with_attribute(none, nullptr).empty());
    EXPECT_FALSE(has_attribute(none, L"SN"));
    EXPECT_EQ(attribute_value(none, L"SN"), nullptr);
    EXPECT_TRUE(child_at(none, 0).empty());
}

} // namespace
