// Image lists made in OnInitDialog, as the dialogs make theirs, and list items that show them.
#include "modal_run.h"
#include "sample_dialog.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <filesystem>
#include <fstream>

#include "support/bitmap_search.h"
#include "support/temp_environment.h"

namespace {

using namespace vz::platform;
using namespace vz::test;
using Log = std::vector<std::string>;

// A 2 by 2 pixel PNG.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a,
    0x73, 0x00, 0x00, 0x00, 0x12, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xc0,
    0x00, 0xc2, 0x0c, 0xff, 0x81, 0x00, 0x00, 0x1f, 0xee, 0x05, 0xfb, 0x0b, 0xd9, 0x68, 0x8b, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

TEST(ImageList, ImagesComeFromFilesDataOrTheLayersOwnIcons)
{
    TempEnvironment env;
    const std::string png_file = env.root() + "/device.png";
    std::ofstream(png_file, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);

    SampleDialog dialog;
    ImageList images(128);
    std::vector<int> indexes;
    dialog.on_init = [&](SampleDialog& d) {
        indexes = {images.add_file(png_file), images.add_data(kPng, sizeof kPng),
                   images.add_standard_icon(StandardIcon::application), images.add_data("not an image", 12),
                   images.add_file(env.root() + "/missing.png"), images.count(), images.size_pixels()};
        ListView report = d.list_view(sample::kReport);
        report.set_image_list(&images);
        report.delete_all_items();
        report.insert_item(0, L"with an image", 2, 7);
        report.insert_item(5, L"appended", 9, 8); // an index past the end appends; no such image
        report.arrange_in_one_column();           // only icon views arrange; a report ignores it
        d.log.push_back("image " + std::to_string(report.item_image(0)) + " " + std::to_string(report.item_image(1))
                        + ", data " + std::to_string(report.item_data(1)));
    };
    DialogDriver driver;
    ModalRun run(dialog, &driver);
    EXPECT_EQ(driver.list_texts(sample::kReport), (std::vector<std::wstring>{L"with an image", L"appended"}));
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, -1, -1, 3, 128}));
    EXPECT_EQ(dialog.log, (Log{"image 2 9, data 8"}));
}

// A device list as the selection dialogs draw theirs: large icons standing in one column, two in sight;
// the items show image 0 (the device icon) unless given others.
class IconListDialog : public Dialog {
public:
    explicit IconListDialog(std::vector<int> item_images = {0, 0})
        : Dialog(DialogTemplate{L"Select a Device",
                                200,
                                200,
                                {{ControlKind::list_view, 10, 7, 7, 139, 186, L"",
                                  control_style::icon_view | control_style::single_selection
                                      | control_style::always_show_selection | control_style::auto_arrange
                                      | control_style::align_left},
                                 {ControlKind::push_button, kIdOk, 150, 179, 45, 14, L"OK", control_style::default_button}}})
    {
        item_images_ = std::move(item_images);
        images_.add_standard_icon(StandardIcon::device);
        on_item_changed(10, [this](const ListItemChange& change) {
            log.push_back((change.became_selected() ? "select " : "deselect ") + std::to_string(change.data));
        });
        on_double_click(10, [this](int item) { log.push_back("double " + std::to_string(item)); });
    }

    ImageList& images() { return images_; }
    Log log;

protected:
    bool OnInitDialog() override
    {
        ListView devices = list_view(10);
        devices.set_image_list(&images_);
        devices.arrange_in_one_column();
        for (uintptr_t serial : {2u, 1u})
            devices.insert_item(devices.item_count(), L"Velkordrive QZ7 #00000" + std::to_wstring(serial),
                                item_images_[serial - 1], serial);
        devices.sort_items([](uintptr_t a, uintptr_t b) { return a < b ? -1 : (a > b ? 1 : 0); });
        return true;
    }

private:
    std::vector<int> item_images_;
    ImageList images_{128};
};

TEST(ImageList, IconViewsNotifyAsReportViewsDo)
{
    IconListDialog dialog;
    DialogDriver driver;
    ModalRun run(dialog, &driver);
    EXPECT_EQ(driver.list_texts(10), (std::vector<std::wstring>{L"Velkordrive QZ7 #000001", L"Velkordrive QZ7 #000002"}));
    driver.select_item(10, 0);
    driver.double_click_item(10, 1);
    EXPECT_TRUE(driver.save_screenshot(std::filesystem::absolute("icon_view_dialog.png").string()));
    driver.press_enter();
    EXPECT_EQ(run.result(), kIdOk);
    EXPECT_EQ(dialog.log, (Log{"select 1", "deselect 1", "select 2", "double 1"}));
}

// The screenshot of an icon list whose first item shows the device icon and whose second shows
// `bitmap`, given to the list as PNG data.
QImage icon_list_screenshot(const QImage& bitmap, const std::string& name)
{
    QByteArray png;
    QBuffer buffer(&png);
    EXPECT_TRUE(buffer.open(QIODevice::WriteOnly) && bitmap.save(&buffer, "PNG"));
    IconListDialog dialog({0, 1});
    EXPECT_EQ(dialog.images().add_data(png.constData(), static_cast<size_t>(png.size())), 1);
    DialogDriver driver;
    ModalRun run(dialog, &driver);
    EXPECT_TRUE(driver.wait_shown());
    const std::string picture = std::filesystem::absolute(name).string();
    EXPECT_TRUE(driver.save_screenshot(picture));
    driver.press_escape();
    EXPECT_EQ(run.result(), kIdCancel);
    return QImage(QString::fromStdString(picture));
}

// A bitmap of the list's size is drawn as it is, a smaller one grown by a whole factor with each pixel a
// square: both pixel for pixel in the screenshot, not blurred by scaling.
TEST(ImageList, BitmapsAreDrawnAtTheirOwnSizeOrGrownByAWholeFactor)
{
    QImage checker(3, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            checker.setPixel(x, y, (x + y) % 2 ? qRgb(200, 30, 30) : qRgb(30, 30, 200));
    const QImage device_icon(qt_icon_bitmap("harddrive", 128));
    ASSERT_FALSE(device_icon.isNull());

    const QImage shot = icon_list_screenshot(checker, "icon_sizes_dialog.png");
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(find_bitmap(shot, device_icon)) << "the 128-pixel device icon at its own size";
    // 3 pixels fit 42 times into 128.
    EXPECT_TRUE(find_bitmap(shot, checker.scaled(126, 126, Qt::IgnoreAspectRatio, Qt::FastTransformation)))
        << "the 3-pixel bitmap grown by 42";

    // The smallest bitmap fills the whole square.
    QImage dot(1, 1, QImage::Format_RGB32);
    dot.setPixel(0, 0, qRgb(20, 160, 60));
    const QImage dot_shot = icon_list_screenshot(dot, "icon_dot_dialog.png");
    ASSERT_FALSE(dot_shot.isNull());
    EXPECT_TRUE(find_bitmap(dot_shot, dot.scaled(128, 128))) << "the 1-pixel bitmap grown by 128";
}

} // namespace
