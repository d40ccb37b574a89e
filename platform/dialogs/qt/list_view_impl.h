// A list view control: items of a model shown as icons, a list or a report with columns.
#pragma once
#include "platform/dialogs/plugin.h"

#include <QAbstractItemView>
#include <QItemSelection>
#include <QStandardItemModel>

#include <functional>
#include <vector>

namespace vz::platform::detail {

class QtListView : public ListViewImpl {
public:
    // `changed` and `double_clicked` carry what a person does to the list (and what the driver
    // does in their place); changes made by code notify nothing.
    QtListView(QWidget* parent, uint32_t style, std::function<void(const ListItemChange&)> changed,
                 std::function<void(int item)> double_clicked);

    QAbstractItemView* view() const { return view_; }

    int insert_column(int column, const std::wstring& heading, int width) override;
    int insert_item(int index, const std::wstring& text, int image, uintptr_t data) override;
    bool set_item_text(int item, int column, const std::wstring& text) override;
    std::wstring item_text(int item, int column) const override;
    uintptr_t item_data(int item) const override;
    int item_image(int item) const override;
    int item_count() const override;
    int find_item_by_data(uintptr_t data) const override;
    bool delete_item(int item) override;
    void delete_all_items() override;
    bool is_selected(int item) const override;
    int first_selected() const override;
    std::vector<int> selected_items() const;
    void sort_items(const ListView::Compare& compare) override;
    void set_image_list(ImageList* images) override;
    void arrange_in_one_column() override;

    // As a person would: a click on an item (-1: empty space), a selection of several items, a
    // double click.
    void click_item(int item);
    void select_exactly(const std::vector<int>& items);
    void double_click_item(int item);

private:
    class Silence;
    void selection_changed(const QItemSelection& selected, const QItemSelection& deselected);
    QIcon icon(int image) const;

    QStandardItemModel* model_;
    QAbstractItemView* view_;
    std::function<void(const ListItemChange&)> changed_;
    std::function<void(int)> double_clicked_;
    ImageList* images_ = nullptr;
    int columns_ = 0; // report columns inserted by the code
    int silent_ = 0;  // changes made by code are not notified
};

} // namespace vz::platform::detail
