#include "platform/dialogs/qt/image_list_impl.h"

#include <QApplication>
#include <QFile>
#include <QStyle>

#include <algorithm>

namespace vz::platform::detail {
namespace {

// The pictures of the style's drive and computer icons, in every size that Qt keeps of them: the style
// itself hands out only the smallest. The style's icon where Qt keeps none.
QIcon standard_icon(StandardIcon which)
{
    const bool device = which == StandardIcon::device;
    QIcon icon;
    for (int size : {16, 32, 128}) {
        const QString file = QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1-%2.png")
                                 .arg(device ? QStringLiteral("harddrive") : QStringLiteral("computer"))
                                 .arg(size);
        if (QFile::exists(file))
            icon.addFile(file, QSize(size, size));
    }
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(device ? QStyle::SP_DriveHDIcon : QStyle::SP_ComputerIcon);
    return icon;
}

// A bitmap for a square of `size` pixels: a larger one scaled down smoothly; a smaller one at its own
// size or, where it fits twice or more, enlarged by a whole factor, each pixel a square of pixels, so it
// stays as sharp as drawn.
QPixmap drawn_for(const QPixmap& bitmap, int size)
{
    const int longest = std::max(bitmap.width(), bitmap.height());
    if (longest == 0)
        return bitmap;
    if (longest > size)
        return bitmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const int factor = size / longest;
    if (factor == 1)
        return bitmap;
    return bitmap.scaled(bitmap.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

} // namespace

QPixmap standard_icon_pixmap(StandardIcon icon, int size)
{
    return drawn_for(standard_icon(icon).pixmap(QSize(size, size), 1.0), size);
}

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
        return QIcon(drawn_for(QPixmap::fromImage(*image), size_));
    return QIcon(standard_icon_pixmap(std::get<StandardIcon>(images_[index]), size_));
}

} // namespace vz::platform::detail
