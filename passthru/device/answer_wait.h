// A calling thread's wait for its device's answers and reports that can last longer than one
// transaction: a write's transmit reports, a segmented transfer, a resend waiting for room. The calls
// of other threads run meanwhile: the API layer installs what lets its lock go for the wait and takes
// it back afterwards, and keeps the device and the channel until the wait has ended. A removal of the
// channel or of its device ends the wait early.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>

#include "passthru/link/pt_vlenfifo.h"

class cPassThruChannel;
class cPassThruDevice;

class cAnswerWait {
public:
    // Lets the lock go, when the calling thread holds it.
    cAnswerWait(cPassThruDevice& device, cPassThruChannel& channel);
    cAnswerWait(const cAnswerWait&) = delete;
    cAnswerWait& operator=(const cAnswerWait&) = delete;
    // Takes the lock back.
    ~cAnswerWait();

    // The next frame of the device's response queue, as `cVFrameFIFO::data_obtain` gives it, or
    // `data_obtain_ended` once a removal has ended the wait.
    int32_t obtain(const timespec& deadline, void* destination, uint32_t capacity);
    // The same, asleep woken only by a frame that ends the wait under `rule`.
    int32_t obtain(const timespec& deadline, void* destination, uint32_t capacity, const WakeRule& rule);

    // For the API layer, with its lock held: ends the wait and wakes it.
    void end_early();

    cPassThruDevice& device;
    cPassThruChannel& channel;

private:
    std::atomic<bool> ended_{false};
    bool released_ = false;
};

// What a call whose wait a removal ended raises once its wait is over: ERR_INVALID_CHANNEL_ID, as
// for any call made on the channel once the removal is done.
[[noreturn]] void throw_answer_wait_ended(const cPassThruChannel& channel);

// What the API layer installs; without it (the layers below tested alone) nothing is let go.
struct cAnswerWaitHooks {
    bool (*release)(cAnswerWait& wait);  // true when the lock was let go
    void (*retake)(cAnswerWait& wait);
};
void set_answer_wait_hooks(const cAnswerWaitHooks& hooks);
