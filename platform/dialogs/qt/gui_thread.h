// The GUI thread that runs every dialog: the process's Qt application, or one of our own.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

class QApplication;

namespace vz::platform::detail {

class GuiThread {
public:
    static GuiThread& instance();

    // True when dialogs can run: uses the process's Qt application, or starts our own GUI thread
    // (on the offscreen platform when there is no display or it cannot be opened). False when neither
    // is possible.
    bool ensure();
    bool on_gui_thread();
    // Whether nobody can see the windows (offscreen platform). Call on the GUI thread.
    bool offscreen() const;

    // Call on the GUI thread after each modal window has ended.
    void window_ended();

    // Runs `task` on the GUI thread after every task posted before it, also inside modal loops.
    void post(std::function<void()> task);

    // Runs `f` on the GUI thread and returns its result or rethrows its exception; directly when
    // called there. With a bound, a GUI thread that does not answer in time throws runtime_error.
    template <class F>
    auto call(F f, std::optional<std::chrono::milliseconds> bound = std::nullopt) -> decltype(f())
    {
        using Result = decltype(f());
        if (on_gui_thread())
            return f();
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        post([promise, f]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    f();
                    promise->set_value();
                } else {
                    promise->set_value(f());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        if (bound && future.wait_for(*bound) != std::future_status::ready)
            throw std::runtime_error("the GUI thread did not answer in time");
        return future.get();
    }

private:
    enum class State { idle, starting, ours, foreign, stopped };

    void run_own(const std::string& platforms);
    void drain();
    static void stop_at_exit();

    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::idle;
    bool finished_ = false;
    std::thread::id gui_thread_;
    QApplication* own_app_ = nullptr;
    std::deque<std::function<void()>> tasks_;
};

} // namespace vz::platform::detail
