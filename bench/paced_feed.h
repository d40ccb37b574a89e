// Frames on the simulated bus at a steady rate, as a vehicle's network carries them: a process of its
// own writes one console line per frame at its time, so that none of the feeding shows in the host's
// processor time.
#pragma once
#include <cstddef>
#include <string>
#include <sys/types.h>

namespace vz::bench {

class PacedFeed {
public:
    // Starts putting `frames` copies of `line` on the bus through the console at `console_path`,
    // `per_second` of them a second.
    PacedFeed(const std::string& console_path, const std::string& line, size_t frames, double per_second);
    PacedFeed(const PacedFeed&) = delete;
    PacedFeed& operator=(const PacedFeed&) = delete;
    // Waits for the feed to end.
    ~PacedFeed();

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

} // namespace vz::bench
