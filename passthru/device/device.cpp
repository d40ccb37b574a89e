#include "passthru/device/device.h"

#include <atomic>
#include <sstream>
#include <thread>

#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/timing.h"
#include "passthru/device/channel_base.h"
#include "passthru/device/dispatcher.h"
#include "passthru/link/link_kind.h"
#include "platform/clock.h"

namespace {

// The device whose frame this thread is dispatching now; null elsewhere.
thread_local const cPassThruDevice* dispatching_device = nullptr;

// Device objects alive in the process.
std::atomic<int> live_devices{0};

// How long one wait for a running dispatch lasts before it looks again.
constexpr uint32_t dispatch_wait_poll_ms = 100;

// The disconnect error of a device still believed connected writes the device's state to the log.
void dump_state_of_lost_device(cPassThruDevice* device)
{
    if (device->state.state.load() == DEVICE_CONNECTION_BROKEN)
        return;
    std::wostringstream text;
    dump_device_state(text, *device);
    log_text(text.str());
}

} // namespace

// A Bluetooth link needs its settle time after it was closed.
void wait_bluetooth_settle()
{
    const uint32_t settle = timing().bt_settle_ms;
    const uint32_t start = vz::platform::tick_count_ms();
    while (vz::platform::tick_count_ms() - start < settle)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// ---- cPassThruState

void cPassThruState::connection_broken()
{
    cPassThruDevice& device = *owner;
    bool link_stopped_here = false;
    {
        LockGuard guard(*this);
        state.store(DEVICE_CONNECTION_BROKEN);
        link_stopped_here = device.link.running.load() != 0;
        device.link.stop();
        if (device.respFifo.is_running())
            device.respFifo.stop();
        // Channels may enter and leave the map from another API thread meanwhile.
        LockGuard channels(device.channels);
        for (auto& entry : device.channels) {
            if (entry.second->messageBuf.is_running())
                entry.second->messageBuf.stop();
        }
    }
    if (link_stopped_here && is_bluetooth_link(device.link_type))
        wait_bluetooth_settle();
    device.link.join();
}

bool cPassThruState::mark_connected()
{
    LockGuard guard(*this);
    if (state.load() == DEVICE_NOT_CONNECTED)
        state.store(DEVICE_CONNECTED);
    return state.load() == DEVICE_CONNECTED;
}

// ---- cPassThruDevice

uint32_t cPassThruDevice::cOwnerOfLink::link_type() const
{
    return device_.link_type;
}

void cPassThruDevice::cOwnerOfLink::dispatch_inbound_frame(const uint8_t* frame, uint32_t length)
{
    dispatching_device = &device_;
    ::dispatch_inbound_frame(frame, length, device_);
}

void cPassThruDevice::cOwnerOfLink::connection_broken()
{
    device_.state.connection_broken();
}

cPassThruDevice::cPassThruDevice(uint32_t link_kind, uint32_t id, std::wstring device_name)
    : link_type(link_kind), link_owner_(*this), link(this, link_owner_), respFifo(this, &responses_overflow),
      name(std::move(device_name)), pending_msg_{}, pending_repeat_{}, state(this), device_id(id)
{
    // Once for the process: reader threads of other devices read the hook meanwhile.
    static const bool dump_hook_set = (set_disconnect_dump_hook(dump_state_of_lost_device), true);
    (void)dump_hook_set;
    live_devices.fetch_add(1);
}

cPassThruDevice::~cPassThruDevice()
{
    // The reader thread uses the queues and the channel map: it ends before any of them goes. The
    // break also wakes a sender waiting for its reply; it leaves before its lock is destroyed.
    state.connection_broken();
    const LockGuard last_sender_gone(transaction_lock);
    live_devices.fetch_sub(1);
}

uint8_t cPassThruDevice::take_transaction_id()
{
    if (next_tid == 0)
        next_tid = 1;
    const uint8_t tid = next_tid;
    next_tid = static_cast<uint8_t>(tid + 1);
    return tid;
}

void cPassThruDevice::pending_begin(uint16_t tid, const cPendingRequest& request)
{
    LockGuard guard(pending_lock_);
    pending_kind_ = request.kind;
    pending_id_ = request.id;
    if (request.kind == pending_periodic && request.message != nullptr)
        pending_msg_ = *request.message;
    if (request.kind == pending_repeat && request.repeat != nullptr)
        pending_repeat_ = *request.repeat;
    pending_tid_.store(tid);
}

void cPassThruDevice::pending_end(uint16_t tid)
{
    LockGuard guard(pending_lock_);
    if (pending_tid_.load() == tid) {
        pending_tid_.store(no_pending_tid);
        pending_id_ = 0;
    }
}

bool cPassThruDevice::pending_claim(uint16_t tid, uint32_t kinds, cPendingEntry& entry)
{
    if (tid == no_pending_tid || pending_tid_.load() != tid)
        return false;
    LockGuard guard(pending_lock_);
    if (pending_tid_.load() != tid || (kinds & (1u << pending_kind_)) == 0)
        return false;
    entry.kind = pending_kind_;
    entry.id = pending_id_;
    if (pending_kind_ == pending_periodic)
        entry.message = pending_msg_;
    else if (pending_kind_ == pending_repeat)
        entry.repeat = pending_repeat_;
    pending_tid_.store(no_pending_tid);
    pending_id_ = 0;
    return true;
}

cPassThruChannel* cPassThruDevice::dispatch_begin(cValdraAddress source)
{
    LockGuard guard(channels);
    const auto it = channels.find(source);
    if (it == channels.end() || it->second == nullptr)
        return nullptr;
    dispatching_.store(it->second);
    return it->second;
}

void cPassThruDevice::dispatch_end()
{
    // Every frame ends a dispatch and a removal waits for one only now and then: the gate is taken
    // only for a waiter. The end is stored before the waiters are counted and a waiter counts itself
    // before it looks at the end (both sequentially consistent), so one of the two sees the other.
    dispatching_.store(nullptr);
    if (dispatch_waiters_.load() == 0)
        return;
    dispatch_gate_.lock();
    dispatch_gate_.broadcast();
    dispatch_gate_.unlock();
}

void cPassThruDevice::wait_dispatch_done(cPassThruChannel* channel)
{
    if (dispatching_device == this)
        return;
    dispatch_gate_.lock();
    dispatch_waiters_.fetch_add(1);
    while (dispatching_.load() == channel) {
        const timespec deadline = queue_deadline_after_ms(dispatch_wait_poll_ms);
        dispatch_gate_.wait_until(deadline);
    }
    dispatch_waiters_.fetch_sub(1);
    dispatch_gate_.unlock();
}

bool device_objects_exist()
{
    return live_devices.load() > 0;
}

void delete_device(cPassThruDevice* device)
{
    delete device;
}

void cPassThruDevice::attach_channel(cPassThruChannel* channel)
{
    std::lock_guard hold(attached_lock_);
    attached_.push_back(channel);
}

void cPassThruDevice::detach_channel(cPassThruChannel* channel)
{
    std::lock_guard hold(attached_lock_);
    std::erase(attached_, channel);
}

std::vector<cPassThruChannel*> cPassThruDevice::attached_channels() const
{
    std::lock_guard hold(attached_lock_);
    return attached_;
}
