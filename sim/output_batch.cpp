#include "sim/output_batch.h"

#include <vector>

namespace vz::sim {

namespace {

struct Deferred {
    std::shared_ptr<void> owner;
    OutputBatch::Flush flush;
};

thread_local int depth = 0;
thread_local std::vector<Deferred> deferred;

} // namespace

OutputBatch::OutputBatch()
{
    ++depth;
}

OutputBatch::~OutputBatch()
{
    if (--depth > 0)
        return;
    // A flush may defer again (it runs outside any batch now, so it does not).
    std::vector<Deferred> due;
    due.swap(deferred);
    for (const Deferred& d : due)
        d.flush(d.owner.get());
}

bool OutputBatch::active()
{
    return depth > 0;
}

void OutputBatch::defer(std::shared_ptr<void> owner, Flush flush)
{
    for (const Deferred& d : deferred)
        if (d.owner.get() == owner.get())
            return;
    deferred.push_back({std::move(owner), flush});
}

} // namespace vz::sim
