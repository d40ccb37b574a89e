// Sample dialogs that the dialog tests drive: one with every kind of control, one that shows
// progress posted by a worker thread and ends by itself.
#pragma once
#include "platform/dialogs/dialog.h"
#include "platform/dialogs/image_list.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vz::test {

namespace sample {
constexpr int kReport = 100;   // report view, single selection, two columns
constexpr int kMulti = 101;    // list mode, several selected at once
constexpr int kCheck = 200;
constexpr int kStatus = 300;
constexpr int kNote = 301;     // hidden at first
constexpr int kEdit = 400;
constexpr int kProgress = 500;
constexpr int kCombo = 600;    // sorted drop-down list
constexpr int kShowNote = 701;
constexpr int kRefresh = 702;
constexpr int kDisabled = 703;
} // namespace sample

// Logs every notification as text, in order. The log is written on the GUI thread while the
// dialog runs; read it after DoModal has returned.
class SampleDialog : public platform::Dialog {
public:
    explicit SampleDialog(platform::Dialog* parent = nullptr);

    std::vector<std::string> log;
    std::thread::id init_thread;
    bool initialised = false;
    // Extra work at the end of OnInitDialog, set by a test.
    std::function<void(SampleDialog&)> on_init;

protected:
    bool OnInitDialog() override;

private:
    void fill_report();
    void log_change(int list_id, const char* list, const platform::ListItemChange& change);
    platform::ImageList images_{16};
};

// Messages of a firmware-update worker.
constexpr uint32_t kUpdateStart = 0x501;
constexpr uint32_t kUpdateText = 0x502;
constexpr uint32_t kUpdateProgress = 0x503;
constexpr uint32_t kUpdateDone = 0x504;

// Shows what a worker posts and ends on kUpdateDone; needs nobody to close it.
class ProgressDialog : public platform::Dialog {
public:
    // `work` runs on a worker thread started by OnInitDialog, with the dialog's handle.
    explicit ProgressDialog(std::function<void(platform::WindowHandle)> work,
                            platform::Dialog* parent = nullptr);
    ~ProgressDialog() override;

    std::vector<std::string> log;
    std::vector<std::thread::id> handler_threads;
    std::thread::id worker_thread;

protected:
    bool OnInitDialog() override;

private:
    std::function<void(platform::WindowHandle)> work_;
    std::thread worker_;
};

} // namespace vz::test
