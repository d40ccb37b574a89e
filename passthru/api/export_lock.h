// The one lock that serialises the exports of the process, and the ways around it: an export that
// waits on a channel's receive queue, or for its device's answers beyond one transaction, lets it go
// meanwhile, and the application's incoming-message callback, which runs on a device's reader
// thread, never takes it.
#pragma once
#include <cstdint>

class cPassThruChannel;
class cPassThruDevice;

// How the calling thread runs an export.
enum class ExportAccess {
    locked,            // it holds the process-wide lock
    nested,            // it is inside an export already: the call is refused
    incoming_callback, // it runs an incoming-message callback: no lock, a few calls only
    forked_child,      // a child process that inherited the parent's devices: no lock, every call refused
};

// Taken by the export frame for the whole call and by the removals of globals.h. On a thread that
// holds the lock already it takes nothing; the reader threads never take it. In a child process
// forked while the parent had device objects or a call under way it takes nothing either: the threads
// that owned that state and its locks are not in the child.
class cExportLock {
public:
    cExportLock();
    cExportLock(const cExportLock&) = delete;
    cExportLock& operator=(const cExportLock&) = delete;
    ~cExportLock();

    ExportAccess access() const { return access_; }

private:
    ExportAccess access_;
    bool took_ = false;
};

// Set, under the lock, when the library's global state starts to go at process exit: the calls that
// come after it (or that waited for the lock meanwhile) are refused without touching that state.
void mark_library_ended();
bool library_ended();

// True in a child process forked while the library had device objects or held the lock: nothing of
// the parent's state may be used, released or waited for there.
bool forked_from_open_library();

// PassThruReadMsgs' wait on a channel's receive queue, with the process-wide lock released and the
// channel kept alive. Inside the incoming-message callback nothing is released or held (the dispatch
// keeps the channel alive), and only Timeout 0 is allowed: ERR_FAILED otherwise.
class cReceiveWait {
public:
    cReceiveWait(cPassThruChannel* channel, uint32_t timeout_ms);
    cReceiveWait(const cReceiveWait&) = delete;
    cReceiveWait& operator=(const cReceiveWait&) = delete;
    ~cReceiveWait();

    // Takes the lock again and lets go of the channel; once.
    void end();
    // After `end`: a Disconnect or Close removed the channel meanwhile. The object lives until the
    // export returns, but its ChannelID names it no more.
    bool channel_closed() const { return closed_; }

private:
    cPassThruChannel* const channel_;
    bool holding_ = false;
    bool closed_ = false;
};

// What a call does about another thread's call that waits for the same device's answers with the
// lock let go (see device/answer_wait.h): it waits until that call has taken the lock back; a
// removal of that call's channel, or of the device, ends the wait first.
enum class OtherCallWaits { wait_out, end_on_channel, end_on_device };

// With the lock held: true when such a wait ran and has ended, the lock let go meanwhile, so the
// caller looks its handle up again; false at once when none runs (or the caller holds no lock).
bool settle_answer_wait(cPassThruDevice* device, OtherCallWaits what, const cPassThruChannel* channel = nullptr);

// Shuts the channel's receive queue, so that a wait on it returns what it has read, unless the queue
// was stopped by a break already.
void wake_receive_waits(cPassThruChannel* channel);

// For the removals, with the lock held and the channel (or the device and its channels) already out
// of the maps. They wake the receive waits and return once these have ended; the lock is released
// while they wait, so that the waits can finish.
void release_channel_waits(cPassThruChannel* channel);
// A removal of a device waits for the receive waits on its channels and for the removals of its
// channels that run on other threads (marked by a `cChannelRemoval` for their whole course).
void release_device_waits(cPassThruDevice* device);

class cChannelRemoval {
public:
    explicit cChannelRemoval(cPassThruChannel* channel);
    cChannelRemoval(const cChannelRemoval&) = delete;
    cChannelRemoval& operator=(const cChannelRemoval&) = delete;
    ~cChannelRemoval();

private:
    cPassThruChannel* const channel_;
};
