/*
 * Simulates a UDS control unit on one network. It takes its request frames off the bus,
 * reassembles segmented requests with its own flow control, answers from a fixed table, and
 * segments long answers under the tester's flow control. receive holds mutex_ over that state and
 * only posts frames to the vehicle's timed thread, through a weak pointer, so a destroyed unit
 * sends nothing. Each fault a test sets is used once and then cleared.
 */
#include "sim/uds_control_unit.h"

#include <algorithm>
#include <chrono>

#include "passthru/protocol/iso15765_stmin.h"

namespace vz::sim {

namespace {

using std::chrono::milliseconds;

constexpr uint8_t tester_address = 0xF1;
constexpr uint8_t unit_address = 0x10;

std::vector<uint8_t> with_vin(std::initializer_list<uint8_t> head)
{
    std::vector<uint8_t> out(head);
    out.insert(out.end(), uds_vin.begin(), uds_vin.end());
    return out;
}

} // namespace

// The unit must be owned by a shared pointer before it is attached, because send_later and
// send_paced take weak_from_this.
std::shared_ptr<UdsControlUnit> UdsControlUnit::attach(SimVehicle& vehicle, UdsUnitOptions options)
{
    std::shared_ptr<UdsControlUnit> unit(new UdsControlUnit(vehicle, options));
    unit->padded_ = options.padded;
    vehicle.attach(unit);
    return unit;
}

void UdsControlUnit::detach()
{
    vehicle_.detach(this);
}

void UdsControlUnit::set_fault(UdsFault fault)
{
    std::lock_guard<std::mutex> guard(mutex_);
    fault_ = fault;
}

void UdsControlUnit::set_padded(bool padded)
{
    std::lock_guard<std::mutex> guard(mutex_);
    padded_ = padded;
}

// Requests match by prefix, so trailing bytes are ignored. An empty request gets no answer, and an
// unknown one gets the negative response 0x7F with the request's first byte.
std::vector<uint8_t> UdsControlUnit::answer_to(const std::vector<uint8_t>& request)
{
    if (request.empty())
        return {};
    const auto is = [&](std::initializer_list<uint8_t> bytes) {
        return request.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), request.begin());
    };
    if (is({0x3E, 0x00}))
        return {0x7E, 0x00};
    if (is({0x22, 0xF1, 0x90}))
        return with_vin({0x62, 0xF1, 0x90});
    if (is({0x09, 0x02}))
        return with_vin({0x49, 0x02, 0x01});
    if (is({0x22, 0xF1, 0xA0})) {
        std::vector<uint8_t> out{0x62, 0xF1, 0xA0};
        for (size_t i = 0; i < uds_long_answer_size; ++i)
            out.push_back(static_cast<uint8_t>(i % 256));
        return out;
    }
    if (is({0x01, 0x00}))
        return {0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11};
    return {0x7F, request[0], 0x11};
}

UdsControlUnit::Ids UdsControlUnit::ids() const
{
    if (options_.addressing == UdsAddressing::normal_29bit)
        return {0x18DA10F1, 0x18DAF110, 0x18DB33F1, true};
    return {0x7E0, 0x7E8, 0x7DF, false};
}

// When head() is 1, an address byte goes first, and bytes beyond can_data_max are cut. For
// example, a 3-byte flow control with head() 1 has length 4 unpadded.
CanFrame UdsControlUnit::frame(const uint8_t* bytes, size_t length, bool may_pad) const
{
    CanFrame f;
    f.id = ids().response;
    f.extended = ids().wide;
    size_t n = 0;
    if (head() == 1)
        f.data[n++] = tester_address;
    for (size_t i = 0; i < length && n < can_data_max; ++i)
        f.data[n++] = bytes[i];
    if (padded_ && may_pad)
        while (n < can_data_max)
            f.data[n++] = options_.pad_byte;
    f.length = static_cast<uint8_t>(n);
    return f;
}

void UdsControlUnit::send_later(std::vector<CanFrame> frames, milliseconds delay)
{
    if (frames.empty())
        return;
    std::weak_ptr<UdsControlUnit> self = weak_from_this();
    vehicle_.run_after(delay, [self, frames = std::move(frames)] {
        if (const auto unit = self.lock())
            for (const CanFrame& f : frames)
                unit->vehicle_.transmit(unit->options_.network, f, unit.get());
    });
}

// Posts one action per frame, and each action posts the next, so the frames are spaced by pause;
// the first one goes without delay, and the frames move along the chain.
void UdsControlUnit::send_paced(std::vector<CanFrame> frames, size_t next, std::chrono::microseconds pause)
{
    std::weak_ptr<UdsControlUnit> self = weak_from_this();
    vehicle_.run_after(next == 0 ? std::chrono::microseconds(0) : pause,
                       [self, frames = std::move(frames), next, pause]() mutable {
                           const auto unit = self.lock();
                           if (!unit)
                               return;
                           unit->vehicle_.transmit(unit->options_.network, frames[next], unit.get());
                           // The next one's wait starts once this one is on the bus.
                           if (next + 1 < frames.size())
                               unit->send_paced(std::move(frames), next + 1, pause);
                       });
}

void UdsControlUnit::receive(NetworkId network, const CanFrame& f)
{
    const Ids id = ids();
    if (network != options_.network || f.extended != id.wide || (f.id != id.request && f.id != id.functional))
        return;
    const size_t h = head();
    if (f.length <= h || (h == 1 && f.data[0] != unit_address))
        return;
    const uint8_t* pci = f.data.data() + h;
    const size_t length = f.length - h;
    const uint8_t type = pci[0] >> 4;
    std::lock_guard<std::mutex> guard(mutex_);
    switch (type) {
    case 0: { // single frame: a whole request
        // The length is capped at the bytes present: PCI 0x05 with only 3 data bytes gives a
        // 3-byte request.
        const size_t size = std::min<size_t>(pci[0] & 0x0F, length - 1);
        start_answer(std::vector<uint8_t>(pci + 1, pci + 1 + size));
        return;
    }
    case 1: { // first frame of a segmented request
        if (f.id != id.request || length < 2)
            return;
        // The length has twelve bits: PCI 0x10 0x14 announces 20 bytes, and the first frame
        // carries the rest of its bytes after those two.
        request_expected_ = static_cast<size_t>(pci[0] & 0x0F) << 8 | pci[1];
        request_.assign(pci + 2, pci + length);
        request_sequence_ = 1;
        request_count_ = 0;
        // The request is still set up, but no flow control goes out, so the tester gets no
        // permission to go on.
        if (fault_ == UdsFault::no_flow_control) {
            fault_ = UdsFault::none;
            return;
        }
        const uint8_t fc[3] = {0x30, options_.block_size, options_.separation};
        send_later({frame(fc, sizeof fc)}, milliseconds(0));
        return;
    }
    case 2: { // consecutive frame of the request
        // A frame out of sequence, or one with no request under way, is dropped without resetting
        // the request.
        if (request_expected_ == 0 || (pci[0] & 0x0F) != request_sequence_)
            return;
        request_sequence_ = static_cast<uint8_t>((request_sequence_ + 1) & 0x0F);
        // Takes no more than is still owed, so the padding of the last frame is left out. For
        // example, with 20 announced and 13 held, a 7-byte frame completes the request.
        const size_t take = std::min(length - 1, request_expected_ - std::min(request_expected_, request_.size()));
        request_.insert(request_.end(), pci + 1, pci + 1 + take);
        if (request_.size() >= request_expected_) {
            request_expected_ = 0;
            start_answer(std::move(request_));
            request_.clear();
        } else if (options_.block_size != 0 && ++request_count_ % options_.block_size == 0) {
            const uint8_t fc[3] = {0x30, options_.block_size, options_.separation};
            send_later({frame(fc, sizeof fc)}, milliseconds(0));
        }
        return;
    }
    case 3: { // the tester's flow control for the unit's answer
        // Only a continue-to-send flow control (low nibble 0) is taken, and only while the unit
        // waits for one.
        if (!awaiting_flow_control_ || length < 3 || (pci[0] & 0x0F) != 0)
            return;
        awaiting_flow_control_ = false;
        tester_block_size_ = pci[1];
        tester_separation_ = pci[2];
        send_block();
        return;
    }
    default:
        return;
    }
}

void UdsControlUnit::start_answer(std::vector<uint8_t> request)
{
    const std::vector<uint8_t> payload = answer_to(request);
    if (payload.empty())
        return;
    answer_fault_ = fault_;
    fault_ = UdsFault::none;
    const size_t single_max = 7 - head();
    std::vector<CanFrame> frames;
    // With stray_consecutive, an unexpected consecutive frame numbered 1 goes out before the
    // answer.
    if (answer_fault_ == UdsFault::stray_consecutive) {
        const uint8_t cf[8] = {0x21, 1, 2, 3, 4, 5, 6, 7};
        frames.push_back(frame(cf, 8 - head()));
    }
    // With single_frame_dl_8, a single frame announces 8 bytes and carries up to 7 payload bytes,
    // cut to the room left in the frame.
    if (answer_fault_ == UdsFault::single_frame_dl_8) {
        uint8_t sf[8] = {0x08};
        std::copy_n(payload.begin(), std::min<size_t>(payload.size(), 7), sf + 1);
        frames.push_back(frame(sf, 8 - head()));
        return send_later(std::move(frames), milliseconds(0));
    }
    if (payload.size() <= single_max && answer_fault_ != UdsFault::first_frame_dl_7) {
        uint8_t sf[8] = {static_cast<uint8_t>(payload.size())};
        std::copy(payload.begin(), payload.end(), sf + 1);
        frames.push_back(frame(sf, payload.size() + 1));
        return send_later(std::move(frames), milliseconds(0));
    }
    const size_t announced = answer_fault_ == UdsFault::first_frame_dl_7 ? 7 : payload.size();
    uint8_t ff[8] = {static_cast<uint8_t>(0x10 | (announced >> 8)), static_cast<uint8_t>(announced)};
    // The first frame carries 6 bytes, or 5 with an address byte. For example, a 20-byte answer
    // with head() 0 leaves 14 bytes for two consecutive frames.
    const size_t first = std::min(payload.size(), 6 - head());
    std::copy_n(payload.begin(), first, ff + 2);
    frames.push_back(frame(ff, first + 2));
    answer_ = payload;
    answer_sent_ = first;
    answer_sequence_ = 1;
    consecutive_count_ = 0;
    // With first_frame_only or first_frame_dl_7, no flow control is awaited, so no consecutive
    // frame ever follows.
    awaiting_flow_control_ = answer_fault_ != UdsFault::first_frame_only && answer_fault_ != UdsFault::first_frame_dl_7;
    send_later(std::move(frames), milliseconds(0));
}

// Sends consecutive frames until the answer is out, or until the tester's block size is reached
// with bytes left, and then waits for the next flow control.
void UdsControlUnit::send_block()
{
    const size_t per_frame = 7 - head();
    const std::chrono::microseconds pause = iso15765::separation_of(tester_separation_);
    std::vector<CanFrame> frames;
    uint32_t in_block = 0;
    while (answer_sent_ < answer_.size()) {
        uint8_t cf[8];
        ++consecutive_count_;
        uint8_t number = answer_sequence_;
        // wrong_sequence renumbers only the second frame; the counter still advances, so later
        // frames carry the correct numbers.
        if (answer_fault_ == UdsFault::wrong_sequence && consecutive_count_ == 2)
            number = static_cast<uint8_t>((number + 1) & 0x0F);
        cf[0] = static_cast<uint8_t>(0x20 | number);
        const size_t n = std::min(per_frame, answer_.size() - answer_sent_);
        std::copy_n(answer_.begin() + static_cast<std::ptrdiff_t>(answer_sent_), n, cf + 1);
        answer_sent_ += n;
        answer_sequence_ = static_cast<uint8_t>((answer_sequence_ + 1) & 0x0F);
        // With missing_consecutive, the second frame's bytes count as sent but never go on the
        // bus.
        const bool drop = answer_fault_ == UdsFault::missing_consecutive && consecutive_count_ == 2;
        // With short_consecutive, the second frame holds its PCI byte alone, unpadded.
        if (answer_fault_ == UdsFault::short_consecutive && consecutive_count_ == 2)
            frames.push_back(frame(cf, 1, /*may_pad=*/false));
        else if (!drop)
            frames.push_back(frame(cf, n + 1));
        // With single_in_transfer, a single frame slips in after the first consecutive frame.
        if (answer_fault_ == UdsFault::single_in_transfer && consecutive_count_ == 1) {
            const uint8_t sf[3] = {0x02, 0x7E, 0x00};
            frames.push_back(frame(sf, sizeof sf));
        }
        // No flow control is awaited after the block's last frame if that frame ends the answer.
        if (tester_block_size_ != 0 && ++in_block == tester_block_size_ && answer_sent_ < answer_.size()) {
            awaiting_flow_control_ = true;
            break;
        }
    }
    if (pause.count() > 0 && !frames.empty())
        send_paced(std::move(frames), 0, pause);
    else
        send_later(std::move(frames), milliseconds(0));
}

} // namespace vz::sim
