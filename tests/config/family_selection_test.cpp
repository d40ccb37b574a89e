// The device family choice: the candidates that subkey names give, their key paths, and the dialog
// "Multiple Devices Found", which shows itself only when there are several.
#include <gtest/gtest.h>

#include <future>

#include "config/family_selection.h"
#include "dialogs/modal_run.h"
#include "dialtuner_support.h"

namespace {

using namespace vz::platform;
using dialtuner_test::screenshot_path;

// A candidate is the subkey from the first family word found onward. The vendor part before it is
// dropped, and a subkey with no family word gives no candidate.
TEST(FamilyCandidate, TheFirstFamilyWordFoundStartsTheCandidate)
{
    struct Case {
        std::wstring subkey;
        std::optional<std::wstring> candidate;
    };
    const Case cases[] = {
        {L"Torvane Technologies Inc. - Velkordrive QZ7", L"Velkordrive QZ7"},
        {L"Torvane Technologies Inc. - ZR4 Velkordrive", L"ZR4 Velkordrive"},
        {L"Sylmora - SylmoraPlus", L"SylmoraPlus"},
        {L"Other Vendor - Ostrel 2", L"Ostrel 2"},
        {L"KX4410", L"KX4410"},
        {L"Velkordrive and Ostrel", L"Velkordrive and Ostrel"}, // the word earlier in the list decides
        {L"Torvane - velkordrive", std::nullopt},                // words match in their exact case
        {L"Someone Else - Scanner", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(family_candidate(c.subkey), c.candidate) << dialtuner_test::narrow(c.subkey);
}

// Only the exact name "SylmoraPlus" maps back to the "Sylmora - " vendor prefix. Every other name,
// "SylmoraPlus 2" included, gets the Torvane prefix.
TEST(FamilyCandidate, SylmoraPlusAloneHasItsOwnVendorPrefix)
{
    EXPECT_EQ(family_key_path(L"SylmoraPlus"), L"Software\\PassThruSupport.04.04\\Sylmora - SylmoraPlus");
    EXPECT_EQ(family_key_path(L"SylmoraPlus 2"),
              L"Software\\PassThruSupport.04.04\\Torvane Technologies Inc. - SylmoraPlus 2");
    EXPECT_EQ(family_key_path(L"Ostrel"), L"Software\\PassThruSupport.04.04\\Torvane Technologies Inc. - Ostrel");
}

class FamilySelection : public dialtuner_test::DialtunerTest {
protected:
    // Writes the machine hive as a registry export: one subkey under PassThruSupport.04.04 per
    // name, each with a placeholder "Name" value, replacing whatever hive was there.
    void subkeys(const std::vector<std::string>& names) const
    {
        std::string hive = "Windows Registry Editor Version 5.00\r\n\r\n";
        for (const std::string& name : names)
            hive += "[HKEY_LOCAL_MACHINE\\Software\\PassThruSupport.04.04\\" + name + "]\r\n\"Name\"=\"x\"\r\n\r\n";
        vz::test::TempEnvironment::write_file(env->registry_dir() + "/machine.reg", hive);
    }
};

TEST_F(FamilySelection, NoneOrOneFamilyIsSettledWithoutShowingTheDialog)
{
    // Built before subkeys() runs, so no J2534 key exists yet. The choice settles as OK with an
    // empty key and shows no dialog.
    MultipleDevDlg none;
    EXPECT_EQ(none.DoModal(), kIdOk); // no J2534 key at all
    EXPECT_EQ(none.selected_key(), L"");

    // Of these three subkeys only the Velkordrive one is a candidate, so the choice settles on its
    // key without a dialog.
    subkeys({"Someone Else - Scanner", "Torvane Technologies Inc. - Velkordrive QZ7", "Another - Box"});
    MultipleDevDlg one;
    EXPECT_EQ(one.DoModal(), kIdOk);
    EXPECT_EQ(one.selected_key(), dialtuner_test::device_key);
}

TEST_F(FamilySelection, ANameOfAHundredCharactersEndsTheScan)
{
    // The scan stops at the hundred-character name, so KX4410, written after it, is never offered
    // even though it is a family word.
    subkeys({"Torvane Technologies Inc. - Ostrel", std::string(100, 'n'), "Torvane Technologies Inc. - KX4410"});
    MultipleDevDlg dialog;
    EXPECT_EQ(dialog.candidates(), std::vector<std::wstring>{L"Ostrel"});
}

TEST_F(FamilySelection, AFamilyRegisteredTwiceIsOfferedTwice)
{
    // Candidates are not made unique: two vendors registering Ostrel give it twice.
    subkeys({"Torvane Technologies Inc. - Ostrel", "Elsewhere - Ostrel"});
    MultipleDevDlg dialog;
    EXPECT_EQ(dialog.candidates(), (std::vector<std::wstring>{L"Ostrel", L"Ostrel"}));
}

TEST_F(FamilySelection, SeveralFamiliesAreOfferedSortedAndTheOneChosenIsTheResult)
{
    subkeys({"Torvane Technologies Inc. - Velkordrive QZ7", "Sylmora - SylmoraPlus", "Elsewhere - Ostrel"});
    MultipleDevDlg dialog;
    DialogDriver driver;
    vz::test::ModalRun run(dialog, &driver);
    ASSERT_TRUE(driver.wait_shown());
    EXPECT_EQ(driver.caption(), L"Multiple Devices Found");
    // Offered sorted, not in registry order.
    EXPECT_EQ(driver.combo_texts(IDC_DEVICE_FAMILY),
              (std::vector<std::wstring>{L"Ostrel", L"SylmoraPlus", L"Velkordrive QZ7"}));
    EXPECT_TRUE(driver.save_screenshot(screenshot_path("dialtuner_family_choice")));

    // OK without a choice explains itself and stays.
    {
        DialogDriver box;
        driver.click(kIdOk);
        ASSERT_TRUE(box.wait_shown());
        EXPECT_EQ(box.caption(), L"Selection Invalid");
        EXPECT_EQ(box.message_text(), L"Selection Invalid. Please select a device from the drop down list.");
        EXPECT_EQ(box.message_icon(), MessageIcon::error);
        box.click(kIdOk);
    }
    EXPECT_FALSE(driver.closed());
    // In the sorted list index 1 is SylmoraPlus, and its key uses the Sylmora vendor prefix.
    driver.select_combo_item(IDC_DEVICE_FAMILY, 1);
    driver.press_enter();
    EXPECT_EQ(run.result(), kIdOk);
    EXPECT_EQ(dialog.selected_key(), L"Software\\PassThruSupport.04.04\\Sylmora - SylmoraPlus");
}

TEST_F(FamilySelection, ClosingOrEscapeGivesNoFamily)
{
    subkeys({"Torvane Technologies Inc. - Velkordrive QZ7", "Elsewhere - Ostrel"});
    // Both ways out cancel even after a family has been picked, and leave no key chosen.
    for (bool close_box : {true, false}) {
        MultipleDevDlg dialog;
        DialogDriver driver;
        vz::test::ModalRun run(dialog, &driver);
        ASSERT_TRUE(driver.wait_shown());
        driver.select_combo_item(IDC_DEVICE_FAMILY, 0);
        if (close_box)
            driver.click_close_box();
        else
            driver.press_escape();
        EXPECT_EQ(run.result(), kIdCancel);
        EXPECT_EQ(dialog.selected_key(), L"");
    }
}

// The main dialog runs the choice first and works under the key chosen.
TEST_F(FamilySelection, TheMainDialogWorksUnderTheFamilyChosen)
{
    subkeys({"Torvane Technologies Inc. - Velkordrive QZ7", "Elsewhere - Ostrel"});
    DialogDriver choice;
    // The main dialog's constructor runs the family choice modally and does not return until it
    // closes, so it is built on another thread while this one answers the choice.
    auto made = std::async(std::launch::async, [] { return std::make_unique<CDialtunerDlg>(); });
    ASSERT_TRUE(choice.wait_shown());
    // Index 0 is Ostrel in the sorted list; it comes from "Elsewhere - Ostrel".
    choice.select_combo_item(IDC_DEVICE_FAMILY, 0);
    choice.click(kIdOk);
    ASSERT_EQ(made.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const std::unique_ptr<CDialtunerDlg> main_dialog = made.get();
    // A foreign vendor's family is still looked up under the maker's prefix.
    EXPECT_EQ(main_dialog->device_key(), L"Software\\PassThruSupport.04.04\\Torvane Technologies Inc. - Ostrel");
    EXPECT_FALSE(main_dialog->library_bound()); // the key names no library
}

} // namespace
