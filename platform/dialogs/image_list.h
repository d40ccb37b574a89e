// Image lists: square images that list view items show by index.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace vz::platform {

namespace detail {
class ImageListImpl;
}

// Images of the layer's own, where the system's icon resources have no file.
enum class StandardIcon { device, application };

class ImageList {
public:
    explicit ImageList(int size_pixels);
    ImageList(const ImageList&) = delete;
    ImageList& operator=(const ImageList&) = delete;
    ~ImageList();

    // Each returns the new image's index, or -1 when the image cannot be read.
    int add_file(const std::string& path);
    int add_data(const void* data, size_t size); // an encoded image (PNG, ICO, BMP)
    int add_standard_icon(StandardIcon icon);

    int count() const;
    int size_pixels() const { return size_pixels_; }

    // The images, kept by the dialogs' plugin; null when it cannot be loaded.
    detail::ImageListImpl* impl() const { return impl_.get(); }

private:
    int size_pixels_;
    std::unique_ptr<detail::ImageListImpl> impl_;
};

} // namespace vz::platform
