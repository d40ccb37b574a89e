// Frames that the simulator sends during a burst (a chunk of requests, `repeat N` on the console)
// leave together: while an `OutputBatch` lives on a thread, writers that it reaches keep their output
// and send it once the outermost batch of that thread ends. Fewer, larger socket writes keep the
// simulated vehicle from limiting the link.
#pragma once
#include <memory>

namespace vz::sim {

class OutputBatch {
public:
    using Flush = void (*)(void* owner);

    OutputBatch();
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;
    // The outermost one flushes every writer deferred on this thread.
    ~OutputBatch();

    // True while a batch lives on this thread.
    static bool active();
    // Asks for `flush(owner.get())` at the end of this thread's batch (once per owner); `owner` is
    // kept alive until then.
    static void defer(std::shared_ptr<void> owner, Flush flush);
};

} // namespace vz::sim
