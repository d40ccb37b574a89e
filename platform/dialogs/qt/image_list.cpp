#include "platform/dialogs/qt/image_list_impl.h"

#include <QApplication>
#include <QStyle>

namespace vz::platform::detail {

int QtImageList::add_image(QImage image)
{
    if (image.isNull())
        return -1;
    images_.emplace_back(std::move(image));
    return count() - 1;
}

int QtImageList::add_file(const std::string& path)
{
    return add_image(QImage(QString::fromStdString(path)));
}

int QtImageList::add_data(const void* data, size_t size)
{
    return add_image(QImage::fromData(static_cast<const uchar*>(data), static_cast<int>(size)));
}

int QtImageList::add_standard_icon(StandardIcon icon)
{
    images_.emplace_back(icon);
    return count() - 1;
}

QIcon QtImageList::icon(int index) const
{
    if (index < 0 || index >= count())
        return {};
    if (const QImage* image = std::get_if<QImage>(&images_[index]))
        return QIcon(QPixmap::fromImage(image->scaled(size_, size_, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    QStyle::StandardPixmap pixmap = std::get<StandardIcon>(images_[index]) == StandardIcon::device
                                        ? QStyle::SP_DriveHDIcon
                                        : QStyle::SP_ComputerIcon;
    // The style's icons come in small sizes only: drawn up to the list's size.
    QPixmap drawn = QApplication::style()->standardIcon(pixmap).pixmap(size_, size_);
    if (drawn.width() < size_)
        drawn = drawn.scaled(size_, size_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return QIcon(drawn);
}

} // namespace vz::platform::detail
