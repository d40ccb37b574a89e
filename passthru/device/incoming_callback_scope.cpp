/*
 * A thread-local pointer names the channel whose callback runs; each scope saves the outer value
 * and restores it on exit, so nested scopes unwind in order.
 */
#include "passthru/device/incoming_callback_scope.h"

namespace {

thread_local cPassThruChannel* running_callback_of = nullptr;

} // namespace

cIncomingCallbackScope::cIncomingCallbackScope(cPassThruChannel* channel) : outer_(running_callback_of)
{
    running_callback_of = channel;
}

cIncomingCallbackScope::~cIncomingCallbackScope()
{
    running_callback_of = outer_;
}

cPassThruChannel* incoming_callback_channel()
{
    return running_callback_of;
}
