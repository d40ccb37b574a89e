// The frame layer's receive: any byte stream, cut into chunks whose sizes the input chooses. Whatever
// the chunking, the frames handed on must be the ones a plain reading of the whole stream finds, as
// long as the stream fits the layer's ring.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "passthru/common/debug_log.h"
#include "passthru/common/thread_library.h"
#include "passthru/link/device_link.h"
#include "passthru/link/link_owner.h"

namespace {

using Bytes = std::vector<uint8_t>;

class CollectingOwner final : public cLinkOwner {
public:
    uint32_t link_type() const override { return 0; }
    void dispatch_inbound_frame(const uint8_t* frame, uint32_t length) override
    {
        if (length == 0 || length > slp_max_payload)
            std::abort();
        frames.emplace_back(frame, frame + length);
    }
    void connection_broken() override { std::abort(); }

    std::vector<Bytes> frames;
};

// The frames of the whole stream, read without a bound on what is held, and the bytes dropped.
std::vector<Bytes> frames_of(const uint8_t* data, size_t size, uint32_t& dropped)
{
    std::vector<Bytes> frames;
    size_t at = 0;
    dropped = 0;
    while (size - at >= slp_header_size) {
        const uint32_t length = data[at] | data[at + 1] << 8;
        const uint32_t check = data[at + 2] | data[at + 3] << 8;
        if (length == 0 || length > slp_max_payload || length != (check ^ slp_check_constant)) {
            ++at;
            ++dropped;
            continue;
        }
        if (size - at < length + slp_header_size)
            break;
        frames.emplace_back(data + at + slp_header_size, data + at + slp_header_size + length);
        at += length + slp_header_size;
    }
    return frames;
}

// Chunk sizes from the input's first four bytes: their top bits choose the largest chunk (single
// bytes up to more than the ring holds), the rest seed the sequence.
class Chunking {
public:
    explicit Chunking(uint32_t seed) : state_(seed | 1), largest_(largest_of(seed >> 29)) {}
    size_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return 1 + state_ % largest_;
    }

private:
    static uint32_t largest_of(uint32_t choice)
    {
        constexpr uint32_t sizes[] = {1, 2, 5, 13, 64, 700, 6200, 20000};
        return sizes[choice];
    }
    uint32_t state_;
    const uint32_t largest_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    bind_pthreads_from_process();
    // On, into nothing, so that the lines it writes about the stream are written too.
    debug_log().open("/dev/null");
    debug_log().enabled = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    Chunking chunking(data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24);
    data += 4;
    size -= 4;

    CollectingOwner owner;
    auto link = std::make_unique<cFIFO>(nullptr, owner);
    link->running = 1;  // dispatches without a stream
    for (size_t at = 0; at < size;) {
        const size_t n = std::min(chunking.next(), size - at);
        link->slp.receive(data + at, static_cast<uint32_t>(n));
        at += n;
    }
    if (link->slp.bytes_held() > cSlpLineDiscipline::buffer_size)
        std::abort();
    if (size <= cSlpLineDiscipline::buffer_size) {
        uint32_t dropped = 0;
        if (owner.frames != frames_of(data, size, dropped) || link->slp.outOfSync.load() != dropped)
            std::abort();
    }
    link->running = 0;
    return 0;
}
