// The library's side of the frame layer (passthru/protocol/frame_header.h): frames of 1 to 6,144
// payload bytes from the device are cut out of the bytes read and handed to the dispatcher.
#pragma once
#include <atomic>
#include <boost/circular_buffer.hpp>
#include <cstdint>
#include <ostream>

#include "passthru/protocol/frame_header.h"

class cFIFO;

using wire::slp_check_constant;
using wire::slp_header_size;
using wire::slp_header_write;
using wire::slp_max_payload;

class cSlpLineDiscipline {
public:
    static constexpr uint32_t buffer_size = 16384;

    explicit cSlpLineDiscipline(cFIFO* owner_link);

    // On the reader thread: cuts every complete frame out of the bytes held and hands its payload to
    // the device's dispatcher while the link runs. An error of the dispatcher leaves at once, the
    // frame it failed on and those after it held for the next call. Whole frames of a chunk are handed
    // on where they lie; only a frame split across chunks is put together in the ring.
    void receive(const uint8_t* data, uint32_t n);

    // Counts one frame of `bytes` (header included) sent.
    void count_sent(uint32_t bytes);

    void dump_stats(std::wostream& out);

    uint32_t bytes_held() const;

    cFIFO* const link;
    boost::circular_buffer<uint8_t> inProgressBuf;
    uint8_t frame[buffer_size] = {};
    uint32_t last_length = 0;
    const uint32_t max_length = slp_max_payload;
    const uint16_t check_constant = slp_check_constant;
    // Statistics; senders and the reader thread update them side by side.
    std::atomic<uint32_t> bytesRX{0};
    std::atomic<uint32_t> framesRX{0};
    std::atomic<uint32_t> outOfSync{0};
    std::atomic<uint32_t> bytesTX{0};
    std::atomic<uint32_t> framesTX{0};

private:
    // Cuts the frames that the ring holds whole.
    void cut_held();
    // Cuts the frames of a chunk in place; the ring is empty on entry.
    void cut_in_place(const uint8_t* data, uint32_t n);
    // Keeps bytes not handed on in the ring, for the next call.
    void hold(const uint8_t* data, uint32_t n);
    void count_received(uint32_t length);

    // inProgressBuf's size, for dump_stats from other threads.
    std::atomic<uint32_t> held_{0};
};
