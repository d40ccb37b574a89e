// Runs a call and keeps what the library raised: whether it threw, the code, the disconnect flag, the
// device named and the frozen text.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "passthru/common/errors.h"
#include "passthru/common/text.h"

class cPassThruDevice;

namespace vz::test {

struct Caught {
    bool thrown = false;
    uint32_t code = 0;
    bool disconnect = false;
    cPassThruDevice* device = nullptr;
    std::string text;
};

inline Caught caught(const std::function<void()>& call)
{
    try {
        call();
    } catch (const valdraErrorBase& e) {
        return {.thrown = true, .code = e.code, .disconnect = e.disconnect != 0, .device = e.device,
                .text = to_narrow(e.frozen_text())};
    }
    return {};
}

} // namespace vz::test
