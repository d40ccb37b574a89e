// The images of an image list, made into icons on the GUI thread when a list view needs them.
#pragma once
#include "platform/dialogs/image_list.h"

#include <QIcon>
#include <QImage>

#include <variant>
#include <vector>

namespace vz::platform {

struct ImageList::Impl {
    int size = 0;
    std::vector<std::variant<QImage, StandardIcon>> images; // QImage may be made on any thread

    QIcon icon(int index) const; // null when there is no such image; GUI thread only
};

} // namespace vz::platform
