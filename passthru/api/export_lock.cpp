#include "passthru/api/export_lock.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <pthread.h>

#include "passthru/api/globals.h"
#include "passthru/common/errors.h"
#include "passthru/device/answer_wait.h"
#include "passthru/device/channel_base.h"
#include "passthru/device/device.h"
#include "passthru/device/incoming_callback_scope.h"
#include "platform/wakeable_stream.h"

namespace {

// A plain mutex, not one of the bound threads library: it is taken before the frame binds it.
std::mutex export_mutex;
// Signalled when a receive wait, an answer wait or a channel removal ends. Like the bookkeeping
// below it is never destroyed: the library's end at exit still waits on it, and calls under way
// then still leave through it.
std::condition_variable& export_released()
{
    static auto* const released = new std::condition_variable;
    return *released;
}
thread_local bool held_here = false;
std::atomic<bool> ended{false};
std::atomic<bool> forked_off{false};

// In the child, right after fork(), on its only thread.
void note_fork_in_child()
{
    // The lock taken by a thread that the child does not have stays taken for ever.
    if (held_here || device_objects_exist() || !export_mutex.try_lock()) {
        forked_off.store(true);
        // The parent's connections end when the parent ends (or closes them), not when this child does.
        vz::platform::close_stream_copies_in_child();
        return;
    }
    export_mutex.unlock();
}

const bool fork_watch_set = (::pthread_atfork(nullptr, nullptr, note_fork_in_child), true);

// What keeps a channel object alive beyond its map entry; under the export lock.
struct cChannelUse {
    cPassThruDevice* device = nullptr;
    int waits = 0;
    bool removing = false;
};

std::map<cPassThruChannel*, cChannelUse>& channel_uses()
{
    static auto* const uses = new std::map<cPassThruChannel*, cChannelUse>;
    return *uses;
}

// A device's answer wait that let the lock go, numbered so that a later one is told from it.
struct cReleasedAnswerWait {
    cAnswerWait* wait = nullptr;
    uint64_t serial = 0;
};

// Under the export lock.
std::map<cPassThruDevice*, cReleasedAnswerWait>& answer_waits()
{
    static auto* waits = new std::map<cPassThruDevice*, cReleasedAnswerWait>;
    return *waits;
}
uint64_t answer_wait_serial = 0;

bool release_for_answers(cAnswerWait& wait)
{
    // Inside the callback or below the exports (the layers tested alone) there is no lock to let go.
    if (!held_here || incoming_callback_channel() != nullptr)
        return false;
    if (!answer_waits().emplace(&wait.device, cReleasedAnswerWait{&wait, ++answer_wait_serial}).second)
        return false;
    held_here = false;
    export_mutex.unlock();
    return true;
}

void retake_after_answers(cAnswerWait& wait)
{
    export_mutex.lock();
    held_here = true;
    answer_waits().erase(&wait.device);
    export_released().notify_all();
}

const bool answer_wait_hooks_set = (set_answer_wait_hooks({release_for_answers, retake_after_answers}), true);

void forget_if_unused(std::map<cPassThruChannel*, cChannelUse>::iterator it)
{
    if (it->second.waits == 0 && !it->second.removing)
        channel_uses().erase(it);
}

// With the lock held: returns once `done` holds, the lock released while it waits.
template <class Done>
void wait_with_lock_released(Done done)
{
    if (!held_here)
        return;
    std::unique_lock<std::mutex> lock(export_mutex, std::adopt_lock);
    export_released().wait(lock, done);
    lock.release();
}

} // namespace

bool settle_answer_wait(cPassThruDevice* device, OtherCallWaits what, const cPassThruChannel* channel)
{
    if (!held_here)
        return false;
    auto& waits = answer_waits();
    const auto found = waits.find(device);
    if (found == waits.end())
        return false;
    const cReleasedAnswerWait seen = found->second;
    if (what == OtherCallWaits::end_on_device || (what == OtherCallWaits::end_on_channel && &seen.wait->channel == channel))
        seen.wait->end_early();
    wait_with_lock_released([&] {
        const auto it = waits.find(device);
        return it == waits.end() || it->second.serial != seen.serial;
    });
    return true;
}

void mark_library_ended()
{
    ended.store(true);
}

bool library_ended()
{
    return ended.load();
}

bool forked_from_open_library()
{
    return forked_off.load();
}

void wake_receive_waits(cPassThruChannel* channel)
{
    // A stopped queue (the device broke) has woken its waiters with the disconnect error already.
    if (channel->messageBuf.is_running())
        channel->messageBuf.shut();
}

cExportLock::cExportLock()
{
    if (forked_off.load()) {
        access_ = ExportAccess::forked_child;
    } else if (incoming_callback_channel() != nullptr) {
        access_ = ExportAccess::incoming_callback;
    } else if (held_here) {
        access_ = ExportAccess::nested;
    } else {
        export_mutex.lock();
        held_here = true;
        took_ = true;
        access_ = ExportAccess::locked;
    }
}

cExportLock::~cExportLock()
{
    if (took_) {
        held_here = false;
        export_mutex.unlock();
    }
}

cReceiveWait::cReceiveWait(cPassThruChannel* channel, uint32_t timeout_ms) : channel_(channel)
{
    if (incoming_callback_channel() != nullptr) {
        // The reader thread that would fill the queue is the one that waits.
        if (timeout_ms != 0)
            throw j2534Error(nullptr, ERR_FAILED)
                << L"PassThruReadMsgs() in the incoming-message callback needs Timeout 0";
        return;
    }
    if (!held_here)
        return;
    cChannelUse& use = channel_uses()[channel];
    use.device = channel->device;
    ++use.waits;
    holding_ = true;
    held_here = false;
    export_mutex.unlock();
}

cReceiveWait::~cReceiveWait()
{
    end();
}

void cReceiveWait::end()
{
    if (!holding_)
        return;
    holding_ = false;
    export_mutex.lock();
    held_here = true;
    const auto it = channel_uses().find(channel_);
    if (it != channel_uses().end()) {
        --it->second.waits;
        forget_if_unused(it);
    }
    closed_ = find_channel(channel_->channel_id) != channel_;
    export_released().notify_all();
}

void release_channel_waits(cPassThruChannel* channel)
{
    wake_receive_waits(channel);
    auto& uses = channel_uses();
    wait_with_lock_released([&] {
        const auto it = uses.find(channel);
        return it == uses.end() || it->second.waits == 0;
    });
}

void release_device_waits(cPassThruDevice* device)
{
    auto& uses = channel_uses();
    wait_with_lock_released([&] {
        for (const auto& [channel, use] : uses) {
            if (use.device == device)
                return false;
        }
        return true;
    });
}

cChannelRemoval::cChannelRemoval(cPassThruChannel* channel) : channel_(channel)
{
    cChannelUse& use = channel_uses()[channel];
    use.device = channel->device;
    use.removing = true;
}

cChannelRemoval::~cChannelRemoval()
{
    const auto it = channel_uses().find(channel_);
    if (it != channel_uses().end()) {
        it->second.removing = false;
        forget_if_unused(it);
    }
    export_released().notify_all();
}
