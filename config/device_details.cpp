#include "config/device_details.h"

#include <cstring>

#include "apigate.h"
#include "config/xml_reader.h"
#include "passthru/common/text.h"

namespace {

constexpr const wchar_t* unknown = L"Unknown";
// A serial number as the device reports it: the six characters from position 9 name the device, the
// last one is the board's revision.
constexpr size_t serial_length = 16;

// A bare attribute has no value and counts as missing.
std::wstring value_or_unknown(const cXmlNode& node, const wchar_t* name)
{
    const wchar_t* value = attribute_value(node, name);
    return value != nullptr ? value : unknown;
}

std::wstring serial_part(const cXmlNode& node, size_t position, size_t length)
{
    const wchar_t* serial = attribute_value(node, L"SN");
    if (serial == nullptr || std::wstring_view(serial).size() != serial_length)
        return unknown;
    return std::wstring(serial + position, length);
}

std::wstring board_lines(const cXmlNode& board)
{
    return value_or_unknown(board, L"Type") + L" (#" + serial_part(board, 9, 6) + L" rev " + serial_part(board, 15, 1) +
           L")\n" + L"   F: " + value_or_unknown(child_with_attribute(board, L"Firmware"), L"Version") + L" / B: " +
           value_or_unknown(child_with_attribute(board, L"Bootloader"), L"Version") + L"\n";
}

} // namespace

std::wstring details_text_of(const cXmlNode& document)
{
    const cXmlNode device = child_by_name(document, L"PassThruDevice");
    std::wstring text = L"Serial Number: #" + serial_part(device, 9, 6) + L"\n";
    text += L"Battery Voltage: " + value_or_unknown(child_by_name(device, L"Voltage"), L"Value") + L" V\n";
    text += L"\nInstalled modules:\n\n";
    size_t position = 0;
    for (cXmlNode board = child_by_name(device, L"Board", &position); board;
         board = child_by_name(device, L"Board", &position))
        text += board_lines(board);
    return text;
}

std::wstring library_last_error(const j2534device& binding)
{
    if (binding.PassThruGetLastError == nullptr)
        return {};
    char text[80] = {};
    binding.PassThruGetLastError(text);
    text[sizeof(text) - 1] = '\0'; // never trust the library to end it
    return to_wide(text);
}

std::wstring build_details_text(const j2534device& binding, const std::wstring& address)
{
    if (binding.PassThruReadDetails == nullptr)
        return details_text_of(cXmlNode());
    const std::string name = to_narrow(address);
    const char* document = nullptr;
    const int32_t status = binding.PassThruReadDetails(name.c_str(), &document);
    if (status != STATUS_NOERROR)
        return L"PTReadDetails failed " + std::to_wstring(status) + L" '" + library_last_error(binding) + L"'";
    if (document == nullptr)
        return details_text_of(cXmlNode());
    // A document past the reader's bound is refused by the reader; it is not widened whole first.
    const size_t length = ::strnlen(document, xml_max_length + 1);
    return details_text_of(parse_document(to_wide(std::string_view(document, length))));
}
