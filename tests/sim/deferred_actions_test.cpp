#include "sim/deferred_actions.h"
#include "support/wait_bound.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;
using vz::sim::DeferredActions;

namespace {

using vz::test::wait_bound;

// A flag that one thread raises and another waits for, with a bound.
class Signal {
public:
    void raise()
    {
        // Notified under the lock: the waiter may let this go as soon as it sees the flag.
        std::lock_guard<std::mutex> guard(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, wait_bound, [&] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

} // namespace

// The simulator's objects may lose their last owner on their own action thread (a node list taken by
// an action holds a firmware that holds the vehicle): the thread must end cleanly, not end the process.
TEST(DeferredActions, AnActionMayDestroyItsOwnActions)
{
    auto actions = std::make_unique<DeferredActions>();
    Signal posted, done;
    // Once the post has returned: its owner lets it go only after that.
    actions->post(DeferredActions::Clock::now(), [&] {
        posted.wait();
        actions.reset();
        done.raise();
    });
    posted.raise();
    EXPECT_TRUE(done.wait());
}

TEST(DeferredActions, AnActionMayHoldTheLastOwnerOfItsActions)
{
    struct RaisedAtTheEnd {
        Signal* gone = nullptr;
        ~RaisedAtTheEnd()
        {
            if (gone)
                gone->raise();
        }
    };
    // Its actions go first, the flag after them.
    struct Owner {
        RaisedAtTheEnd flag;
        DeferredActions actions;
    };
    Signal dropped, gone;
    auto owner = std::make_shared<Owner>();
    owner->flag.gone = &gone;
    owner->actions.post(DeferredActions::Clock::now(), [held = owner, &dropped] { dropped.wait(); });
    owner.reset();
    dropped.raise();
    EXPECT_TRUE(gone.wait());
}
