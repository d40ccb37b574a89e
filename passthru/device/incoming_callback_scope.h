// Marks the calling thread as running the application's incoming-message callback of one channel,
// so that the exports the callback calls know where they are: they must not wait for the lock that
// a caller of the API may hold while it waits for this very thread.
#pragma once

class cPassThruChannel;

class cIncomingCallbackScope {
public:
    explicit cIncomingCallbackScope(cPassThruChannel* channel);
    cIncomingCallbackScope(const cIncomingCallbackScope&) = delete;
    cIncomingCallbackScope& operator=(const cIncomingCallbackScope&) = delete;
    ~cIncomingCallbackScope();

private:
    cPassThruChannel* const outer_;
};

// The channel whose incoming-message callback runs on this thread, or null.
cPassThruChannel* incoming_callback_channel();
