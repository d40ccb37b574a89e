// Where a bitmap shows in a screenshot pixel for pixel, as a bitmap drawn at its own size does: its fully
// opaque pixels unchanged, whatever the background under the others.
#pragma once
#include <QImage>
#include <QPoint>
#include <QString>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vz::test {

// Qt's own bitmaps of the icons that the dialogs draw for the layer's StandardIcon.
inline QString qt_icon_bitmap(const char* name, int size)
{
    return QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1-%2.png").arg(QLatin1String(name)).arg(size);
}

// The top left of the first place where `bitmap` shows; none when it shows nowhere.
inline std::optional<QPoint> find_bitmap(const QImage& screenshot, const QImage& bitmap)
{
    const QImage shot = screenshot.convertToFormat(QImage::Format_ARGB32);
    const QImage wanted = bitmap.convertToFormat(QImage::Format_ARGB32);
    std::vector<QPoint> opaque;
    for (int y = 0; y < wanted.height(); ++y)
        for (int x = 0; x < wanted.width(); ++x)
            if (qAlpha(wanted.pixel(x, y)) == 255)
                opaque.emplace_back(x, y);
    if (opaque.empty())
        return std::nullopt;
    for (int top = 0; top + wanted.height() <= shot.height(); ++top) {
        for (int left = 0; left + wanted.width() <= shot.width(); ++left) {
            bool shows = true;
            for (const QPoint& p : opaque) {
                if ((shot.pixel(left + p.x(), top + p.y()) | 0xff000000u) != wanted.pixel(p)) {
                    shows = false;
                    break;
                }
            }
            if (shows)
                return QPoint(left, top);
        }
    }
    return std::nullopt;
}

struct BitmapInFile {
    QSize screenshot;      // empty when either file cannot be read
    QSize bitmap;
    std::optional<QPoint> top_left;
};

// `find_bitmap` of two files, read on a thread of its own: Qt keeps data of each thread that uses it in
// that thread's local storage, which the leak checker of some test programs does not look into, and
// frees it when the thread ends.
inline BitmapInFile find_bitmap_in_file(const std::string& screenshot_file, const QString& bitmap_file)
{
    BitmapInFile found;
    std::thread([&] {
        const QImage shot(QString::fromStdString(screenshot_file));
        const QImage bitmap(bitmap_file);
        if (shot.isNull() || bitmap.isNull())
            return;
        found = {shot.size(), bitmap.size(), find_bitmap(shot, bitmap)};
    }).join();
    return found;
}

} // namespace vz::test
