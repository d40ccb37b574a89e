// The details text from details documents: whole devices, and each part that a document can lack.
#include <gtest/gtest.h>

#include "config/device_details.h"
#include "config/xml_reader.h"

namespace {

// The document is parsed first. An empty or unparsable document still gives serial and voltage
// lines and the heading, with every value Unknown.
std::wstring details(const std::wstring& document)
{
    return details_text_of(parse_document(document));
}

// This heading follows the serial and voltage lines in every result, even when no board is listed.
const std::wstring head = L"\nInstalled modules:\n\n";

TEST(DetailsText, AWholeDeviceWithTwoBoards)
{
    // The 16-character serial QZ7SIM0001234567 is shown as "#123456 rev 7": six characters after
    // the first nine, then the last one. The lowercase "firmware" on the second board still counts
    // as firmware. That board has no boot code and no serial, so those parts print Unknown.
    EXPECT_EQ(details(L"<PassThruInterface>\n\t<PassThruDevice Name=\"Velkordrive QZ7\" SN=\"QZ7SIM0001234567\">\n"
                      L"\t\t<Board Type=\"1:Velkordrive QZ7\" Status=\"1:BOARDSTATUS_FIRMWARE\" SN=\"QZ7SIM0001234567\">\n"
                      L"\t\t\t<Software Type=\"Bootloader\" Version=\"1.2.0.0\" CRC=\"ab\" IsOk=\"True\"/>\n"
                      L"\t\t\t<Software Type=\"Firmware\" Version=\"1.2.10.0\" CRC=\"cd\" IsOk=\"True\"/>\n"
                      L"\t\t</Board>\n"
                      L"\t\t<Board Type=\"2:board-2\" Status=\"3:BOARDSTATUS_UNKNOWN\">\n"
                      L"\t\t\t<Software Type=\"firmware\" Version=\"0.9\"/>\n"
                      L"\t\t</Board>\n"
                      L"\t\t<Voltage Type=\"V_VEHICLE\" Value=\"12.345\"/>\n"
                      L"\t</PassThruDevice>\n</PassThruInterface>\n"),
              L"Serial Number: #123456\nBattery Voltage: 12.345 V\n" + head +
                  L"1:Velkordrive QZ7 (#123456 rev 7)\n   F: 1.2.10.0 / B: 1.2.0.0\n"
                  L"2:board-2 (#Unknown rev Unknown)\n   F: 0.9 / B: Unknown\n");
}

TEST(DetailsText, EveryMissingPartIsUnknown)
{
    struct Case {
        const wchar_t* document;
        std::wstring text;
    };
    const Case cases[] = {
        // Serial numbers of 15 and 17 characters, a document without Voltage.
        {L"<PassThruInterface><PassThruDevice SN=\"QZ7SIM000123456\"><Board Type=\"t\" SN=\"QZ7SIM00012345678\"/>"
         L"</PassThruDevice></PassThruInterface>",
         L"Serial Number: #Unknown\nBattery Voltage: Unknown V\n" + head + L"t (#Unknown rev Unknown)\n   F: Unknown / B: Unknown\n"},
        // Bare names have no value.
        {L"<PassThruInterface><PassThruDevice SN><Voltage Value/><Board Type><Software Type=\"Firmware\" Version/>"
         L"</Board></PassThruDevice></PassThruInterface>",
         L"Serial Number: #Unknown\nBattery Voltage: Unknown V\n" + head + L"Unknown (#Unknown rev Unknown)\n   F: Unknown / B: Unknown\n"},
        // Only the first Voltage counts; names compare without regard to case.
        {L"<passthruinterface><PASSTHRUDEVICE><voltage/><Voltage Value=\"9\"/></PASSTHRUDEVICE></passthruinterface>",
         L"Serial Number: #Unknown\nBattery Voltage: Unknown V\n" + head},
        // A document that does not parse, and none at all.
        {L"<PassThruInterface><!-- unclosed", L"Serial Number: #Unknown\nBattery Voltage: Unknown V\n" + head},
        {L"", L"Serial Number: #Unknown\nBattery Voltage: Unknown V\n" + head},
    };
    // Several documents are long, so the failure message gives only the document's length to tell
    // the rows apart.
    for (const Case& c : cases)
        EXPECT_EQ(details(c.document), c.text) << std::wstring(c.document).size();
}

} // namespace
