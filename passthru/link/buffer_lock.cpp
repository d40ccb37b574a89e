/*
 * Wraps one mutex and condition from the threads library and counts waiters, lookers, wakeups and
 * broadcasts, so teardown can wait for every thread still inside. Retiring clears `initialised`
 * and broadcasts; each waiter or looker that leaves broadcasts once none is left, while retire
 * polls on a short deadline until both counts reach zero. The destructor retires under the mutex
 * before destroying it.
 */
#include "passthru/link/buffer_lock.h"

#include "passthru/common/thread_library.h"
#include "passthru/common/timing.h"
#include "platform/clock.h"

BufferLock::BufferLock()
{
    pthreads().mutex_init(&mutex_, nullptr);
    // The condition measures deadlines on the clock they are made on.
    pthread_condattr_t attributes;
    pthreads().condattr_init(&attributes);
    pthreads().condattr_setclock(&attributes, vz::platform::deadline_clock);
    pthreads().cond_init(&condition_, &attributes);
    pthreads().condattr_destroy(&attributes);
    // Set last, so is_initialised reads true only once the mutex and condition exist.
    initialised = 1;
}

BufferLock::~BufferLock()
{
    lock();
    retire();
    unlock();
    pthreads().mutex_destroy(&mutex_);
    pthreads().cond_destroy(&condition_);
}

void BufferLock::lock()
{
    pthreads().mutex_lock(&mutex_);
}

void BufferLock::unlock()
{
    pthreads().mutex_unlock(&mutex_);
}

void BufferLock::broadcast()
{
    broadcasts_.fetch_add(1, std::memory_order_relaxed);
    pthreads().cond_broadcast(&condition_);
}

int BufferLock::wait_until(const timespec& deadline)
{
    // Counted under the mutex, which the timed wait releases and takes back, so retire still sees
    // this thread until it leaves.
    ++waiters_;
    const int result = pthreads().cond_timedwait(&condition_, &mutex_, &deadline);
    --waiters_;
    ++wakeups_;
    // The last waiter to leave a retiring lock tells `retire`.
    if (initialised == 0 && waiters_ + lookers_ == 0)
        broadcast();
    return result;
}

void BufferLock::look_begin()
{
    ++lookers_;
    unlock();
}

void BufferLock::look_end()
{
    lock();
    --lookers_;
    if (initialised == 0 && waiters_ + lookers_ == 0)
        broadcast();
}

void BufferLock::retire()
{
    initialised = 0;
    broadcast();
    while (waiters_ > 0 || lookers_ > 0) {
        const timespec deadline = vz::platform::deadline_after_ms(timing().retire_poll_ms);
        pthreads().cond_timedwait(&condition_, &mutex_, &deadline);
    }
}

int BufferLock::waiting_count()
{
    lock();
    const int count = waiters_;
    unlock();
    return count;
}

int BufferLock::looking_count()
{
    lock();
    const int count = lookers_;
    unlock();
    return count;
}

uint32_t BufferLock::wakeups()
{
    lock();
    const uint32_t count = wakeups_;
    unlock();
    return count;
}
