#include "passthru/api/device_session_end.h"

#include <exception>

#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/text.h"
#include "passthru/device/channel_base.h"
#include "passthru/device/device.h"
#include "passthru/device/device_commands.h"

namespace {

template <class Step>
void close_step(Step&& step)
{
    try {
        step();
    } catch (const valdraErrorBase& error) {
        log_line(L"   Error during close '%s'", error.frozen_text());
    } catch (const std::exception& exception) {
        log_line(L"   Error during close '%s'", to_wide(exception.what()));
    }
}

} // namespace

void end_device_session(cPassThruDevice& device)
{
    for (cPassThruChannel* channel : device.attached_channels())
        channel->closing.store(1);
    if (device.state.connected())
        close_step([&] { close_device(device); });
    // Also for a device that broke by itself: its reader thread must have ended before its channels go.
    close_step([&] { device.state.connection_broken(); });
}
