// Test drivers waiting for the next window to be shown, and the window each one drives.
#pragma once
#include "platform/dialogs/test_driver.h"

#include <condition_variable>
#include <memory>
#include <mutex>

class QWidget;
class QMessageBox;

namespace vz::platform {

namespace detail {
class DialogImpl;
}

struct DialogDriver::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool shown = false;
    bool closed = false;
    // Used on the GUI thread only.
    QWidget* window = nullptr;
    detail::DialogImpl* dialog = nullptr; // a dialog
    QMessageBox* box = nullptr;           // or a message box
};

namespace detail {

// The driver that waits longest, or null; it is then attached to the window about to be shown.
std::shared_ptr<DialogDriver::State> take_pending_driver();
void add_pending_driver(const std::shared_ptr<DialogDriver::State>& driver);
void remove_pending_driver(const std::shared_ptr<DialogDriver::State>& driver);

// GUI thread: the window is on screen / has ended.
void driver_attach(DialogDriver::State& driver, QWidget* window, DialogImpl* dialog, QMessageBox* box);
void driver_detach(DialogDriver::State& driver);

} // namespace detail
} // namespace vz::platform
