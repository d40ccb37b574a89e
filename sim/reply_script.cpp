/*
 * Keeps a queue of one-shot replies and one lasting reply per command, both behind one mutex so
 * the test thread and the device thread can share them. take uses the front of the queue first and
 * falls back to the lasting reply.
 */
#include "sim/reply_script.h"

namespace vz::sim {

void ReplyScript::next(uint16_t command, ScriptedReply reply)
{
    std::lock_guard<std::mutex> guard(mutex_);
    queued_[command].push_back(std::move(reply));
}

void ReplyScript::always(uint16_t command, ScriptedReply reply)
{
    std::lock_guard<std::mutex> guard(mutex_);
    lasting_[command] = std::move(reply);
}

void ReplyScript::clear(uint16_t command)
{
    std::lock_guard<std::mutex> guard(mutex_);
    queued_.erase(command);
    lasting_.erase(command);
}

void ReplyScript::clear()
{
    std::lock_guard<std::mutex> guard(mutex_);
    queued_.clear();
    lasting_.clear();
}

std::optional<ScriptedReply> ReplyScript::take(uint16_t command)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // A used-up queue stays in the map, so both a missing queue and an empty one fall through.
    if (const auto queue = queued_.find(command); queue != queued_.end() && !queue->second.empty()) {
        ScriptedReply reply = std::move(queue->second.front());
        queue->second.pop_front();
        return reply;
    }
    if (const auto lasting = lasting_.find(command); lasting != lasting_.end())
        return lasting->second;
    return std::nullopt;
}

size_t ReplyScript::pending(uint16_t command) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    const auto queue = queued_.find(command);
    return queue == queued_.end() ? 0 : queue->second.size();
}

} // namespace vz::sim
