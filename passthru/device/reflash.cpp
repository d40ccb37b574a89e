#include "passthru/device/reflash.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "passthru/common/debug_log.h"
#include "passthru/common/device_names.h"
#include "passthru/common/text.h"
#include "passthru/device/device.h"
#include "passthru/device/device_commands.h"
#include "passthru/device/firmware_image.h"
#include "passthru/device/rearrival_watch.h"

namespace {

// The pause that lets a board start its new code before its table is read again.
constexpr auto new_code_settle = std::chrono::milliseconds(100);

// The callback's texts are narrow, at most 79 characters.
constexpr size_t report_text_max = 79;

class cProgressReports {
public:
    cProgressReports(FirmwareUpdateCallback callback, void* user_data, uint32_t total)
        : callback_(callback), user_data_(user_data), total_(total)
    {
    }

    // "<board> - <kind> <percent>%"
    void percent(uint8_t board_bit, const wchar_t* kind, double percent, uint32_t done) const
    {
        if (callback_ != nullptr)
            send(wfmt(L"%s - %s %.0f%%", BoardAddress{board_bit}, kind, percent), done);
    }
    // "<board> - <what>"
    void step(uint8_t board_bit, const wchar_t* what, uint32_t done) const
    {
        if (callback_ != nullptr)
            send(wfmt(L"%s - %s", BoardAddress{board_bit}, what), done);
    }

private:
    void send(const std::wstring& text, uint32_t done) const
    {
        std::string narrow = to_narrow(text);
        if (narrow.size() > report_text_max)
            narrow.resize(report_text_max);
        callback_(user_data_, narrow.c_str(), done, total_);
    }

    const FirmwareUpdateCallback callback_;
    void* const user_data_;
    const uint32_t total_;
};

double percent_of(uint32_t part, uint32_t whole)
{
    return whole == 0 ? 0.0 : static_cast<double>(part) * 100.0 / whole;
}

// The main board runs its boot code for a flash of its own images and its firmware for a flash of
// another board's.
void prepare_main_board(cPassThruDevice& device, uint8_t board_bit)
{
    cBoardTable boards;
    get_board_info(device, boards);
    const uint8_t main_status = boards[0].status;
    if (board_bit == wire::main_board.board) {
        if (main_status != wire::BOARDSTATUS_BOOTLOADER) {
            reset_and_await_rearrival(device);
            get_board_info(device, boards);
        }
    } else if (main_status != wire::BOARDSTATUS_FIRMWARE) {
        jump_to_firmware(device);
        get_board_info(device, boards);
    }
}

// Sends the image: its header with the start, then the chunks the device asks for. A `self_reset`
// watch expects the departure from the chunk that completes the image on. Returns the offset reached.
uint32_t write_image(cPassThruDevice& device, const cFirmwareImage& image, uint8_t board_bit, const wchar_t* kind,
                     const cProgressReports& reports, uint32_t done, cRearrivalWatch* self_reset)
{
    uint32_t offset = 0;
    uint32_t next = reflash_start(device, image.bytes, board_bit, image.size, offset);
    log_line(L"   reflash start");
    while (next != 0) {
        if (self_reset != nullptr && offset <= image.size && next == image.size - offset)
            self_reset->expect_departure();
        next = reflash_continue(device, image.bytes, image.size, next, board_bit, offset);
        reports.percent(board_bit, kind, percent_of(offset, image.size), done + offset);
    }
    log_line(L"   reflash loop done");
    return offset;
}

void flash_item(cPassThruDevice& device, const cReflashItem& item, const cProgressReports& reports, uint32_t& done)
{
    const bool boot_code = item.kind == reflash_bootloader;
    const bool main_board = item.board_bit == wire::main_board.board;
    const wchar_t* const kind = boot_code ? L"Bootloader" : L"Firmware";
    const cFirmwareImage image = load_firmware_image(item.image_kind);

    prepare_main_board(device, item.board_bit);
    log_line(L"   Flashing %s %s", BoardAddress{item.board_bit}, boot_code ? L"bootloader" : L"firmware");
    if (boot_code)
        unprotect_bootloader(device, item.board_bit);
    reports.percent(item.board_bit, kind, 0.0, done);

    // New boot code restarts the main board by itself once it is written: the watch is armed before
    // the first byte goes, so the return cannot come before it, and expects the departure only with
    // the last chunk, so a link lost during the write is found at once.
    std::optional<cRearrivalWatch> self_reset;
    if (boot_code && main_board)
        self_reset.emplace(device, /*departure_expected=*/false);

    const uint32_t offset =
        write_image(device, image, item.board_bit, kind, reports, done, self_reset ? &*self_reset : nullptr);
    done += image.size;
    reports.percent(item.board_bit, kind, percent_of(offset, image.size), done);
    log_line(L"   reflash complete!");

    if (self_reset) {
        reports.step(item.board_bit, L"Resetting", done);
        self_reset->complete();
    } else if (boot_code) {
        reports.step(item.board_bit, L"Waiting for reset", done);
    }

    std::this_thread::sleep_for(new_code_settle);
    if (debug_log_on())
        debug_log().flush();
    cBoardTable boards;
    get_board_info(device, boards);
    log_line(L"   running new code.");
}

} // namespace

void reflash(FirmwareUpdateCallback callback, void* user_data, cPassThruDevice& device, const cReflashPlan& plan)
{
    const cProgressReports reports(callback, user_data, total_image_size(plan));
    uint32_t done = 0;
    for (const cReflashItem& item : plan)
        flash_item(device, item, reports, done);
}
