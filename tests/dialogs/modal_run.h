// Runs a dialog's DoModal on a thread of its own while the test drives it.
#pragma once
#include "platform/dialogs/dialog.h"
#include "platform/dialogs/test_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace vz::test {

class ModalRun {
public:
    // Create the driver first: it attaches to the next dialog shown.
    explicit ModalRun(platform::Dialog& dialog, platform::DialogDriver* driver = nullptr)
        : driver_(driver), result_(std::async(std::launch::async, [&dialog] { return dialog.DoModal(); }))
    {
    }
    ModalRun(const ModalRun&) = delete;
    ModalRun& operator=(const ModalRun&) = delete;
    // A dialog that a failed test left open is ended, so no test waits forever.
    ~ModalRun()
    {
        if (result_.valid() && result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            end_left_open();
    }

    // The result of DoModal (rethrows what it threw); a dialog still open after the bound fails.
    int result(std::chrono::milliseconds bound = std::chrono::seconds(5))
    {
        if (result_.wait_for(bound) != std::future_status::ready) {
            ADD_FAILURE() << "the dialog did not end";
            end_left_open();
        }
        return result_.get();
    }

private:
    void end_left_open()
    {
        if (driver_) {
            try {
                driver_->end_dialog(platform::kNotShown);
            } catch (...) {
            }
        }
        result_.wait();
    }

    platform::DialogDriver* driver_;
    std::future<int> result_;
};

} // namespace vz::test
