/*
 * Cuts frames out of the bytes read from the device. A header is accepted only when its length is
 * 1 to max_length and equals its check word XOR check_constant; otherwise one byte is dropped and
 * the search goes on. Bytes that span calls wait in a ring of buffer_size bytes. receive first
 * finishes what the ring holds, then cuts the rest of the chunk where it lies and keeps its tail.
 * Payloads go to the owner's dispatcher only while the link runs. When the dispatcher throws, the
 * unhandled bytes are held in order before the error is rethrown.
 */
#include "passthru/link/slp_line_discipline.h"

#include <algorithm>

#include "passthru/common/format.h"
#include "passthru/protocol/wire_protocol.h"
#include "passthru/link/device_link.h"

// The ring gets a capacity of buffer_size, which hold relies on to compute free room.
cSlpLineDiscipline::cSlpLineDiscipline(cFIFO* owner_link) : link(owner_link), inProgressBuf(buffer_size) {}

void cSlpLineDiscipline::receive(const uint8_t* data, uint32_t n)
{
    // Of a chunk larger than the ring only its tail stays, as it would in the ring.
    if (n >= buffer_size) {
        // The older ring contents are dropped too; for n = 20000 only bytes 3616 to 19999 are
        // kept.
        inProgressBuf.clear();
        inProgressBuf.insert(inProgressBuf.end(), data + (n - buffer_size), data + n);
        cut_held();
        return;
    }
    // Frames left by a dispatcher error go first; a frame begun in an earlier chunk is completed in
    // the ring, a frame's worth of bytes at a time.
    uint32_t used = 0;
    try {
        cut_held();
        while (!inProgressBuf.empty() && used < n) {
            const uint32_t held = static_cast<uint32_t>(inProgressBuf.size());
            // After cut_held the ring holds under 4 bytes or the start of a valid but incomplete
            // frame, so wanted is never 0. For example, 10 bytes held under a header of length 100
            // want 100 + 4 − 10 = 94 more.
            const uint32_t wanted = held < slp_header_size
                                        ? slp_header_size - held
                                        : (inProgressBuf[0] | inProgressBuf[1] << 8) + slp_header_size - held;
            const uint32_t taken = std::min(wanted, n - used);
            inProgressBuf.insert(inProgressBuf.end(), data + used, data + used + taken);
            used += taken;
            cut_held();
        }
    } catch (...) {
        // Only bytes not yet moved into the ring are appended, after the ring's contents, so
        // stream order survives the retry.
        hold(data + used, n - used);
        throw;
    }
    cut_in_place(data + used, n - used);
}

void cSlpLineDiscipline::hold(const uint8_t* data, uint32_t n)
{
    // Bytes that do not fit overwrite the oldest.
    const size_t room = inProgressBuf.capacity() - inProgressBuf.size();
    // For example, with 16000 bytes held and n = 1000, room is 384, so the 616 oldest bytes go.
    if (n > room)
        inProgressBuf.erase_begin(std::min<size_t>(n - room, inProgressBuf.size()));
    // Of a larger input only its last buffer_size bytes can fit.
    const uint32_t kept = std::min<uint32_t>(n, buffer_size);
    inProgressBuf.insert(inProgressBuf.end(), data + (n - kept), data + n);
    held_.store(static_cast<uint32_t>(inProgressBuf.size()));
}

void cSlpLineDiscipline::cut_held()
{
    while (inProgressBuf.size() >= slp_header_size) {
        const uint32_t length = inProgressBuf[0] | inProgressBuf[1] << 8;
        const uint32_t check = inProgressBuf[2] | inProgressBuf[3] << 8;
        if (length == 0 || length > max_length || length != (check ^ check_constant)) {
            inProgressBuf.erase_begin(1);
            ++outOfSync;
            continue;
        }
        const uint32_t whole = length + slp_header_size;
        if (inProgressBuf.size() < whole)
            break;
        // The ring may wrap, so the frame is copied out to give the dispatcher contiguous bytes.
        std::copy(inProgressBuf.begin(), inProgressBuf.begin() + whole, frame);
        count_received(length);
        if (link->running.load())
            link->owner.dispatch_inbound_frame(frame + slp_header_size, length);
        // Erased only after dispatch, so a frame whose dispatch throws stays at the ring's front
        // for the next call.
        inProgressBuf.erase_begin(whole);
    }
    held_.store(static_cast<uint32_t>(inProgressBuf.size()));
}

void cSlpLineDiscipline::cut_in_place(const uint8_t* data, uint32_t n)
{
    uint32_t at = 0;
    // What is not handed on (a frame's beginning, or the frames from one the dispatcher failed on)
    // waits in the ring.
    try {
        // at never passes n, so the unsigned difference cannot wrap.
        while (n - at >= slp_header_size) {
            const uint32_t length = data[at] | data[at + 1] << 8;
            const uint32_t check = data[at + 2] | data[at + 3] << 8;
            if (length == 0 || length > max_length || length != (check ^ check_constant)) {
                ++at;
                ++outOfSync;
                continue;
            }
            const uint32_t whole = length + slp_header_size;
            if (n - at < whole)
                break;
            count_received(length);
            if (link->running.load())
                link->owner.dispatch_inbound_frame(data + at + slp_header_size, length);
            at += whole;
        }
    } catch (...) {
        // at still points at the frame that failed, so it and everything after it are kept.
        hold(data + at, n - at);
        throw;
    }
    hold(data + at, n - at);
}

void cSlpLineDiscipline::count_received(uint32_t length)
{
    ++framesRX;
    // Counts the header too, matching count_sent's bytes.
    bytesRX += length + slp_header_size;
    last_length = length;
}

void cSlpLineDiscipline::count_sent(uint32_t bytes)
{
    ++framesTX;
    bytesTX += bytes;
}

uint32_t cSlpLineDiscipline::bytes_held() const
{
    return held_.load();
}

void cSlpLineDiscipline::dump_stats(std::wostream& out)
{
    const uint32_t held = bytes_held();
    out << L"  SLP line discipline has seen:\n"
        << wfmt(L"    Frames: %d TX / %d RX\n", framesTX.load(), framesRX.load())
        << wfmt(L"    Bytes total: %d TX / %d RX\n", bytesTX.load(), bytesRX.load())
        << wfmt(L"    Out of sync: %d RX\n", outOfSync.load())
        << wfmt(L"    inProgressBuf is holding %d bytes (%f%% full)\n", held, held * 100.0 / buffer_size);
}
