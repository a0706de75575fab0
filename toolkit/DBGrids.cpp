/*
 * Shows a dataset as rows and columns and lets the user move through it and edit it cell by cell.
 * Typed characters gather in an in-memory editor, plain or masked, and CommitEditor writes them to
 * the field, so code that leaves a cell or a row commits first or loses the text. Dataset events
 * come back through HandleDataEvent, which commits, reloads or drops the editor and keeps the
 * current record in view. Painting works from the same state, borrowing the dataset's position one
 * row at a time. The User methods act out clicks, scrolling and typing after taking the focus
 * where needed, and GridRasterPainter keeps one off-screen picture per grid.
 */
#include "toolkit/DBGrids.h"

#include <algorithm>
#include <stdexcept>

#include "toolkit/Dialogs.h"
#include "toolkit/Utf8.h"

namespace tk {

// --- TColumnTitle / TColumn / TDBGridColumns ------------------------------

std::string TColumnTitle::Caption() const
{
    // A separate flag marks a caption as set, so an empty caption counts as a choice and hides the
    // fallbacks. Without it the field's label is used, and with no field to ask, as when the
    // dataset is closed, the bare field name.
    if (hasCaption_)
        return caption_;
    if (TField* f = column_.Field())
        return f->DisplayLabel();
    return column_.FieldName();
}

void TColumnTitle::SetCaption(std::string caption)
{
    caption_ = std::move(caption);
    hasCaption_ = true;
    column_.Changed();
}

// A title without a font of its own asks the grid at each call, so a later SetTitleFont reaches
// it.
TFont TColumnTitle::Font() const { return font_ ? *font_ : column_.Grid().TitleFont(); }

void TColumnTitle::SetFont(const TFont& font)
{
    font_ = font;
    column_.Changed();
}

void TColumnTitle::SetAlignment(TAlignment alignment)
{
    alignment_ = alignment;
    column_.Changed();
}

void TColumnTitle::SetColor(TColor color)
{
    color_ = color;
    column_.Changed();
}

TColumn::TColumn(TDBGrid& grid, std::string fieldName) : grid_(grid), fieldName_(std::move(fieldName)), title_(*this) {}

// Searches the grid's list at each call rather than storing a position, so the index stays right
// when the list changes. The result is -1 for a column that is not in the list.
int TColumn::Index() const { return grid_.Columns().IndexOf(*this); }

void TColumn::SetFieldName(std::string fieldName)
{
    fieldName_ = std::move(fieldName);
    Changed();
}

// Looks the field up by name at each call and keeps no pointer, so closing or replacing the
// dataset leaves nothing stale in the column. Callers must expect null: it is the answer whenever
// there is no open dataset.
TField* TColumn::Field() const
{
    TClientDataSet* ds = grid_.DataSet();
    if (!ds || !ds->Active())
        return nullptr;
    return ds->FindField(fieldName_);
}

void TColumn::SetWidth(int width)
{
    // Negative widths become 0. A column of width 0 still counts as visible and still takes its
    // grid line in the layout.
    width_ = std::max(0, width);
    Changed();
}

TFont TColumn::Font() const { return font_ ? *font_ : grid_.Font(); }

void TColumn::SetFont(const TFont& font)
{
    font_ = font;
    Changed();
}

TColor TColumn::Color() const { return color_ ? *color_ : grid_.Color(); }

void TColumn::SetColor(TColor color)
{
    color_ = color;
    Changed();
}

TAlignment TColumn::Alignment() const
{
    // An alignment set on the column wins. Otherwise the field's kind decides, so a numeric column
    // is left-aligned while the dataset is closed and turns right-aligned once the field can be
    // found.
    if (alignment_)
        return *alignment_;
    const TField* field = Field();
    if (field && (field->Kind() == wire::FieldKind::Float || field->Kind() == wire::FieldKind::Integer))
        return TAlignment::RightJustify;
    return TAlignment::LeftJustify;
}

void TColumn::SetAlignment(TAlignment alignment)
{
    alignment_ = alignment;
    Changed();
}

void TColumn::SetVisible(bool visible)
{
    visible_ = visible;
    Changed();
}

// The setters of columns and titles report here, which lets the grid correct its selected index
// and repaint.
void TColumn::Changed() { grid_.ColumnsChanged(); }

// The returned reference stays valid while more columns are added, because the list holds pointers
// and the column itself does not move. Clear ends its life.
TColumn& TDBGridColumns::Add(std::string fieldName, int width)
{
    columns_.push_back(std::make_unique<TColumn>(grid_, std::move(fieldName)));
    TColumn& c = *columns_.back();
    // SetWidth also notifies the grid, so Add needs no notification of its own.
    c.SetWidth(width);
    return c;
}

TColumn* TDBGridColumns::Find(std::string_view fieldName) const
{
    for (const auto& c : columns_)
        if (c->FieldName() == fieldName)
            return c.get();
    return nullptr;
}

// Compares addresses, not field names, so two columns on the same field keep separate indexes.
int TDBGridColumns::IndexOf(const TColumn& column) const
{
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].get() == &column)
            return static_cast<int>(i);
    return -1;
}

void TDBGridColumns::Clear()
{
    columns_.clear();
    // Must follow the clearing: ColumnsChanged reads the new count of 0 and brings the selected
    // index back to 0.
    grid_.ColumnsChanged();
}

// --- TDBGrid --------------------------------------------------------------

TDBGrid::TDBGrid(TComponent* owner, std::string name)
    : TWinControl(owner, std::move(name)), link_(*this), columns_(*this),
      options_{GridOption::Titles, GridOption::Indicator, GridOption::ColumnResize, GridOption::ColLines,
               GridOption::RowLines, GridOption::Tabs, GridOption::ConfirmDelete, GridOption::CancelOnExit}
{
    SetTabStop(true);
    SetColor(clWindow);
}

TDBGrid::~TDBGrid()
{
    NotifyDestroyed();
    // Detaches from the data source while the members still exist, so no dataset event can reach a
    // grid that is partly destroyed.
    link_.SetDataSource(nullptr);
}

void TDBGrid::GridLink::DataEventReceived(DataEvent event, TField* field) { grid_.HandleDataEvent(event, field); }

// Pending editor text is dropped, not committed, when the source changes. The editor is reset
// before the row position is read from the new dataset.
void TDBGrid::SetDataSource(TDataSource* source)
{
    if (source == link_.DataSource())
        return;
    link_.SetDataSource(source);
    ResetEditor();
    SyncFromDataSet();
    Changed(Property::DataBinding);
    Changed(Property::Rows);
    Invalidate();
}

bool TDBGrid::DataActive() const
{
    const TClientDataSet* ds = DataSet();
    return ds && ds->Active();
}

void TDBGrid::SetOptions(TGridOptions options)
{
    if (options == options_)
        return;
    // Compares the old and the new set, so it has to be worked out before options_ is overwritten.
    const bool editingOff = options_.Contains(GridOption::Editing) && !options.Contains(GridOption::Editing);
    options_ = options;
    if (editingOff && editorMode_) {
        // The editor goes away with the option; what it held is dropped.
        editorMode_ = false;
        editorModified_ = false;
        UpdateEditorText();
    }
    Changed(Property::Options);
    Changed(Property::Editing);
    // Titles and row lines change how many rows fit, so the top row is worked out again.
    ScrollToCurrent();
    Invalidate();
}

void TDBGrid::SetTitleFont(const TFont& font)
{
    titleFont_ = font;
    ColumnsChanged();
}

void TDBGrid::ColumnsChanged()
{
    // Keeps the index inside the list after columns are removed: index 4 with 3 columns left
    // becomes 2. An empty list gives 0, which SelectedColumn still answers with null.
    if (selectedIndex_ >= columns_.Count())
        selectedIndex_ = std::max(0, columns_.Count() - 1);
    Changed(Property::Columns);
    Invalidate();
}

TColumn* TDBGrid::SelectedColumn() const
{
    if (selectedIndex_ < 0 || selectedIndex_ >= columns_.Count())
        return nullptr;
    return &columns_[selectedIndex_];
}

TField* TDBGrid::SelectedField() const
{
    TColumn* c = SelectedColumn();
    return c ? c->Field() : nullptr;
}

// Moves the selection to another column, clamping the index first, so Left in column 0 asks for
// -1, gets 0 and ends as no move. OnColExit runs while the old column is still selected,
// OnColEnter when the new one is.
void TDBGrid::SetSelectedIndex(int index)
{
    if (columns_.Count() == 0)
        return;
    index = std::clamp(index, 0, columns_.Count() - 1);
    if (index == selectedIndex_)
        return;
    // Comes before anything changes: if the field rejects the text, the exception leaves the
    // selection and the editor where they were.
    CommitEditor();
    if (OnColExit)
        OnColExit(*this);
    selectedIndex_ = index;
    editorMode_ = options_.Contains(GridOption::AlwaysShowEditor) && CanEditCell();
    editorModified_ = false;
    UpdateEditorText();
    Changed(Property::Selection);
    Invalidate();
    if (OnColEnter)
        OnColEnter(*this);
}

void TDBGrid::SetSelectedField(const TField& field)
{
    if (TColumn* c = columns_.Find(field.FieldName()))
        SetSelectedIndex(c->Index());
}

// The one test for whether the selected cell may be edited. The grid, the column and the field can
// each refuse, and without an open dataset or a matching field the answer is no.
bool TDBGrid::CanEditCell() const
{
    if (!options_.Contains(GridOption::Editing) || readOnly_ || !DataActive())
        return false;
    const TColumn* c = SelectedColumn();
    if (!c || c->ReadOnly())
        return false;
    const TField* f = c->Field();
    return f && !f->ReadOnly();
}

// The editor shows the field's edit text through the field's edit mask.
void TDBGrid::UpdateEditorText()
{
    if (editorMask_)
        editorText_ = editorMask_->DisplayText();
    else
        editorText_ = Utf8Encode(editorPlain_);
    // With the editor closed the shown text is empty, whatever the buffers still hold. Code that
    // changes editorMode_ therefore calls this afterwards.
    if (!editorMode_)
        editorText_.clear();
}

// Counts characters, not bytes, which is the unit of editorCaret_ as well. A two-byte letter such
// as é adds 1.
int TDBGrid::EditorLength() const { return static_cast<int>(Utf8Length(editorText_)); }

int TDBGrid::EditorSelStart() const
{
    // A full selection starts at 0 wherever the caret was. Otherwise the selection is empty and
    // its start is the caret, held within the current text.
    if (!editorMode_ || editorSelectAll_)
        return 0;
    return std::clamp(editorCaret_, 0, EditorLength());
}

int TDBGrid::EditorSelLength() const { return editorMode_ && editorSelectAll_ ? EditorLength() : 0; }

void TDBGrid::MoveEditorCaret(int caret)
{
    if (!editorMode_)
        return;
    caret = std::clamp(caret, 0, EditorLength());
    // A move to the same place still has work to do when everything is selected, because it ends
    // the selection.
    if (caret == editorCaret_ && !editorSelectAll_)
        return;
    editorCaret_ = caret;
    editorSelectAll_ = false;
    Changed(Property::Editing);
    Invalidate();
}

// Loads the selected field into the editor and drops pending text, which is how Escape and changed
// records refresh it. It does not ask CanEditCell, so code that starts an edit checks that first.
void TDBGrid::OpenEditor(bool selectAll)
{
    TField* f = SelectedField();
    if (!f)
        return;
    // Whether editorMask_ holds a value decides between the masked and the plain path everywhere
    // else. Plain text opens with the caret at its end, masked text with the caret at 0.
    const EditMask mask(f->EditMask());
    if (mask.Empty()) {
        editorMask_.reset();
        editorPlain_ = Utf8Decode(f->Text());
        editorCaret_ = static_cast<int>(editorPlain_.size());
    } else {
        editorMask_.emplace(mask);
        editorMask_->SetStored(f->Text());
        editorCaret_ = 0;
    }
    editorMode_ = true;
    editorModified_ = false;
    editorSelectAll_ = selectAll;
    UpdateEditorText();
    Changed(Property::Editing);
    Invalidate();
}

void TDBGrid::SetEditorMode(bool on)
{
    if (on == editorMode_)
        return;
    if (on) {
        if (CanEditCell())
            OpenEditor(false);
        return;
    }
    // A rejected value throws here, so the editor stays open with its text.
    CommitEditor();
    editorMode_ = false;
    UpdateEditorText();
    Changed(Property::Editing);
    Invalidate();
}

void TDBGrid::ResetEditor()
{
    // Read before the flags are cleared, so listeners hear of a change only if there was an editor
    // or pending text to drop.
    const bool was = editorMode_ || editorModified_;
    editorModified_ = false;
    editorMode_ = false;
    UpdateEditorText();
    if (was) {
        Changed(Property::Editing);
        Invalidate();
    }
}

// Writes pending text to the field and leaves the editor open. Nothing happens when the text is
// unmodified, so callers may call it freely before any move.
void TDBGrid::CommitEditor()
{
    if (!editorMode_ || !editorModified_)
        return;
    TField* f = SelectedField();
    // With no field left to write to, the text cannot be kept and the editor closes.
    if (!f) {
        ResetEditor();
        return;
    }
    const std::string text = editorMask_ ? editorMask_->StoredText() : Utf8Encode(editorPlain_);
    // Cleared before SetText because the write can raise dataset events that lead back here. A
    // nested CommitEditor then returns at once, and a RecordChanged event may reload the editor
    // with the stored value.
    editorModified_ = false;
    try {
        f->SetText(text);
    } catch (...) {
        editorModified_ = true;  // the user can still correct it
        throw;
    }
    // Selects everything after a commit, so the next typed character replaces the value instead of
    // adding to it.
    editorSelectAll_ = true;
    Changed(Property::Editing);
    Invalidate();
}

// Puts one character into the editor, opening it if needed. On a closed cell holding "abc", x
// gives "x" and a following y gives "xy", because the editor opens with everything selected. After
// F2 the caret of a plain field stands at the end, so x gives "abcx". Needs an open dataset.
void TDBGrid::TypeIntoEditor(char32_t ch)
{
    TClientDataSet* ds = DataSet();
    if (ds->State() == DataSetState::Browse)
        ds->Edit();  // typing puts the row into edit, as the first change does
    // Asked after Edit, so a cell that may not be edited once the row has changed state takes no
    // character.
    if (!CanEditCell())
        return;
    if (!editorMode_)
        OpenEditor(true);
    // The selected text goes before the length check below, so a field that is already full can be
    // overtyped.
    if (editorSelectAll_) {
        if (editorMask_)
            editorMask_->Clear();
        else
            editorPlain_.clear();
        editorCaret_ = 0;
        editorSelectAll_ = false;
    }
    if (editorMask_) {
        const auto next = editorMask_->TypeChar(editorCaret_, ch);
        if (!next)
            return;  // the mask refuses the character
        editorCaret_ = *next;
    } else {
        const TField* f = SelectedField();
        // The limit counts characters and applies to the two string kinds with a size above 0.
        // With size 3 and "abc" in the editor a further character is ignored.
        const bool limited = f->Kind() == wire::FieldKind::String || f->Kind() == wire::FieldKind::FixedString;
        if (limited && f->Size() > 0 && static_cast<int>(editorPlain_.size()) >= f->Size())
            return;
        const int at = std::clamp(editorCaret_, 0, static_cast<int>(editorPlain_.size()));
        editorPlain_.insert(static_cast<std::size_t>(at), 1, ch);
        editorCaret_ = at + 1;
    }
    editorModified_ = true;
    UpdateEditorText();
    Changed(Property::Editing);
    Invalidate();
}

void TDBGrid::BackspaceEditor()
{
    if (!editorMode_)
        return;
    if (editorSelectAll_) {
        if (editorMask_)
            editorMask_->Clear();
        else
            editorPlain_.clear();
        editorCaret_ = 0;
        editorSelectAll_ = false;
    } else if (editorMask_) {
        editorCaret_ = editorMask_->Backspace(editorCaret_);
    } else {
        // Removes the character before the caret: with "abc" and the caret at 2 the text becomes
        // "ac" and the caret 1. At 0 there is nothing to remove.
        const int at = std::clamp(editorCaret_, 0, static_cast<int>(editorPlain_.size()));
        if (at > 0) {
            editorPlain_.erase(static_cast<std::size_t>(at - 1), 1);
            editorCaret_ = at - 1;
        }
    }
    editorModified_ = true;
    UpdateEditorText();
    Changed(Property::Editing);
    Invalidate();
}

// Turns dataset events into editor and scroll state. UpdateRecord returns early because it only
// asks for pending text to be written; the other events end in a repaint of the rows.
void TDBGrid::HandleDataEvent(DataEvent event, TField*)
{
    switch (event) {
    case DataEvent::UpdateRecord:
        CommitEditor();
        return;
    case DataEvent::ActiveChanged:
    case DataEvent::DataSetChanged:
        ResetEditor();
        SyncFromDataSet();
        Changed(Property::Selection);
        break;
    // The editor's text belongs to the row being left, so it is dropped here. Moves that should
    // keep it have to commit before they touch the dataset.
    case DataEvent::Scrolled:
        ResetEditor();
        SyncFromDataSet();
        Changed(Property::Selection);
        break;
    case DataEvent::RecordChanged:
        // An untouched editor reloads to show the new value, keeping its selection state. Text the
        // user has already typed is left alone.
        if (editorMode_ && !editorModified_)
            OpenEditor(editorSelectAll_);
        break;
    case DataEvent::StateChanged:
        // Back in Browse the row's edit is over, whether posted or cancelled, so the editor
        // closes.
        if (DataSet() && DataSet()->State() == DataSetState::Browse)
            ResetEditor();
        break;
    }
    Changed(Property::Rows);
    Invalidate();
}

void TDBGrid::SyncFromDataSet()
{
    if (!DataActive()) {
        // 0 stands for no current row, and painting then highlights nothing.
        currentRow_ = 0;
        topRow_ = 1;
        return;
    }
    currentRow_ = DataSet()->RecNo();
    ScrollToCurrent();
}

// Moves the top row as little as needed to show the current one. With 5 rows fitting, top row 1
// and current row 8, the top becomes 8 - 5 + 1 = 4, showing rows 4 to 8.
void TDBGrid::ScrollToCurrent()
{
    if (!DataActive())
        return;
    const int visible = std::max(1, VisibleRowCount());
    const int count = DataSet()->RecordCount();
    if (currentRow_ > 0) {
        if (currentRow_ < topRow_)
            topRow_ = currentRow_;
        if (currentRow_ >= topRow_ + visible)
            topRow_ = currentRow_ - visible + 1;
    }
    // Keeps the last page full: 20 records with 5 visible allow a top row of at most 16. When all
    // records fit, the top is 1.
    topRow_ = std::clamp(topRow_, 1, std::max(1, count - visible + 1));
}

void TDBGrid::SetTitleRowHeight(int height)
{
    titleRowHeight_ = std::max(0, height);
    Changed(Property::Rows);
    ScrollToCurrent();
    Invalidate();
}

void TDBGrid::SetRowHeight(int height)
{
    // At least 1, because VisibleRowCount divides by the row height plus its line.
    rowHeight_ = std::max(1, height);
    Changed(Property::Rows);
    ScrollToCurrent();
    Invalidate();
}

void TDBGrid::SetScrollBarSize(int size)
{
    size = std::max(0, size);
    if (size == scrollBarSize_)
        return;
    scrollBarSize_ = size;
    Resized();
}

int TDBGrid::ContentWidth() const
{
    const int colLine = LineWidth(GridOption::ColLines);
    int x = options_.Contains(GridOption::Indicator) ? 11 + colLine : 0;
    for (int i = 0; i < columns_.Count(); ++i)
        if (columns_[i].Visible())
            x += columns_[i].Width() + colLine;
    return x;
}

int TDBGrid::DataWidth() const
{
    return std::max(0, Width() - 4 - (VertScrollBarShown() ? scrollBarSize_ : 0));
}

bool TDBGrid::HorzScrollBarShown() const { return scrollBarSize_ > 0 && ContentWidth() > DataWidth(); }

void TDBGrid::SetLeftOffset(int offset)
{
    // Content 500 wide in a data area of 300 allows offsets from 0 to 200. If everything fits, the
    // offset is forced to 0.
    offset = std::clamp(offset, 0, std::max(0, ContentWidth() - DataWidth()));
    if (offset == leftOffset_)
        return;
    leftOffset_ = offset;
    Changed(Property::Columns);
    Invalidate();
}

void TDBGrid::Resized()
{
    // A new height shows another number of rows; a new width may end the
    // horizontal scroll.
    SetLeftOffset(leftOffset_);
    ScrollToCurrent();
    Changed(Property::Rows);
    Invalidate();
}

// Where the first data row begins: below the titles and their line, or at 0 without titles.
int TDBGrid::DataTop() const
{
    return options_.Contains(GridOption::Titles) ? titleRowHeight_ + LineWidth(GridOption::RowLines) : 0;
}

int TDBGrid::VisibleRowCount() const
{
    const int pitch = rowHeight_ + LineWidth(GridOption::RowLines);
    // Division rounds down, so a row cut off at the bottom does not count. With a client height of
    // 100, data starting at 18 and a pitch of 18, 82 / 18 gives 4.
    return std::max(0, (ClientHeight() - DataTop()) / pitch);
}

int TDBGrid::TopRow() const { return DataActive() ? topRow_ : 0; }

// Record numbers from the top row down, ending at the last record or when the grid is full. Top
// row 4 with 5 rows fitting and 20 records gives 4 to 8.
std::vector<int> TDBGrid::VisibleRecNos() const
{
    std::vector<int> out;
    if (!DataActive())
        return out;
    const int count = DataSet()->RecordCount();
    for (int r = topRow_; r <= count && static_cast<int>(out.size()) < VisibleRowCount(); ++r)
        out.push_back(r);
    return out;
}

TRect TDBGrid::TitleRect(int columnIndex) const
{
    // Takes only left and right from the cell, so titles scroll sideways together with their
    // columns.
    TRect r = CellRect(0, columnIndex);
    return TRect{r.left, 0, r.right, TitleRowHeight()};
}

// visibleRow counts from 0 at the first row below the titles and is not a record number. With data
// starting at 18 and a pitch of 18, row 2 starts at 18 + 36 = 54. Hidden columns take no room, and
// an index outside the list gives a width of 0.
TRect TDBGrid::CellRect(int visibleRow, int columnIndex) const
{
    const int colLine = LineWidth(GridOption::ColLines);
    int x = options_.Contains(GridOption::Indicator) ? 11 + colLine : 0;
    for (int i = 0; i < columnIndex && i < columns_.Count(); ++i)
        if (columns_[i].Visible())
            x += columns_[i].Width() + colLine;
    x -= leftOffset_;
    const int width = columnIndex >= 0 && columnIndex < columns_.Count() ? columns_[columnIndex].Width() : 0;
    const int top = DataTop() + visibleRow * (rowHeight_ + LineWidth(GridOption::RowLines));
    return TRect{x, top, x + width, top + rowHeight_};
}

std::string TDBGrid::CellText(int recNo, int columnIndex) const
{
    TClientDataSet* ds = DataSet();
    if (!ds || !ds->Active() || recNo < 1 || recNo > ds->RecordCount() || columnIndex < 0 || columnIndex >= columns_.Count())
        return {};
    TField* f = columns_[columnIndex].Field();
    if (!f)
        return {};
    // The field is read while the scope stands on recNo, so the scope has to stay alive until the
    // text has been fetched.
    TClientDataSet::DrawRowScope scope(*ds, recNo);
    return f->DisplayText();
}

// Fills and writes one cell with the brush and font already set on the canvas. It needs the canvas
// that PaintTo installs, and the dataset must stand on the row being drawn.
void TDBGrid::DefaultDrawColumnCell(const TRect& rect, int, TColumn& column, TGridDrawState state)
{
    TCanvas& canvas = Canvas();
    canvas.FillRect(rect);
    std::string text;
    // The column is compared too, because with RowSelect the other cells of the row carry the
    // Selected flag as well, and only one of them holds the editor.
    if (state.Contains(GridDrawFlag::Selected) && editorMode_ && SelectedColumn() == &column)
        text = editorText_;
    else if (TField* f = column.Field())
        text = f->DisplayText();
    int x = rect.left + 2;
    switch (column.Alignment()) {
    // In a cell from 10 to 110, text 30 wide starts at 78 when right-aligned and at 45 when
    // centred. Text 120 wide would start left of the cell, so the lower bound puts it at 12 and
    // its beginning stays readable.
    case TAlignment::RightJustify: x = std::max(rect.left + 2, rect.right - 2 - canvas.TextWidth(text)); break;
    case TAlignment::Center: x = std::max(rect.left + 2, (rect.left + rect.right - canvas.TextWidth(text)) / 2); break;
    case TAlignment::LeftJustify: break;
    }
    canvas.TextRect(rect, x, rect.top + 2, text);
}

void TDBGrid::PaintDataRow(TCanvas& canvas, int visibleRow, int recNo)
{
    const bool showSelection = Focused() || options_.Contains(GridOption::AlwaysShowSelection);
    for (int i = 0; i < columns_.Count(); ++i) {
        TColumn& column = columns_[i];
        if (!column.Visible())
            continue;
        const TRect rect = CellRect(visibleRow, i);
        TGridDrawState state;
        // Record number 0 is the blank row of an empty table and is never highlighted. Without
        // RowSelect a single cell is selected, and an unfocused grid shows it only with
        // AlwaysShowSelection.
        const bool selected = recNo > 0 && recNo == currentRow_ && showSelection &&
                              (i == selectedIndex_ || options_.Contains(GridOption::RowSelect));
        if (selected)
            state.Include(GridDrawFlag::Selected);
        if (selected && Focused())
            state.Include(GridDrawFlag::Focused);
        // Set again for each cell, because a draw handler may have left other colours or another
        // font on the canvas.
        canvas.Brush().color = selected ? clHighlight : column.Color();
        TFont font = column.Font();
        if (selected)
            font.color = clHighlightText;
        canvas.SetFont(font);
        if (defaultDrawing_)
            DefaultDrawColumnCell(rect, i, column, state);
        // Runs after the default drawing, so a handler can paint over it. With default drawing
        // off, the handler gets the prepared brush and font and draws the cell alone.
        if (OnDrawColumnCell)
            OnDrawColumnCell(*this, rect, i, column, state);
    }
}

void TDBGrid::PaintTo(TCanvas& canvas)
{
    canvas_ = &canvas;
    // Clears the canvas pointer on every way out, including an exception from a draw handler,
    // since the canvas belongs to the caller.
    struct Reset {
        TCanvas*& c;
        ~Reset() { c = nullptr; }
    } reset{canvas_};

    canvas.Brush().color = Color();
    canvas.FillRect(TRect{0, 0, Width(), Height()});
    if (options_.Contains(GridOption::Titles))
        for (int i = 0; i < columns_.Count(); ++i) {
            const TColumn& column = columns_[i];
            if (!column.Visible())
                continue;
            const TRect rect = TitleRect(i);
            canvas.Brush().color = column.Title().Color();
            canvas.SetFont(column.Title().Font());
            canvas.FillRect(rect);
            canvas.TextRect(rect, rect.left + 2, rect.top + 2, column.Title().Caption());
        }
    TClientDataSet* ds = DataSet();
    if (!ds || !ds->Active())
        return;
    if (ds->RecordCount() == 0) {
        // An open, empty table shows one blank row.
        PaintDataRow(canvas, 0, 0);
        return;
    }
    const auto recNos = VisibleRecNos();
    for (std::size_t r = 0; r < recNos.size(); ++r) {
        // Re-check: a draw handler may have changed the table.
        if (!ds->Active() || recNos[r] > ds->RecordCount())
            break;
        // Lasts for one row, so the dataset's position is given back before the next row is
        // checked.
        TClientDataSet::DrawRowScope scope(*ds, recNos[r]);
        PaintDataRow(canvas, static_cast<int>(r), recNos[r]);
    }
}

// Claims Tab, with or without Shift, when the Tabs option is on. Ctrl+Tab is left alone, and
// DoKeyDown ignores it too.
bool TDBGrid::WantsKey(std::uint16_t key, TShiftState shift) const
{
    return key == VK_TAB && options_.Contains(GridOption::Tabs) && !shift.Contains(ShiftFlag::Ctrl);
}

void TDBGrid::MoveRow(int distance)
{
    // Moving raises a Scrolled event that drops the editor, so its text has to be written first. A
    // rejected value throws and the row stays.
    CommitEditor();
    DataSet()->MoveBy(distance);
}

// Steps one column and wraps at the ends: with 3 columns, Tab in the last column of row 4 goes to
// the first column of row 5. On the last row, or backwards on the first, there is nowhere to wrap
// to and nothing moves.
void TDBGrid::TabColumn(bool forward)
{
    TClientDataSet* ds = DataSet();
    const int last = columns_.Count() - 1;
    if (forward) {
        if (selectedIndex_ < last)
            SetSelectedIndex(selectedIndex_ + 1);
        else if (ds->RecNo() < ds->RecordCount()) {
            MoveRow(1);
            SetSelectedIndex(0);
        }
    } else {
        if (selectedIndex_ > 0)
            SetSelectedIndex(selectedIndex_ - 1);
        else if (ds->RecNo() > 1) {
            MoveRow(-1);
            SetSelectedIndex(last);
        }
    }
}

// The check at the top is what allows the key helpers to use the dataset without testing it for
// null.
void TDBGrid::DoKeyDown(std::uint16_t& key, TShiftState shift)
{
    if (!DataActive() || columns_.Count() == 0)
        return;
    const bool ctrl = shift.Contains(ShiftFlag::Ctrl);
    switch (key) {
    case VK_UP: MoveRow(-1); break;
    case VK_DOWN: KeyDown(); break;
    // A page is the number of rows that fit, but at least 1, so the key still moves in a grid too
    // low for a whole row.
    case VK_PRIOR: MoveRow(-std::max(1, VisibleRowCount())); break;
    case VK_NEXT: MoveRow(std::max(1, VisibleRowCount())); break;
    case VK_HOME: KeyToEdge(false, ctrl); break;
    case VK_END: KeyToEdge(true, ctrl); break;
    case VK_LEFT: KeySideways(-1); break;
    case VK_RIGHT: KeySideways(1); break;
    case VK_TAB:
        if (!ctrl)
            TabColumn(!shift.Contains(ShiftFlag::Shift));
        break;
    case VK_ESCAPE: KeyEscape(); break;
    case VK_INSERT:
        if (!ctrl && !shift.Contains(ShiftFlag::Shift) && CanInsertRow()) {
            CommitEditor();
            DataSet()->Insert();
        }
        break;
    case VK_DELETE:
        if (ctrl)
            KeyDelete();
        break;
    case VK_F2:
        if (CanEditCell())
            SetEditorMode(!editorMode_);
        break;
    default: break;
    }
}

bool TDBGrid::CanInsertRow() const { return options_.Contains(GridOption::Editing) && !readOnly_; }

void TDBGrid::KeyDown()
{
    TClientDataSet* ds = DataSet();
    if (ds->RecNo() < ds->RecordCount()) {
        MoveRow(1);
        return;
    }
    // Down past the last row asks for a new row while editing is on.
    if (CanInsertRow() && ds->State() == DataSetState::Browse) {
        CommitEditor();
        ds->Append();
    }
}

// Home and End move the caret while the editor is open, otherwise the column selection. Ctrl sends
// them to the first or last record in both cases.
void TDBGrid::KeyToEdge(bool end, bool ctrl)
{
    if (editorMode_ && !ctrl) {
        MoveEditorCaret(end ? EditorLength() : 0);
    } else if (ctrl) {
        CommitEditor();
        if (end)
            DataSet()->Last();
        else
            DataSet()->First();
    } else {
        SetSelectedIndex(end ? columns_.Count() - 1 : 0);
    }
}

// With the editor open, arrows move the caret and never the column. If everything is selected, the
// first arrow just ends the selection at the side it points to.
void TDBGrid::KeySideways(int step)
{
    if (!editorMode_)
        SetSelectedIndex(selectedIndex_ + step);
    else if (editorSelectAll_)
        MoveEditorCaret(step < 0 ? 0 : EditorLength());
    else
        MoveEditorCaret(editorCaret_ + step);
}

void TDBGrid::KeyEscape()
{
    // First the editor's pending text, then the row itself.
    if (editorModified_) {
        // Reloads the field's stored text and clears the modified flag, so a second Escape reaches
        // the row below.
        OpenEditor(true);
        return;
    }
    ResetEditor();
    TClientDataSet* ds = DataSet();
    if (ds->State() == DataSetState::Edit || ds->State() == DataSetState::Insert)
        ds->Cancel();
}

void TDBGrid::KeyDelete()
{
    TClientDataSet* ds = DataSet();
    if (readOnly_ || ds->IsEmpty())
        return;
    if (!options_.Contains(GridOption::ConfirmDelete) || ConfirmOkCancel(DeleteRecordQuestion)) {
        // The pending text belongs to the row about to go, so it is dropped before Delete can
        // raise events that would commit it.
        ResetEditor();
        ds->Delete();
    }
}

void TDBGrid::DoKeyPress(char32_t& key)
{
    if (!DataActive())
        return;
    // Handled before the CanEditCell test, so Enter commits pending text even if the cell has
    // become read-only meanwhile.
    if (key == U'\r') {
        CommitEditor();
        return;
    }
    // Escape is left out because DoKeyDown already deals with it.
    if (key == 27 || !CanEditCell())
        return;
    if (key == 8) {
        // Opens without a selection, so the first Backspace on a plain "abc" leaves "ab" instead
        // of emptying the cell.
        if (!editorMode_)
            OpenEditor(false);
        TClientDataSet* ds = DataSet();
        if (ds->State() == DataSetState::Browse)
            ds->Edit();
        BackspaceEditor();
        return;
    }
    if (key < 32 || key == 127)
        return;
    TypeIntoEditor(key);
}

void TDBGrid::DoExit()
{
    TClientDataSet* ds = DataSet();
    if (ds && ds->Active()) {
        // Leaving an inserted row in which nothing was entered removes it again. editorModified_
        // is tested as well, because text still in the editor has not reached the dataset and
        // Modified would not show it.
        if (options_.Contains(GridOption::CancelOnExit) && ds->State() == DataSetState::Insert && !ds->Modified() && !editorModified_)
            ds->Cancel();
        else
            CommitEditor();
    }
    TWinControl::DoExit();
}

namespace {
int ColumnOf(const TDBGrid& grid, std::string_view fieldName)
{
    const TColumn* c = grid.Columns().Find(fieldName);
    if (!c)
        throw std::invalid_argument("grid " + grid.Name() + " has no column for field " + std::string(fieldName));
    return c->Index();
}

// Clicks and typing into a grid begin by giving it the focus.
bool TakeFocus(TDBGrid& grid)
{
    TForm* form = grid.ParentForm();
    if (!form->Active())
        form->Activate();
    form->FocusControl(&grid);
    return form->ActiveControl() == &grid;
}
}  // namespace

DoorResult TDBGrid::UserCellClick(int recNo, int columnIndex) { return UserCellClick(recNo, columnIndex, -1); }

// A column or row that does not exist throws before the click begins. With no records any recNo is
// accepted, as the empty table still shows a blank row. A negative charIndex means the click
// places no caret.
DoorResult TDBGrid::UserCellClick(int recNo, int columnIndex, int charIndex)
{
    if (columnIndex < 0 || columnIndex >= columns_.Count())
        throw std::out_of_range("grid " + Name() + " has no column " + std::to_string(columnIndex));
    if (DataActive() && DataSet()->RecordCount() > 0 && (recNo < 1 || recNo > DataSet()->RecordCount()))
        throw std::out_of_range("grid " + Name() + " has no row " + std::to_string(recNo));
    return RunDoor(DoorGate(*this), [&] {
        if (!TakeFocus(*this) || !DataActive())
            return;
        TClientDataSet* ds = DataSet();
        // The row moves before the column, and the editor is committed first because the move
        // drops it.
        if (ds->RecordCount() > 0 && recNo != ds->RecNo()) {
            CommitEditor();
            ds->SetRecNo(recNo);
        }
        SetSelectedIndex(columnIndex);
        // The selection is compared again because the column events may have moved it elsewhere.
        // The caret is placed only if an editor is open there.
        if (charIndex >= 0 && editorMode_ && selectedIndex_ == columnIndex)
            MoveEditorCaret(charIndex);
        if (OnCellClick)
            OnCellClick(columns_[columnIndex]);
    });
}

// Moves the current record, not just the view. Targets outside the table are clamped: 50 in a
// table of 20 goes to 20.
DoorResult TDBGrid::UserScrollTo(int recNo)
{
    return RunDoor(DoorGate(*this), [&] {
        if (!TakeFocus(*this) || !DataActive() || DataSet()->RecordCount() == 0)
            return;
        const int target = std::clamp(recNo, 1, DataSet()->RecordCount());
        if (target != DataSet()->RecNo())
            MoveRow(target - DataSet()->RecNo());
    });
}

DoorResult TDBGrid::UserScrollBy(int rows)
{
    return RunDoor(DoorGate(*this), [&] {
        if (!TakeFocus(*this) || !DataActive() || DataSet()->RecordCount() == 0 || rows == 0)
            return;
        MoveRow(rows);
    });
}

DoorResult TDBGrid::UserResizeColumn(int columnIndex, int width)
{
    if (columnIndex < 0 || columnIndex >= columns_.Count())
        throw std::out_of_range("grid " + Name() + " has no column " + std::to_string(columnIndex));
    return RunDoor(DoorGate(*this), [&] {
        // Dragging stops at 1, while SetWidth from code allows 0. Without ColumnResize the request
        // has no effect.
        if (options_.Contains(GridOption::ColumnResize))
            columns_[columnIndex].SetWidth(std::max(1, width));
    });
}

DoorResult TDBGrid::UserScrollHorz(int offset)
{
    return RunDoor(DoorGate(*this), [&] { SetLeftOffset(offset); });
}

DoorResult TDBGrid::UserCellClick(int recNo, std::string_view fieldName)
{
    return UserCellClick(recNo, ColumnOf(*this, fieldName));
}

DoorResult TDBGrid::UserTitleClick(int columnIndex)
{
    if (columnIndex < 0 || columnIndex >= columns_.Count())
        throw std::out_of_range("grid " + Name() + " has no column " + std::to_string(columnIndex));
    return RunDoor(DoorGate(*this), [&] {
        if (!TakeFocus(*this) || !DataActive())
            return;
        if (OnTitleClick)
            OnTitleClick(columns_[columnIndex]);
    });
}

DoorResult TDBGrid::UserTitleClick(std::string_view fieldName)
{
    return UserTitleClick(ColumnOf(*this, fieldName));
}

// Types the text through the form, character by character, so the same checks, masks and length
// limits apply as for a user. If the editor was closed, the first accepted character replaces the
// old value.
DoorResult TDBGrid::UserEditCell(int columnIndex, const std::string& text)
{
    if (columnIndex < 0 || columnIndex >= columns_.Count())
        throw std::out_of_range("grid " + Name() + " has no column " + std::to_string(columnIndex));
    return RunDoor(DoorGate(*this), [&] {
        if (!TakeFocus(*this) || !DataActive())
            return;
        SetSelectedIndex(columnIndex);
        if (!options_.Contains(GridOption::Editing))
            return;
        TForm* form = ParentForm();
        if (text.empty()) {
            // Empties the cell: select all and erase, as Backspace does.
            if (CanEditCell()) {
                OpenEditor(true);
                form->DispatchKey(VK_BACK, {});
            }
        } else {
            for (char32_t ch : Utf8Decode(text))
                form->DispatchChar(ch);
        }
        // Ends both branches, so the value is committed by the same Return handling a user would
        // trigger.
        form->DispatchKey(VK_RETURN, {});
    });
}

DoorResult TDBGrid::UserEditCell(std::string_view fieldName, const std::string& text)
{
    return UserEditCell(ColumnOf(*this, fieldName), text);
}

DoorResult TDBGrid::UserDblClick()
{
    return RunDoor(DoorGate(*this), [&] {
        if (!TakeFocus(*this))
            return;
        if (OnDblClick)
            OnDblClick(*this);
    });
}

// --- GridRasterPainter ----------------------------------------------------

namespace {
// Walks the control tree depth first, listing a grid ahead of grids nested inside it and skipping
// those not showing.
void CollectGrids(TWinControl& parent, std::vector<TDBGrid*>& out)
{
    for (TControl* c : parent.Controls()) {
        if (auto* g = dynamic_cast<TDBGrid*>(c); g && g->Showing())
            out.push_back(g);
        if (auto* w = c->AsWinControl())
            CollectGrids(*w, out);
    }
}
}  // namespace

void GridRasterPainter::PaintForm(TForm& form)
{
    // The grids are gathered before painting starts, so draw handlers run after the walk over the
    // controls has ended.
    std::vector<TDBGrid*> grids;
    CollectGrids(form, grids);
    for (TDBGrid* g : grids) {
        // A reference into the map, so assigning it stores the new raster. A first visit creates
        // an empty entry, which the test below fills; later visits reuse the raster unless the
        // size has changed.
        auto& raster = rasters_[g];
        if (!raster || raster->Width() != g->Width() || raster->Height() != g->Height())
            raster = std::make_unique<TRasterCanvas>(g->Width(), g->Height());
        else
            raster->Reset();
        g->PaintTo(*raster);
    }
}

// Null for a grid that has not been painted. The painter keeps ownership, and a later PaintForm
// replaces the raster if the grid's size has changed, so callers should not hold the pointer
// across paints.
const TRasterCanvas* GridRasterPainter::Raster(const TDBGrid& grid) const
{
    auto it = rasters_.find(&grid);
    return it == rasters_.end() ? nullptr : it->second.get();
}

}  // namespace tk
