#include "platform/dialogs/image_list.h"

#include "platform/dialogs/plugin.h"
#include "platform/dialogs/plugin_loader.h"

namespace vz::platform {

ImageList::ImageList(int size_pixels) : size_pixels_(size_pixels) {}

ImageList::~ImageList() = default;

detail::ImageListImpl* ImageList::images()
{
    if (!impl_) {
        if (const detail::DialogPlugin* plugin = detail::dialog_plugin())
            impl_ = plugin->make_image_list(size_pixels_);
    }
    return impl_.get();
}

int ImageList::add_file(const std::string& path)
{
    auto* images = this->images();
    return images ? images->add_file(path) : -1;
}

int ImageList::add_data(const void* data, size_t size)
{
    auto* images = this->images();
    return images ? images->add_data(data, size) : -1;
}

int ImageList::add_standard_icon(StandardIcon icon)
{
    auto* images = this->images();
    return images ? images->add_standard_icon(icon) : -1;
}

int ImageList::count() const
{
    return impl_ ? impl_->count() : 0;
}

} // namespace vz::platform
