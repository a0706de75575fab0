/*
 * Draws a toolkit data grid as a Qt widget and turns mouse, wheel and key input into calls on the
 * grid's model. Data runs in a loop: an input handler calls one of the model's User methods, the
 * model changes, and Sync answers its notifications by resetting the scroll bars and asking for a
 * repaint. A paint goes in layers, first the model's own drawing, then the lines and title edges,
 * then the open in-place editor. Drawing and hit testing both take their rectangles from the
 * model, so a click lands on what was painted there.
 */
#include "shell/GridView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QWheelEvent>
#include <qdrawutil.h>

#include "shell/FormView.h"
#include "shell/KeyMap.h"
#include "shell/QtCanvas.h"

namespace shell {

GridView::GridView(FormView& form, tk::TDBGrid& grid, QWidget& parent)
    : QWidget(&parent), ControlView(form, grid),
      vbar_(new QScrollBar(Qt::Vertical, this)),
      hbar_(new QScrollBar(Qt::Horizontal, this))
{
    // Qt then skips clearing the background before paintEvent, so the painting itself has to cover
    // the widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Move events must arrive with no button held, or mouseMoveEvent could not change the cursor
    // over a column border.
    setMouseTracking(true);
    for (QScrollBar* bar : {vbar_, hbar_}) {
        // Using a bar leaves Qt's focus where it was, so keys keep going to the widget that had
        // them.
        bar->setFocusPolicy(Qt::NoFocus);
        bar->hide();
    }
    // The bars take their room from the grid's client area.
    grid.SetScrollBarSize(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
    // A bar the user moves moves the model; the model then sets the bar.
    connect(vbar_, &QScrollBar::actionTriggered, this, [this](int) {
        // When actionTriggered fires, Qt has updated sliderPosition but not yet value, so
        // sliderPosition is the row asked for. Changes made while the form is applying a model
        // change are not user input and are not sent back.
        if (tk::TDBGrid* g = Grid(); g && !form_.Syncing())
            g->UserScrollTo(vbar_->sliderPosition());
        // The model may settle on a different row, so the bar is reset from it. SyncScrollBars
        // fetches the grid again, which covers a scroll that ended the form.
        SyncScrollBars();
    });
    // The thumb is left alone while it is held, so its release is the moment to move it to the
    // model's current row.
    connect(vbar_, &QScrollBar::sliderReleased, this, [this] { SyncScrollBars(); });
    connect(hbar_, &QScrollBar::actionTriggered, this, [this](int) {
        if (tk::TDBGrid* g = Grid(); g && !form_.Syncing())
            g->UserScrollHorz(hbar_->sliderPosition());
        SyncScrollBars();
    });
    SyncScrollBars();
}

// Places both bars by hand and loads them from the model. The vertical bar counts records, with
// the current row as its value; the horizontal one counts pixels, so content 900 wide in a data
// area of 600 gives a range of 0 to 300.
void GridView::SyncScrollBars()
{
    tk::TDBGrid* grid = Grid();
    if (!grid)
        return;
    const int size = grid->ScrollBarSize();
    const bool vertical = grid->VertScrollBarShown();
    const bool horizontal = grid->HorzScrollBarShown();
    const int inner = 2;  // the sunken frame
    const int w = width() - 2 * inner;
    const int h = height() - 2 * inner;
    {
        // Loading the bar must not send out signals as if the bar had been moved.
        const QSignalBlocker block(vbar_);
        vbar_->setVisible(vertical);
        if (vertical) {
            // Where both bars show, each gives up the corner. In a 204 by 104 widget with 16-pixel
            // bars, the vertical one sits at x 186 and is 84 high, and the horizontal one sits at
            // y 86 and is 184 wide.
            vbar_->setGeometry(inner + w - size, inner, size, h - (horizontal ? size : 0));
            const int count = grid->DataActive() ? grid->DataSet()->RecordCount() : 0;
            vbar_->setEnabled(count > 1 && grid->EnabledWithParents());
            // Rows count from 1; an empty or closed data set gives the range 0 to 0.
            vbar_->setRange(count > 0 ? 1 : 0, count);
            vbar_->setPageStep(std::max(1, grid->VisibleRowCount()));
            vbar_->setSingleStep(1);
            // Setting the value during a drag would pull the thumb from under the mouse.
            if (!vbar_->isSliderDown())
                vbar_->setValue(grid->CurrentRow());
        }
    }
    {
        const QSignalBlocker block(hbar_);
        hbar_->setVisible(horizontal);
        if (horizontal) {
            hbar_->setGeometry(inner, inner + h - size, w - (vertical ? size : 0), size);
            hbar_->setRange(0, std::max(0, grid->ContentWidth() - grid->DataWidth()));
            hbar_->setPageStep(std::max(1, grid->DataWidth()));
            hbar_->setSingleStep(16);
            hbar_->setEnabled(grid->EnabledWithParents());
            hbar_->setValue(grid->LeftOffset());
        }
    }
}

// No layout manages the bars, so each new size has to place them again.
void GridView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    SyncScrollBars();
}

void GridView::Sync(tk::Property property)
{
    ControlView::Sync(property);
    if (!control_)
        return;
    // Changes to content or looks need both new bar values and a repaint; for bounds and
    // visibility only the bars are refreshed here. Other properties are left to the base class.
    switch (property) {
    case tk::Property::Columns:
    case tk::Property::Options:
    case tk::Property::Selection:
    case tk::Property::Editing:
    case tk::Property::Rows:
    case tk::Property::DataBinding:
    case tk::Property::Color:
    case tk::Property::Font:
    case tk::Property::Enabled:
        SyncScrollBars();
        // Painted at the next paint of the form (synchronous while the
        // screen works) or by the event loop, whichever comes first.
        update();
        break;
    case tk::Property::Bounds:
    case tk::Property::Visible:
        SyncScrollBars();
        break;
    default:
        break;
    }
}

// Returns the visible column whose right border is within 3 pixels of the point, or -1. A border
// at x 120 is caught from 117 to 123, in the title row only. Where narrow columns put two borders
// in reach, the first one wins.
int GridView::ResizeBorderAt(QPoint point) const
{
    tk::TDBGrid* grid = Grid();
    if (!grid || !grid->Options().Contains(tk::GridOption::ColumnResize) || point.y() < 0 ||
        point.y() >= grid->TitleRowHeight())
        return -1;
    for (int i = 0; i < grid->Columns().Count(); ++i) {
        if (!grid->Columns()[i].Visible())
            continue;
        const int border = grid->TitleRect(i).right;
        if (std::abs(point.x() - border) <= 3)
            return i;
    }
    return -1;
}

// Finds the cell under a point; visibleRow is -1 for the title row. The row is worked out from
// geometry alone and may lie past the last record, so callers must compare it with VisibleRecNos.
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
    // The pitch is a row's height plus its line. With the first row at y 21, a pitch of 18 and
    // cells 17 high, y 60 gives 39 / 18 = row 2, while y 74 also gives row 2 but is at that cell's
    // bottom, so it hits nothing. A pitch of zero must not reach the division.
    const int pitch = grid->CellRect(1, column).top - first.top;
    if (point.y() < first.top || pitch <= 0)
        return std::nullopt;
    const int row = (point.y() - first.top) / pitch;
    if (point.y() >= grid->CellRect(row, column).bottom)
        return std::nullopt;  // on a row line
    return Hit{row, column};
}

// Goes the opposite way to HitTest and shares its convention that a negative row means the title.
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
    // The model's drawing can run the screen's own handlers, so a failure in them must not escape
    // into Qt's paint code.
    form_.PaintGuarded([&] { grid->PaintTo(canvas); });
    // Anything the canvas still holds has to come out before the lines and the editor, or it could
    // cover them.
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
    // An empty table still gets the lines of one blank row, the same row mousePressEvent accepts
    // clicks on.
    const int rows = std::max<int>(1, static_cast<int>(grid.VisibleRecNos().size()));
    // The last visible column sets where the row lines end and which cells give the row bottoms;
    // with no visible column there is nothing to draw.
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
            // The dark edges lie just outside the title rectangle, and the extra pixel joins them
            // at the corner. For a title from 0,0 to 100,20 both reach the point 100,20.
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
    // Drawn last so that it covers the line ends. With line width 1 this frame is two pixels wide,
    // the margin SyncScrollBars keeps free.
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
    // The editor belongs to the current record; when that record is scrolled out of view, no
    // editor is drawn.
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
    // Text longer than the cell must not run into its neighbours; the clip is lifted again at the
    // end.
    painter.setClipRect(cell);
    const int size = static_cast<int>(text.size());
    // Positions are held inside the text. With 5 characters, a start of 3 and a length of 9, the
    // end becomes 5 rather than 12.
    const int selStart = std::clamp(grid.EditorSelStart(), 0, size);
    const int selEnd = std::clamp(selStart + grid.EditorSelLength(), selStart, size);
    const int textX = r.left + 2;
    const int baseline = r.top + 2 + metrics.ascent();
    if (selEnd > selStart) {
        // The selection, as an edit shows it: the next character replaces it.
        const int x0 = textX + metrics.horizontalAdvance(text.left(selStart));
        const int x1 = textX + metrics.horizontalAdvance(text.left(selEnd));
        painter.fillRect(QRect(x0, r.top + 2, x1 - x0, metrics.height()), palette().color(QPalette::Highlight));
    }
    // The text is drawn in three pieces so the selected part can have its own colour. Each piece
    // starts at the measured width of all the text before it; without a selection the middle piece
    // is empty.
    painter.drawText(QPoint(textX, baseline), text.left(selStart));
    painter.setPen(selEnd > selStart ? palette().color(QPalette::HighlightedText) : QColor(Qt::black));
    painter.drawText(QPoint(textX + metrics.horizontalAdvance(text.left(selStart)), baseline),
                     text.mid(selStart, selEnd - selStart));
    painter.setPen(Qt::black);
    painter.drawText(QPoint(textX + metrics.horizontalAdvance(text.left(selEnd)), baseline), text.mid(selEnd));
    // The caret where the editor has it: the next key acts there.
    const int caretX = textX + metrics.horizontalAdvance(text.left(std::clamp(grid.EditorCaret(), 0, size)));
    painter.drawLine(caretX, r.top + 2, caretX, r.bottom - 3);
    painter.setClipping(false);
}

// Returns the text position nearest to a click, or -1 when no editor is open, its row is out of
// view or the point is outside its cell. With boundaries at 0, 7, 14 and 21, a click at x 10 gives
// 1, since 3 is less than 4. A tie keeps the earlier position, and a click past the end gives the
// text's length.
int GridView::EditorCharAt(QPoint point) const
{
    tk::TDBGrid* grid = Grid();
    const tk::TColumn* column = grid ? grid->SelectedColumn() : nullptr;
    if (!grid || !grid->EditorMode() || !column)
        return -1;
    const auto recNos = grid->VisibleRecNos();
    const auto it = std::find(recNos.begin(), recNos.end(), grid->CurrentRow());
    if (it == recNos.end())
        return -1;
    const tk::TRect r = grid->CellRect(static_cast<int>(it - recNos.begin()), grid->SelectedIndex());
    if (!QRect(r.left, r.top, r.Width(), r.Height()).contains(point))
        return -1;
    // The character boundary nearest to the point, as PaintEditor lays the text out.
    const QFontMetrics metrics(ToQFont(column->Font()));
    const QString text = QString::fromStdString(grid->EditorText());
    // The 2-pixel inset must match textX in PaintEditor, or clicks would land beside the character
    // shown.
    const int x = point.x() - (r.left + 2);
    int best = 0;
    int bestDistance = std::abs(x);
    for (int i = 1; i <= text.size(); ++i) {
        const int distance = std::abs(x - metrics.horizontalAdvance(text.left(i)));
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

void GridView::mousePressEvent(QMouseEvent* event)
{
    tk::TDBGrid* grid = Grid();
    if (!grid || event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    // Borders are tested first because they lie in the title row, where the press would otherwise
    // count as a title click.
    if (const int border = ResizeBorderAt(at); border >= 0) {
        resizing_ = border;
        resizeStartX_ = at.x();
        resizeStartWidth_ = grid->Columns()[border].Width();
        return;
    }
    const auto hit = HitTest(at);
    if (!hit) {
        grid->UserFocus();
        return;
    }
    if (hit->visibleRow < 0) {
        grid->UserTitleClick(hit->column);
        return;
    }
    // Translates the visible row into a record number. A press below the last record only gives
    // the grid the focus.
    const auto recNos = grid->VisibleRecNos();
    if (hit->visibleRow < static_cast<int>(recNos.size()))
        grid->UserCellClick(recNos[static_cast<std::size_t>(hit->visibleRow)], hit->column, EditorCharAt(at));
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

void GridView::mouseMoveEvent(QMouseEvent* event)
{
    tk::TDBGrid* grid = Grid();
    const QPoint at = event->position().toPoint();
    // The width is worked out from the start of the drag, not from the last move: a column 80 wide
    // grabbed at x 200 and dragged to 230 becomes 110. The count is checked because the columns
    // may change during the drag.
    if (grid && resizing_ >= 0 && resizing_ < grid->Columns().Count()) {
        grid->UserResizeColumn(resizing_, resizeStartWidth_ + at.x() - resizeStartX_);
        SyncScrollBars();
        return;
    }
    setCursor(ResizeBorderAt(at) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void GridView::mouseReleaseEvent(QMouseEvent* event)
{
    (void)event;
    resizing_ = -1;
}

void GridView::wheelEvent(QWheelEvent* event)
{
    // Three rows a notch, as desktop lists scroll; the cursor moves with them.
    tk::TDBGrid* grid = Grid();
    // Accepted even without a grid, so the wheel does not go on to scroll a parent widget.
    event->accept();
    if (!grid)
        return;
    // Fine-grained devices send parts of a notch, which add up here. Three deltas of 50 make 150,
    // which is one notch with 30 carried over. Division rounds toward zero, so scrolling the other
    // way works alike.
    wheelRemainder_ += event->angleDelta().y();
    const int notches = wheelRemainder_ / 120;
    wheelRemainder_ -= notches * 120;
    // A positive delta means the wheel turned away from the user, which moves toward earlier rows,
    // hence the minus sign.
    if (notches != 0)
        grid->UserScrollBy(-3 * notches);
    SyncScrollBars();
}

void GridView::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+C copies the current cell as the grid shows it (the open
    // editor's text while editing); the model has no use for the key.
    if (event->matches(QKeySequence::Copy)) {
        tk::TDBGrid* grid = Grid();
        tk::TColumn* column = grid ? grid->SelectedColumn() : nullptr;
        // The open editor comes first because its text may differ from the field's. With no usable
        // record the clipboard keeps what it had.
        if (grid && grid->EditorMode())
            QGuiApplication::clipboard()->setText(QString::fromStdString(grid->EditorText()));
        else if (column && column->Field() && grid->DataSet() && grid->DataSet()->Active() && !grid->DataSet()->IsEmpty())
            QGuiApplication::clipboard()->setText(QString::fromStdString(column->Field()->DisplayText()));
        event->accept();
        return;
    }
    // Keys go to the parent form rather than straight to the grid. The event is accepted either
    // way, so Qt does not offer it again to the FormView above, which has its own key handler.
    if (tk::TForm* form = control_ ? control_->ParentForm() : nullptr)
        ForwardKey(*form, *event);
    event->accept();
}

// Accepted for the same reason: the release must not travel up to the parent widgets.
void GridView::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

}  // namespace shell
