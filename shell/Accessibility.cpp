/*
 * Gives the mirrored widgets names that a screen reader can speak and presents a grid as a table
 * of cells. Names are worked out from the model control and its neighbours whenever
 * NameForAccessibility is called. For grids, a factory registered with Qt wraps a GridView in a
 * GridTable, which creates GridCell objects on demand and keeps their ids by row and column. Cells
 * store only their position and read the data set at each request, so they hold no copy of the
 * data. Rows count from 0 here while the data set's records count from 1, hence the plus and minus
 * ones.
 */
#include "shell/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <limits>
#include <map>

#include "shell/GridView.h"
#include "toolkit/DBGrids.h"
#include "toolkit/Forms.h"
#include "toolkit/StdCtrls.h"

namespace shell {

namespace {

// A doubled ampersand stands for a real one, so it is parked as \x01 while the single ones are
// removed, then put back. "&Salvar" becomes "Salvar" and "P&&D" becomes "P&D"; removing first
// would lose both ampersands of the pair.
QString WithoutAccelerator(const std::string& caption)
{
    QString text = QString::fromStdString(caption);
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

// The label on a control's left, on its line, nearest to it.
const tk::TLabel* LabelOnTheLeft(const tk::TControl& control)
{
    const tk::TWinControl* parent = control.Parent();
    if (!parent)
        return nullptr;
    const tk::TLabel* best = nullptr;
    int distance = std::numeric_limits<int>::max();
    for (const tk::TControl* sibling : parent->Controls()) {
        const auto* label = dynamic_cast<const tk::TLabel*>(sibling);
        if (!label || label->Caption().empty())
            continue;
        // A label is on the control's line when its vertical middle falls within the control's
        // height, so labels and fields of different heights still match.
        const int middle = label->Top() + label->Height() / 2;
        if (middle < control.Top() || middle > control.Top() + control.Height())
            continue;
        const int gap = control.Left() - (label->Left() + label->Width());
        // A label may overlap the control by up to 2 pixels and still count as left of it. A label
        // at 10 with width 50 beside a control at 64 has a gap of 4. On equal gaps the first label
        // found stays.
        if (gap >= -2 && gap < distance) {
            distance = gap;
            best = label;
        }
    }
    return best;
}

}  // namespace

QString AccessibleNameOf(const tk::TControl& control)
{
    if (!control.Caption().empty())
        return WithoutAccelerator(control.Caption());
    if (!control.Hint().empty())
        return QString::fromStdString(control.Hint());
    if (const tk::TLabel* label = LabelOnTheLeft(control))
        return WithoutAccelerator(label->Caption());
    // The climb goes outwards, so the innermost page with a caption wins, and a page without one
    // is passed over.
    for (const tk::TWinControl* p = control.Parent(); p; p = p->Parent())
        if (const auto* sheet = dynamic_cast<const tk::TTabSheet*>(p); sheet && !sheet->Caption().empty())
            return WithoutAccelerator(sheet->Caption());
    return QString::fromStdString(control.Name());
}

// When a control has a hint but no caption, the hint serves as both its name and its description.
void NameForAccessibility(const tk::TControl& control, QWidget& widget)
{
    widget.setAccessibleName(AccessibleNameOf(control));
    if (!control.Hint().empty())
        widget.setAccessibleDescription(QString::fromStdString(control.Hint()));
}

namespace {

class GridTable;

// One cell: a field of a record, as the grid shows it.
class GridCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    GridCell(GridView* view, int row, int column) : view_(view), row_(row), column_(column) {}
    // Checked against the current record and column counts, since the data set can shrink after
    // the cell was made. Negative positions need no test: cellAt refuses them before it creates a
    // cell.
    bool isValid() const override { return view_ && Grid() && row_ < RowCount() && column_ < ColumnCount(); }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name && t != QAccessible::Value)
            return {};
        tk::TDBGrid* grid = Grid();
        if (!grid || !grid->DataSet() || !isValid())
            return {};
        tk::TColumn& column = grid->Columns()[column_];
        if (!column.Field())
            return {};
        // Row 0 is record 1. The scope has to stay alive until DisplayText has been read, because
        // the field answers for the scope's record only while it lasts.
        tk::TClientDataSet::DrawRowScope scope(*grid->DataSet(), row_ + 1);
        return QString::fromStdString(column.Field()->DisplayText());
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.selectable = true;
        s.selected = isSelected();
        s.readOnly = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // With two base classes the table part lies at a different address, so the cast has to be
        // made before the pointer turns into void*.
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
    }
    // QAccessibleTableCellInterface
    bool isSelected() const override
    {
        tk::TDBGrid* grid = Grid();
        return grid && grid->DataSet() && grid->DataSet()->RecNo() == row_ + 1;
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    tk::TDBGrid* Grid() const { return view_ ? view_->Grid() : nullptr; }
    int RowCount() const { return Grid() && Grid()->DataSet() ? Grid()->DataSet()->RecordCount() : 0; }
    int ColumnCount() const { return Grid() ? Grid()->Columns().Count() : 0; }
    // Becomes null when the view is destroyed, so a cell that is still registered then reports
    // itself invalid instead of reaching a dead widget.
    QPointer<GridView> view_;
    int row_;
    int column_;
};

// The grid: a table of the data set's records and the grid's columns.
class GridTable : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit GridTable(GridView* view) : QAccessibleWidget(view, QAccessible::Table), view_(view) {}
    // Registering a cell handed it to Qt's registry, so the cells are deleted through their ids
    // and not with delete.
    ~GridTable() override
    {
        for (const auto& [key, id] : cells_)
            QAccessible::deleteAccessibleInterface(id);
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    int childCount() const override { return rowCount() * columnCount(); }
    // Children are numbered row by row. With 4 columns, index 9 is row 2, column 1, and
    // indexOfChild turns that back into 2 * 4 + 1 = 9. The test for columns also prevents a
    // division by zero.
    QAccessibleInterface* child(int index) const override
    {
        const int columns = columnCount();
        return columns > 0 && index >= 0 ? cellAt(index / columns, index % columns) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
        return cell ? cell->rowIndex() * columnCount() + cell->columnIndex() : -1;
    }
    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override
    {
        if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
            return nullptr;
        // The lookup inserts 0 for a new position, which marks a cell not yet registered. Asking
        // again for the same position returns the same object.
        auto& id = cells_[{row, column}];
        if (id == 0)
            id = QAccessible::registerAccessibleInterface(new GridCell(view_, row, column));
        return QAccessible::accessibleInterface(id);
    }
    int selectedCellCount() const override { return selectedRowCount() * columnCount(); }
    QList<QAccessibleInterface*> selectedCells() const override
    {
        QList<QAccessibleInterface*> out;
        for (int row : selectedRows())
            for (int c = 0; c < columnCount(); ++c)
                out << cellAt(row, c);
        return out;
    }
    QString columnDescription(int column) const override
    {
        tk::TDBGrid* grid = Grid();
        return grid && column >= 0 && column < columnCount()
                   ? QString::fromStdString(grid->Columns()[column].Title().Caption())
                   : QString();
    }
    int columnCount() const override { return Grid() ? Grid()->Columns().Count() : 0; }
    int rowCount() const override
    {
        return Grid() && Grid()->DataSet() ? Grid()->DataSet()->RecordCount() : 0;
    }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    QString rowDescription(int row) const override { return QString::number(row + 1); }
    QList<int> selectedColumns() const override { return {}; }
    // The current record is the selection, so the list has one row or none. A RecNo of 0 or less,
    // as without a current record, gives an empty list; RecNo 3 gives row 2.
    QList<int> selectedRows() const override
    {
        tk::TDBGrid* grid = Grid();
        if (!grid || !grid->DataSet() || grid->DataSet()->RecNo() <= 0)
            return {};
        return {grid->DataSet()->RecNo() - 1};
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return selectedRows().contains(row); }
    // Selecting is the clerk's through the grid's doors, not assistive technology's.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Whatever the change was, all the cells are dropped and cellAt makes new ones when asked. The
    // map has to be cleared too, or it would go on handing out ids of deleted cells.
    void modelChange(QAccessibleTableModelChangeEvent*) override
    {
        for (const auto& [key, id] : cells_)
            QAccessible::deleteAccessibleInterface(id);
        cells_.clear();
    }

private:
    tk::TDBGrid* Grid() const { return view_ ? view_->Grid() : nullptr; }
    QPointer<GridView> view_;
    mutable std::map<std::pair<int, int>, QAccessible::Id> cells_;
};

// Returning null for other objects lets Qt go on to its other factories.
QAccessibleInterface* GridFactory(const QString&, QObject* object)
{
    if (auto* view = dynamic_cast<GridView*>(object))
        return new GridTable(view);
    return nullptr;
}

}  // namespace

void InstallAccessibleGrids()
{
    // The initialiser of a static local runs once, even with several threads calling, so repeated
    // calls add no second factory.
    static const bool installed = [] {
        QAccessible::installFactory(&GridFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace shell
