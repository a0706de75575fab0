#include "shell/GridView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>

#include "shell/FormView.h"
#include "shell/KeyMap.h"
#include "shell/QtCanvas.h"

namespace shell {

GridView::GridView(FormView& form, tk::TDBGrid& grid, QWidget& parent)
    : QWidget(&parent), ControlView(form, grid)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void GridView::Sync(tk::Property property)
{
    ControlView::Sync(property);
    if (!control_)
        return;
    switch (property) {
    case tk::Property::Columns:
    case tk::Property::Options:
    case tk::Property::Selection:
    case tk::Property::Editing:
    case tk::Property::Rows:
    case tk::Property::DataBinding:
    case tk::Property::Color:
    case tk::Property::Font:
        // Painted at the next paint of the form (synchronous while the
        // screen works) or by the event loop, whichever comes first.
        update();
        break;
    default:
        break;
    }
}

std::optional<GridView::Hit> GridView::HitTest(QPoint point) const
{
    tk::TDBGrid* grid = Grid();
    if (!grid)
        return std::nullopt;
    int column = -1;
    for (int i = 0; i < grid->Columns().Count(); ++i) {
        if (!grid->Columns()[i].Visible())
            continue;
        const tk::TRect r = grid->CellRect(0, i);
        if (point.x() >= r.left && point.x() < r.right) {
            column = i;
            break;
        }
    }
    if (column < 0)
        return std::nullopt;
    if (point.y() < grid->TitleRowHeight())
        return Hit{-1, column};
    const tk::TRect first = grid->CellRect(0, column);
    const int pitch = grid->CellRect(1, column).top - first.top;
    if (point.y() < first.top || pitch <= 0)
        return std::nullopt;
    const int row = (point.y() - first.top) / pitch;
    if (point.y() >= grid->CellRect(row, column).bottom)
        return std::nullopt;  // on a row line
    return Hit{row, column};
}

QPoint GridView::CellCentre(int visibleRow, int column) const
{
    tk::TDBGrid* grid = Grid();
    if (!grid)
        return {};
    const tk::TRect r = visibleRow < 0 ? grid->TitleRect(column) : grid->CellRect(visibleRow, column);
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

void GridView::paintEvent(QPaintEvent*)
{
    tk::TDBGrid* grid = Grid();
    if (!grid)
        return;
    ++paintCount_;
    QPainter painter(this);
    QtCanvas canvas(painter);
    form_.PaintGuarded([&] { grid->PaintTo(canvas); });
    canvas.Flush();
    if (!Grid())
        return;  // a draw handler may have ended the form
    PaintLines(painter, *grid);
    PaintEditor(painter, *grid);
}

void GridView::PaintLines(QPainter& painter, const tk::TDBGrid& grid)
{
    // One-pixel lines as filled rectangles: the cheapest way to draw them.
    const tk::TGridOptions options = grid.Options();
    const int rows = std::max<int>(1, static_cast<int>(grid.VisibleRecNos().size()));
    int lastRight = 0;
    int lastColumn = -1;
    for (int i = 0; i < grid.Columns().Count(); ++i)
        if (grid.Columns()[i].Visible()) {
            lastRight = grid.CellRect(0, i).right;
            lastColumn = i;
        }
    if (lastColumn < 0)
        return;
    const int bottom = grid.CellRect(rows - 1, lastColumn).bottom;
    const QColor line(160, 160, 160);
    const QColor light(Qt::white);
    const QColor dark(128, 128, 128);
    const int titleBottom = grid.TitleRowHeight();
    for (int i = 0; i < grid.Columns().Count(); ++i) {
        if (!grid.Columns()[i].Visible())
            continue;
        const tk::TRect title = grid.TitleRect(i);
        if (options.Contains(tk::GridOption::Titles) && !title.IsEmpty()) {
            // A raised title cell, as the classic grids draw them.
            painter.fillRect(title.left, title.top, title.Width(), 1, light);
            painter.fillRect(title.left, title.top, 1, title.Height(), light);
            painter.fillRect(title.left, title.bottom, title.Width() + 1, 1, dark);
            painter.fillRect(title.right, title.top, 1, title.Height() + 1, dark);
        }
        if (options.Contains(tk::GridOption::ColLines)) {
            const int x = grid.CellRect(0, i).right;
            painter.fillRect(x, titleBottom + 1, 1, bottom - titleBottom, line);
        }
    }
    if (options.Contains(tk::GridOption::RowLines))
        for (int r = 0; r < rows; ++r)
            painter.fillRect(0, grid.CellRect(r, lastColumn).bottom, lastRight + 1, 1, line);
    qDrawShadeRect(&painter, rect(), palette(), true, 1);
}

void GridView::PaintEditor(QPainter& painter, const tk::TDBGrid& grid)
{
    // The in-place editor sits over the selected cell, above whatever the
    // screen's draw handler drew there, and shows the editor's text with the
    // field's mask literals.
    if (!grid.EditorMode())
        return;
    const auto recNos = grid.VisibleRecNos();
    const auto it = std::find(recNos.begin(), recNos.end(), grid.CurrentRow());
    const tk::TColumn* column = const_cast<tk::TDBGrid&>(grid).SelectedColumn();
    if (it == recNos.end() || !column)
        return;
    const tk::TRect r = grid.CellRect(static_cast<int>(it - recNos.begin()), grid.SelectedIndex());
    const QRect cell(r.left, r.top, r.Width(), r.Height());
    painter.fillRect(cell, Qt::white);
    painter.setPen(Qt::black);
    painter.drawRect(cell.adjusted(0, 0, -1, -1));
    const QFont font = ToQFont(column->Font());
    painter.setFont(font);
    const QString text = QString::fromStdString(grid.EditorText());
    const QFontMetrics metrics(font);
    painter.setClipRect(cell);
    painter.drawText(QPoint(r.left + 2, r.top + 2 + metrics.ascent()), text);
    const int caretX = r.left + 2 + metrics.horizontalAdvance(text);
    painter.drawLine(caretX, r.top + 2, caretX, r.bottom - 3);
    painter.setClipping(false);
}

void GridView::mousePressEvent(QMouseEvent* event)
{
    tk::TDBGrid* grid = Grid();
    if (!grid || event->button() != Qt::LeftButton)
        return;
    const auto hit = HitTest(event->position().toPoint());
    if (!hit) {
        grid->UserFocus();
        return;
    }
    if (hit->visibleRow < 0) {
        grid->UserTitleClick(hit->column);
        return;
    }
    const auto recNos = grid->VisibleRecNos();
    if (hit->visibleRow < static_cast<int>(recNos.size()))
        grid->UserCellClick(recNos[static_cast<std::size_t>(hit->visibleRow)], hit->column);
    else if (hit->visibleRow == 0 && grid->DataActive() && grid->DataSet()->RecordCount() == 0)
        grid->UserCellClick(0, hit->column);  // the blank row of an empty table
    else
        grid->UserFocus();
}

void GridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (tk::TDBGrid* grid = Grid(); grid && event->button() == Qt::LeftButton)
        grid->UserDblClick();
}

void GridView::keyPressEvent(QKeyEvent* event)
{
    if (tk::TForm* form = control_ ? control_->ParentForm() : nullptr)
        ForwardKey(*form, *event);
    event->accept();
}

void GridView::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

}  // namespace shell
