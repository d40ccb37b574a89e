// How a test makes the simulated device answer a command other than the firmware would: later, not at
// all, first under a wrong transaction id, cut short, with damaged bytes, or with a chosen status.
// Filled on the test's thread and taken on the device's thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vz::sim {

struct ScriptedReply {
    // The reply leaves this much later; replies after it wait their turn.
    std::chrono::milliseconds delay{0};
    // No reply at all (the command still takes effect unless a status is given).
    bool silent = false;
    // A copy of the reply under another transaction id goes first (also when `silent`).
    bool wrong_tid_first = false;
    // Replaces the firmware's answer: the command does not take effect and the reply is the header,
    // this status and `text` (NUL-terminated at byte 20; nothing at all when the text is empty).
    std::optional<int32_t> status{};
    std::string text{};
    // The reply cut to, or padded with zeros to, this many bytes.
    std::optional<size_t> length{};
    // Bytes put into the reply after the cut: (offset, value); offsets past its end are ignored.
    std::vector<std::pair<size_t, uint8_t>> bytes{};
};

class ReplyScript {
public:
    // For the next request of `command` (its request code, without the reply bit); several calls queue
    // up in order and each is used once.
    void next(uint16_t command, ScriptedReply reply);
    // For every request of `command` once the queued ones are used, until cleared.
    void always(uint16_t command, ScriptedReply reply);
    void clear(uint16_t command);
    void clear();

    // What to do with a request of `command`: the next queued entry, else the lasting one.
    std::optional<ScriptedReply> take(uint16_t command);
    // Queued entries of `command` not used yet.
    size_t pending(uint16_t command) const;

private:
    mutable std::mutex mutex_;
    std::map<uint16_t, std::deque<ScriptedReply>> queued_;
    std::map<uint16_t, ScriptedReply> lasting_;
};

} // namespace vz::sim
