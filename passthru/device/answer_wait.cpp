#include "passthru/device/answer_wait.h"

#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/device/channel_base.h"
#include "passthru/device/device.h"

namespace {

// Set once, before the first export runs.
cAnswerWaitHooks installed{};

} // namespace

void set_answer_wait_hooks(const cAnswerWaitHooks& hooks)
{
    installed = hooks;
}

cAnswerWait::cAnswerWait(cPassThruDevice& waiting_device, cPassThruChannel& waiting_channel)
    : device(waiting_device), channel(waiting_channel)
{
    if (installed.release != nullptr)
        released_ = installed.release(*this);
}

cAnswerWait::~cAnswerWait()
{
    if (released_)
        installed.retake(*this);
}

int32_t cAnswerWait::obtain(const timespec& deadline, void* destination, uint32_t capacity)
{
    return device.respFifo.data_obtain(deadline, destination, capacity, &ended_);
}

int32_t cAnswerWait::obtain(const timespec& deadline, void* destination, uint32_t capacity, const WakeRule& rule)
{
    return device.respFifo.data_obtain(deadline, destination, capacity, rule, &ended_);
}

void throw_answer_wait_ended(const cPassThruChannel& channel)
{
    throw j2534Error(nullptr, ERR_INVALID_CHANNEL_ID) << wformat_of(L"ChannelID %ld is invalid", channel.channel_id);
}

void cAnswerWait::end_early()
{
    ended_.store(true);
    // Under the queue's mutex, so a waiter between its look at the flag and its sleep is not missed.
    BufferLockGuard wake(device.respFifo);
    device.respFifo.broadcast();
}
