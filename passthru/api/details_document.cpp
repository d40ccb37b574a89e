/*
 * Builds the XML details tree of one device from its board table and from reads taken through
 * callbacks, then renders the tree as narrow text. The main board in slot 0 decides whether the
 * voltage and the per-board serials are read: only when it runs its firmware. Each occupied slot
 * adds a Board element with a Software child for its boot code and one for its firmware.
 */
#include "passthru/api/details_document.h"

#include <vector>

#include "passthru/common/debug_log.h"
#include "passthru/common/device_names.h"
#include "passthru/common/format.h"
#include "passthru/common/record_texts.h"
#include "passthru/common/text.h"

namespace {

bool runs_firmware(const cBoardInfo& board)
{
    return board.status == wire::BOARDSTATUS_FIRMWARE;
}

// IsOk is True for any nonzero valid byte. The CRC is written in lowercase hex without a prefix.
void add_software(cXmlNode& board, const wchar_t* kind, uint32_t version, uint32_t crc, uint8_t valid)
{
    cXmlNode software = board.add_child(L"Software");
    software.add_attribute(L"Type", kind);
    software.add_attribute(L"Version", version_text(version).c_str());
    software.add_attribute(L"CRC", wfmt(L"%x", crc).c_str());
    software.add_attribute(L"IsOk", valid != 0 ? L"True" : L"False");
}

} // namespace

cXmlNode build_details_tree(const cBoardTable& boards, const cDetailsReads& reads)
{
    // Slot 0 is read as the main board, so the table must have at least one slot.
    const bool main_in_firmware = runs_firmware(boards[0]);
    cXmlNode top = create_top_node();
    cXmlNode device = top.add_child(L"PassThruDevice");
    device.add_attribute(L"Name", L"Velkordrive QZ7");
    device.add_attribute(L"SN", reads.device_serial().c_str());

    if (main_in_firmware) {
        // Millivolts to volts with three decimals: 12345 mV is written as 12.345.
        const double volts = reads.voltage_mv() / 1000.0;
        cXmlNode voltage = device.add_child(L"Voltage");
        voltage.add_attribute(L"Type", L"V_VEHICLE");
        voltage.add_attribute(L"Value", wfmt(L"%0.3f", volts).c_str());
        log_line(L"   Voltage VBATT: %0.3f", volts);
    }

    for (size_t slot = 0; slot < boards.size(); ++slot) {
        const cBoardInfo& info = boards[slot];
        // A board type of 0 marks an empty slot, which gets no element.
        if (info.board_type == 0)
            continue;
        // At the slot's position, not appended: boards in slots without a gap come before Voltage.
        cXmlNode board = device.add_child(L"Board", static_cast<int32_t>(slot));
        board.add_attribute(L"Type", wfmt(L"%s", BoardType{info.board_type}).c_str());
        board.add_attribute(L"Status", wfmt(L"%s", BoardStatus{info.status}).c_str());
        add_software(board, L"Bootloader", info.bootloader_version, info.bootloader_crc, info.bootloader_valid);
        log_line(L"   board %d Bootloader version %s", static_cast<int>(slot), version_text(info.bootloader_version));
        add_software(board, L"Firmware", info.firmware_version, info.firmware_crc, info.firmware_valid);
        log_line(L"   board %d Firmware version %s", static_cast<int>(slot), version_text(info.firmware_version));
        // A board gets an SN only when the main board runs its firmware and the board itself is in
        // bootloader or firmware status. The serial reads happen in slot order.
        if (main_in_firmware && (info.status == wire::BOARDSTATUS_BOOTLOADER || runs_firmware(info)))
            board.add_attribute(L"SN", reads.board_serial(info.board_bit).c_str());
    }
    return top;
}

std::string details_text_of(const cXmlNode& top)
{
    // With a null buffer of size 0 this only measures. The vector is one character longer than
    // that, and only length characters are converted.
    const size_t length = top.write_text(nullptr, 0, 0);
    std::vector<wchar_t> wide(length + 1);
    top.write_text(wide.data(), wide.size(), 0);
    return to_narrow(std::wstring_view(wide.data(), length));
}
