// The sample dialog driven end to end on the offscreen platform, as a person would use it.
#include "modal_run.h"
#include "sample_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using namespace vz::platform;
using namespace vz::test;
using Log = std::vector<std::string>;

// Each test gets a new dialog and a driver that exists before ModalRun starts the dialog.
class SampleDialogTest : public ::testing::Test {
protected:
    SampleDialog dialog;
    DialogDriver driver;
};

TEST_F(SampleDialogTest, ListNotificationsComeInOrderWithDeselectBeforeSelect)
{
    ModalRun run(dialog, &driver);
    // Inserted out of order, sorted by item data; the second column holds its own texts.
    EXPECT_EQ(driver.list_texts(sample::kReport), (std::vector<std::wstring>{L"Alpha", L"Bravo", L"Charlie"}));
    // Column 1 follows its row through the sort: data 1, 2, 3 carry green, blue, red.
    EXPECT_EQ(driver.list_texts(sample::kReport, 1), (std::vector<std::wstring>{L"green", L"blue", L"red"}));
    driver.select_item(sample::kReport, 0);
    // In a single-selection list, selecting another item first deselects the old one, so deselect
    // Alpha comes before select Charlie.
    driver.select_item(sample::kReport, 2);
    EXPECT_EQ(driver.selected_items(sample::kReport), std::vector<int>{2});
    driver.select_item(sample::kReport, -1);   // a click on empty space
    driver.double_click_item(sample::kReport, 1);
    // A double click selects what it hits before it is reported: item 1 logs select Bravo, then
    // double Bravo. One on empty space deselects Bravo, then logs double none.
    driver.double_click_item(sample::kReport, -1);
    driver.click(kIdOk);                        // nothing selected: the dialog stays
    driver.select_item(sample::kReport, 0);
    driver.click(kIdOk);
    EXPECT_EQ(run.result(), kIdOk);
    EXPECT_EQ(dialog.log, (Log{"select Alpha", "deselect Alpha", "select Charlie", "deselect Charlie",
                               "select Bravo", "double Bravo", "deselect Bravo", "double none", "ok ignored",
                               "select Alpha", "ok Alpha"}));
}

// In kMulti each changed item is reported on its own: {0, 2} logs select one and select three,
// then {1, 2} logs deselect one and select two, with three unchanged and not logged.
TEST_F(SampleDialogTest, SeveralItemsSelectedAtOnceAreEachReported)
{
    ModalRun run(dialog, &driver);
    driver.select_items(sample::kMulti, {0, 2});
    driver.select_items(sample::kMulti, {1, 2});
    EXPECT_EQ(driver.selected_items(sample::kMulti), (std::vector<int>{1, 2}));
    driver.select_item(sample::kMulti, 1); // a plain click keeps only that one
    // The single-selection report refuses several items, and the driver throws.
    EXPECT_THROW(driver.select_items(sample::kReport, {0, 1}), std::runtime_error);
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
    EXPECT_EQ(dialog.log, (Log{"multi select one", "multi select three", "multi deselect one", "multi select two",
                               "multi deselect three"}));
}

// Neither delete_all_items nor sort_items notifies: Bravo loses its selection in the refresh, yet
// no deselect Bravo is logged.
TEST_F(SampleDialogTest, DeletingAllItemsAndSortingNotifyNothing)
{
    ModalRun run(dialog, &driver);
    driver.select_item(sample::kReport, 1);
    driver.click(sample::kRefresh); // deletes all, inserts out of order, sorts
    EXPECT_EQ(driver.list_texts(sample::kReport), (std::vector<std::wstring>{L"Alpha", L"Bravo", L"Charlie"}));
    EXPECT_TRUE(driver.selected_items(sample::kReport).empty());
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
    EXPECT_EQ(dialog.log, (Log{"select Bravo", "refresh, first selected -1"}));
}

// The items are 3, 1, 2, each with data equal to its text; item 0 (data 3) is selected and the
// sort moves it to index 2.
TEST_F(SampleDialogTest, SortingKeepsTheSelectionWithItsItem)
{
    // After the sort, "Charlie" (selected while it was first) is the last item and still selected.
    dialog.on_init = [](SampleDialog& d) {
        ListView report = d.list_view(sample::kReport);
        report.delete_all_items();
        for (uintptr_t data : {3u, 1u, 2u})
            report.insert_item(report.item_count(), std::to_wstring(data), 0, data);
    };
    dialog.on_command(sample::kRefresh, [&] {
        ListView report = dialog.list_view(sample::kReport);
        report.sort_items([](uintptr_t a, uintptr_t b) { return a < b ? -1 : (a > b ? 1 : 0); });
        // After the sort, first_selected is 2 with data 3, item 0 keeps image 0, and data 1 is
        // found at index 0.
        dialog.log.push_back("first selected " + std::to_string(report.first_selected()) + ", data "
                             + std::to_string(report.item_data(report.first_selected())) + ", image "
                             + std::to_string(report.item_image(0)) + ", found "
                             + std::to_string(report.find_item_by_data(1)));
    });
    ModalRun run(dialog, &driver);
    driver.select_item(sample::kReport, 0);
    driver.click(sample::kRefresh);
    EXPECT_EQ(driver.list_texts(sample::kReport), (std::vector<std::wstring>{L"1", L"2", L"3"}));
    EXPECT_EQ(driver.selected_items(sample::kReport), std::vector<int>{2});
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
    EXPECT_EQ(dialog.log, (Log{"select 3", "first selected 2, data 3, image 0, found 0"}));
}

// Each way of ending gets its own dialog and driver, so one case's log cannot carry into the next.
TEST(SampleDialog, DefaultAndCancelButtonsEndTheDialog)
{
    struct Case {
        const char* name;
        std::function<void(DialogDriver&)> act;
        int result;
        Log log;
    };
    const Case cases[] = {
        {"Enter presses the default button",
         [](DialogDriver& d) {
             d.press_enter(); // nothing selected: the OK handler keeps the dialog
             d.select_item(sample::kReport, 1);
             d.press_enter();
         },
         kIdOk, {"ok ignored", "select Bravo", "ok Bravo"}},
        {"Escape is Cancel", [](DialogDriver& d) { d.press_escape(); }, kIdCancel, {}},
        {"the close box closes, then is Cancel", [](DialogDriver& d) { d.click_close_box(); }, kIdCancel,
         {"close"}},
        {"the Cancel button", [](DialogDriver& d) { d.click(kIdCancel); }, kIdCancel, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleDialog sample;
        DialogDriver d;
        ModalRun run(sample, &d);
        c.act(d);
        EXPECT_EQ(run.result(), c.result);
        EXPECT_EQ(sample.log, c.log);
        EXPECT_TRUE(d.closed());
    }
}

// set_checked from code changes the box without a notification, so clearing it in the kShowNote
// handler logs nothing; only the two clicks log, as check off then check on.
TEST_F(SampleDialogTest, CheckBoxClickTogglesThenNotifiesAndCodeNotifiesNothing)
{
    dialog.on_command(sample::kShowNote, [&] { dialog.check_box(sample::kCheck).set_checked(false); });
    ModalRun run(dialog, &driver);
    EXPECT_TRUE(driver.checked(sample::kCheck)); // set by OnInitDialog, without a notification
    driver.click(sample::kCheck);
    EXPECT_FALSE(driver.checked(sample::kCheck));
    driver.click(sample::kCheck);
    driver.click(sample::kShowNote); // the code clears it
    EXPECT_FALSE(driver.checked(sample::kCheck));
    driver.click(sample::kDisabled); // a disabled button cannot be clicked
    EXPECT_FALSE(driver.enabled(sample::kDisabled));
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
    EXPECT_EQ(dialog.log, (Log{"check off", "check on"}));
}

// The sorted combo starts with no selection (-1); index 4 is past its four items, so the driver
// throws.
TEST_F(SampleDialogTest, SortedComboStartsWithoutSelection)
{
    ModalRun run(dialog, &driver);
    EXPECT_EQ(driver.combo_texts(sample::kCombo), (std::vector<std::wstring>{L"Alpha", L"beta", L"Delta", L"gamma"}));
    EXPECT_EQ(driver.combo_selection(sample::kCombo), -1);
    driver.select_combo_item(sample::kCombo, 2);
    EXPECT_EQ(driver.combo_selection(sample::kCombo), 2);
    EXPECT_THROW(driver.select_combo_item(sample::kCombo, 4), std::runtime_error);
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
}

// With beta at index 1 selected, aardvark goes in at 0 and zulu at 5 of six items. The selection
// follows beta to 2, and reset_content leaves 0 items and selection -1.
TEST_F(SampleDialogTest, ComboAddsKeepTheSelectedItem)
{
    std::vector<int> seen;
    dialog.on_command(sample::kRefresh, [&] {
        ComboBox combo = dialog.combo_box(sample::kCombo);
        combo.set_current_selection(1);                 // "beta"
        seen.push_back(combo.add_string(L"aardvark"));  // goes first
        seen.push_back(combo.add_string(L"zulu"));      // goes last
        seen.push_back(combo.current_selection());
        seen.push_back(combo.count());
        combo.reset_content();
        seen.push_back(combo.count());
        seen.push_back(combo.current_selection());
    });
    ModalRun run(dialog, &driver);
    driver.click(sample::kRefresh);
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
    EXPECT_EQ(seen, (std::vector<int>{0, 5, 2, 6, 0, -1}));
}

// on_init runs after OnInitDialog set the bar to 40. Setting 150 reads back 100, then 40 is set
// again, so the driver sees 40.
TEST_F(SampleDialogTest, StaticTextsEditAndProgress)
{
    dialog.on_init = [](SampleDialog& d) {
        d.progress_bar(sample::kProgress).set_position(150); // kept within the range
        d.log.push_back("progress " + std::to_string(d.progress_bar(sample::kProgress).position()));
        d.progress_bar(sample::kProgress).set_position(40);
    };
    ModalRun run(dialog, &driver);
    EXPECT_EQ(driver.caption(), L"Sample Controls");
    EXPECT_EQ(driver.text(sample::kStatus), L"Ready.\r\nSelect a fruit then click OK"); // as set
    EXPECT_FALSE(driver.visible(sample::kNote));
    driver.click(sample::kShowNote);
    EXPECT_TRUE(driver.visible(sample::kNote));
    driver.click(sample::kShowNote);
    EXPECT_FALSE(driver.visible(sample::kNote));
    EXPECT_EQ(driver.progress(sample::kProgress), 40);
    // type_text gives a single edit notification for the whole string: the log has one edit hello.
    driver.type_text(sample::kEdit, L"hello");
    EXPECT_EQ(driver.text(sample::kEdit), L"hello");
    // 9999 is no control of this dialog, so the driver throws.
    EXPECT_THROW(driver.text(9999), std::runtime_error);
    EXPECT_THROW(driver.checked(sample::kEdit), std::runtime_error); // not a check box
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
    EXPECT_EQ(dialog.log, (Log{"progress 100", "edit hello"}));
}

// The picture is taken with the note shown, a selection in each list and values set in the combo
// and the edit.
TEST_F(SampleDialogTest, AScreenshotIsSavedAsPng)
{
    dialog.on_init = [](SampleDialog& d) { d.control(sample::kNote).show(); };
    ModalRun run(dialog, &driver);
    driver.select_item(sample::kReport, 1);
    driver.select_items(sample::kMulti, {0, 2});
    driver.select_combo_item(sample::kCombo, 0);
    driver.type_text(sample::kEdit, L"typed text");
    const std::string path = std::filesystem::absolute("sample_dialog.png").string();
    // Removing any earlier file first means the check below reads this run's picture.
    std::filesystem::remove(path);
    ASSERT_TRUE(driver.save_screenshot(path));
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);

    std::ifstream file(path, std::ios::binary);
    char signature[8] = {};
    file.read(signature, sizeof signature);
    // The first eight bytes must be the PNG file signature.
    EXPECT_EQ(std::string(signature, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_THROW(driver.save_screenshot(path + ".late"), std::runtime_error); // the window is gone
}

} // namespace
