// The dialog "Select a J2534 DLL" driven as a person would, on the offscreen platform, over a machine
// hive of the test's own; and the choice that the binding's constructor without a path makes with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "apigate.h"
#include "binding/device_choice.h"
#include "binding/select_box.h"
#include "binding_support.h"
#include "dialogs/modal_run.h"
#include "platform/dialogs/test_driver.h"
#include "support/headless_machine.h"
#include "support/wide_text.h"

namespace {

using namespace vz::platform;
using binding_test::device_key;
using binding_test::DeviceKey;
using binding_test::text_value;
using binding_test::thrown_text;
using vz::test::ModalRun;
using vz::test::TempEnvironment;

// The text the details box shows while the list has no selection, checked after the test clears
// the selection with index -1.
constexpr const wchar_t* no_selection_text = L"Select J2534 interface then click OK";

using vz::test::wide;

// Builds the details text expected for one entry: four lines in the order Vendor, Name,
// FunctionLibrary, ConfigApplication, each ended by a newline. An absent value leaves only its
// label, so details("V", "2 no config", library, "") ends in "ConfigApplication: \n".
std::wstring details(const std::string& vendor, const std::string& name, const std::string& library,
                     const std::string& config)
{
    return wide("Vendor: " + vendor + "\nName: " + name + "\nFunctionLibrary: " + library +
                "\nConfigApplication: " + config + "\n");
}

// The library chosen, or the text thrown instead.
struct Choice {
    // The path that choose_function_library returned; it stays empty when the call threw.
    std::wstring library;
    // The text caught from the call; the tests expect it empty when a library was returned.
    std::string thrown;
    // The defaulted equality compares both fields, so one EXPECT_EQ checks the path and the error
    // text together.
    bool operator==(const Choice&) const = default;
};

// choose_function_library on a thread of its own while the test drives its dialog.
class ChoiceRun {
public:
    // std::launch::async starts choose_function_library on a new thread at once, so the test's own
    // thread stays free to drive the dialog. driver may be null when nobody is meant to answer.
    explicit ChoiceRun(DialogDriver* driver)
        : driver_(driver), result_(std::async(std::launch::async, [] {
              Choice choice;
              // choice.library is assigned only if the call returns; on a throw, only
              // choice.thrown is filled.
              choice.thrown = thrown_text([&] { choice.library = choose_function_library(); });
              return choice;
          }))
    {
    }
    // Copying is deleted because a copy would share the driver pointer and could not share the one
    // future.
    ChoiceRun(const ChoiceRun&) = delete;
    ChoiceRun& operator=(const ChoiceRun&) = delete;
    // A dialog that a failed test left open is ended, so no test waits forever.
    ~ChoiceRun()
    {
        // valid() turns false once result() has called get(), so a run that was already read does
        // nothing here. A run still going has its dialog ended first, because the future of
        // std::async blocks in its destructor until the thread ends.
        if (result_.valid() && result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            end_left_open();
    }

    // Waits at most five seconds. On a timeout it records a failure and ends the dialog, so get()
    // still returns instead of hanging the whole suite.
    Choice result()
    {
        if (result_.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the dialog did not end";
            end_left_open();
        }
        return result_.get();
    }

private:
    // Ends the dialog as kNotShown through the driver, if there is one. Anything end_dialog throws
    // is swallowed so the cleanup still reaches the wait. The wait keeps the thread from outliving
    // the test.
    void end_left_open()
    {
        if (driver_) {
            try {
                driver_->end_dialog(kNotShown);
            } catch (...) {
            }
        }
        result_.wait();
    }

    // Null when nobody drives the dialog; end_left_open then only waits.
    DialogDriver* driver_;
    // Read once, by result(); the destructor checks valid() to tell whether that happened.
    std::future<Choice> result_;
};

class SelectBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts with a library file that exists (empty) and a configuration program
        // that exits 0, to place in its keys.
        library = file("libexisting.so");
        config = program("config tool", "exit 0");
    }

    // Creates an empty file under the environment's root and returns its path, for entries that
    // need only a path that exists.
    std::string file(const std::string& name)
    {
        const std::string path = env.root() + "/" + name;
        TempEnvironment::write_file(path, "");
        return path;
    }

    // An executable script; it is started itself, never through a shell's command line.
    std::string program(const std::string& name, const std::string& body)
    {
        const std::string path = env.root() + "/" + name;
        TempEnvironment::write_file(path, "#!/bin/sh\n" + body + "\n");
        // owner_all gives the owner read, write and execute, so the script can be started directly
        // through its shebang line.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    // Writes the given device keys into the machine hive of env, where the dialog reads them when
    // it is shown or refreshed.
    void devices(const std::vector<DeviceKey>& keys) { binding_test::write_devices(env, keys); }

    // Nobody to answer a dialog that no driver acts on.
    vz::test::HeadlessMachine env;
    std::string library;
    std::string config;
};

TEST_F(SelectBox, ListsTheRegisteredLibrariesByNameOnce)
{
    DialogDriver driver;
    // Five keys with four distinct Names; "B" appears twice, so the list shows four items.
    devices({
        device_key("First B", "Vendor One", "B", library),
        device_key("Lower a", "Vendor Two", "a", library),
        device_key("Upper A", "Vendor Three", "A", library),
        device_key("Second B", "Vendor Four", "B", library),
        device_key("Longer", "Vendor Five", "AB", library),
    });
    cPassThruSelectBox box;
    ModalRun run(box, &driver);
    ASSERT_TRUE(driver.wait_shown());
    EXPECT_EQ(driver.caption(), L"Select a J2534 DLL");
    // Character codes in turn: upper case before lower case, a prefix before the longer name.
    EXPECT_EQ(driver.list_texts(IDC_DLL_LIST), (std::vector<std::wstring>{L"A", L"AB", L"B", L"a"}));
    EXPECT_EQ(driver.text(IDC_DLL_DETAILS), L"");
    EXPECT_FALSE(driver.enabled(kIdOk));
    EXPECT_TRUE(driver.enabled(IDC_DLL_CONFIG));
    EXPECT_TRUE(driver.enabled(kIdCancel));
    EXPECT_TRUE(driver.enabled(IDC_DLL_REFRESH));

    // Of two keys with one Name, the one first in the hive stays.
    driver.select_item(IDC_DLL_LIST, 2);
    EXPECT_EQ(driver.text(IDC_DLL_DETAILS), details("Vendor One", "B", library, ""));
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
    // Cancelling leaves no entry selected, even after an item was shown.
    EXPECT_EQ(box.selected_entry, nullptr);
}

TEST_F(SelectBox, DetailsAndButtonsFollowTheSelection)
{
    DialogDriver driver;
    // A path under the root that is never created.
    const std::string missing = env.root() + "/missing";
    // The root directory itself: it exists but is not a regular file.
    const std::string folder = env.root();
    devices({
        device_key("complete", "V", "1 complete", library, config),
        device_key("no config", "V", "2 no config", library),
        device_key("missing files", "V", "3 missing files", missing, missing),
        device_key("folders", "V", "4 folders", folder, folder),
        // Values that are not strings read as empty fields.
        {"numbers", {text_value("Name", "5 numbers"), "\"Vendor\"=dword:00000001", "\"FunctionLibrary\"=hex:41,00"}},
        // A path of other than ASCII characters reaches the file system as the hive spells it, also
        // one beyond 16 bits (a surrogate pair in the registry's text, the lowest and one in the middle).
        device_key("wide", "V", "6 wide", file("libbibliothèque € \U00010000 \U0001F600.so")),
    });
    struct Case {
        int item;
        std::wstring details;
        bool ok;
        bool config;
    };
    // OK follows whether FunctionLibrary names something that exists; a folder counts. Config also
    // needs a ConfigApplication value that exists, so "2 no config" enables OK but not Config.
    const Case cases[] = {
        {0, details("V", "1 complete", library, config), true, true},
        {1, details("V", "2 no config", library, ""), true, false},
        {2, details("V", "3 missing files", missing, missing), false, false},
        {3, details("V", "4 folders", folder, folder), true, true},
        {4, details("", "5 numbers", "", ""), false, false},
    };
    cPassThruSelectBox box;
    ModalRun run(box, &driver);
    ASSERT_TRUE(driver.wait_shown());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        driver.select_item(IDC_DLL_LIST, c.item);
        EXPECT_EQ(driver.text(IDC_DLL_DETAILS), c.details);
        EXPECT_EQ(driver.enabled(kIdOk), c.ok);
        EXPECT_EQ(driver.enabled(IDC_DLL_CONFIG), c.config);
    }
    // Item 5 is the entry with the wide path. An enabled OK shows that the file created under that
    // name was found.
    driver.select_item(IDC_DLL_LIST, 5);
    EXPECT_TRUE(driver.enabled(kIdOk));

    // Index -1 clears the selection, which resets the details and disables both OK and Config.
    driver.select_item(IDC_DLL_LIST, -1);
    EXPECT_EQ(driver.text(IDC_DLL_DETAILS), no_selection_text);
    EXPECT_FALSE(driver.enabled(kIdOk));
    EXPECT_FALSE(driver.enabled(IDC_DLL_CONFIG));
    // Escape ends the dialog as Cancel.
    driver.press_escape();
    EXPECT_EQ(run.result(), kIdCancel);
}

TEST_F(SelectBox, PickWithOkEnterOrADoubleClick)
{
    // Never created, so OK stays disabled for the entry "two".
    const std::string missing = env.root() + "/missing.so";
    devices({device_key("one", "V", "one", library), device_key("two", "V", "two", missing)});
    struct Case {
        const char* what;
        std::function<void(DialogDriver&)> act;
        std::wstring chosen;
    };
    const Case cases[] = {
        {"OK", [](DialogDriver& d) { d.select_item(IDC_DLL_LIST, 0); d.click(kIdOk); }, L"one"},
        {"Enter", [](DialogDriver& d) { d.select_item(IDC_DLL_LIST, 0); d.press_enter(); }, L"one"},
        // Without looking at the library's file: the binding then finds no library there.
        {"a double-click with OK disabled", [](DialogDriver& d) { d.double_click_item(IDC_DLL_LIST, 1); }, L"two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new driver and a new box, so no state carries over from the case
        // before.
        DialogDriver person;
        cPassThruSelectBox box;
        ModalRun run(box, &person);
        ASSERT_TRUE(person.wait_shown());
        c.act(person);
        ASSERT_EQ(run.result(), kIdOk);
        ASSERT_NE(box.selected_entry, nullptr);
        EXPECT_EQ(box.selected_entry->Name, c.chosen);
        // The chosen entry must be one of the box's own entries, found exactly once.
        EXPECT_EQ(box.entries.count(*box.selected_entry), 1u);
    }
}

TEST_F(SelectBox, NothingSelectedNothingHappens)
{
    DialogDriver driver;
    devices({device_key("one", "V", "one", library, config)});
    cPassThruSelectBox box;
    ModalRun run(box, &driver);
    ASSERT_TRUE(driver.wait_shown());
    // Neither Enter with no selection nor a double-click on no item may end the dialog.
    driver.press_enter();
    driver.double_click_item(IDC_DLL_LIST, -1);
    EXPECT_FALSE(driver.closed());

    // Refresh rebuilds the list without a selection; the details and buttons of the earlier one stay.
    driver.select_item(IDC_DLL_LIST, 0);
    // The rewritten hive adds "0 zero", which sorts before "one" once the list is refreshed.
    devices({device_key("one", "V", "one", library, config), device_key("zero", "V", "0 zero", library)});
    driver.click(IDC_DLL_REFRESH);
    EXPECT_EQ(driver.list_texts(IDC_DLL_LIST), (std::vector<std::wstring>{L"0 zero", L"one"}));
    EXPECT_TRUE(driver.selected_items(IDC_DLL_LIST).empty());
    EXPECT_EQ(driver.text(IDC_DLL_DETAILS), details("V", "one", library, config));
    EXPECT_TRUE(driver.enabled(kIdOk));
    EXPECT_TRUE(driver.enabled(IDC_DLL_CONFIG));
    // With no selection after Refresh, OK, Enter and Config all do nothing, even though OK and
    // Config still show as enabled.
    driver.click(kIdOk);
    driver.press_enter();
    driver.click(IDC_DLL_CONFIG);
    EXPECT_FALSE(driver.closed());

    // The close box ends the dialog as Cancel, and no entry is selected.
    driver.click_close_box();
    EXPECT_EQ(run.result(), kIdCancel);
    EXPECT_EQ(box.selected_entry, nullptr);
}

TEST_F(SelectBox, NoRegisteredLibrariesLeavesOnlyCancel)
{
    // The first pass runs with no hive file at all. The second writes a hive that has a Software
    // key and nothing under it.
    for (const bool hive_file : {false, true}) {
        SCOPED_TRACE(hive_file ? "a hive without the J2534 key" : "no hive file");
        if (hive_file)
            TempEnvironment::write_file(env.registry_dir() + "/machine.reg",
                                        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n");
        DialogDriver person;
        cPassThruSelectBox box;
        ModalRun run(box, &person);
        ASSERT_TRUE(person.wait_shown());
        EXPECT_TRUE(person.list_texts(IDC_DLL_LIST).empty());
        EXPECT_FALSE(person.enabled(kIdOk));
        person.click(kIdCancel);
        EXPECT_EQ(run.result(), kIdCancel);
    }
}

// OK and Config act on the item whose details are shown: one item at most is selected.
TEST_F(SelectBox, OneItemAtMostIsSelected)
{
    DialogDriver driver;
    devices({device_key("one", "V", "one", library), device_key("two", "V", "two", library)});
    cPassThruSelectBox box;
    ModalRun run(box, &driver);
    ASSERT_TRUE(driver.wait_shown());
    // The driver refuses a selection of two items by throwing std::runtime_error.
    EXPECT_THROW(driver.select_items(IDC_DLL_LIST, {0, 1}), std::runtime_error);
    driver.select_item(IDC_DLL_LIST, 0);
    // Selecting item 1 replaces item 0, so the list and the details follow the last selection.
    driver.select_item(IDC_DLL_LIST, 1);
    EXPECT_EQ(driver.selected_items(IDC_DLL_LIST), std::vector<int>{1});
    EXPECT_EQ(driver.text(IDC_DLL_DETAILS), details("V", "two", library, ""));
    driver.click(kIdOk);
    ASSERT_EQ(run.result(), kIdOk);
    EXPECT_EQ(box.selected_entry->Name, L"two");
}

TEST_F(SelectBox, ConfigRunsTheRegisteredProgramItselfAndWaitsForIt)
{
    DialogDriver driver;
    const std::string record = env.root() + "/record";
    // A name that a shell would read as two commands.
    const std::string recorder =
        program("config; touch pwned", "echo \"$#:$0\" > '" + record + ".part'\nmv '" + record + ".part' '" + record + "'");
    devices({device_key("one", "V", "one", library, recorder)});
    cPassThruSelectBox box;
    ModalRun run(box, &driver);
    ASSERT_TRUE(driver.wait_shown());
    driver.select_item(IDC_DLL_LIST, 0);
    ASSERT_TRUE(driver.enabled(IDC_DLL_CONFIG));
    driver.click(IDC_DLL_CONFIG);
    // The click has been handled: the program has run to its end, with its path as its only argument.
    std::string line;
    // The record is read right after click returns, with no waiting, so it exists only if the
    // click waited for the program to end.
    std::getline(std::ifstream(record), line);
    // "0:" means no arguments beyond the program's own path.
    EXPECT_EQ(line, "0:" + recorder);
    EXPECT_FALSE(std::filesystem::exists(env.root() + "/pwned"));
    // The second check covers the current directory, where a shell started without a directory
    // would have created the file.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(driver.closed());
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
}

TEST_F(SelectBox, AConfigProgramThatCannotStartIsReported)
{
    DialogDriver driver;
    const std::string going = program("going away", "exit 0");
    // Three programs that cannot start: a folder, a script deleted after its entry is selected,
    // and a file without execute permission.
    devices({
        device_key("folder", "V", "1 a folder", library, env.root()),
        device_key("removed", "V", "2 removed after its selection", library, going),
        device_key("not executable", "V", "3 not executable", library, file("plain file")),
    });
    cPassThruSelectBox box;
    ModalRun run(box, &driver);
    ASSERT_TRUE(driver.wait_shown());
    const std::string programs[] = {env.root(), going, env.root() + "/plain file"};
    for (int item = 0; item < 3; ++item) {
        SCOPED_TRACE(programs[item]);
        driver.select_item(IDC_DLL_LIST, item);
        // Config is enabled for each entry because each path existed when the entry was selected.
        ASSERT_TRUE(driver.enabled(IDC_DLL_CONFIG));
        if (programs[item] == going)
            std::filesystem::remove(going);
        // A second driver, created before the click, catches the message box that the click opens.
        DialogDriver message;
        driver.click(IDC_DLL_CONFIG);
        ASSERT_TRUE(message.wait_shown());
        EXPECT_EQ(message.caption(), L"Error!");
        EXPECT_EQ(message.message_text(),
                  L"The configuration program \"" + wide(programs[item]) + L"\" could not be started.");
        EXPECT_EQ(message.message_icon(), MessageIcon::error);
        message.click(kIdOk);
        // The message box must close on OK before the next case selects its item.
        EXPECT_TRUE(message.wait_closed());
    }
    EXPECT_FALSE(driver.closed());
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
}

TEST_F(SelectBox, TheChoiceIsTheFunctionLibraryOfTheEntryConfirmed)
{
    const std::string two = file("libtwo.so");
    devices({device_key("one", "V", "one", library), device_key("two", "V", "two", two)});
    {
        DialogDriver driver;
        ChoiceRun choice(&driver);
        ASSERT_TRUE(driver.wait_shown());
        // Item 1 is "two", so the choice is libtwo.so with nothing thrown.
        driver.select_item(IDC_DLL_LIST, 1);
        driver.click(kIdOk);
        EXPECT_EQ(choice.result(), (Choice{wide(two), ""}));
    }
    {
        // A double-click chooses also an entry whose library is missing; binding it then fails.
        const std::string missing = env.root() + "/libmissing.so";
        // The hive is rewritten with one key, whose library is never created.
        devices({device_key("missing", "V", "missing", missing)});
        DialogDriver driver;
        ChoiceRun choice(&driver);
        ASSERT_TRUE(driver.wait_shown());
        driver.double_click_item(IDC_DLL_LIST, 0);
        EXPECT_EQ(choice.result(), (Choice{wide(missing), ""}));
        // Binding the returned path fails only at construction, with this text.
        EXPECT_EQ(thrown_text([&] { j2534device device(wide(missing).c_str()); }), "No J2534 v0404 DLL found!");
    }

    struct Case {
        const char* what;
        std::function<void(DialogDriver&)> act; // none: nobody answers
    };
    const Case cancels[] = {
        {"Cancel", [](DialogDriver& d) { d.click(kIdCancel); }},
        {"the close box", [](DialogDriver& d) { d.click_close_box(); }},
        {"Escape", [](DialogDriver& d) { d.press_escape(); }},
        {"a dialog that could not be shown", nullptr},
    };
    for (const Case& c : cancels) {
        SCOPED_TRACE(c.what);
        // Stays null for the case with no act, so ChoiceRun gets a null driver and nobody answers
        // the dialog.
        std::unique_ptr<DialogDriver> person;
        if (c.act)
            person = std::make_unique<DialogDriver>();
        ChoiceRun choice(person.get());
        if (person) {
            ASSERT_TRUE(person->wait_shown());
            // An item is selected before each way out, so each case shows that cancelling discards
            // a selection.
            person->select_item(IDC_DLL_LIST, 0);
            c.act(*person);
        }
        // Every way out ends with no library and the same thrown text.
        EXPECT_EQ(choice.result(), (Choice{L"", "User Canceled device selection."}));
    }
}

} // namespace
