/*
 * Wraps the plugin's image list: the constructor asks the loaded plugin for one of size_pixels,
 * and each member forwards to it. Without the plugin, every add returns -1 and count reads 0,
 * while size_pixels still reports the requested size.
 */
#include "platform/dialogs/image_list.h"

#include "platform/dialogs/plugin.h"
#include "platform/dialogs/plugin_loader.h"

namespace vz::platform {

ImageList::ImageList(int size_pixels) : size_pixels_(size_pixels)
{
    if (const detail::DialogPlugin* plugin = detail::dialog_plugin())
        impl_ = plugin->make_image_list(size_pixels_);
}

ImageList::~ImageList() = default;

int ImageList::add_file(const std::string& path)
{
    return impl_ ? impl_->add_file(path) : -1;
}

int ImageList::add_data(const void* data, size_t size)
{
    return impl_ ? impl_->add_data(data, size) : -1;
}

int ImageList::add_standard_icon(StandardIcon icon)
{
    return impl_ ? impl_->add_standard_icon(icon) : -1;
}

int ImageList::count() const
{
    return impl_ ? impl_->count() : 0;
}

} // namespace vz::platform
