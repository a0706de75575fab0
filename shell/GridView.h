#pragma once
// The data grid as a Qt widget. The toolkit grid paints itself through the
// Qt canvas (titles, the visible rows only, the screen's own draw handler);
// the widget adds the lines, the title bevels and the in-place editor, and
// turns mouse and keyboard input into the grid's doors.

#include <optional>

#include <QScrollBar>
#include <QWidget>

#include "shell/ControlViews.h"
#include "toolkit/DBGrids.h"

namespace shell {

class GridView : public QWidget, public ControlView {
public:
    GridView(FormView& form, tk::TDBGrid& grid, QWidget& parent);
    QWidget& Widget() override { return *this; }
    void Sync(tk::Property property) override;

    /// Where a point of the widget falls: a title (row -1) or a visible data
    /// row (0-based), and a column index; nullopt outside every column.
    struct Hit {
        int visibleRow = -1;
        int column = -1;
    };
    std::optional<Hit> HitTest(QPoint point) const;
    /// The centre of a cell in widget coordinates (visibleRow -1: the title),
    /// for tests and the script player.
    QPoint CellCentre(int visibleRow, int column) const;
    /// How many times the grid was painted.
    int PaintCount() const { return paintCount_; }
    QScrollBar& VerticalBar() const { return *vbar_; }
    QScrollBar& HorizontalBar() const { return *hbar_; }
    /// The column whose title's right border is at this point (a drag there
    /// resizes the column), or -1.
    int ResizeBorderAt(QPoint point) const;
    /// The character position of the open cell editor's text nearest to
    /// the point, or -1 when the point is not on the editor.
    int EditorCharAt(QPoint point) const;
    /// The model's grid (null once it has gone).
    tk::TDBGrid* Grid() const { return static_cast<tk::TDBGrid*>(control_); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void PaintLines(QPainter& painter, const tk::TDBGrid& grid);
    void PaintEditor(QPainter& painter, const tk::TDBGrid& grid);
    /// Places the scroll bars and reads their range and position from the grid.
    void SyncScrollBars();
    int paintCount_ = 0;
    QScrollBar* vbar_;
    QScrollBar* hbar_;
    int resizing_ = -1;       ///< the column whose border is being dragged
    int resizeStartX_ = 0;
    int resizeStartWidth_ = 0;
    int wheelRemainder_ = 0;  ///< angle not yet turned into rows
};

}  // namespace shell
