#include "platform/dialogs/qt/gui_thread.h"
#include "platform/dialogs/qt/plugin_parts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPixmapCache>
#include <QThread>

#include <cstdlib>
#include <string>

namespace vz::platform::detail {
namespace {

bool is_set(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// The platforms Qt tries in turn. A display that is named but cannot be opened (a stale DISPLAY
// inherited from an old session) makes Qt end the process unless another platform follows, so the
// offscreen one always comes last.
std::string platform_choice()
{
    const bool wayland = is_set("WAYLAND_DISPLAY");
    if (!wayland && !is_set("DISPLAY"))
        return "offscreen";
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    const std::string first = chosen && *chosen ? chosen : wayland ? "wayland;xcb" : "xcb";
    return first + ";offscreen";
}

constexpr auto kExitBound = std::chrono::seconds(2);

} // namespace

GuiThread& GuiThread::instance()
{
    // Never destroyed: the GUI thread may run until the process ends.
    static GuiThread* gui = new GuiThread;
    return *gui;
}

bool GuiThread::ensure()
{
    std::unique_lock lock(mutex_);
    if (state_ == State::idle) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            if (!qobject_cast<QApplication*>(app))
                return false; // a Qt program without widgets
            state_ = State::foreign;
        } else {
            state_ = State::starting;
            // The platform is chosen here rather than through QT_QPA_PLATFORM, so the environment
            // (read by other threads, inherited by programs we start) stays as it was.
            std::thread([this, platforms = platform_choice()] { run_own(platforms); }).detach();
            changed_.wait(lock, [this] { return state_ != State::starting; });
        }
    }
    if (state_ == State::foreign)
        return QCoreApplication::instance() != nullptr;
    return state_ == State::ours;
}

void GuiThread::run_own(const std::string& platforms)
{
    static char name[] = "vzdialogs";
    static char platform_option[] = "-platform";
    static std::string platform = platforms;
    static char* argv[] = {name, platform_option, platform.data(), nullptr};
    static int argc = 3;

    // Never destroyed: at exit Qt's own statics go first, so the thread only leaves its loop.
    static QApplication* app = new QApplication(argc, argv);
    app->setQuitOnLastWindowClosed(false); // the thread serves dialogs until the process ends
    {
        std::lock_guard lock(mutex_);
        own_app_ = app;
        gui_thread_ = std::this_thread::get_id();
        state_ = State::ours;
    }
    changed_.notify_all();
    std::atexit(&GuiThread::stop_at_exit);
    app->exec();

    std::deque<std::function<void()>> dropped;
    std::unique_lock lock(mutex_);
    state_ = State::stopped;
    dropped.swap(tasks_); // their waiters see a broken promise instead of waiting forever
    finished_ = true;
    lock.unlock();
    dropped.clear();
    changed_.notify_all();
    lock.lock();
    // Parked until the process ends: running Qt code now would meet statics being destroyed.
    for (;;)
        changed_.wait(lock);
}

void GuiThread::window_ended()
{
    // Qt makes some statics only while windows are drawn; exit work runs in reverse order of
    // registration, so registering again keeps the stop ahead of their destruction.
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::ours)
            return;
    }
    std::atexit(&GuiThread::stop_at_exit);
}

void GuiThread::stop_at_exit()
{
    GuiThread& gui = instance();
    std::unique_lock lock(gui.mutex_);
    if (gui.state_ != State::ours || std::this_thread::get_id() == gui.gui_thread_)
        return;
    QMetaObject::invokeMethod(
        gui.own_app_,
        [] {
            QPixmapCache::clear(); // its timer belongs to this thread
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
    gui.changed_.wait_for(lock, kExitBound, [&gui] { return gui.finished_; });
}

bool GuiThread::on_gui_thread()
{
    std::unique_lock lock(mutex_);
    if (state_ == State::ours)
        return std::this_thread::get_id() == gui_thread_;
    if (state_ == State::foreign) {
        lock.unlock();
        QCoreApplication* app = QCoreApplication::instance();
        return app && QThread::currentThread() == app->thread();
    }
    return false;
}

bool GuiThread::offscreen() const
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

std::string gui_platform_name()
{
    GuiThread& gui = GuiThread::instance();
    if (!gui.ensure())
        return {};
    try {
        return gui.call([] { return QGuiApplication::platformName().toStdString(); });
    } catch (const std::future_error&) {
        return {}; // the GUI thread has stopped
    }
}

void GuiThread::post(std::function<void()> task)
{
    QObject* app;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::ours) {
            app = own_app_;
        } else if (state_ == State::foreign) {
            app = QCoreApplication::instance();
        } else {
            return; // no GUI thread: the task is dropped, its waiter sees a broken promise
        }
        if (!app)
            return;
        tasks_.push_back(std::move(task));
    }
    // The tasks themselves pass through our own lock, the event only wakes the GUI thread.
    QMetaObject::invokeMethod(app, [this] { drain(); }, Qt::QueuedConnection);
}

void GuiThread::drain()
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // Tasks report their own errors; nothing may unwind through Qt's event loop.
        }
    }
}

} // namespace vz::platform::detail
