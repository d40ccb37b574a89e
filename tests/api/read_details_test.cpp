// PassThruReadDetails against simulated devices: the whole document of a device, a main board that
// is started first or stays in its boot code, and errors that leave the caller's pointer and the last
// document alone.
#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>

#include <string>

#include "passthru/protocol/wire_protocol.h"
#include "support/firmware_update_support.h"
#include "api_on_sim.h"

namespace {

using api_test::last_error;

using vz::test::serial_1;
using vz::test::serial_1_product_name;
// Sentinel written into details before each call, so a test can see whether the call wrote the
// caller's pointer or left it alone.
const char* const untouched_text = "untouched";

// The two Software lines expected in each Board element; the expected documents splice this same
// text into both boards.
const std::string main_software = "\t\t\t<Software Type=\"Bootloader\" Version=\"1.2.0.0\" CRC=\"1b2c3d4e\" IsOk=\"True\"/>\n"
                                  "\t\t\t<Software Type=\"Firmware\" Version=\"1.2.10.0\" CRC=\"7e4a91c3\" IsOk=\"True\"/>\n";

// Reads every token through QXmlStreamReader, so an unescaped character or an unclosed element
// leaves hasError() set and returns false.
bool well_formed(const char* text)
{
    QXmlStreamReader reader(QString::fromLatin1(text));
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

class ReadDetails : public api_test::ApiOnSim {
protected:
    void SetUp() override
    {
        ApiOnSim::SetUp();
        unit = &devices.plug(serial_1);
    }

    int32_t read(const char* name = serial_1_product_name)
    {
        // Resetting to the sentinel first means a failing call that does not write the pointer
        // still shows the sentinel, not the previous document.
        details = untouched_text;
        return pass_thru_read_details(name, &details);
    }
    // True when the simulated device reports itself no longer connected within device_test::bound,
    // meaning the call released the device it opened.
    bool released() const { return unit->device->wait_connected(false, device_test::bound); }

    vz::test::SimDevices::Unit* unit = nullptr;
    const char* details = untouched_text;
};

TEST_F(ReadDetails, ADeviceRunningItsFirmwareIsDescribedWhole)
{
    device_test::LogCapture log;
    // This value shows up in the document in thousandths: 12345 becomes Value="12.345".
    unit->model().set_value(0, 3, 12345);
    vz::sim::BoardState second = update_test::board(2, wire::BOARDSTATUS_FIRMWARE);
    // A serial with XML special characters; the expected text escapes them as &lt;&amp;&gt;, and
    // well_formed confirms the document still parses.
    second.strings[0] = "RA<&>0000000002";
    unit->model().set_board(1, second);

    ASSERT_EQ(read(), STATUS_NOERROR) << last_error();
    EXPECT_EQ(last_error(), "No error in PassThruReadDetails()");
    EXPECT_EQ(std::string(details),
              "<PassThruInterface>\n"
              "\t<PassThruDevice Name=\"Velkordrive QZ7\" SN=\"QZ7SIM0001111111\">\n"
              "\t\t<Board Type=\"1:Velkordrive QZ7\" Status=\"1:BOARDSTATUS_FIRMWARE\" SN=\"QZ7SIM0001111111\">\n" +
                  main_software +
                  "\t\t</Board>\n"
                  "\t\t<Board Type=\"2:Velkordrive RA\" Status=\"1:BOARDSTATUS_FIRMWARE\" SN=\"RA&lt;&amp;&gt;0000000002\">\n" +
                  main_software +
                  "\t\t</Board>\n"
                  "\t\t<Voltage Type=\"V_VEHICLE\" Value=\"12.345\"/>\n"
                  "\t</PassThruDevice>\n"
                  "</PassThruInterface>\n");
    EXPECT_TRUE(well_formed(details));
    // The returned pointer is the library's stored details_text buffer itself, so the two pointers
    // compare equal.
    EXPECT_EQ(details, globals().details_text.c_str());
    EXPECT_TRUE(released());
    EXPECT_TRUE(globals().devices.empty());
    for (const char* line : {"   Velkordrive QZ7 DLL: Velkordrive QZ7 J2534 Library v1.2.10.0\r\n",
                             "   pName: Velkordrive QZ7-111111\r\n", "   Voltage VBATT: 12.345\r\n",
                             "   board 1 Firmware version 1.2.10.0\r\n"})
        EXPECT_TRUE(log.contains(line)) << line << log.text();
}

TEST_F(ReadDetails, ValidFirmwareWaitingInTheBootCodeIsStartedFirst)
{
    // The main board starts out in its boot code; the expected FIRMWARE status shows the library
    // started the firmware before building the document.
    update_test::set_main_board(unit->model(), wire::BOARDSTATUS_BOOTLOADER, false);
    ASSERT_EQ(read(), STATUS_NOERROR) << last_error();
    EXPECT_NE(std::string(details).find("Status=\"1:BOARDSTATUS_FIRMWARE\" SN=\"QZ7SIM0001111111\""), std::string::npos)
        << details;
    EXPECT_NE(std::string(details).find("<Voltage "), std::string::npos);
}

TEST_F(ReadDetails, AMainBoardInItsBootCodeGivesNoVoltageAndNoBoardSerials)
{
    update_test::set_main_board(unit->model(), wire::BOARDSTATUS_BOOTLOADER, false);
    // Each jump request is acknowledged, yet the board still reports its boot code, so the
    // document gets status 2, no SN attributes and no Voltage element.
    unit->script().always(wire::cJumpToFirmware, {.status = wire::eSuccess});
    unit->model().set_board(1, update_test::board(2, wire::BOARDSTATUS_FIRMWARE));
    ASSERT_EQ(read(), STATUS_NOERROR) << last_error();
    // The firmware is asked to start when the device is looked at and once more before its boards
    // are read for the document.
    size_t jumps = 0;
    // Counts only the request frames whose header command is a jump to firmware.
    for (const auto& frame : unit->device->frames_received())
        jumps += wire::cWireHeader::read(frame.data()).command == wire::cJumpToFirmware ? 1 : 0;
    EXPECT_EQ(jumps, 2u);
    EXPECT_EQ(std::string(details),
              "<PassThruInterface>\n"
              "\t<PassThruDevice Name=\"Velkordrive QZ7\" SN=\"QZ7SIM0001111111\">\n"
              "\t\t<Board Type=\"1:Velkordrive QZ7\" Status=\"2:BOARDSTATUS_BOOTLOADER\">\n" +
                  main_software +
                  "\t\t</Board>\n"
                  "\t\t<Board Type=\"2:Velkordrive RA\" Status=\"1:BOARDSTATUS_FIRMWARE\">\n" +
                  main_software +
                  "\t\t</Board>\n"
                  "\t</PassThruDevice>\n"
                  "</PassThruInterface>\n");
}

TEST_F(ReadDetails, NullArgumentsAreRefusedBeforeAnythingIsOpened)
{
    EXPECT_EQ(read(nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "Parameter pName cannot be NULL");
    EXPECT_EQ(details, untouched_text);
    EXPECT_EQ(pass_thru_read_details(serial_1_product_name, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "Parameter szDetails cannot be NULL");
    // No frame reached the device for either null argument, so both checks run before the device
    // is opened.
    EXPECT_TRUE(unit->device->frames_received().empty());
    // A name that matches no plugged device fails and still leaves the sentinel in place.
    EXPECT_EQ(read("Velkordrive QZ7-999999"), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(details, untouched_text);
}

TEST_F(ReadDetails, ADeviceFallingSilentPartWayLeavesThePointerAndTheLastDocument)
{
    ASSERT_EQ(read(), STATUS_NOERROR);
    const std::string first = details;
    // Changing the voltage makes the second document differ from the first, so the test can tell
    // which one is stored.
    unit->model().set_value(0, 3, 9000);
    ASSERT_EQ(read(), STATUS_NOERROR);
    EXPECT_NE(std::string(details), first) << "the second call replaces the document";
    const std::string second = details;

    // Silent after the board table: the tree is being built when the error comes.
    timing().transaction_ms = 100;
    // Every string request now goes unanswered, and the shortened transaction time keeps the
    // failure quick.
    unit->script().always(wire::cGetString, {.silent = true});
    EXPECT_NE(read(), STATUS_NOERROR);
    EXPECT_EQ(details, untouched_text);
    // The failed call keeps the document from the last successful call.
    EXPECT_EQ(globals().details_text, second);
    EXPECT_TRUE(released());
    EXPECT_TRUE(globals().devices.empty());
}

} // namespace
