// Looks at a dialog template as a person sees the dialog: a control found by its id, and whether one
// control lies wholly inside another (a control inside its frame), whether two overlap, the margins
// from the dialog's edges, and a frame by its caption.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dialogs/dialog_template.h"

namespace dialog_layout {

inline const vz::platform::ControlTemplate& control_with_id(const vz::platform::DialogTemplate& t, int id)
{
    const auto it = std::find_if(t.controls.begin(), t.controls.end(), [&](const auto& c) { return c.id == id; });
    if (it == t.controls.end())
        ADD_FAILURE() << "no control " << id;
    return it == t.controls.end() ? t.controls.front() : *it;
}

inline bool contains(const vz::platform::ControlTemplate& outer, const vz::platform::ControlTemplate& inner)
{
    return inner.x > outer.x && inner.y > outer.y && inner.x + inner.width < outer.x + outer.width &&
           inner.y + inner.height < outer.y + outer.height;
}

inline bool overlap(const vz::platform::ControlTemplate& a, const vz::platform::ControlTemplate& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

struct Margins {
    int left, top, right, bottom;
};

// From the dialog's edges to its outermost controls.
inline Margins margins(const vz::platform::DialogTemplate& t)
{
    const auto edge = [&](auto side) {
        int most = side(t.controls.front());
        for (const vz::platform::ControlTemplate& c : t.controls)
            most = std::min(most, side(c));
        return most;
    };
    return {edge([](const auto& c) { return c.x; }), edge([](const auto& c) { return c.y; }),
            edge([&](const auto& c) { return t.width - c.x - c.width; }),
            edge([&](const auto& c) { return t.height - c.y - c.height; })};
}

// One margin all round, and more than none.
inline void expect_one_margin(const vz::platform::DialogTemplate& t)
{
    const Margins m = margins(t);
    EXPECT_GT(m.left, 0);
    EXPECT_EQ(m.top, m.left);
    EXPECT_EQ(m.right, m.left);
    EXPECT_EQ(m.bottom, m.left);
}

// The frame (group box) with the caption `text`.
inline const vz::platform::ControlTemplate& frame_named(const vz::platform::DialogTemplate& t, const wchar_t* text)
{
    const auto it = std::find_if(t.controls.begin(), t.controls.end(), [&](const auto& c) {
        return c.kind == vz::platform::ControlKind::group_box && c.text == text;
    });
    if (it == t.controls.end())
        ADD_FAILURE() << "no frame";
    return it == t.controls.end() ? t.controls.front() : *it;
}

} // namespace dialog_layout
