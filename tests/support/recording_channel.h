// A normal channel that records what reaches it: the dispatcher's deliveries and table additions.
#pragma once
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "passthru/channels/channel_normal.h"
#include "passthru/device/device.h"

namespace device_test {

// Test channel whose validators accept everything, so each message reaches the overridden
// handlers, which only record their input.
class RecordingChannel final : public cPassThruChannelNormal {
public:
    struct Delivery {
        std::string kind;                 // "data", "indication", "periodic", "repeat"
        std::vector<uint8_t> bytes;       // what the handler was given
        uint32_t hdev = 0;
        uint32_t id = 0;
        uint32_t replies_queued = 0;      // records on the device's response queue at that moment
    };

    // The most-derived class builds cPassThruChannel directly, so it must be a virtual base. The
    // channel runs at 500000 with the given pins, {6, 14} by default.
    RecordingChannel(cPassThruDevice* owner, uint32_t id, uint32_t protocol, cValdraAddress at,
                     cPinPair channel_pins = {6, 14})
        : cPassThruChannel(owner, id, 0, 500000, channel_pins), cPassThruChannelNormal(protocol, at)
    {
    }
    // A pin-selectable channel: no address, no pins yet.
    RecordingChannel(cPassThruDevice* owner, uint32_t id, uint32_t protocol)
        : cPassThruChannel(owner, id, 0, 500000), cPassThruChannelNormal(protocol)
    {
    }
    // destroyed counts every RecordingChannel destroyed in the process and is shared by all tests.
    // It is a plain int, not an atomic.
    ~RecordingChannel() override { ++destroyed; }

    // These are empty, so no message or filter is rejected.
    void validate_msg_filter(const PASSTHRU_MSG&, const PASSTHRU_MSG&) override {}
    void valdra_validate_pmsg_for_write(const cMsgRef&) override {}
    void valdra_validate_pmsg_for_periodic(const PASSTHRU_MSG&) override {}
    void valdra_validate_pmsgsetup_for_repeat(const REPEAT_MSG_SETUP&) override {}
    uint32_t rx_status_mask() const override { return 0; }
    uint32_t filter_txflags_mask() const override { return 0; }

    // The delivery is recorded before on_inbound runs, so the hook already finds it in
    // deliveries().
    void handle_inbound_data(const uint8_t* body, uint32_t length) override
    {
        record("data", body, length, 0, 0);
        if (on_inbound)
            on_inbound();
    }
    void handle_indication(const uint8_t* frame, uint32_t length) override
    {
        record("indication", frame, length, 0, 0);
    }
    void valdra_add_to_periodic_list(const PASSTHRU_MSG& message, uint32_t hdev, uint32_t msg_id) override
    {
        record("periodic", message.Data, message.DataSize, hdev, msg_id);
    }
    void valdra_add_to_repeatmsg_list(const REPEAT_MSG_SETUP& setup, uint32_t hdev, uint32_t id) override
    {
        // Records only the first data entry of the repeat setup.
        record("repeat", setup.RepeatMsgData[0].Data, setup.RepeatMsgData[0].DataSize, hdev, id);
    }
    void dump(std::wostream& out) override { out << L"  channel " << channel_id << L"\n"; }

    // Returns a copy taken under the lock, so the test thread can read while the reader thread
    // appends.
    std::vector<Delivery> deliveries() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return deliveries_;
    }

    // Runs on the reader thread inside `handle_inbound_data`.
    std::function<void()> on_inbound;
    static inline int destroyed = 0;

private:
    // replies_queued takes the owning device's response-queue count at the moment of delivery.
    void record(const char* kind, const uint8_t* bytes, uint32_t length, uint32_t hdev, uint32_t id)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        deliveries_.push_back({kind, std::vector<uint8_t>(bytes, bytes + length), hdev, id,
                               device->respFifo.held.load()});
    }

    // Mutable, so the const deliveries() can still lock it.
    mutable std::mutex mutex_;
    std::vector<Delivery> deliveries_;
};

} // namespace device_test
