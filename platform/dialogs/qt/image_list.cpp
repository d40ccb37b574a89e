#include "platform/dialogs/qt/image_list_impl.h"

#include <QApplication>
#include <QStyle>

namespace vz::platform {

ImageList::ImageList(int size_pixels) : impl_(std::make_unique<Impl>())
{
    impl_->size = size_pixels;
}

ImageList::~ImageList() = default;

static int add_image(ImageList::Impl& impl, QImage image)
{
    if (image.isNull())
        return -1;
    impl.images.emplace_back(std::move(image));
    return static_cast<int>(impl.images.size()) - 1;
}

int ImageList::add_file(const std::string& path)
{
    return add_image(*impl_, QImage(QString::fromStdString(path)));
}

int ImageList::add_data(const void* data, size_t size)
{
    return add_image(*impl_, QImage::fromData(static_cast<const uchar*>(data), static_cast<int>(size)));
}

int ImageList::add_standard_icon(StandardIcon icon)
{
    impl_->images.emplace_back(icon);
    return static_cast<int>(impl_->images.size()) - 1;
}

int ImageList::count() const
{
    return static_cast<int>(impl_->images.size());
}

int ImageList::size_pixels() const
{
    return impl_->size;
}

QIcon ImageList::Impl::icon(int index) const
{
    if (index < 0 || index >= static_cast<int>(images.size()))
        return {};
    if (const QImage* image = std::get_if<QImage>(&images[index]))
        return QIcon(QPixmap::fromImage(image->scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    QStyle::StandardPixmap pixmap = std::get<StandardIcon>(images[index]) == StandardIcon::device
                                        ? QStyle::SP_DriveHDIcon
                                        : QStyle::SP_ComputerIcon;
    // The style's icons come in small sizes only: drawn up to the list's size.
    QPixmap drawn = QApplication::style()->standardIcon(pixmap).pixmap(size, size);
    if (drawn.width() < size)
        drawn = drawn.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return QIcon(drawn);
}

} // namespace vz::platform
