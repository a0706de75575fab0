#pragma once
// The data grid: columns bound to fields of the table behind a data source,
// a selected cell, an in-place cell editor, keyboard and mouse handling, and
// cell painting through a canvas with the screen's own draw handler.
//
// The grid reads data only through its data link, which is silent while the
// table's controls are disabled: the grid then keeps its rows and cursor
// where they were. While it paints a row it reads that row under
// TClientDataSet::DrawRowScope, without moving the cursor.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/Canvas.h"
#include "toolkit/Controls.h"
#include "toolkit/DataSet.h"
#include "toolkit/EditMask.h"
#include "toolkit/Forms.h"

namespace tk {

class TDBGrid;

enum class GridOption {
    Editing, AlwaysShowEditor, Titles, Indicator, ColumnResize, ColLines, RowLines,
    Tabs, RowSelect, AlwaysShowSelection, ConfirmDelete, CancelOnExit, MultiSelect,
};
using TGridOptions = TFlags<GridOption>;

enum class GridDrawFlag { Selected, Focused, Fixed };
using TGridDrawState = TFlags<GridDrawFlag>;

/// A column's title: its own caption, or the field's display label.
class TColumnTitle {
public:
    explicit TColumnTitle(class TColumn& column) : column_(column) {}
    /// The title's own caption when one was set, else the field's display
    /// label (while the table is closed: the field name).
    std::string Caption() const;
    bool HasCaption() const { return hasCaption_; }
    void SetCaption(std::string caption);
    /// Its own font, else the grid's title font.
    TFont Font() const;
    void SetFont(const TFont& font);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment alignment);
    TColor Color() const { return color_; }
    void SetColor(TColor color);

private:
    TColumn& column_;
    std::string caption_;
    bool hasCaption_ = false;
    std::optional<TFont> font_;
    TAlignment alignment_ = TAlignment::LeftJustify;
    TColor color_ = clBtnFace;
};

class TColumn {
public:
    TColumn(TDBGrid& grid, std::string fieldName);
    TColumn(const TColumn&) = delete;
    TColumn& operator=(const TColumn&) = delete;

    TDBGrid& Grid() const { return grid_; }
    int Index() const;
    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(std::string fieldName);
    /// The bound field; null while the table is closed or has no such field.
    TField* Field() const;
    int Width() const { return width_; }
    void SetWidth(int width);
    TColumnTitle& Title() { return title_; }
    const TColumnTitle& Title() const { return title_; }
    /// Its own font, else the grid's font.
    TFont Font() const;
    void SetFont(const TFont& font);
    /// Its own colour, else the grid's colour.
    TColor Color() const;
    void SetColor(TColor color);
    /// Its own alignment when one was set, else the field's: numbers to
    /// the right, everything else to the left.
    TAlignment Alignment() const;
    void SetAlignment(TAlignment alignment);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);

private:
    friend class TColumnTitle;
    void Changed();
    TDBGrid& grid_;
    std::string fieldName_;
    int width_ = 64;
    TColumnTitle title_;
    std::optional<TFont> font_;
    std::optional<TColor> color_;
    std::optional<TAlignment> alignment_;
    bool readOnly_ = false;
    bool visible_ = true;
};

class TDBGridColumns {
public:
    explicit TDBGridColumns(TDBGrid& grid) : grid_(grid) {}
    TColumn& Add(std::string fieldName, int width = 64);
    int Count() const { return static_cast<int>(columns_.size()); }
    TColumn& operator[](int index) const { return *columns_.at(index); }
    TColumn& Items(int index) const { return *columns_.at(index); }
    /// The column bound to this field name, or null.
    TColumn* Find(std::string_view fieldName) const;
    int IndexOf(const TColumn& column) const;
    void Clear();

private:
    TDBGrid& grid_;
    std::vector<std::unique_ptr<TColumn>> columns_;
};

class TDBGrid : public TWinControl {
public:
    void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }
    explicit TDBGrid(TComponent* owner = nullptr, std::string name = {});
    ~TDBGrid() override;

    TDataSource* DataSource() const { return link_.DataSource(); }
    void SetDataSource(TDataSource* source);
    /// The table behind the data source, or null.
    TClientDataSet* DataSet() const { return link_.DataSet(); }
    /// The table is bound and open.
    bool DataActive() const;

    TDBGridColumns& Columns() { return columns_; }
    const TDBGridColumns& Columns() const { return columns_; }

    // Options. Starts with Titles, Indicator, ColumnResize, ColLines,
    // RowLines, Tabs, ConfirmDelete, CancelOnExit (editing off).
    TGridOptions Options() const { return options_; }
    void SetOptions(TGridOptions options);
    void SetOption(GridOption option, bool on)
    {
        TGridOptions options = options_;
        options.Set(option, on);
        SetOptions(options);
    }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool DefaultDrawing() const { return defaultDrawing_; }
    void SetDefaultDrawing(bool on) { defaultDrawing_ = on; }
    TFont TitleFont() const { return titleFont_; }
    void SetTitleFont(const TFont& font);

    // Selection.
    /// Index of the selected column (0-based), also while the table is closed.
    int SelectedIndex() const { return selectedIndex_; }
    /// Selects a column: commits the cell editor, then runs OnColExit and
    /// OnColEnter when the column changes (also for a change by the program).
    void SetSelectedIndex(int index);
    /// The field of the selected column; null while the table is closed.
    TField* SelectedField() const;
    void SetSelectedField(const TField& field);
    /// The selected column (null when the grid has none).
    TColumn* SelectedColumn() const;

    // The cell editor.
    bool EditorMode() const { return editorMode_; }
    void SetEditorMode(bool on);
    /// The text in the cell editor as shown (with the mask's literals).
    const std::string& EditorText() const { return editorText_; }
    /// The editor's selection in characters of EditorText(): all of it
    /// right after the editor opened by typing or after a commit (the next
    /// character replaces it), else nothing. The caret sits at the end of
    /// the selection; with nothing selected, at EditorSelStart(). Changes
    /// are announced as Property::Editing.
    int EditorSelStart() const;
    int EditorSelLength() const;
    int EditorCaret() const { return EditorSelStart() + EditorSelLength(); }
    /// True when the selected cell can be typed into: editing on, the grid
    /// and column not read-only, the table open and the field not read-only.
    bool CanEditCell() const;

    // Row geometry, in pixels of the grid's client area.
    int TitleRowHeight() const { return options_.Contains(GridOption::Titles) ? titleRowHeight_ : 0; }
    void SetTitleRowHeight(int height);
    int RowHeight() const { return rowHeight_; }
    void SetRowHeight(int height);
    /// Data rows that fit in the grid's height below the title row.
    int VisibleRowCount() const;
    /// The record number (1-based) shown in the first data row; 0 while closed.
    int TopRow() const;
    /// The record number the grid shows as current (it does not follow the
    /// cursor while the table's controls are disabled).
    int CurrentRow() const { return currentRow_; }
    /// The record numbers of the data rows shown, top to bottom.
    std::vector<int> VisibleRecNos() const;
    /// Rectangles in the grid's client area. visibleRow counts from 0.
    TRect TitleRect(int columnIndex) const;
    TRect CellRect(int visibleRow, int columnIndex) const;

    // Scrolling. A renderer that draws scroll bars gives their thickness; the
    // bars then take their room from the client area (0, the default: no
    // bars, the rows have the whole area). The vertical bar shows the
    // cursor's position among the rows and moves the cursor; the horizontal
    // bar shows while the columns are wider than the room for them.
    int ScrollBarSize() const { return scrollBarSize_; }
    void SetScrollBarSize(int size);
    bool VertScrollBarShown() const { return scrollBarSize_ > 0; }
    bool HorzScrollBarShown() const;
    /// The width of the visible columns with their lines (and indicator).
    int ContentWidth() const;
    /// The width the columns can use: the client width less the vertical bar.
    int DataWidth() const;
    /// Pixels the columns are scrolled to the left (0 .. ContentWidth - DataWidth).
    int LeftOffset() const { return leftOffset_; }
    void SetLeftOffset(int offset);
    /// The vertical bar moved to a row, or the wheel turned by `rows` (up:
    /// negative): focuses the grid and moves the cursor there, committing
    /// the cell editor first, as the arrow keys do.
    DoorResult UserScrollTo(int recNo);
    DoorResult UserScrollBy(int rows);
    /// The horizontal bar moved (no focus change, no cursor move).
    DoorResult UserScrollHorz(int offset);

    /// The user drags a column title's right border: the column takes the
    /// new width (at least 1), only with the ColumnResize option.
    DoorResult UserResizeColumn(int columnIndex, int width);

    /// The text the grid's own drawing writes into a cell: the field's
    /// display text of that row ("" while closed).
    std::string CellText(int recNo, int columnIndex) const;

    /// The canvas of the paint in progress; a canvas that draws nothing
    /// outside a paint.
    TCanvas& Canvas() { return canvas_ ? *canvas_ : nullCanvas_; }
    /// Paints titles and visible rows onto `canvas` in grid coordinates:
    /// for each cell the grid sets the brush (column colour, or clHighlight
    /// for the selected cell) and the font (column font, clHighlightText for
    /// the selected cell), draws the field's display text (DefaultDrawing),
    /// then runs OnDrawColumnCell, all under DrawRowScope for that row.
    void PaintTo(TCanvas& canvas) override;
    /// The grid's own drawing of a data cell with the canvas as set: fills
    /// the rectangle and writes the field's display text at (left+2, top+2).
    void DefaultDrawColumnCell(const TRect& rect, int dataCol, TColumn& column, TGridDrawState state);

    // Doors.
    /// A click on a data cell (recNo is the 1-based record number): focuses
    /// the grid, moves the cursor to the row (SetRecNo), selects the column
    /// (OnColEnter when it changes) and runs OnCellClick. While the table is
    /// closed only the focus moves.
    DoorResult UserCellClick(int recNo, int columnIndex);
    DoorResult UserCellClick(int recNo, std::string_view fieldName);
    /// The same click at a character position of the cell's text: when the
    /// cell editor is open on that cell afterwards, the caret goes there
    /// and nothing stays selected.
    DoorResult UserCellClick(int recNo, int columnIndex, int charIndex);
    /// A click on a column title: runs OnTitleClick (table open only).
    DoorResult UserTitleClick(int columnIndex);
    DoorResult UserTitleClick(std::string_view fieldName);
    /// Selects the column on the current row (OnColEnter when it changes);
    /// then, when editing is on, types the text character by character
    /// through key down, key press and the field's edit mask, and commits it
    /// as Enter does.
    DoorResult UserEditCell(int columnIndex, const std::string& text);
    DoorResult UserEditCell(std::string_view fieldName, const std::string& text);
    DoorResult UserDblClick();

    bool WantsKey(std::uint16_t key, TShiftState shift) const override;

    std::function<void(TColumn&)> OnCellClick;
    std::function<void(TColumn&)> OnTitleClick;
    std::function<void(TObject& sender, const TRect& rect, int dataCol, TColumn& column, TGridDrawState state)> OnDrawColumnCell;
    std::function<void(TObject&)> OnColEnter;
    std::function<void(TObject&)> OnColExit;

    void DoExit() override;

    // Used by columns.
    void ColumnsChanged();

protected:
    /// Arrows, Tab, Home/End, Page Up/Down move (while the cell editor is
    /// open, Left/Right/Home/End move its caret instead); Escape cancels the editor or
    /// the row; Insert and Down past the last row insert (editing on only);
    /// Ctrl+Delete asks "Excluir registro?" and deletes; F2 toggles the editor.
    void DoKeyDown(std::uint16_t& key, TShiftState shift) override;
    /// Enter commits the cell editor; printable characters and Backspace edit
    /// the selected cell when it can be edited.
    void DoKeyPress(char32_t& key) override;

private:
    class GridLink : public TDataLink {
    public:
        explicit GridLink(TDBGrid& grid) : grid_(grid) {}
        void DataEventReceived(DataEvent event, TField* field) override;
    private:
        TDBGrid& grid_;
    };
    void HandleDataEvent(DataEvent event, TField* field);
    void SyncFromDataSet();
    void ScrollToCurrent();
    void MoveColumn(int index);
    void MoveRow(int distance);
    // The keys of DoKeyDown that take more than a step.
    bool CanInsertRow() const;
    void KeyDown();
    void KeyToEdge(bool end, bool ctrl);
    void KeySideways(int step);
    void KeyEscape();
    void KeyDelete();
    void CommitEditor();
    void ResetEditor();
    void OpenEditor(bool selectAll);
    void TypeIntoEditor(char32_t ch);
    void BackspaceEditor();
    /// Moves the editor's caret (ends a selection).
    void MoveEditorCaret(int caret);
    int EditorLength() const;
    void TabColumn(bool forward);
    void UpdateEditorText();
    int ClientHeight() const
    {
        return std::max(0, Height() - 4 - (HorzScrollBarShown() ? scrollBarSize_ : 0));
    }
    void Resized() override;
    int LineWidth(GridOption lines) const { return options_.Contains(lines) ? 1 : 0; }
    int DataTop() const;
    int ColumnCount() const { return columns_.Count(); }
    void PaintDataRow(TCanvas& canvas, int visibleRow, int recNo);

    GridLink link_;
    TDBGridColumns columns_;
    TGridOptions options_;
    bool readOnly_ = false;
    bool defaultDrawing_ = true;
    TFont titleFont_;
    int selectedIndex_ = 0;
    bool editorMode_ = false;
    bool editorModified_ = false;
    bool editorSelectAll_ = false;
    std::string editorText_;
    std::optional<MaskInput> editorMask_;
    std::u32string editorPlain_;
    int editorCaret_ = 0;
    int titleRowHeight_ = 17;
    int rowHeight_ = 17;
    int topRow_ = 1;
    int currentRow_ = 0;
    int scrollBarSize_ = 0;
    int leftOffset_ = 0;
    TCanvas* canvas_ = nullptr;
    TNullCanvas nullCanvas_;
};

/// Paints every showing grid of a form into a raster canvas of its own size
/// (grid coordinates), so the driver and tests can read back what each cell
/// shows. Attach to a form (TForm::AddPaintObserver) or to the screen.
class GridRasterPainter : public PaintObserver {
public:
    void PaintForm(TForm& form) override;
    /// The raster of the grid's last paint, or null when it was never painted.
    const TRasterCanvas* Raster(const TDBGrid& grid) const;
    void Forget(const TDBGrid& grid) { rasters_.erase(&grid); }

private:
    std::map<const TDBGrid*, std::unique_ptr<TRasterCanvas>> rasters_;
};

}  // namespace tk
