// The mutex and condition variable of one record queue, from the bound threads library. The object
// cannot be torn down under a waiter: `retire` wakes every waiter and returns only when all have left.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <pthread.h>

class BufferLock {
public:
    BufferLock();
    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;
    virtual ~BufferLock();

    void lock();
    void unlock();
    void broadcast();

    // With the mutex held: waits until woken or the absolute deadline (on `deadline_clock`); the threads
    // library's result (0, ETIMEDOUT or another error).
    int wait_until(const timespec& deadline);

    // With the mutex held: lets it go for a look without it (a reader spinning on a flag); `look_end`
    // takes it again. `retire` waits for such a reader as for one on the condition.
    void look_begin();
    void look_end();

    // With the mutex held: marks the lock as going away, wakes the waiters and waits until they have
    // left. Afterwards `initialised` reads 0.
    void retire();

    bool is_initialised() const { return initialised != 0; }

    // Threads waiting on the condition now (takes the mutex).
    int waiting_count();
    // Threads looking without the mutex now, between `look_begin` and `look_end` (takes the mutex).
    int looking_count();
    // Times a waiter came back from the condition, woken or at its deadline (takes the mutex).
    uint32_t wakeups();
    // Times the condition was broadcast: a pusher's wake-up is counted when its push returns, whether or
    // not the waiter has run yet.
    uint32_t broadcasts() const { return broadcasts_.load(std::memory_order_relaxed); }

private:
    pthread_mutex_t mutex_;
    pthread_cond_t condition_;
    int initialised = 0;
    int waiters_ = 0;
    int lookers_ = 0;
    uint32_t wakeups_ = 0;
    std::atomic<uint32_t> broadcasts_{0};
};

// Holds a queue's mutex for a scope.
class BufferLockGuard {
public:
    explicit BufferLockGuard(BufferLock& lock) : lock_(lock) { lock_.lock(); }
    BufferLockGuard(const BufferLockGuard&) = delete;
    BufferLockGuard& operator=(const BufferLockGuard&) = delete;
    ~BufferLockGuard() { lock_.unlock(); }

private:
    BufferLock& lock_;
};
