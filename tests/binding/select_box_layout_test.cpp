// The library selection dialog's layout as a person sees it: one margin all round, the list beside the
// Details frame and the details inside it, and the four buttons of one size in one row under both,
// Cancel ending where the frame ends.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "binding/select_box.h"
#include "support/dialog_layout.h"

namespace {

using dialog_layout::contains;
using dialog_layout::control_with_id;
using vz::platform::ControlKind;
using vz::platform::ControlTemplate;
using vz::platform::DialogTemplate;

TEST(SelectBoxLayout, TheListAndTheDetailsSideBySideAndTheButtonsOneRowUnderThem)
{
    const DialogTemplate t = cPassThruSelectBox::dialog_template();
    dialog_layout::expect_one_margin(t);

    const ControlTemplate& frame = dialog_layout::frame_named(t, L"Details");
    const ControlTemplate& list = control_with_id(t, IDC_DLL_LIST);
    EXPECT_TRUE(contains(frame, control_with_id(t, IDC_DLL_DETAILS)));
    EXPECT_LT(list.x + list.width, frame.x);
    EXPECT_EQ(list.y, frame.y);
    EXPECT_EQ(list.height, frame.height);

    // Left to right: Refresh, Config, OK, Cancel.
    const ControlTemplate* row[] = {&control_with_id(t, IDC_DLL_REFRESH), &control_with_id(t, IDC_DLL_CONFIG),
                                    &control_with_id(t, vz::platform::kIdOk), &control_with_id(t, vz::platform::kIdCancel)};
    size_t buttons = 0;
    for (const ControlTemplate& c : t.controls)
        buttons += c.kind == ControlKind::push_button ? 1 : 0;
    EXPECT_EQ(buttons, std::size(row));
    for (size_t i = 0; i < std::size(row); ++i) {
        SCOPED_TRACE(row[i]->id);
        EXPECT_EQ(row[i]->kind, ControlKind::push_button);
        EXPECT_EQ(row[i]->y, row[0]->y);
        EXPECT_EQ(row[i]->width, row[0]->width);
        EXPECT_EQ(row[i]->height, row[0]->height);
        EXPECT_GT(row[i]->y, frame.y + frame.height);
        if (i > 0) {
            EXPECT_LT(row[i - 1]->x + row[i - 1]->width, row[i]->x);
        }
    }
    EXPECT_EQ(row[3]->x + row[3]->width, frame.x + frame.width);
}

} // namespace
