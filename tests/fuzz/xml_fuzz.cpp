// The configuration program's reader of the details document: any text, read as it reaches the
// program (one character per byte), or with characters of two bytes. The tree read is queried as the
// program queries it and written back as text.
#include <cstdint>
#include <string>
#include <vector>

#include "config/xml_reader.h"

namespace {

// Walks the tree as the details view does, at most `depth` levels down.
void query(const cXmlNode& node, int depth)
{
    if (node.empty() || depth == 0)
        return;
    size_t position = 0;
    while (cXmlNode board = child_by_name(node, L"Board", &position))
        query(board, depth - 1);
    for (size_t m = 0; m < 4; ++m)
        query(nth_child_by_name(node, m), depth - 1);
    query(child_with_attribute(node, nullptr), depth - 1);
    query(child_with_attribute(node, L"Firmware"), depth - 1);
    (void)has_attribute(node, L"Type");
    (void)attribute_value(node, L"Version");
    for (size_t i = 0; i < node.attribute_count(); ++i)
        (void)attribute_value(node, node.attribute(i)->name.c_str());
    for (size_t i = 0; i < node.child_count() && i < 8; ++i)
        query(child_at(node, i), depth - 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::wstring text;
    if (data[0] & 1) {
        for (size_t i = 1; i + 1 < size; i += 2)
            text += static_cast<wchar_t>(data[i] | data[i + 1] << 8);
    } else {
        for (size_t i = 1; i < size; ++i)
            text += static_cast<wchar_t>(data[i]);
    }
    int error = 0;
    const cXmlNode top = parse_document(std::wstring_view(text), &error);
    query(top, 6);
    if (!top.empty()) {
        const size_t length = top.write_text(nullptr, 0, data[0] & 2 ? 0 : -1);
        std::vector<wchar_t> buffer(length + 1);
        top.write_text(buffer.data(), buffer.size(), data[0] & 2 ? 0 : -1);
        if (buffer[length] != L'\0')
            __builtin_trap();
    }
    // The form that stops at a zero.
    (void)parse_document(text.c_str());
    return 0;
}
