// The simulated firmware's reflash side: the reset, the reflash session (start, then the chunks that
// the device asks for, a length of 0 ending it), the board table updated after a flash, and the
// departures. A reset, and new boot code on the main board, make the device leave: after the reply
// its socket node goes away and comes back, after a short while, under the same instance id with the
// main board in its boot code. Departures run on a thread of their own, never the device's.
//
// Replies, besides the checks of the command set:
//   cResetBoard    0; then the departure.
//   cReflashBoard  start (u32 1, board number, image size, the image header, 4 bytes 0): u32 at 20,
//                  the first chunk length. 768 without a board there; 772 when the main board does
//                  not run its boot code (a flash of the main board) or its firmware (of another
//                  board), or for boot code not unprotected; 770 for a header that is not an image's;
//                  773 for an image size out of range; 515 for a request shorter than its header.
//                  The image being written is invalid from now until it is complete.
//                  continue (u32 2, board number, n, guard word, n bytes): u32 at 20, the next chunk
//                  length, 0 once the image is complete. 772 without a session; 773 for another
//                  board, a wrong guard word or another length than asked; 515 when the bytes are
//                  short; 770 when the whole payload's CRC-32 is not the header's (the session ends).
//                  A complete image takes the header's version and CRC into the board table.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/deferred_actions.h"
#include "sim/firmware_model.h"
#include "sim/sim_device.h"

namespace vz::sim {

// The versions of the images the library carries: a default board needs no update.
inline constexpr uint32_t current_firmware_version = 0x01020A00;   // 1.2.10.0
inline constexpr uint32_t current_firmware_crc = 0x7E4A91C3;
inline constexpr uint32_t current_bootloader_version = 0x01020000; // 1.2.0.0
inline constexpr uint32_t current_bootloader_crc = 0x1B2C3D4E;

// Older ones, below every minimum the library accepts: such a board needs both images.
inline constexpr uint32_t outdated_firmware_version = 0x01020800;   // 1.2.8.0
inline constexpr uint32_t outdated_firmware_crc = 0x5D0C22A7;
inline constexpr uint32_t outdated_bootloader_version = 0x01010600; // 1.1.6.0
inline constexpr uint32_t outdated_bootloader_crc = 0x2E61B0F4;

// Gives `board` the outdated versions and CRCs (both images stay valid).
void make_outdated(BoardState& board);

// The CRC-32 that the device checks an image's payload with (the common reflected 0xEDB88320 one).
uint32_t image_crc32(const uint8_t* data, size_t length);

class FirmwareReflash {
public:
    static constexpr uint32_t default_chunk_length = 4096;
    static constexpr uint32_t image_size_max = 1u << 20;
    static constexpr auto default_away_time = std::chrono::milliseconds(20);

    FirmwareReflash(SimDevice& device, FirmwareModel& model);
    FirmwareReflash(const FirmwareReflash&) = delete;
    FirmwareReflash& operator=(const FirmwareReflash&) = delete;
    ~FirmwareReflash();

    // Answers a reset or reflash request under the model's lock (the command set's checks passed);
    // result words go to `result`, after the reply's first 20 bytes.
    Outcome answer(FirmwareState& s, const Frame& request, std::vector<uint8_t>& result);
    // The command set, once the reply to the request answered last has gone (or was suppressed):
    // a departure that the request asked for begins.
    void reply_sent();
    // Drops departures not begun and waits for one under way; none begins afterwards.
    void stop();

    // Test settings.
    void set_chunk_length(uint32_t length);
    // The next chunk lengths asked for, whatever the image needs; afterwards the device asks normally.
    void script_chunk_lengths(std::vector<uint32_t> lengths);
    void set_away_time(std::chrono::milliseconds away);
    // A departure with this set comes back only with `come_back`.
    void set_stays_away(bool stays);
    void come_back();

    // Departures so far; a bounded wait until the device is away.
    uint32_t departures() const;
    bool wait_away(std::chrono::milliseconds bound) const;

private:
    struct Session {
        size_t slot = 0;
        uint8_t image_kind = 0; // 0 boot code, 1 firmware
        uint32_t header_length = 0;
        uint32_t version = 0;
        uint32_t crc = 0;
        uint32_t payload_length = 0;
        uint32_t asked = 0;
        std::vector<uint8_t> payload;
    };

    Outcome start(FirmwareState& s, const Frame& request, std::vector<uint8_t>& result);
    Outcome next_chunk(FirmwareState& s, const Frame& request, std::vector<uint8_t>& result);
    uint32_t chunk_to_ask(uint32_t remaining);
    void complete(FirmwareState& s, const Session& session);
    void depart();
    void return_home();

    SimDevice& device_;
    FirmwareModel& model_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<Session> session_;
    std::deque<uint32_t> scripted_chunks_;
    uint32_t chunk_length_ = default_chunk_length;
    std::chrono::milliseconds away_time_ = default_away_time;
    bool stays_away_ = false;
    bool departure_due_ = false;
    bool away_ = false;
    bool stopped_ = false;
    uint32_t departures_ = 0;

    DeferredActions moves_;
};

} // namespace vz::sim
