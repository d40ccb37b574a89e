// The main dialog over stub libraries: details from documents with bare attributes, nesting too deep
// and a failing export; an update whose progress reports a total of 0 and more than the total, the
// dialog held still while it runs, and a failed update shown; libraries lacking exports.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

#include "apigate.h"
#include "config/device_details.h"
#include "dialtuner_support.h"
#include "platform/window_messages.h"
#include "support/built_files.h"

#if defined(VZ_BUILT_DIALTUNER_STUB) && defined(VZ_BUILT_DIALTUNER_ENUMERATION_ONLY)
namespace {

using namespace vz::platform;
using dialtuner_test::screenshot_path;

// Items in display-name order.
constexpr int bare_item = 0;
// Each index names an item's place in the device list, which the dialog sorts by display name
// ("Stub Bare", "Stub Deep", "Stub Fail"), so these values hold only for the three devices the
// stub reports.
constexpr int deep_item = 1;
constexpr int fail_item = 2;

// The details text when nothing of a device's document could be read: every field "Unknown" and
// the module list empty. The deep document and a library without the details export both end here.
const std::wstring all_unknown = L"Serial Number: #Unknown\nBattery Voltage: Unknown V\n\nInstalled modules:\n\n";

// The stub as the binding loaded it, for its counters and its hold on the update.
class Stub {
public:
    // With RTLD_NOLOAD, dlopen returns a handle only if the dialog's binding has already loaded
    // the stub, so this must run after the dialog is open; otherwise loaded() is false.
    Stub() : handle_(dlopen(vz::built::dialtuner_stub, RTLD_NOW | RTLD_NOLOAD)) {}
    ~Stub()
    {
        if (handle_) {
            // An update waiting on the hold would never end, so the hold is lifted before this
            // reference to the library is dropped.
            hold(false);
            dlclose(handle_);
        }
    }
    bool loaded() const { return handle_ != nullptr; }
    // The stub counts each enumeration and each update call in exported integers; the tests
    // compare readings taken before and after an action.
    int enumerations() const { return *static_cast<int*>(dlsym(handle_, "vz_stub_enumerations")); }
    int updates() const { return *static_cast<int*>(dlsym(handle_, "vz_stub_updates")); }
    // While held, each update step waits for one release() call. This lets a test see the dialog
    // mid-update, one progress report at a time.
    void hold(bool on) const { reinterpret_cast<void (*)(int)>(dlsym(handle_, "vz_stub_hold_updates"))(on); }
    void release() const { reinterpret_cast<void (*)()>(dlsym(handle_, "vz_stub_release_update"))(); }
    // Sets the status and error text the stub's next updates fail with; the text is copied into
    // the stub's exported buffer.
    void fail_updates_with(int32_t status, const char* text) const
    {
        *static_cast<int32_t*>(dlsym(handle_, "vz_stub_update_status")) = status;
        std::strcpy(static_cast<char*>(dlsym(handle_, "vz_stub_update_error")), text);
    }

private:
    void* handle_;
};

class DialtunerOnStub : public dialtuner_test::DialtunerTest {
protected:
    // The library is installed before the dialog is built, because the dialog binds it when built;
    // only then can Stub find it already loaded. Updates start held, so tests that want them to
    // run through call hold(false).
    void open_on_stub()
    {
        install(vz::built::dialtuner_stub);
        open_dialog();
        stub = std::make_unique<Stub>();
        ASSERT_TRUE(stub->loaded());
        stub->hold(true);
    }
    // The hold is lifted before the base TearDown destroys the dialog, so a running update can
    // end. The stub's own reference is dropped only after the dialog is gone.
    void TearDown() override
    {
        if (stub)
            stub->hold(false); // an update still held ends
        DialtunerTest::TearDown();
        stub.reset();
    }

    // Posts a device-arrival change to the dialog's queue, as the system would on plugging in a
    // device; ASSERT_TRUE fails the test if the post is refused.
    void post_device_arrival() const
    {
        Message change;
        change.id = kMessageDeviceChange;
        change.wparam = kDeviceArrival;
        ASSERT_TRUE(post_message(dialog->handle(), std::move(change)));
    }

    std::unique_ptr<Stub> stub;
};

// Three documents, three outcomes. The bare one still yields its one module, with the firmware
// version it carries and "Unknown" for the rest. The deep one yields nothing. The failing export's
// status 8 and text appear in place of details.
TEST_F(DialtunerOnStub, BareAttributesAndTooDeepADocumentShowUnknownAndAFailedReadShowsTheLibrarysError)
{
    open_on_stub();
    EXPECT_EQ(driver->list_texts(IDC_DEVICE_LIST), (std::vector<std::wstring>{L"Stub Bare", L"Stub Deep", L"Stub Fail"}));

    driver->select_item(IDC_DEVICE_LIST, bare_item);
    EXPECT_TRUE(shows(IDC_DETAILS, L"Serial Number: #Unknown\nBattery Voltage: Unknown V\n\nInstalled modules:\n\n"
                                   L"1:Stub (#Unknown rev Unknown)\n   F: 1.2.10.0 / B: Unknown\n"))
        << driver->text(IDC_DETAILS);
    driver->select_item(IDC_DEVICE_LIST, deep_item);
    EXPECT_TRUE(shows(IDC_DETAILS, all_unknown)) << driver->text(IDC_DETAILS);
    driver->select_item(IDC_DEVICE_LIST, fail_item);
    EXPECT_TRUE(shows(IDC_DETAILS, L"PTReadDetails failed 8 'Stub device not answering'")) << driver->text(IDC_DETAILS);
    EXPECT_EQ(close_dialog(), kIdOk);
}

TEST_F(DialtunerOnStub, OneDeviceAtMostIsSelectedSoReflashActsOnTheOneShown)
{
    open_on_stub();
    stub->hold(false);
    // The list takes one selection at most: asking for two throws, and a second click replaces the
    // first.
    EXPECT_THROW(driver->select_items(IDC_DEVICE_LIST, {bare_item, fail_item}), std::runtime_error);
    driver->select_item(IDC_DEVICE_LIST, bare_item);
    driver->select_item(IDC_DEVICE_LIST, fail_item);
    EXPECT_EQ(driver->selected_items(IDC_DEVICE_LIST), std::vector<int>{fail_item});
    EXPECT_TRUE(shows(IDC_DETAILS, L"PTReadDetails failed 8 'Stub device not answering'"));
    // Only the device shown fails its update.
    vz::platform::DialogDriver box;
    // Updates are not held here, so Reflash runs through at once; the error box proves that the
    // failing device, not the bare one, was updated.
    driver->click(IDC_REFLASH);
    ASSERT_TRUE(box.wait_shown());
    EXPECT_EQ(box.message_text(), L"Stub update refused");
    box.click(kIdOk);
    // Exit comes back only once the update has ended, so its enabled state marks the dialog as
    // idle again.
    EXPECT_TRUE(dialtuner_test::eventually([&] { return driver->enabled(kIdOk); }));
    EXPECT_EQ(close_dialog(), kIdOk);
}

// Make Default and Reflash act on the device selected: a click on empty space leaves them disabled,
// also after an update has given them back.
TEST_F(DialtunerOnStub, MakeDefaultAndReflashFollowTheSelection)
{
    open_on_stub();
    stub->hold(false);
    auto deselect = [&] {
        // Index -1 stands for a click on empty space in the list. It clears the selection, the
        // details and both per-device buttons.
        driver->select_item(IDC_DEVICE_LIST, -1);
        EXPECT_TRUE(driver->selected_items(IDC_DEVICE_LIST).empty());
        EXPECT_FALSE(driver->enabled(IDC_MAKE_DEFAULT));
        EXPECT_FALSE(driver->enabled(IDC_REFLASH));
        EXPECT_EQ(driver->text(IDC_DETAILS), L"");
    };
    for (int item : {bare_item, deep_item}) {
        SCOPED_TRACE(item);
        driver->select_item(IDC_DEVICE_LIST, item);
        EXPECT_TRUE(driver->enabled(IDC_MAKE_DEFAULT));
        EXPECT_TRUE(driver->enabled(IDC_REFLASH));
        deselect();
    }
    driver->select_item(IDC_DEVICE_LIST, bare_item);
    driver->click(IDC_REFLASH);
    // Waiting for both the stub's count and Exit makes sure the update has ended before Reflash is
    // checked. The update then gives Reflash back, and deselect() must take it away again.
    ASSERT_TRUE(dialtuner_test::eventually([&] { return stub->updates() == 1 && driver->enabled(kIdOk); }));
    EXPECT_TRUE(driver->enabled(IDC_REFLASH));
    deselect();
    EXPECT_EQ(close_dialog(), kIdOk);
}

// The stub's first report has a total of 0, which must show as 0 % rather than a division by zero.
// Its second reports more than the total, which shows as 100, not over.
TEST_F(DialtunerOnStub, ProgressOfATotalOfZeroIsZeroAndMoreThanTheTotalIsAFullBar)
{
    open_on_stub();
    driver->select_item(IDC_DEVICE_LIST, bare_item);
    driver->click(IDC_REFLASH);
    ASSERT_TRUE(shows(IDC_UPDATE_STATUS, L"nothing to send"));
    EXPECT_TRUE(driver->visible(IDC_UPDATE_PROGRESS));
    EXPECT_EQ(driver->progress(IDC_UPDATE_PROGRESS), 0);
    // The screenshot is taken while the update is held at its first report.
    EXPECT_TRUE(driver->save_screenshot(screenshot_path("dialtuner_update_running")));
    stub->release();
    ASSERT_TRUE(shows(IDC_UPDATE_STATUS, L"more than all"));
    EXPECT_EQ(driver->progress(IDC_UPDATE_PROGRESS), 100);
    // The second release ends the update, after which the bar and its status line are hidden
    // again.
    stub->release();
    EXPECT_TRUE(dialtuner_test::eventually([&] { return !driver->visible(IDC_UPDATE_PROGRESS); }));
    EXPECT_FALSE(driver->visible(IDC_UPDATE_STATUS));
    EXPECT_EQ(close_dialog(), kIdOk);
}

TEST_F(DialtunerOnStub, WhileAnUpdateRunsNothingElseReachesTheLibraryAndTheDialogStaysOpen)
{
    open_on_stub();
    driver->select_item(IDC_DEVICE_LIST, bare_item);
    const int enumerations = stub->enumerations();
    driver->click(IDC_REFLASH);
    ASSERT_TRUE(shows(IDC_UPDATE_STATUS, L"nothing to send"));
    // While the update runs, every control that could reach the library or close the dialog is
    // disabled.
    for (int id : {IDC_REFLASH, IDC_REFRESH, IDC_MAKE_DEFAULT, IDC_DEVICE_LIST, kIdOk})
        EXPECT_FALSE(driver->enabled(id)) << id;

    // Each of these attempts, clicks, keys, the close box and two device changes, must neither
    // start a second update nor enumerate nor close the dialog.
    driver->click(IDC_REFLASH);
    driver->press_escape();
    driver->click_close_box();
    driver->press_enter();
    post_device_arrival();
    post_device_arrival();
    EXPECT_FALSE(driver->closed());
    // Reading the caption needs the dialog's thread to answer, which shows every message posted
    // above was taken off its queue.
    EXPECT_EQ(driver->caption(), L"Device Configuration 1.2.10.0"); // answers: every message was handled
    EXPECT_EQ(stub->enumerations(), enumerations);
    EXPECT_EQ(stub->updates(), 1);

    // Two releases let the update pass its two progress reports and end.
    stub->release();
    stub->release();
    // The device changes seen meanwhile give one refresh once the update is done.
    EXPECT_TRUE(dialtuner_test::eventually([&] { return driver->enabled(kIdOk); }));
    // Only one enumeration follows, not two: the device changes seen during the update merge into
    // one refresh. That refresh clears the selection, so Reflash stays off.
    EXPECT_EQ(stub->enumerations(), enumerations + 1);
    EXPECT_TRUE(driver->selected_items(IDC_DEVICE_LIST).empty());
    EXPECT_FALSE(driver->enabled(IDC_REFLASH));
    EXPECT_TRUE(driver->enabled(IDC_REFRESH));
    EXPECT_TRUE(driver->enabled(IDC_DEVICE_LIST));
    EXPECT_EQ(close_dialog(), kIdOk);
}

TEST_F(DialtunerOnStub, AFailedUpdateShowsTheLibrarysErrorThenTheListIsRead)
{
    open_on_stub();
    stub->hold(false);
    driver->select_item(IDC_DEVICE_LIST, fail_item);
    const int enumerations = stub->enumerations();
    vz::platform::DialogDriver box;
    driver->click(IDC_REFLASH);
    ASSERT_TRUE(box.wait_shown());
    EXPECT_EQ(box.caption(), L"Error!");
    EXPECT_EQ(box.message_text(), L"Stub update refused");
    EXPECT_EQ(box.message_icon(), MessageIcon::error);
    EXPECT_TRUE(box.save_screenshot(screenshot_path("dialtuner_update_failed")));
    // The box is modal and the list is read only after it is dismissed, so the enumeration count
    // has not moved yet.
    EXPECT_EQ(stub->enumerations(), enumerations) << "the list is read after the box";
    box.click(kIdOk);
    EXPECT_TRUE(dialtuner_test::eventually([&] { return stub->enumerations() == enumerations + 1; }));
    EXPECT_TRUE(dialtuner_test::eventually([&] { return driver->enabled(kIdOk); }));
    EXPECT_EQ(close_dialog(), kIdOk);
}

// A device lost during its update may leave the library without a text: the box names the failure.
TEST_F(DialtunerOnStub, AFailedUpdateWithoutTheLibrarysTextShowsTheStatus)
{
    // The box shows the library's own text when there is one; with an empty text it falls back to
    // the status number and its name, e.g. 8 gives "8:ERR_DEVICE_NOT_CONNECTED".
    struct Case {
        int32_t status;
        const char* library_text;
        std::wstring shown;
    };
    const Case cases[] = {
        {ERR_DEVICE_NOT_CONNECTED, "", L"The firmware update failed: 8:ERR_DEVICE_NOT_CONNECTED"},
        {ERR_FAILED, "", L"The firmware update failed: 7:ERR_FAILED"},
        {ERR_FAILED, "Device gone", L"Device gone"},
    };
    open_on_stub();
    stub->hold(false);
    driver->select_item(IDC_DEVICE_LIST, fail_item);
    for (const Case& c : cases) {
        // Every case runs on the same dialog, so the failure is set anew before each click.
        stub->fail_updates_with(c.status, c.library_text);
        const int enumerations = stub->enumerations();
        vz::platform::DialogDriver box;
        driver->click(IDC_REFLASH);
        ASSERT_TRUE(box.wait_shown()) << c.library_text;
        EXPECT_EQ(box.message_text(), c.shown);
        box.click(kIdOk);
        // The list is read again after the box: select the device anew.
        ASSERT_TRUE(dialtuner_test::eventually([&] { return stub->enumerations() == enumerations + 1; }));
        ASSERT_TRUE(dialtuner_test::eventually([&] { return driver->enabled(kIdOk); }));
        // The refresh after each box clears the selection, so the failing device must be chosen
        // again before the next case.
        driver->select_item(IDC_DEVICE_LIST, fail_item);
    }
    EXPECT_EQ(close_dialog(), kIdOk);
}

TEST_F(DialtunerOnStub, ALibraryWithoutTheDetailsAndUpdateExportsShowsUnknownAndCannotReflash)
{
    // This library only enumerates. Details fall back to all_unknown and Reflash stays disabled,
    // but Make Default still works because it needs no export.
    install(vz::built::dialtuner_enumeration_only);
    open_dialog();
    ASSERT_EQ(driver->list_texts(IDC_DEVICE_LIST).size(), 3u);
    driver->select_item(IDC_DEVICE_LIST, fail_item);
    EXPECT_TRUE(shows(IDC_DETAILS, all_unknown)) << driver->text(IDC_DETAILS);
    EXPECT_TRUE(driver->enabled(IDC_MAKE_DEFAULT));
    EXPECT_FALSE(driver->enabled(IDC_REFLASH));
    // A click on the disabled Reflash must do nothing; closing still returns OK.
    driver->click(IDC_REFLASH);
    EXPECT_EQ(close_dialog(), kIdOk);
}

TEST(LibraryLastError, IsEmptyWithoutTheExport)
{
    // Binding the library directly, outside any dialog, checks that the missing export is left
    // null and that library_last_error then gives an empty text rather than calling through it.
    const j2534device without(dialtuner_test::wide(vz::built::dialtuner_enumeration_only).c_str());
    ASSERT_EQ(without.PassThruGetLastError, nullptr);
    EXPECT_EQ(library_last_error(without), L"");
}

#if defined(VZ_BUILT_FIXTURE_J2534_EXPORTS)
// The library binds and Refresh stays usable, but with no enumeration export a refresh lists no
// devices.
TEST_F(DialtunerOnStub, ALibraryWithoutTheEnumerationExportListsNothing)
{
    install(vz::built::fixture_j2534_exports);
    open_dialog();
    EXPECT_TRUE(dialog->library_bound());
    EXPECT_TRUE(driver->enabled(IDC_REFRESH));
    driver->click(IDC_REFRESH);
    EXPECT_TRUE(driver->list_texts(IDC_DEVICE_LIST).empty());
    EXPECT_EQ(close_dialog(), kIdOk);
}
#endif

} // namespace
#endif
