/*
 * Simulates the device side of the board reset and reflash commands, and the device leaving and
 * coming back afterwards. answer sends a reset to the departure flag and a reflash request to
 * start or next_chunk by its step word. start checks the request and the board table, then opens a
 * session and asks for the first chunk. Each next_chunk appends the chunk it asked for, and once
 * the payload is whole it checks the CRC-32 and writes the board table through complete. A
 * departure begins only when reply_sent posts depart on moves_, which unplugs the device, resets
 * the model and schedules return_home. mutex_ guards the session, the flags and the settings, and
 * the caller passes in the firmware state.
 */
#include "sim/firmware_reflash.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <system_error>

#include "passthru/protocol/device_command_bodies.h"

namespace vz::sim {

namespace {

// The two values of the request's step word; answer rejects any other value with
// eReflashInvalidParameter.
constexpr uint32_t step_start = wire::reflash_step_start;
constexpr uint32_t step_continue = wire::reflash_step_continue;

// The request's fields where they lie in the frame (device_command_bodies.h).
constexpr size_t off_step = wire::header_size + wire::reflash_off_step;
// Each offset is the frame header's size plus the field's place in the command body, so it indexes
// the whole frame directly.
constexpr size_t off_board_number = wire::header_size + wire::reflash_off_board_number;
constexpr size_t off_length = wire::header_size + wire::reflash_off_length;
constexpr size_t off_image_header = wire::header_size + wire::reflash_off_image_header;
constexpr size_t off_guard = wire::header_size + wire::reflash_off_guard;
constexpr size_t off_chunk = wire::header_size + wire::reflash_off_chunk;
// Bytes after the image header at the end of a start request; start excludes them when checking
// that the header fits.
constexpr size_t start_trailer = wire::reflash_start_trailer;

// The image header as the device reads it.
constexpr uint32_t header_off_kind = 4;
// Offsets inside the image header, counted from its length word.
constexpr uint32_t header_off_version = 8;
constexpr uint32_t header_off_crc = 76;
// A header must reach past the CRC word: 76 + 4 = 80 bytes at least.
constexpr uint32_t header_min = header_off_crc + 4;

// Reads without a bounds check, so every caller first checks request.size() against the offset.
uint32_t u32_at(const Frame& frame, size_t offset)
{
    return wire::get_u32(frame.data() + offset);
}

// snprintf truncates text longer than the 79 characters the buffer holds.
std::string numbered(const char* pattern, uint32_t number)
{
    char text[80];
    std::snprintf(text, sizeof text, pattern, number);
    return text;
}

// Appends the word at the end, so successive calls lay result words out in call order.
void put_word(std::vector<uint8_t>& out, uint32_t value)
{
    const size_t at = out.size();
    out.resize(at + 4);
    wire::put_u32(out.data() + at, value);
}

// Built once on the first call; C++ static initialisation makes that first build thread-safe.
// Entry i is byte i run through eight reflected shift-and-xor steps.
const std::array<uint32_t, 256>& crc_table()
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

} // namespace

// Only versions and CRCs change; the valid flags, the protection flag and the status keep their
// values.
void make_outdated(BoardState& board)
{
    board.firmware_version = outdated_firmware_version;
    board.firmware_crc = outdated_firmware_crc;
    board.bootloader_version = outdated_bootloader_version;
    board.bootloader_crc = outdated_bootloader_crc;
}

// Processes a byte at a time through the table, with all-ones initial and final xor; a length of 0
// gives 0.
uint32_t image_crc32(const uint8_t* data, size_t length)
{
    const auto& table = crc_table();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Keeps references only, so the device and the model must outlive this object.
FirmwareReflash::FirmwareReflash(SimDevice& device, FirmwareModel& model) : device_(device), model_(model) {}

FirmwareReflash::~FirmwareReflash()
{
    // Stopping first stops moves_ before the members that queued depart or return_home would touch
    // go away.
    stop();
}

Outcome FirmwareReflash::answer(FirmwareState& s, const Frame& request, std::vector<uint8_t>& result)
{
    // A reset needs only the frame header; its command word decides it before any reflash field is
    // read.
    if (request.size() < wire::header_size)
        return Outcome::error(wire::eInvalidMsgLength, "Request too short");
    if (wire::get_u16(request.data() + wire::off_command) == wire::cResetBoard) {
        std::lock_guard<std::mutex> guard(mutex_);
        // The departure only becomes due here; reply_sent starts it after the reply has gone, so
        // the host still gets its answer.
        departure_due_ = true;
        return Outcome::ok();
    }
    // Covers the step, board number, length and guard words, which lie before the image header.
    if (request.size() < off_image_header)
        return Outcome::error(wire::eInvalidMsgLength, "Request too short");
    switch (u32_at(request, off_step)) {
    case step_start:
        return start(s, request, result);
    case step_continue:
        return next_chunk(s, request, result);
    default:
        return Outcome::error(wire::eReflashInvalidParameter, numbered("Unknown reflash step %u", u32_at(request, off_step)));
    }
}

// Runs its checks in order, so the first that fails picks the error: board, lengths, header, image
// kind, image size, main board state, protection.
Outcome FirmwareReflash::start(FirmwareState& s, const Frame& request, std::vector<uint8_t>& result)
{
    const uint32_t number = u32_at(request, off_board_number);
    // Board numbers are 1-based: board 1 is slot 0, the main board, and 0 or anything above
    // board_slots is refused.
    if (number < 1 || number > wire::board_slots || !s.boards[number - 1].present())
        return Outcome::error(wire::eReflashNoBoard, numbered("No board %u", number));
    if (request.size() < off_image_header + 4)
        return Outcome::error(wire::eInvalidMsgLength, "Request too short");
    const uint32_t header_length = u32_at(request, off_image_header);
    if (header_length < header_min)
        return Outcome::error(wire::eReflashInvalidImage, "Not an image header");
    // The header must fit between its own offset and the trailer, and its length word counts
    // itself.
    if (request.size() - off_image_header - start_trailer < header_length)
        return Outcome::error(wire::eInvalidMsgLength, "Image header cut short");
    const uint8_t* header = request.data() + off_image_header;
    const uint32_t kind = wire::get_u32(header + header_off_kind);
    // Kind 0 is boot code and kind 1 is firmware, as the session stores it.
    if (kind > 1)
        return Outcome::error(wire::eReflashInvalidImage, numbered("Unknown image kind %u", kind));
    const uint32_t image_size = u32_at(request, off_length);
    // The image size includes the header, so the payload is what remains: a size of 100080 with an
    // 80-byte header leaves 100000 payload bytes, and the size is capped at image_size_max, 1 MiB.
    if (image_size <= header_length || image_size > image_size_max)
        return Outcome::error(wire::eReflashInvalidParameter, numbered("Image size %u out of range", image_size));

    const size_t slot = number - 1;
    BoardState& board = s.boards[slot];
    const uint8_t main_status = s.main_board().status;
    // The main board is written by its boot code; the others through the main board's firmware.
    if (slot == 0 ? main_status != wire::BOARDSTATUS_BOOTLOADER : main_status != wire::BOARDSTATUS_FIRMWARE)
        return Outcome::error(wire::eReflashInvalidState, "Main board in the wrong state for this flash");
    if (kind == 0 && !board.bootloader_unprotected)
        return Outcome::error(wire::eReflashInvalidState, "Boot code protected");

    (kind == 0 ? board.bootloader_valid : board.firmware_valid) = false;
    // The model checks above run under the caller's model lock; mutex_ is taken only for the
    // session, which reply_sent and depart also touch.
    std::lock_guard<std::mutex> guard(mutex_);
    Session session;
    session.slot = slot;
    session.image_kind = static_cast<uint8_t>(kind);
    session.header_length = header_length;
    session.version = wire::get_u32(header + header_off_version);
    session.crc = wire::get_u32(header + header_off_crc);
    session.payload_length = image_size - header_length;
    session.payload.reserve(session.payload_length);
    // With the default length and a 10000-byte payload, the device asks for 4096 bytes unless
    // lengths are scripted.
    session.asked = chunk_to_ask(session.payload_length);
    put_word(result, session.asked);
    // A new start replaces any session under way and drops its bytes.
    session_ = std::move(session);
    return Outcome::ok();
}

Outcome FirmwareReflash::next_chunk(FirmwareState& s, const Frame& request, std::vector<uint8_t>& result)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!session_)
        return Outcome::error(wire::eReflashInvalidState, "No reflash started");
    if (request.size() < off_chunk)
        return Outcome::error(wire::eInvalidMsgLength, "Request too short");
    Session& session = *session_;
    const uint32_t length = u32_at(request, off_length);
    // The board number must name the session's board again.
    if (u32_at(request, off_board_number) != session.slot + 1)
        return Outcome::error(wire::eReflashInvalidParameter, "Another board than the one being flashed");
    if (u32_at(request, off_guard) != wire::reflash_chunk_guard)
        return Outcome::error(wire::eReflashInvalidParameter, "Wrong guard word");
    // The length must match the last ask exactly, and must not run past the payload, which a
    // scripted length could do. Example: 10000 bytes asked as 4096, 4096, 1808.
    if (length != session.asked || length > session.payload_length - session.payload.size())
        return Outcome::error(wire::eReflashInvalidParameter, numbered("Chunk of %u bytes not asked for", length));
    // Subtracting is safe only because the check above ensured request.size() >= off_chunk.
    if (request.size() - off_chunk < length)
        return Outcome::error(wire::eInvalidMsgLength, "Chunk cut short");

    session.payload.insert(session.payload.end(), request.begin() + off_chunk, request.begin() + off_chunk + length);
    const uint32_t remaining = session.payload_length - static_cast<uint32_t>(session.payload.size());
    if (remaining != 0) {
        session.asked = chunk_to_ask(remaining);
        put_word(result, session.asked);
        return Outcome::ok();
    }
    // The session ends before the CRC check, so a mismatch also ends it and the image stays
    // invalid.
    const Session done = std::move(session);
    session_.reset();
    if (image_crc32(done.payload.data(), done.payload.size()) != done.crc)
        return Outcome::error(wire::eReflashInvalidImage, "Image CRC does not match its header");
    complete(s, done);
    // A next length of 0 tells the host that the image is complete.
    put_word(result, 0);
    // New boot code restarts the main board.
    if (done.slot == 0 && done.image_kind == 0)
        departure_due_ = true;
    return Outcome::ok();
}

// Called with mutex_ held. Scripted lengths are used one per ask whatever remains, and then the
// configured length is used, clipped to what remains.
uint32_t FirmwareReflash::chunk_to_ask(uint32_t remaining)
{
    if (!scripted_chunks_.empty()) {
        const uint32_t scripted = scripted_chunks_.front();
        scripted_chunks_.pop_front();
        return scripted;
    }
    return std::min(chunk_length_, remaining);
}

// Writing boot code protects it again, so a further boot code flash needs it unprotected once
// more.
void FirmwareReflash::complete(FirmwareState& s, const Session& session)
{
    BoardState& board = s.boards[session.slot];
    if (session.image_kind == 0) {
        board.bootloader_version = session.version;
        board.bootloader_crc = session.crc;
        board.bootloader_valid = true;
        board.bootloader_unprotected = false;
    } else {
        board.firmware_version = session.version;
        board.firmware_crc = session.crc;
        board.firmware_valid = true;
    }
    // Another board restarts by itself into what it can run; the main board stays in its boot code.
    if (session.slot != 0)
        board.status = board.firmware_valid ? wire::BOARDSTATUS_FIRMWARE : wire::BOARDSTATUS_BOOTLOADER;
}

// Takes a due departure at most once. After stop it does nothing, and the departure runs on
// moves_, never on the caller's thread.
void FirmwareReflash::reply_sent()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!departure_due_ || stopped_)
        return;
    departure_due_ = false;
    moves_.post(DeferredActions::Clock::now(), [this] { depart(); });
}

// Unplugs before changing the model, then closes the device, puts the main board in its boot code
// and protects every board's boot code again.
void FirmwareReflash::depart()
{
    device_.unplug();
    model_.update([](FirmwareState& s) {
        s.close_device();
        s.main_board().status = wire::BOARDSTATUS_BOOTLOADER;
        for (BoardState& board : s.boards)
            board.bootloader_unprotected = false;
    });
    bool back_by_itself = false;
    std::chrono::milliseconds away_for{};
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Any session under way is dropped, so the host must start over after the device returns.
        session_.reset();
        away_ = true;
        ++departures_;
        back_by_itself = !stays_away_;
        away_for = away_time_;
    }
    // Wakes wait_away callers after away_ is set.
    changed_.notify_all();
    if (back_by_itself)
        moves_.post(DeferredActions::Clock::now() + away_for, [this] { return_home(); });
}

// Does nothing unless away, so a scheduled return and come_back do not plug the device twice.
void FirmwareReflash::return_home()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!away_)
            return;
    }
    try {
        device_.plug();
    } catch (const std::system_error&) {
        // away_ stays true, so a later come_back can try again.
        return; // the node cannot be made: the device stays away
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        away_ = false;
    }
}

// Clears a due departure so reply_sent posts nothing more, then stops moves_.
void FirmwareReflash::stop()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopped_ = true;
        departure_due_ = false;
    }
    moves_.stop();
}

// Applies to the next ask, not to a length already asked for.
void FirmwareReflash::set_chunk_length(uint32_t length)
{
    std::lock_guard<std::mutex> guard(mutex_);
    chunk_length_ = length;
}

// Replaces any lengths still queued from an earlier script.
void FirmwareReflash::script_chunk_lengths(std::vector<uint32_t> lengths)
{
    std::lock_guard<std::mutex> guard(mutex_);
    scripted_chunks_.assign(lengths.begin(), lengths.end());
}

void FirmwareReflash::set_away_time(std::chrono::milliseconds away)
{
    std::lock_guard<std::mutex> guard(mutex_);
    away_time_ = away;
}

void FirmwareReflash::set_stays_away(bool stays)
{
    std::lock_guard<std::mutex> guard(mutex_);
    stays_away_ = stays;
}

// Posted on moves_ like the other moves, so it runs after a departure already queued there.
void FirmwareReflash::come_back()
{
    moves_.post(DeferredActions::Clock::now(), [this] { return_home(); });
}

uint32_t FirmwareReflash::departures() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return departures_;
}

// Returns true as soon as away_ is set, at once if it already is, and false once the bound passes.
bool FirmwareReflash::wait_away(std::chrono::milliseconds bound) const
{
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, bound, [&] { return away_; });
}


} // namespace vz::sim
