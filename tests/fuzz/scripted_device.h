// A library device object without a link or a device, for the fuzz targets: each transaction finds
// its reply already on the response queue, queued ahead under the transaction id it will carry, and
// one that finds none fails at once. Also the reading of a fuzz input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "passthru/device/device.h"
#include "velkqx32.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// Takes bytes from the front of the input; past its end every read gives zeros.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ == size_; }
    size_t left() const { return size_ - at_; }
    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
    // At most `n` bytes, fewer at the end.
    Bytes take(size_t n);

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

class ScriptedDevice {
public:
    // The waits are shortened for the whole process, a missing reply is a time-out at once, and the
    // debug log is on (into /dev/null), so that its lines of the device's bytes are written too.
    ScriptedDevice();
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    // The next transaction takes id 1, so replies can be queued for it and those after it.
    void restart_transaction_ids() { device.next_tid = 1; }
    // Queues the reply to the `index`-th transaction from the restart (0 the first): the reply
    // header, then `after_header` (status, the unread word, payload) from byte 12.
    void queue_reply(uint32_t index, const Bytes& after_header);
    // Queues a frame as it is.
    void queue_raw(const Bytes& frame);
    // Status 0 and a zero payload of `payload` bytes for `count` transactions from `first`.
    void queue_successes(uint32_t first, uint32_t count, uint32_t payload = 8);
    // Empties the response queue.
    void drop_replies();

    // A board table of `type` boards in slot 0, taken as the device's resources.
    void load_board(uint8_t type);

    cPassThruDevice device;
};

// A message of `protocol` with the given data.
PASSTHRU_MSG message_of(uint32_t protocol, const Bytes& data, uint32_t tx_flags = 0);

} // namespace fuzz
