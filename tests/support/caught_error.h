// Runs a call and keeps what the library raised: whether it threw, the code, the disconnect flag, the
// device named and the frozen text.
#pragma once
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "passthru/common/errors.h"
#include "support/wide_text.h"

class cPassThruDevice;

namespace vz::test {

// Code and text first: tables of expected errors write them as {code, "text"}.
struct Caught {
    uint32_t code = 0;
    std::string text;
    bool thrown = false;
    bool disconnect = false;
    cPassThruDevice* device = nullptr;

    // Alike when the code and the text are: what a table of expected errors states.
    friend bool operator==(const Caught& a, const Caught& b) { return a.code == b.code && a.text == b.text; }
    friend std::ostream& operator<<(std::ostream& out, const Caught& c)
    {
        return out << c.code << " '" << c.text << "'";
    }
};

inline Caught caught(const std::function<void()>& call)
{
    try {
        call();
    } catch (const valdraErrorBase& e) {
        return {.code = e.code, .text = narrow(e.frozen_text()), .thrown = true, .disconnect = e.disconnect != 0,
                .device = e.device};
    }
    return {};
}

} // namespace vz::test
