/*
 * Builds the two dialogs the tests drive. SampleDialog lays out list views, texts, a check box, an
 * edit, a combo, a progress bar and buttons from a template. Its constructor sets a handler per
 * control that appends a text line to log. OnInitDialog fills the controls and runs again on every
 * DoModal. ProgressDialog shows a text and a progress bar, and OnInitDialog starts a worker that
 * is handed the window handle. Each update message the worker posts becomes a log entry plus a
 * control change, kUpdateDone ends the dialog with kIdOk, and the destructor joins the worker.
 */
#include "sample_dialog.h"

#include "passthru/common/text.h"
#include "platform/dialogs/controls.h"

namespace vz::test {

using namespace platform;
namespace style = platform::control_style;

// OK carries default_button, which press_enter triggers in the tests; kNote starts hidden and
// kDisabled disabled, and the tests rely on both.
static DialogTemplate sample_template()
{
    using K = ControlKind;
    return DialogTemplate{
        L"Sample Controls",
        300,
        200,
        {
            {K::list_view, sample::kReport, 5, 5, 140, 90, L"", style::single_selection | style::always_show_selection},
            {K::list_view, sample::kMulti, 5, 100, 140, 60, L"", style::list_mode},
            {K::group_box, kIdUnnamed, 150, 5, 145, 100, L"Details"},
            {K::static_text, sample::kStatus, 158, 18, 130, 20, L"Static"},
            {K::static_text, sample::kNote, 158, 40, 130, 10, L"A note", style::hidden},
            {K::check_box, sample::kCheck, 158, 52, 100, 10, L"Enable feature"},
            {K::edit, sample::kEdit, 158, 66, 130, 14, L""},
            {K::combo_box, sample::kCombo, 158, 84, 130, 60, L"", style::sorted | style::vertical_scroll},
            {K::progress_bar, sample::kProgress, 150, 110, 145, 12, L"", style::border},
            {K::push_button, sample::kShowNote, 150, 130, 60, 14, L"Show note"},
            {K::push_button, sample::kRefresh, 215, 130, 60, 14, L"Refresh"},
            {K::push_button, sample::kDisabled, 150, 150, 60, 14, L"Disabled", style::disabled},
            {K::push_button, kIdOk, 185, 178, 50, 14, L"OK", style::default_button},
            {K::push_button, kIdCancel, 240, 178, 50, 14, L"Cancel"},
        },
    };
}

// data is the item data the report is sorted by; colour fills the report's second column.
struct Fruit {
    uintptr_t data;
    const wchar_t* name;
    const wchar_t* colour;
};
// Inserted out of order; the list is sorted by item data.
static const Fruit kFruits[] = {{3, L"Charlie", L"red"}, {1, L"Alpha", L"green"}, {2, L"Bravo", L"blue"}};

// Three-way comparison for sort_items: by_data(1, 3) is -1, by_data(3, 1) is 1, equal gives 0.
// Comparing both ways avoids subtracting unsigned values, which would wrap.
static int by_data(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Handlers are set once here, not in OnInitDialog; tests may replace one afterwards by calling
// on_command again for the same id.
SampleDialog::SampleDialog(Dialog* parent) : Dialog(sample_template(), parent)
{
    // The single icon sits at index 0, the image every report item is inserted with.
    images_.add_standard_icon(StandardIcon::device);
    on_item_changed(sample::kReport, [this](const ListItemChange& c) { log_change(sample::kReport, "", c); });
    on_item_changed(sample::kMulti, [this](const ListItemChange& c) { log_change(sample::kMulti, "multi ", c); });
    on_double_click(sample::kReport, [this](int item) {
        // item is negative for a double click on empty space, logged as double none.
        log.push_back("double " + (item < 0 ? std::string("none") : to_narrow(list_view(sample::kReport).item_text(item))));
    });
    on_command(sample::kCheck, [this] { log.push_back(check_box(sample::kCheck).checked() ? "check on" : "check off"); });
    // Each click flips kNote's visibility.
    on_command(sample::kShowNote, [this] { control(sample::kNote).show(!control(sample::kNote).visible()); });
    on_command(sample::kRefresh, [this] {
        fill_report();
        // After the refill nothing is selected, so this logs -1.
        log.push_back("refresh, first selected " + std::to_string(list_view(sample::kReport).first_selected()));
    });
    on_command(sample::kDisabled, [this] { log.push_back("disabled button clicked"); });
    on_edit_change(sample::kEdit, [this] { log.push_back("edit " + to_narrow(control(sample::kEdit).text())); });
    // OK needs a selected item, as a selection dialog does; otherwise the dialog stays.
    on_command(kIdOk, [this] {
        // first_selected is negative when nothing is selected; OK is then ignored and the dialog
        // stays.
        int item = list_view(sample::kReport).first_selected();
        if (item < 0) {
            log.push_back("ok ignored");
            return;
        }
        log.push_back("ok " + to_narrow(list_view(sample::kReport).item_text(item)));
        end_dialog(kIdOk);
    });
    on_message(kMessageClose, [this](Message&) {
        log.push_back("close");
        return 0;
    });
}

// Inserts at the end in table order (data 3, 1, 2), sets column 1 at the index insert_item
// returned, then sorts by data to Alpha, Bravo, Charlie. Each colour moves with its row.
void SampleDialog::fill_report()
{
    ListView report = list_view(sample::kReport);
    report.delete_all_items();
    for (const Fruit& fruit : kFruits) {
        int item = report.insert_item(report.item_count(), fruit.name, 0, fruit.data);
        report.set_item_text(item, 1, fruit.colour);
    }
    report.sort_items(by_data);
}

// Runs on each DoModal before the window is shown and builds columns and items anew, so nothing
// from an earlier run remains.
bool SampleDialog::OnInitDialog()
{
    initialised = true;
    init_thread = std::this_thread::get_id();
    ListView report = list_view(sample::kReport);
    report.insert_column(0, L"Name", 90);
    report.insert_column(1, L"Colour", 80);
    // images_ is a member, so it lives as long as the dialog that uses it.
    report.set_image_list(&images_);
    fill_report();
    ListView multi = list_view(sample::kMulti);
    for (const wchar_t* text : {L"one", L"two", L"three"})
        multi.insert_item(multi.item_count(), text, -1, 0);
    for (const wchar_t* text : {L"beta", L"Alpha", L"gamma", L"Delta"})
        combo_box(sample::kCombo).add_string(text);
    control(sample::kStatus).set_text(L"Ready.\r\nSelect a fruit then click OK");
    check_box(sample::kCheck).set_checked(true); // from code: no notification
    progress_bar(sample::kProgress).set_position(40);
    // on_init runs last, so a test can change anything set above.
    if (on_init)
        on_init(*this);
    return true;
}

// Only gaining or losing the selection is logged; list is a prefix, such as multi, for the second
// list.
void SampleDialog::log_change(int list_id, const char* list, const ListItemChange& change)
{
    std::string name = to_narrow(list_view(list_id).item_text(change.item));
    if (change.became_selected())
        log.push_back(std::string(list) + "select " + name);
    else if (change.lost_selection())
        log.push_back(std::string(list) + "deselect " + name);
}

// closes_itself marks a dialog that ends on its own; the tests run such a dialog without a display
// or a driver.
static DialogTemplate progress_template()
{
    using K = ControlKind;
    DialogTemplate t{
        L"Updating Firmware",
        316,
        41,
        {
            {K::static_text, 5016, 7, 7, 302, 8, L"Static"},
            {K::progress_bar, 5010, 7, 19, 302, 15, L"", style::border},
        },
    };
    t.closes_itself = true;
    return t;
}

ProgressDialog::ProgressDialog(std::function<void(WindowHandle)> work, Dialog* parent)
    : Dialog(progress_template(), parent), work_(std::move(work))
{
    // Each handler also records its calling thread, so tests can check that all of them ran on one
    // GUI thread.
    auto record = [this](std::string entry) {
        handler_threads.push_back(std::this_thread::get_id());
        log.push_back(std::move(entry));
    };
    on_message(kUpdateStart, [this, record](Message&) {
        record("start");
        progress_bar(5010).set_position(0);
        control(5016).set_text(L"Starting Firmware Update");
        return 0;
    });
    on_message(kUpdateText, [this, record](Message& m) {
        if (!m.text) {
            record("text null");
            return 0;
        }
        // Moving the string out of the message takes ownership of it here.
        std::unique_ptr<std::wstring> text = std::move(m.text); // the receiver owns it
        record("text " + to_narrow(*text));
        control(5016).set_text(*text);
        return 0;
    });
    on_message(kUpdateProgress, [this, record](Message& m) {
        // wparam over lparam as a truncated percentage: 500 of 1000 gives 50, 1 of 200 gives 0.
        // The log reads the bar back, so it shows the position the bar actually keeps.
        int position = static_cast<int>(double(m.wparam) / double(m.lparam) * 100);
        progress_bar(5010).set_position(position);
        record("progress " + std::to_string(progress_bar(5010).position()));
        return 0;
    });
    on_message(kUpdateDone, [this, record](Message&) {
        record("done");
        control(5016).set_text(L"Almost finished....");
        // DoModal returns kIdOk; messages still queued behind this one are not handled.
        end_dialog(kIdOk);
        return 0;
    });
}

// The worker can still be running after DoModal has returned, so it is joined before work_ and the
// log it may touch are destroyed.
ProgressDialog::~ProgressDialog()
{
    if (worker_.joinable())
        worker_.join();
}

bool ProgressDialog::OnInitDialog()
{
    control(5016).set_text(L"Updating Velkordrive firmware:");
    // The handle is copied now; work_ gets it as its only link to the window and may post to it
    // after the window is gone.
    worker_ = std::thread([this, handle = handle()] { work_(handle); });
    // Kept so tests can check that no handler ran on the worker.
    worker_thread = worker_.get_id();
    return true;
}

} // namespace vz::test
