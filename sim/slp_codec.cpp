/*
 * Wraps payloads in the frame header and cuts a received byte stream back into payloads; the
 * cutter keeps unconsumed bytes between feeds, so a frame split across reads is delivered once its
 * last byte arrives.
 */
#include "sim/slp_codec.h"

namespace vz::sim {

Frame slp_encode(const uint8_t* payload, size_t length)
{
    Frame out(slp_header_size + length);
    wire::slp_header_write(out.data(), static_cast<uint16_t>(length));
    // With zero length the payload pointer may be null, and it is never read.
    if (length > 0)
        std::copy(payload, payload + length, out.begin() + slp_header_size);
    return out;
}

Frame slp_encode(const Frame& payload)
{
    return slp_encode(payload.data(), payload.size());
}

void SlpFrameCutter::feed(const uint8_t* data, size_t length, const std::function<void(Frame&&)>& deliver)
{
    pending_.insert(pending_.end(), data, data + length);
    for (;;) {
        const size_t held_bytes = pending_.size() - start_;
        if (held_bytes < slp_header_size)
            break;
        const uint8_t* h = pending_.data() + start_;
        const size_t l = wire::slp_header_length(h);
        // A length of 0 or above the limit means the cutter is not on a header: it slides one
        // byte, counts the slide and tries again.
        if (l == 0 || l > max_payload_) {
            ++start_;
            ++out_of_sync_;
            continue;
        }
        if (held_bytes < slp_header_size + l)
            break;
        deliver(Frame(h + slp_header_size, h + slp_header_size + l));
        start_ += slp_header_size + l;
    }
    // Keeps the buffer from growing: move what is left to the front once it is mostly consumed.
    if (start_ > 0 && start_ * 2 >= pending_.size()) {
        // For example, with 100 bytes held and start_ at 60, the 60 consumed bytes are erased and
        // start_ goes back to 0; with start_ at 30 nothing moves.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
}

} // namespace vz::sim
