// The plugin's one export: the table through which the dialog layer reaches the drawing.
#include "platform/dialogs/qt/dialog_impl.h"
#include "platform/dialogs/qt/image_list_impl.h"
#include "platform/dialogs/qt/plugin_parts.h"

namespace {

using namespace vz::platform;
using namespace vz::platform::detail;

// A constant table built from designated fields; every lookup gets the address of this one object,
// so nothing is allocated per call.
const DialogPlugin kTable = {
    .version = kDialogPluginVersion,
    .make_dialog = [](DialogParts parts) -> std::unique_ptr<DialogImpl> {
        // Each factory lambda builds the concrete Qt class and returns it as the abstract type
        // named in the table, owned by the caller.
        return std::make_unique<QtDialog>(std::move(parts));
    },
    .message_box = &show_message_box,
    .make_image_list = [](int size_pixels) -> std::unique_ptr<ImageListImpl> {
        return std::make_unique<QtImageList>(size_pixels);
    },
    .make_driver = &make_qt_driver,
    .platform_name = &gui_platform_name,
};

} // namespace

// C linkage and default visibility keep this name unmangled and exported, so a loader can bind it
// by name.
extern "C" __attribute__((visibility("default"))) const DialogPlugin* vz_dialog_plugin()
{
    return &kTable;
}
