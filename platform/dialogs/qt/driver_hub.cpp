/*
 * Keeps a process-wide queue of test drivers waiting for the next window, under one mutex:
 * add_pending_driver appends, take_pending_driver hands out the oldest, and remove_pending_driver
 * withdraws one. Once a driver is taken, driver_attach and driver_detach record its window and
 * raise shown or closed under the driver's own mutex, then wake every thread waiting on its
 * condition variable.
 */
#include "platform/dialogs/qt/driver_hub.h"

#include <algorithm>
#include <deque>

namespace vz::platform::detail {
namespace {

struct Hub {
    std::mutex mutex;
    std::deque<std::shared_ptr<DriverState>> pending;
};

Hub& hub()
{
    static Hub* instance = new Hub; // never destroyed: drivers may outlive static destruction order
    return *instance;
}

} // namespace

std::shared_ptr<DriverState> take_pending_driver()
{
    std::lock_guard lock(hub().mutex);
    if (hub().pending.empty())
        return nullptr;
    auto driver = hub().pending.front();
    hub().pending.pop_front();
    return driver;
}

void add_pending_driver(const std::shared_ptr<DriverState>& driver)
{
    std::lock_guard lock(hub().mutex);
    hub().pending.push_back(driver);
}

void remove_pending_driver(const std::shared_ptr<DriverState>& driver)
{
    std::lock_guard lock(hub().mutex);
    auto& pending = hub().pending;
    // Drops every copy of the pointer; nothing happens when it was already taken.
    pending.erase(std::remove(pending.begin(), pending.end(), driver), pending.end());
}

void driver_attach(DriverState& driver, QWidget* window, QtDialog* dialog, QMessageBox* box)
{
    driver.window = window;
    driver.dialog = dialog;
    driver.box = box;
    {
        std::lock_guard lock(driver.mutex);
        driver.shown = true;
    }
    driver.changed.notify_all();
}

void driver_detach(DriverState& driver)
{
    driver.window = nullptr;
    driver.dialog = nullptr;
    driver.box = nullptr;
    {
        std::lock_guard lock(driver.mutex);
        driver.closed = true;
    }
    driver.changed.notify_all();
}

} // namespace vz::platform::detail
