/*
 * Wraps a Qt item view over a standard item model: icon and list styles get a list view, every
 * other style a flat tree view used as a report. Each row keeps its data value and image index on
 * its column-0 item. Selection-model changes become item change notifications unless a Silence
 * guard is active, which code-driven edits set; click_item, select_exactly and double_click_item
 * go through the selection model and viewport events, so they do notify.
 */
#include "platform/dialogs/qt/list_view_impl.h"

#include "platform/dialogs/dialog_template.h"
#include "platform/dialogs/qt/image_list_impl.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QListView>
#include <QMouseEvent>
#include <QTreeView>

#include <algorithm>
#include <numeric>
#include <set>
#include <stdexcept>

namespace vz::platform::detail {
namespace {

// Roles on each row's column-0 item: the caller's data value and the image-list index, kept so
// icons can be rebuilt when the image list changes.
constexpr int kDataRole = Qt::UserRole + 1;
constexpr int kImageRole = Qt::UserRole + 2;

// Double clicks on the view's viewport, on an item or on empty space.
class DoubleClickFilter : public QObject {
public:
    DoubleClickFilter(QAbstractItemView* view, std::function<void(int)> notify)
        : QObject(view), view_(view), notify_(std::move(notify))
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonDblClick)
            return false;
        // An empty spot gives an invalid index, reported as item -1.
        QModelIndex index = view_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        notify_(index.isValid() ? index.row() : -1);
        // The notification is the whole double-click: a handler that rebuilt the list must not see
        // the view take the event afterwards as a press on whatever item now lies under the mouse.
        return true;
    }

private:
    QAbstractItemView* view_;
    std::function<void(int)> notify_;
};

// Every row covered by any range, each row once, in ascending order.
std::set<int> rows_of(const QItemSelection& selection)
{
    std::set<int> rows;
    for (const QItemSelectionRange& range : selection)
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.insert(row);
    return rows;
}

} // namespace

// Counts rather than sets a flag, so a guarded call made inside another does not re-enable
// notifications when it ends.
class QtListView::Silence {
public:
    explicit Silence(QtListView& list) : list_(list) { ++list_.silent_; }
    ~Silence() { --list_.silent_; }

private:
    QtListView& list_;
};

QtListView::QtListView(QWidget* parent, uint32_t style,
                       std::function<void(const ListItemChange&)> changed,
                       std::function<void(int item)> double_clicked)
    : changed_(std::move(changed)), double_clicked_(std::move(double_clicked))
{
    // Icon and list styles get a wrapping list view with items held in place; every other style
    // becomes a flat tree view used as a report.
    if (style & (control_style::icon_view | control_style::list_mode)) {
        auto* list = new QListView(parent);
        list->setMovement(QListView::Static);
        list->setResizeMode(QListView::Adjust);
        list->setWrapping(true);
        if (style & control_style::icon_view) {
            list->setViewMode(QListView::IconMode);
            list->setWordWrap(true);
            list->setFlow((style & control_style::align_left) ? QListView::TopToBottom : QListView::LeftToRight);
        } else {
            list->setViewMode(QListView::ListMode);
            list->setFlow(QListView::TopToBottom);
        }
        view_ = list;
    } else {
        auto* tree = new QTreeView(parent);
        tree->setRootIsDecorated(false);
        tree->setItemsExpandable(false);
        tree->setUniformRowHeights(true);
        tree->setAllColumnsShowFocus(true);
        tree->setHeaderHidden(true); // until the code inserts a column
        view_ = tree;
    }
    // Starts with one column so items can be inserted before any report column exists; the first
    // insert_column reuses it.
    model_ = new QStandardItemModel(0, 1, view_);
    view_->setModel(model_);
    view_->setSelectionMode((style & control_style::single_selection) ? QAbstractItemView::SingleSelection
                                                                      : QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QObject::connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, view_,
                     [this](const QItemSelection& selected, const QItemSelection& deselected) {
                         selection_changed(selected, deselected);
                     });
    // The filter is parented to the view, so Qt deletes it with the view.
    view_->viewport()->installEventFilter(
        new DoubleClickFilter(view_, [this](int item) { double_clicked_(item); }));
}

void QtListView::selection_changed(const QItemSelection& selected, const QItemSelection& deselected)
{
    // Inserts, removals and sorts run under Silence, so any selection changes they cause are
    // dropped here.
    if (silent_)
        return;
    // Persistent indexes: a handler may change the list while the later changes are reported.
    std::vector<QPersistentModelIndex> lost, gained;
    // A deselected range may cover a row still selected through another range, so only rows left
    // with no selection count as lost.
    for (int row : rows_of(deselected))
        if (!view_->selectionModel()->isRowSelected(row, QModelIndex()))
            lost.emplace_back(model_->index(row, 0));
    for (int row : rows_of(selected))
        gained.emplace_back(model_->index(row, 0));
    // Reports lost rows first, then gained ones, each with its current row and data; a row a
    // handler has removed by then is skipped.
    auto report = [this](const QPersistentModelIndex& index, uint32_t old_state, uint32_t new_state) {
        if (!index.isValid())
            return;
        ListItemChange change;
        change.item = index.row();
        change.data = item_data(index.row());
        change.old_state = old_state;
        change.new_state = new_state;
        changed_(change);
    };
    for (const auto& index : lost)
        report(index, kItemSelected, 0);
    for (const auto& index : gained)
        report(index, 0, kItemSelected);
}

QIcon QtListView::icon(int image) const
{
    auto* images = images_ ? static_cast<const QtImageList*>(images_->impl()) : nullptr;
    return images ? images->icon(image) : QIcon();
}

int QtListView::insert_column(int column, const std::wstring& heading, int width)
{
    auto* tree = qobject_cast<QTreeView*>(view_);
    // With no columns yet the position clamps to 0 and the model's starting column is used instead
    // of inserting one: inserting at 3 into an empty report gives column 0, and later inserts add
    // model columns.
    column = std::clamp(column, 0, columns_);
    if (columns_ > 0)
        model_->insertColumn(column);
    model_->setHeaderData(column, Qt::Horizontal, QString::fromStdWString(heading));
    ++columns_;
    if (tree) {
        tree->setHeaderHidden(false);
        tree->setColumnWidth(column, width);
    }
    return column;
}

int QtListView::insert_item(int index, const std::wstring& text, int image, uintptr_t data)
{
    Silence silence(*this);
    // Out-of-range positions prepend or append: -2 becomes 0, and 50 in a 4-row list becomes 4.
    index = std::clamp(index, 0, model_->rowCount());
    auto* item = new QStandardItem(QString::fromStdWString(text));
    item->setEditable(false);
    item->setData(QVariant::fromValue<quint64>(data), kDataRole);
    item->setData(image, kImageRole);
    item->setIcon(icon(image));
    model_->insertRow(index, QList<QStandardItem*>{item});
    return index;
}

bool QtListView::set_item_text(int item, int column, const std::wstring& text)
{
    if (item < 0 || item >= model_->rowCount() || column < 0 || column >= model_->columnCount())
        return false;
    // Cells beyond column 0 may not exist yet, so a missing one is made on first write.
    if (QStandardItem* cell = model_->item(item, column)) {
        cell->setText(QString::fromStdWString(text));
    } else {
        auto* created = new QStandardItem(QString::fromStdWString(text));
        created->setEditable(false);
        model_->setItem(item, column, created);
    }
    return true;
}

std::wstring QtListView::item_text(int item, int column) const
{
    QStandardItem* cell = model_->item(item, column);
    return cell ? cell->text().toStdWString() : std::wstring();
}

uintptr_t QtListView::item_data(int item) const
{
    QStandardItem* cell = model_->item(item, 0);
    // Out-of-range rows give 0, the same as an item whose data is 0.
    return cell ? static_cast<uintptr_t>(cell->data(kDataRole).value<quint64>()) : 0;
}

int QtListView::item_image(int item) const
{
    QStandardItem* cell = model_->item(item, 0);
    return cell ? cell->data(kImageRole).toInt() : -1;
}

int QtListView::item_count() const
{
    return model_->rowCount();
}

int QtListView::find_item_by_data(uintptr_t data) const
{
    // Linear scan; the first of several equal data values wins, -1 when none match.
    for (int row = 0; row < model_->rowCount(); ++row)
        if (item_data(row) == data)
            return row;
    return -1;
}

bool QtListView::delete_item(int item)
{
    if (item < 0 || item >= model_->rowCount())
        return false;
    Silence silence(*this);
    return model_->removeRow(item);
}

void QtListView::delete_all_items()
{
    Silence silence(*this);
    model_->removeRows(0, model_->rowCount());
}

bool QtListView::is_selected(int item) const
{
    return item >= 0 && item < model_->rowCount() && view_->selectionModel()->isRowSelected(item, QModelIndex());
}

std::vector<int> QtListView::selected_items() const
{
    std::vector<int> rows;
    for (int row = 0; row < model_->rowCount(); ++row)
        if (is_selected(row))
            rows.push_back(row);
    return rows;
}

int QtListView::first_selected() const
{
    std::vector<int> rows = selected_items();
    return rows.empty() ? -1 : rows.front();
}

// Takes every row out, orders the rows by their data with the caller's comparison and puts them
// back, restoring selection and current item by row content rather than by position.
void QtListView::sort_items(const ListView::Compare& compare)
{
    Silence silence(*this);
    QItemSelectionModel* selection = view_->selectionModel();
    const int count = model_->rowCount();
    // With no current index the row is -1 and the lookup gives null, so no current item is
    // restored.
    QStandardItem* current = model_->item(selection->currentIndex().row(), 0);
    std::vector<bool> was_selected(count);
    std::vector<uintptr_t> data(count);
    for (int row = 0; row < count; ++row) {
        was_selected[row] = is_selected(row);
        data[row] = item_data(row);
    }
    std::vector<QList<QStandardItem*>> rows(count);
    // Taken from the last row down so the remaining rows keep their indexes.
    for (int row = count - 1; row >= 0; --row)
        rows[row] = model_->takeRow(row);
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    // A negative result puts a before b; stable sorting keeps equal items in their old order. With
    // data 30, 10, 20 and compare returning a minus b, order becomes 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(data[a], data[b]) < 0; });

    QItemSelection keep;
    for (int position = 0; position < count; ++position) {
        model_->appendRow(rows[order[position]]);
        if (was_selected[order[position]])
            keep.select(model_->index(position, 0), model_->index(position, model_->columnCount() - 1));
    }
    selection->select(keep, QItemSelectionModel::ClearAndSelect);
    // The item object moved with its row, so its index now gives the new position.
    if (current)
        selection->setCurrentIndex(current->index(), QItemSelectionModel::NoUpdate);
}

void QtListView::set_image_list(ImageList* images)
{
    images_ = images;
    // Null keeps the icon size but leaves every row with an empty icon, since icon() then finds no
    // list.
    if (images)
        view_->setIconSize(QSize(images->size_pixels(), images->size_pixels()));
    for (int row = 0; row < model_->rowCount(); ++row)
        model_->item(row, 0)->setIcon(icon(item_image(row)));
}

void QtListView::arrange_in_one_column()
{
    if (auto* list = qobject_cast<QListView*>(view_)) {
        list->setFlow(QListView::TopToBottom);
        list->setWrapping(false);
    }
}

void QtListView::click_item(int item)
{
    // Any negative item clears the selection; an item past the end throws.
    if (item >= model_->rowCount())
        throw std::out_of_range("no list item " + std::to_string(item));
    QItemSelectionModel* selection = view_->selectionModel();
    if (item < 0) {
        selection->clearSelection();
        return;
    }
    // Moves the current item and selects just that row, as a single click does, so
    // selection_changed reports it.
    selection->setCurrentIndex(model_->index(item, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void QtListView::select_exactly(const std::vector<int>& items)
{
    if (items.size() > 1 && view_->selectionMode() == QAbstractItemView::SingleSelection)
        throw std::invalid_argument("the list allows one selected item only");
    // Every index is checked before the selection is touched, so a throw leaves it unchanged.
    QItemSelection wanted;
    for (int item : items) {
        if (item < 0 || item >= model_->rowCount())
            throw std::out_of_range("no list item " + std::to_string(item));
        wanted.select(model_->index(item, 0), model_->index(item, model_->columnCount() - 1));
    }
    view_->selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
}

void QtListView::double_click_item(int item)
{
    click_item(item);
    // Through the viewport's events, as a person's double-click comes: on the item, or for none on the
    // empty corner of the list.
    QPointF at(view_->viewport()->width() - 1, view_->viewport()->height() - 1);
    if (item >= 0) {
        const QModelIndex index = model_->index(item, 0);
        // Scrolling first brings the item's rectangle inside the viewport, so the event lands on
        // it.
        view_->scrollTo(index);
        at = view_->visualRect(index).center();
    }
    QMouseEvent event(QEvent::MouseButtonDblClick, at, view_->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // Sent synchronously, so the double-click filter notifies before this returns.
    QCoreApplication::sendEvent(view_->viewport(), &event);
}

} // namespace vz::platform::detail
