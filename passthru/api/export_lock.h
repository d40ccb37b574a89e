// The one lock that serialises the exports of the process, and the two ways around it: an export
// that waits on a channel's receive queue lets it go meanwhile, and the application's
// incoming-message callback, which runs on a device's reader thread, never takes it.
#pragma once
#include <cstdint>
#include <string>

class cPassThruChannel;
class cPassThruDevice;

// How the calling thread may run an export.
enum class ExportAccess {
    locked,             // it took the process-wide lock
    nested,             // it is inside an export already: refused
    incoming_callback,  // it runs an incoming-message callback: no lock
};

// Taken by the export frame for the whole call; the reader threads never take it.
class cExportLock {
public:
    cExportLock();
    cExportLock(const cExportLock&) = delete;
    cExportLock& operator=(const cExportLock&) = delete;
    ~cExportLock();

    ExportAccess access() const { return access_; }

private:
    ExportAccess access_;
};

// True when the calling thread holds the process-wide lock.
bool export_lock_held();

// The channel whose incoming-message callback runs on this thread, or null.
cPassThruChannel* callback_channel();

// PassThruReadMsgs' wait on a channel's receive queue, with the process-wide lock released and the
// channel kept alive. Inside the incoming-message callback nothing is released or held, and only
// Timeout 0 is allowed (ERR_FAILED otherwise).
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

// For the removals of globals.h, with the lock held: wakes the receive waits on `channel` and returns
// once all of them have ended (the lock is released meanwhile, so they can finish).
void release_channel_waits(cPassThruChannel* channel);
// Marks a channel of `device` as being removed, and ends the mark; a removal of the device waits
// until no channel of it is held or being removed.
void channel_removal_begin(cPassThruChannel* channel);
void channel_removal_end(cPassThruChannel* channel);
void release_device_waits(cPassThruDevice* device);
