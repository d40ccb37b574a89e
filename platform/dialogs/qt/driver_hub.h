// Test drivers waiting for the next window to be shown, and the window each one drives.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>

class QWidget;
class QMessageBox;

namespace vz::platform::detail {

class QtDialog;

struct DriverState {
    std::mutex mutex;
    std::condition_variable changed;
    bool shown = false;
    bool closed = false;
    // Used on the GUI thread only.
    QWidget* window = nullptr;
    QtDialog* dialog = nullptr; // a dialog
    QMessageBox* box = nullptr; // or a message box
};

// The driver that waits longest, or null; it is then attached to the window about to be shown.
std::shared_ptr<DriverState> take_pending_driver();
void add_pending_driver(const std::shared_ptr<DriverState>& driver);
void remove_pending_driver(const std::shared_ptr<DriverState>& driver);

// GUI thread: the window is on screen / has ended.
void driver_attach(DriverState& driver, QWidget* window, QtDialog* dialog, QMessageBox* box);
void driver_detach(DriverState& driver);

} // namespace vz::platform::detail
