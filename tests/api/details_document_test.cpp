// The details document of board tables, compared whole and checked as XML by an independent parser,
// and the device reads it makes, in their order.
#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>

#include <array>
#include <string>
#include <vector>

#include "passthru/api/details_document.h"
#include "passthru/common/format.h"

namespace {

cBoardInfo board(uint8_t type, uint8_t status)
{
    cBoardInfo b;
    b.board_type = type;
    b.status = status;
    b.bootloader_version = 0x01020000;
    b.bootloader_crc = 0x1B2C3D4E;
    b.bootloader_valid = 1;
    b.firmware_version = 0x01020A00;
    b.firmware_crc = 0x7E4A91C3;
    b.firmware_valid = 1;
    return b;
}

// Gives slot i the bit 1 << i, so slot 0 has 1, slot 1 has 2 and slot 2 has 4. It then copies each
// listed board into its slot, and slots not listed keep a default cBoardInfo.
cBoardTable table(std::initializer_list<std::pair<size_t, cBoardInfo>> filled)
{
    cBoardTable boards;
    for (size_t i = 0; i < boards.size(); ++i)
        boards[i].board_bit = static_cast<uint8_t>(1u << i);
    for (const auto& [slot, info] : filled) {
        // Copying the info would overwrite the slot's bit, and the serial reads and SN attributes
        // are keyed by that bit, so the bit is saved and put back.
        const uint8_t bit = boards[slot].board_bit;
        boards[slot] = info;
        boards[slot].board_bit = bit;
    }
    return boards;
}

// What the document read, in order, and what the device answered.
struct Reads {
    // Matches the SN attribute written in head.
    std::wstring device_serial = L"QZ7SIM0001111111";
    // 12600 mV is what voltage_line prints as Value="12.600".
    uint32_t voltage_mv = 12600;
    // Each read appends its name here, so a case can check which reads the build made and in what
    // order.
    std::vector<std::string> log;

    // The callbacks capture this, so the Reads object must outlive the build. A board serial is
    // "SN" followed by the board's bit in decimal: slot 0 gives SN1 and slot 2 gives SN4.
    cDetailsReads functions()
    {
        return {
            .device_serial = [this] {
                log.push_back("serial");
                return device_serial;
            },
            .voltage_mv = [this] {
                log.push_back("voltage");
                return voltage_mv;
            },
            .board_serial = [this](uint8_t bit) {
                log.push_back("board " + std::to_string(bit));
                return wfmt(L"SN%d", static_cast<int>(bit));
            },
        };
    }
};

// The two Software elements that every board() yields, three tabs deep inside their Board.
const std::string software_lines = "\t\t\t<Software Type=\"Bootloader\" Version=\"1.2.0.0\" CRC=\"1b2c3d4e\" IsOk=\"True\"/>\n"
                                   "\t\t\t<Software Type=\"Firmware\" Version=\"1.2.10.0\" CRC=\"7e4a91c3\" IsOk=\"True\"/>\n";

std::string board_lines(const std::string& attributes)
{
    return "\t\t<Board " + attributes + ">\n" + software_lines + "\t\t</Board>\n";
}

const std::string head = "<PassThruInterface>\n"
                         "\t<PassThruDevice Name=\"Velkordrive QZ7\" SN=\"QZ7SIM0001111111\">\n";
const std::string tail = "\t</PassThruDevice>\n"
                         "</PassThruInterface>\n";
const std::string voltage_line = "\t\t<Voltage Type=\"V_VEHICLE\" Value=\"12.600\"/>\n";
// Slot 0 as board(1, 1) prints it: type 1, firmware status, and SN1 from bit 1.
const std::string main_board = "Type=\"1:Velkordrive QZ7\" Status=\"1:BOARDSTATUS_FIRMWARE\" SN=\"SN1\"";

// Every element closed in order and every reference known, as an XML parser of its own sees it.
std::string xml_error(const std::string& text)
{
    // The reader walks to the end or stops at its first error; an empty result means the text
    // parsed without one.
    QXmlStreamReader reader(QString::fromStdString(text));
    while (!reader.atEnd())
        reader.readNext();
    return reader.hasError() ? reader.errorString().toStdString() : "";
}

TEST(DetailsDocument, BoardTablesGiveTheirWholeDocuments)
{
    struct Case {
        const char* what;
        cBoardTable boards;
        std::string text;
        std::vector<std::string> reads;
    };
    // In the expected texts, Voltage sits after slot 1's place whether or not slot 1 holds a
    // Board, yet the log shows the voltage read before any board serial. A main board in status 2
    // removes the Voltage and every SN, and with them those reads.
    const Case cases[] = {
        {"boards in slots 0 and 1: Board, Board, Voltage",
         table({{0, board(1, 1)}, {1, board(2, 1)}}),
         head + board_lines(main_board) +
             board_lines("Type=\"2:Velkordrive RA\" Status=\"1:BOARDSTATUS_FIRMWARE\" SN=\"SN2\"") + voltage_line + tail,
         {"serial", "voltage", "board 1", "board 2"}},
        {"boards in slots 0 and 2: Board, Voltage, Board",
         table({{0, board(1, 1)}, {2, board(3, 2)}}),
         head + board_lines(main_board) + voltage_line +
             board_lines("Type=\"3:Velkordrive RB\" Status=\"2:BOARDSTATUS_BOOTLOADER\" SN=\"SN4\"") + tail,
         {"serial", "voltage", "board 1", "board 4"}},
        {"main board in its boot code: no Voltage and no board serials",
         table({{0, board(1, 2)}, {1, board(2, 1)}}),
         head + board_lines("Type=\"1:Velkordrive QZ7\" Status=\"2:BOARDSTATUS_BOOTLOADER\"") +
             board_lines("Type=\"2:Velkordrive RA\" Status=\"1:BOARDSTATUS_FIRMWARE\"") + tail,
         {"serial"}},
        {"a slot of type 0 has no Board, a sleeping board and an unknown status no serial",
         table({{0, board(1, 1)}, {1, board(0, 1)}, {2, board(7, 3)}, {3, board(4, 9)}}),
         head + board_lines(main_board) + voltage_line +
             board_lines("Type=\"7:Ostrel\" Status=\"3:BOARDSTATUS_SLEEP\"") +
             board_lines("Type=\"4:Velkordrive RC\" Status=\"9:?status?\"") + tail,
         {"serial", "voltage", "board 1"}},
        {"no boards at all: an empty device element",
         table({}),
         "<PassThruInterface>\n\t<PassThruDevice Name=\"Velkordrive QZ7\" SN=\"QZ7SIM0001111111\"/>\n"
         "</PassThruInterface>\n",
         {"serial"}},
    };
    for (Case c : cases) {
        // A fresh Reads per case, so the log holds only this case's reads.
        Reads reads;
        const std::string text = details_text_of(build_details_tree(c.boards, reads.functions()));
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_EQ(xml_error(text), "") << c.what;
        EXPECT_EQ(reads.log, c.reads) << c.what;
    }
}

TEST(DetailsDocument, ValuesArePrintedAndEscapedAsTheDocumentShowsThem)
{
    cBoardInfo main = board(1, 1);
    main.bootloader_version = 0x01020304;
    main.bootloader_crc = 0xAB;
    main.firmware_crc = 0;
    main.firmware_valid = 0;
    Reads reads;
    // 12345 mV prints as 12.345, with three decimals.
    reads.voltage_mv = 12345;
    // Each of the five XML special characters must come out as its entity in the SN attribute.
    reads.device_serial = L"a&b<c>d\"e'f";
    const std::string text = details_text_of(build_details_tree(table({{0, main}}), reads.functions()));
    EXPECT_EQ(text, "<PassThruInterface>\n"
                    "\t<PassThruDevice Name=\"Velkordrive QZ7\" SN=\"a&amp;b&lt;c&gt;d&quot;e&apos;f\">\n"
                    "\t\t<Board " + main_board + ">\n"
                    "\t\t\t<Software Type=\"Bootloader\" Version=\"1.2.3.4\" CRC=\"ab\" IsOk=\"True\"/>\n"
                    "\t\t\t<Software Type=\"Firmware\" Version=\"1.2.10.0\" CRC=\"0\" IsOk=\"False\"/>\n"
                    "\t\t</Board>\n"
                    "\t\t<Voltage Type=\"V_VEHICLE\" Value=\"12.345\"/>\n" + tail);
    EXPECT_EQ(xml_error(text), "");
}

TEST(DetailsDocument, AReadThatFailsPartWayLeavesNoTreeBehind)
{
    // Leak checking of the sanitizer build sees a tree that an error left behind.
    cDetailsReads reads{
        .device_serial = [] { return std::wstring(L"S"); },
        .voltage_mv = [] { return 12000u; },
        .board_serial = [](uint8_t) -> std::wstring { throw std::runtime_error("device fell silent"); },
    };
    // The serial and voltage reads succeed, so part of a tree already exists when the first board
    // serial throws; the runtime_error must reach the caller unchanged.
    EXPECT_THROW(build_details_tree(table({{0, board(1, 1)}, {1, board(2, 1)}}), reads), std::runtime_error);
}

} // namespace
