/*
 * Turns components and painted grids into plain text lines. StateLine reports one component from
 * its live properties, while GridLines takes cell contents from what was drawn on a raster canvas
 * and asks the grid only for columns, cell rectangles and record numbers. The raster must
 * therefore hold a paint made with the grid's present layout and scroll position, or the text
 * found in a rectangle will not belong to that cell.
 */
#include "driver/Inspect.h"

#include <map>

#include "toolkit/ComCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/Menus.h"
#include "toolkit/StdCtrls.h"

namespace driver {

namespace {

const char* Flag(bool on) { return on ? "S" : "N"; }

// A grid with no data set attached reads the same as one whose data set is inactive: "closed".
const char* StateName(const tk::TDBGrid& grid)
{
    const tk::TClientDataSet* ds = grid.DataSet();
    switch (ds ? ds->State() : tk::DataSetState::Inactive) {
    case tk::DataSetState::Inactive: return "closed";
    case tk::DataSetState::Browse: return "browse";
    case tk::DataSetState::Edit: return "edit";
    case tk::DataSetState::Insert: return "insert";
    }
    return "?";
}

// The mask edit is tested before the general edit, so its EditText is used even where the broader
// cast would match too.
std::string ControlText(const tk::TControl& control)
{
    if (auto* mask = dynamic_cast<const tk::TMaskEdit*>(&control))
        return mask->EditText();
    if (auto* edit = dynamic_cast<const tk::TCustomEdit*>(&control))
        return edit->Text();
    return control.Caption();
}

// Empty cells keep their place, so positions still line up with the titles: "a", "" and "c" give
// "a |  | c".
std::string Join(const std::vector<std::string>& cells)
{
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i)
        out += (i ? " | " : "") + cells[i];
    return out;
}

// What each mark image prints, by the name of the bitmap drawn. The names
// of the images' own pictures count as well as the controls' names.
std::map<std::string, std::string> MarkLabels(const tk::TDBGrid& grid)
{
    static const std::pair<const char*, const char*> marks[] = {
        {"imgCheck", "[x]"}, {"imgUncheck", "[ ]"}, {"imgGray", "[g]"}};
    std::map<std::string, std::string> labels;
    const tk::TForm* form = grid.ParentForm();
    for (const auto& [name, label] : marks) {
        // The control's name is entered even without a parent form or a named picture, so a lookup
        // by that name still works.
        labels[name] = label;
        if (form)
            if (auto* image = form->Find<tk::TImage>(name); image && !image->Picture().Name().empty())
                labels[image->Picture().Name()] = label;
    }
    return labels;
}

}  // namespace

// Puts a backslash before quotes and backslashes, so a"b becomes "a\"b"; other characters pass
// unchanged.
std::string QuoteText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Gives nullopt for a component that is neither a menu item nor a control.
std::optional<std::string> StateLine(const tk::TComponent& component)
{
    if (auto* item = dynamic_cast<const tk::TMenuItem*>(&component)) {
        return item->Name() + " enabled=" + Flag(item->Enabled()) + " visible=" + Flag(item->Visible()) +
               " checked=" + Flag(item->Checked()) + " text=" + QuoteText(item->Caption());
    }
    auto* control = dynamic_cast<const tk::TControl*>(&component);
    if (!control)
        return std::nullopt;
    bool checked = false;
    if (auto* button = dynamic_cast<const tk::TSpeedButton*>(control))
        checked = button->Down();
    std::string line = control->Name() + " enabled=" + Flag(control->Enabled()) +
                       " visible=" + Flag(control->Visible()) + " checked=" + Flag(checked) +
                       " text=" + QuoteText(ControlText(*control));
    // Type-specific fields go after the common ones, so each control's line starts alike. With no
    // selected column or active page the value is left empty.
    if (auto* grid = dynamic_cast<const tk::TDBGrid*>(control)) {
        const tk::TColumn* column = grid->SelectedColumn();
        line += " column=" + (column ? column->FieldName() : std::string()) +
                " editing=" + Flag(grid->Options().Contains(tk::GridOption::Editing)) +
                " row=" + std::to_string(grid->CurrentRow()) + " state=" + StateName(*grid);
    } else if (auto* gauge = dynamic_cast<const tk::TGauge*>(control)) {
        line += " progress=" + std::to_string(gauge->Progress()) + " max=" + std::to_string(gauge->MaxValue());
    } else if (auto* pages = dynamic_cast<const tk::TPageControl*>(control)) {
        line += " page=" + (pages->ActivePage() ? pages->ActivePage()->Name() : std::string());
    }
    return line;
}

std::vector<std::string> GridLines(const tk::TDBGrid& grid, const tk::TRasterCanvas& raster)
{
    // Holds grid column indexes, not positions among the visible ones, because CellRect is given
    // the grid's own index.
    std::vector<int> columns;
    std::vector<std::string> titles;
    for (int i = 0; i < grid.Columns().Count(); ++i) {
        if (!grid.Columns()[i].Visible())
            continue;
        columns.push_back(i);
        titles.push_back(grid.Columns()[i].Title().Caption());
    }
    std::vector<std::string> lines{Join(titles)};

    const auto labels = MarkLabels(grid);
    const auto recNos = grid.VisibleRecNos();
    for (std::size_t row = 0; row < recNos.size(); ++row) {
        std::vector<std::string> cells;
        bool bold = false;
        for (int column : columns) {
            const tk::TRect rect = grid.CellRect(static_cast<int>(row), column);
            const auto runs = raster.TextRunsIn(rect);
            // One bold run in any visible column marks the whole row, even if that cell ends up
            // printed as an image.
            for (const auto& run : runs)
                bold = bold || run.font.style.Contains(tk::FontStyle::Bold);
            const auto images = raster.ImagesIn(rect);
            if (!images.empty()) {
                // An image takes precedence over text, and the last one listed for the cell is
                // used. A name without a label is printed in brackets.
                const auto label = labels.find(images.back());
                cells.push_back(label != labels.end() ? label->second : "[" + images.back() + "]");
            } else {
                cells.push_back(runs.empty() ? std::string() : runs.back().text);
            }
        }
        const bool current = recNos[row] == grid.CurrentRow();
        lines.push_back((current ? "> " : "  ") + Join(cells) + (bold ? " (bold)" : ""));
    }
    return lines;
}

}  // namespace driver
