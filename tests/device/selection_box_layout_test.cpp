// The device selection dialog's layout as a person sees it: everything inside the dialog with one
// margin all round, the texts about the selected device and its boards one column inside the Details
// frame, and the buttons one row that ends where the frame ends.
#include <gtest/gtest.h>

#include "passthru/device/selection_box.h"
#include "support/dialog_layout.h"

namespace {

using vz::platform::ControlKind;
using vz::platform::ControlTemplate;
using vz::platform::DialogTemplate;
using dialog_layout::contains;
using dialog_layout::control_with_id;

TEST(SelectionBoxLayout, DetailsFormOneColumnInTheirFrameAndTheButtonsOneRow)
{
    const DialogTemplate t = CSelectionBox::dialog_template();
    for (const ControlTemplate& c : t.controls) {
        SCOPED_TRACE(c.id);
        EXPECT_GE(c.x, 0);
        EXPECT_GE(c.y, 0);
        EXPECT_LE(c.x + c.width, t.width);
        EXPECT_LE(c.y + c.height, t.height);
    }
    // One margin all round: from the dialog's edges to the outermost controls.
    dialog_layout::expect_one_margin(t);

    const ControlTemplate& frame = dialog_layout::frame_named(t, L"Details");
    EXPECT_LT(control_with_id(t, IDC_SELECT_DEVICE_LIST).x + control_with_id(t, IDC_SELECT_DEVICE_LIST).width,
              frame.x);

    // Status line, board list, board text: top to bottom, one left edge, one width.
    const ControlTemplate* column[] = {&control_with_id(t, IDC_SELECT_STATUS_TEXT),
                                       &control_with_id(t, IDC_SELECT_BOARD_LIST),
                                       &control_with_id(t, IDC_SELECT_BOARD_TEXT)};
    for (size_t i = 0; i < std::size(column); ++i) {
        SCOPED_TRACE(column[i]->id);
        EXPECT_TRUE(contains(frame, *column[i]));
        EXPECT_EQ(column[i]->x, column[0]->x);
        EXPECT_EQ(column[i]->width, column[0]->width);
        if (i > 0) {
            EXPECT_LT(column[i - 1]->y + column[i - 1]->height, column[i]->y);
        }
    }

    // The buttons: one row below everything else, left to right without overlap, the last one
    // ending with the frame; the progress display spans the frame's width.
    std::vector<const ControlTemplate*> buttons;
    for (const ControlTemplate& c : t.controls)
        if (c.kind == ControlKind::push_button)
            buttons.push_back(&c);
    ASSERT_EQ(buttons.size(), 4u);
    for (size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(buttons[i]->id);
        EXPECT_EQ(buttons[i]->y, buttons[0]->y);
        EXPECT_EQ(buttons[i]->height, buttons[0]->height);
        EXPECT_GT(buttons[i]->y, frame.y + frame.height);
        if (i > 0) {
            EXPECT_LT(buttons[i - 1]->x + buttons[i - 1]->width, buttons[i]->x);
        }
    }
    EXPECT_EQ(buttons.back()->id, vz::platform::kIdCancel);
    EXPECT_EQ(buttons.back()->x + buttons.back()->width, frame.x + frame.width);
    const ControlTemplate& progress = control_with_id(t, IDC_SELECT_PROGRESS);
    EXPECT_EQ(progress.x, frame.x);
    EXPECT_EQ(progress.width, frame.width);
}

} // namespace
