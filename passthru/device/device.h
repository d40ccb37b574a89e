// The library's object for one device in use: its link and reader thread, its response queue, its
// connection state, and what the command protocol, the resource model and the channels share per
// device. Also the temporary objects that inspect a device, update its firmware or read its details.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "passthru/common/lock.h"
#include "passthru/common/valdra_address.h"
#include "passthru/device/resource.h"
#include "passthru/link/buffer_lock.h"
#include "passthru/link/device_link.h"
#include "passthru/link/link_owner.h"
#include "passthru/link/pt_vlenfifo.h"
#include "velkqx32.h"

class cPassThruChannel;
class cPassThruDevice;

enum DeviceConnectionState : uint32_t {
    DEVICE_NOT_CONNECTED = 0,
    DEVICE_CONNECTED = 1,
    DEVICE_CONNECTION_BROKEN = 2,
};

// The connection state under its lock. The lock is taken before the link's stream lock and before
// the queues' mutexes; nothing takes it while holding one of those.
class cPassThruState : public Lock {
public:
    explicit cPassThruState(cPassThruDevice* owning_device) : owner(owning_device) {}
    ~cPassThruState() override = default;

    // Marks the device broken: stops the link, wakes every waiter on the response queue and on the
    // channels' receive queues, then waits for the reader thread unless called on it. Repeated calls
    // only repeat the state.
    void connection_broken();

    // DEVICE_NOT_CONNECTED becomes DEVICE_CONNECTED; a broken device stays broken. True when connected.
    bool mark_connected();

    // Readers that only test for DEVICE_CONNECTED need no lock.
    bool connected() const { return state.load() == DEVICE_CONNECTED; }

    cPassThruDevice* const owner;
    std::atomic<uint32_t> state{DEVICE_NOT_CONNECTED};
};

// Which request the dispatcher completes on the reader thread before it queues the reply.
enum PendingKind : uint32_t {
    pending_periodic = 0,
    pending_repeat = 1,
    pending_rx_clear = 2,
};

// What a sender leaves for the dispatcher: the kind and, for a table addition, the entry. The
// pointers are read while the request is set up, not kept.
struct cPendingRequest {
    PendingKind kind = pending_rx_clear;
    uint32_t id = 0;                              // MsgID of a periodic, id of a repeat addition
    const PASSTHRU_MSG* message = nullptr;        // periodic addition
    const REPEAT_MSG_SETUP* repeat = nullptr;     // repeat addition
};

class cPassThruDevice {
public:
    static constexpr uint16_t no_pending_tid = 0;

    // Builds a stopped link and the empty state; starts nothing (the creator starts the link).
    cPassThruDevice(uint32_t link_kind, uint32_t id, std::wstring device_name);
    cPassThruDevice(const cPassThruDevice&) = delete;
    cPassThruDevice& operator=(const cPassThruDevice&) = delete;
    // Marks the device broken and waits for the reader thread and for a sender inside a transaction
    // before anything they use goes.
    ~cPassThruDevice();

    // The next transaction id: 1 to 255, never 0. The caller holds `transaction_lock`.
    uint8_t take_transaction_id();

    // The pending request of a sender, set before its request goes out and ended whatever the outcome.
    void pending_begin(uint16_t tid, const cPendingRequest& request);
    void pending_end(uint16_t tid);
    // On the reader thread: when a request of one of the kinds in `kinds` (bits 1 << kind) is pending
    // under `tid`, ends it and copies what the dispatcher needs into `entry`; false otherwise.
    struct cPendingEntry {
        PendingKind kind;
        uint32_t id;
        PASSTHRU_MSG message;
        REPEAT_MSG_SETUP repeat;
    };
    bool pending_claim(uint16_t tid, uint32_t kinds, cPendingEntry& entry);
    uint16_t pending_tid() const { return pending_tid_.load(); }

    // The dispatcher's hold on the channel at `source`: looked up under the channel map's lock, so a
    // channel that left the map gets no new one. Null when no channel has the address.
    cPassThruChannel* dispatch_begin(cValdraAddress source);
    void dispatch_end();
    // Returns once no dispatch to `channel` runs (at once on the reader thread itself, which would
    // otherwise wait for itself). Called after the channel left the map.
    void wait_dispatch_done(cPassThruChannel* channel);

    const uint32_t link_type;

private:
    // What the link needs of its device: the link kind, the inbound frames and the break.
    class cOwnerOfLink final : public cLinkOwner {
    public:
        explicit cOwnerOfLink(cPassThruDevice& d) : device_(d) {}
        uint32_t link_type() const override;
        void dispatch_inbound_frame(const uint8_t* frame, uint32_t length) override;
        void connection_broken() override;

    private:
        cPassThruDevice& device_;
    };
    cOwnerOfLink link_owner_;

public:
    cFIFO link;
    std::atomic<uint8_t> responses_overflow{0};
    cVFrameFIFO_wireframe respFifo;
    const std::wstring name;

private:
    // Guards the pending fields: the sender sets and ends them, the reader thread claims them.
    Lock pending_lock_;
    PendingKind pending_kind_ = pending_periodic;
    std::atomic<uint16_t> pending_tid_{no_pending_tid};
    uint32_t pending_id_ = 0;
    PASSTHRU_MSG pending_msg_;
    REPEAT_MSG_SETUP pending_repeat_;

public:
    cPassThruState state;
    // 0 for temporary objects; PassThruOpen gives the object that inspected the device its DeviceID.
    uint32_t device_id;
    cResourceSet resources;
    uint32_t voltage_pin = 0;
    // The addresses of the voltage source and ground switch in use; no_device_channel_address when none.
    uint16_t voltage_resource = no_device_channel_address.wire();
    uint32_t ground_pin = 0;
    uint16_t ground_resource = no_device_channel_address.wire();
    map_threadsafe<cValdraAddress, cPassThruChannel*> channels;
    uint8_t next_tid = 0;

    // Every channel object built on this device, whether or not it has a device channel yet: the
    // resource model asks which hardware they hold. Channels attach and detach themselves.
    void attach_channel(cPassThruChannel* channel);
    void detach_channel(cPassThruChannel* channel);
    std::vector<cPassThruChannel*> attached_channels() const;

    // One sender at a time: held across a request's send and the wait for its reply, and by every
    // writer of the link's send buffer. Taken before the state lock; `connection_broken` needs none.
    Lock transaction_lock;

private:
    mutable std::mutex attached_lock_;
    std::vector<cPassThruChannel*> attached_;
    BufferLock dispatch_gate_;
    std::atomic<cPassThruChannel*> dispatching_{nullptr};
    std::atomic<uint32_t> dispatch_waiters_{0};
};

// Destroys and frees a device object.
void delete_device(cPassThruDevice* device);

// True while any device object of the process exists (its link and reader thread with it).
bool device_objects_exist();

// Waits the settle time that a closed Bluetooth link needs; 0 or all ones means unset.
void wait_bluetooth_settle();
