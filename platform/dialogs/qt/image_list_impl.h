// The images of an image list, made into icons on the GUI thread when a list view needs them.
#pragma once
#include "platform/dialogs/plugin.h"

#include <QIcon>
#include <QImage>

#include <variant>
#include <vector>

namespace vz::platform::detail {

class QtImageList : public ImageListImpl {
public:
    explicit QtImageList(int size_pixels) : size_(size_pixels) {}

    int add_file(const std::string& path) override;
    int add_data(const void* data, size_t size) override;
    int add_standard_icon(StandardIcon icon) override;
    int count() const override { return static_cast<int>(images_.size()); }

    QIcon icon(int index) const; // null when there is no such image; GUI thread only

private:
    int add_image(QImage image);

    int size_;
    std::vector<std::variant<QImage, StandardIcon>> images_; // QImage may be made on any thread
};

// The size at which the system draws an icon that is not in a list.
inline constexpr int kSystemIconSize = 32;

// One of the layer's own icons drawn for a square of `size` pixels (see `drawn_for`). GUI thread only.
QPixmap standard_icon_pixmap(StandardIcon icon, int size);

} // namespace vz::platform::detail
