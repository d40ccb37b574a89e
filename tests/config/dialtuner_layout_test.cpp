// The configuration program's dialogs as a person sees them. The main dialog: one margin all round,
// nothing on top of anything else, the details and the settings inside their frames, every button of
// one size and the dialog's own buttons one row under the device list and the frames. The About box:
// its two lines one column beside the icon, its button in the corner.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "config/about_dlg.h"
#include "config/dialtuner_dlg.h"
#include "support/dialog_layout.h"

namespace {

using dialog_layout::contains;
using dialog_layout::control_with_id;
using dialog_layout::frame_named;
using vz::platform::ControlKind;
using vz::platform::ControlTemplate;
using vz::platform::DialogTemplate;

TEST(DialtunerLayout, OneMarginNoOverlapAndEachSettingInsideItsFrame)
{
    const DialogTemplate t = CDialtunerDlg::dialog_template();
    dialog_layout::expect_one_margin(t);

    const ControlTemplate& details = frame_named(t, L"Details");
    const ControlTemplate& settings = frame_named(t, L"Settings");
    EXPECT_TRUE(contains(details, control_with_id(t, IDC_DETAILS)));
    for (int id : {IDC_ENABLE_DEBUG_LOG, IDC_ENABLE_DIALOG_BOX, IDC_ALWAYS_USE, IDC_DEFAULT_ADDRESS, IDC_USE_DEFAULTS}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(contains(settings, control_with_id(t, id)));
    }
    // The check boxes: one column, top to bottom.
    const int boxes[] = {IDC_ENABLE_DEBUG_LOG, IDC_ENABLE_DIALOG_BOX, IDC_ALWAYS_USE};
    for (int id : boxes)
        EXPECT_EQ(control_with_id(t, id).x, control_with_id(t, boxes[0]).x) << id;

    // Two controls meet only where a frame holds what is inside it.
    for (size_t i = 0; i < t.controls.size(); ++i)
        for (size_t j = i + 1; j < t.controls.size(); ++j) {
            const ControlTemplate& a = t.controls[i];
            const ControlTemplate& b = t.controls[j];
            if (!dialog_layout::overlap(a, b))
                continue;
            const bool framed = (a.kind == ControlKind::group_box && contains(a, b)) ||
                                (b.kind == ControlKind::group_box && contains(b, a));
            EXPECT_TRUE(framed) << "controls " << i << " and " << j << " overlap";
        }
}

TEST(DialtunerLayout, EveryButtonHasOneSizeAndTheDialogsButtonsFormOneRow)
{
    const DialogTemplate t = CDialtunerDlg::dialog_template();
    const ControlTemplate& refresh = control_with_id(t, IDC_REFRESH);
    for (const ControlTemplate& c : t.controls)
        if (c.kind == ControlKind::push_button) {
            SCOPED_TRACE(c.id);
            EXPECT_EQ(c.width, refresh.width);
            EXPECT_EQ(c.height, refresh.height);
        }

    // Refresh, Make Default, Reflash and Exit: left to right under everything else, from the list's
    // left edge to the frames' right edge; the progress display as wide as the frames.
    const ControlTemplate* row[] = {&refresh, &control_with_id(t, IDC_MAKE_DEFAULT), &control_with_id(t, IDC_REFLASH),
                                    &control_with_id(t, vz::platform::kIdOk)};
    const ControlTemplate& list = control_with_id(t, IDC_DEVICE_LIST);
    const ControlTemplate& details = frame_named(t, L"Details");
    const ControlTemplate& progress = control_with_id(t, IDC_UPDATE_PROGRESS);
    for (size_t i = 0; i < std::size(row); ++i) {
        SCOPED_TRACE(row[i]->id);
        EXPECT_EQ(row[i]->y, refresh.y);
        EXPECT_GT(row[i]->y, list.y + list.height);
        EXPECT_GT(row[i]->y, progress.y + progress.height);
        if (i > 0) {
            EXPECT_LT(row[i - 1]->x + row[i - 1]->width, row[i]->x);
        }
    }
    EXPECT_EQ(refresh.x, list.x);
    EXPECT_EQ(row[3]->x + row[3]->width, details.x + details.width);
    EXPECT_EQ(frame_named(t, L"Settings").x + frame_named(t, L"Settings").width, details.x + details.width);
    EXPECT_EQ(progress.x, details.x);
    EXPECT_EQ(progress.width, details.width);
}

TEST(AboutBoxLayout, TheLinesFormOneColumnBesideTheIconAndTheButtonSitsInTheCorner)
{
    const DialogTemplate t = CAboutDlg::dialog_template();
    ASSERT_EQ(t.controls.size(), 4u);
    const ControlTemplate& icon = t.controls[0];
    const ControlTemplate& name = t.controls[1];
    const ControlTemplate& purpose = t.controls[2];
    const ControlTemplate& ok = control_with_id(t, vz::platform::kIdOk);
    EXPECT_EQ(icon.kind, ControlKind::icon);
    EXPECT_EQ(name.text, L"Dialtuner, Version 1.2.10.0");
    EXPECT_EQ(purpose.text, L"Configures Velkordrive devices");

    EXPECT_EQ(name.y, icon.y) << "the first line level with the icon's top";
    EXPECT_GT(name.x, icon.x + icon.width);
    EXPECT_EQ(purpose.x, name.x);
    EXPECT_EQ(purpose.width, name.width);
    EXPECT_GT(purpose.y, name.y + name.height);
    EXPECT_GT(ok.y, purpose.y + purpose.height);
    // The button in the corner, as far from the right and the bottom edge as the main dialog's are.
    const DialogTemplate main_dialog = CDialtunerDlg::dialog_template();
    const ControlTemplate& exit = control_with_id(main_dialog, vz::platform::kIdOk);
    EXPECT_EQ(ok.width, exit.width);
    EXPECT_EQ(ok.height, exit.height);
    const dialog_layout::Margins m = dialog_layout::margins(t);
    const dialog_layout::Margins main = dialog_layout::margins(main_dialog);
    EXPECT_EQ(t.width - ok.x - ok.width, main.right);
    EXPECT_EQ(t.height - ok.y - ok.height, main.bottom);
    EXPECT_EQ(m.left, icon.x);
    EXPECT_EQ(m.top, icon.y);
    EXPECT_EQ(m.top, m.left) << "the icon as far from the top as from the left";
    for (size_t i = 0; i < t.controls.size(); ++i)
        for (size_t j = i + 1; j < t.controls.size(); ++j)
            EXPECT_FALSE(dialog_layout::overlap(t.controls[i], t.controls[j])) << i << " and " << j;
}

} // namespace
