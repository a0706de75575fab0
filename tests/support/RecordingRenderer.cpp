/*
 * Turns components into text along two separate paths that should agree. DumpTree walks the live
 * model and reads each property at the moment of the call; RecordingRenderer keeps its own nodes,
 * filled when a component is first met and updated only by notifications, and Dump prints those.
 * Both paths share ShownProperties and DescribeProperty, so a difference between the two texts
 * points to a change, an addition or a removal that was not announced. Attach must come before the
 * mirror has anything to show.
 */
#include "tests/support/RecordingRenderer.h"

#include <algorithm>

#include "toolkit/ComCtrls.h"
#include "toolkit/DBCtrls.h"
#include "toolkit/DBGrids.h"
#include "toolkit/Forms.h"
#include "toolkit/Menus.h"
#include "toolkit/StdCtrls.h"

namespace tk {

namespace {

// Gives null when the component is not a T. It also matches classes derived from T, which is why
// the order of the tests in the functions below matters.
template <class T>
const T* As(const TComponent& c) { return dynamic_cast<const T*>(&c); }

std::string Bool(bool b) { return b ? "true" : "false"; }

// Styles are written in a fixed order, whatever order they were set in, so equal fonts give equal
// text: a bold, underlined font of size 8 reads "NAME 8 bold underline COLOR".
std::string FontText(const TFont& f)
{
    std::string s = f.name + " " + std::to_string(f.size);
    if (f.style.Contains(FontStyle::Bold)) s += " bold";
    if (f.style.Contains(FontStyle::Italic)) s += " italic";
    if (f.style.Contains(FontStyle::Underline)) s += " underline";
    if (f.style.Contains(FontStyle::StrikeOut)) s += " strikeout";
    return s + " " + ColorToString(f.color);
}

}  // namespace

// The first match wins, so specific classes must stay ahead of general ones. A TPanel is also a
// TWinControl: were that test moved up, every panel would be reported as "TWinControl". A new kind
// belongs above the bases it derives from.
std::string ComponentKind(const TComponent& c)
{
    if (As<TForm>(c)) return "TForm";
    if (As<TDBGrid>(c)) return "TDBGrid";
    if (As<TDBNavigator>(c)) return "TDBNavigator";
    if (As<TDBText>(c)) return "TDBText";
    if (As<TTabSheet>(c)) return "TTabSheet";
    if (As<TPageControl>(c)) return "TPageControl";
    if (As<TMaskEdit>(c)) return "TMaskEdit";
    if (As<TEdit>(c)) return "TEdit";
    if (As<TPanel>(c)) return "TPanel";
    if (As<TScrollBox>(c)) return "TScrollBox";
    if (As<TLabel>(c)) return "TLabel";
    if (As<TImage>(c)) return "TImage";
    if (As<TGauge>(c)) return "TGauge";
    if (As<TSpeedButton>(c)) return "TSpeedButton";
    if (As<TMenuItem>(c)) return "TMenuItem";
    if (As<TMainMenu>(c)) return "TMainMenu";
    if (As<TWinControl>(c)) return "TWinControl";
    if (As<TControl>(c)) return "TControl";
    return "TComponent";
}

// The list fixes both the order of the printed text and what the mirror tracks, since NodeFor
// records just these properties and ControlChanged ignores the rest. A property added here needs a
// matching case in DescribeProperty, or it prints as empty. As in ComponentKind, the first
// matching class decides.
std::vector<Property> ShownProperties(const TComponent& c)
{
    using P = Property;
    if (As<TForm>(c)) return {P::Caption, P::Visible, P::Enabled, P::Bounds, P::WindowState, P::FormStyle, P::HelpFile, P::Focus, P::Active};
    if (As<TDBGrid>(c)) return {P::Visible, P::Enabled, P::Bounds, P::Color, P::Columns, P::Options, P::Selection, P::Editing};
    if (As<TDBNavigator>(c)) return {P::Visible, P::Enabled, P::Bounds, P::Buttons};
    if (As<TDBText>(c)) return {P::Caption, P::Visible, P::Bounds};
    if (As<TTabSheet>(c)) return {P::Caption, P::Enabled, P::TabVisible, P::Bounds};
    if (As<TPageControl>(c)) return {P::Visible, P::Enabled, P::Bounds, P::Align, P::ActivePage};
    if (As<TMaskEdit>(c)) return {P::Text, P::Visible, P::Enabled, P::Bounds, P::Color, P::EditMask, P::MaxLength, P::ReadOnly};
    // Tests TCustomEdit where ComponentKind tests TEdit, so an edit derived from neither TMaskEdit
    // nor TEdit still shows its text under a more general kind name.
    if (As<TCustomEdit>(c)) return {P::Text, P::Visible, P::Enabled, P::Bounds, P::Color, P::MaxLength, P::ReadOnly};
    if (As<TPanel>(c)) return {P::Caption, P::Visible, P::Enabled, P::Bounds, P::Align, P::Bevel, P::BorderWidth, P::Color};
    if (As<TScrollBox>(c)) return {P::Visible, P::Enabled, P::Bounds, P::Align, P::Bevel};
    if (As<TLabel>(c)) return {P::Caption, P::Visible, P::Enabled, P::Bounds, P::Font};
    if (As<TImage>(c)) return {P::Visible, P::Bounds, P::Picture};
    if (As<TGauge>(c)) return {P::Visible, P::Bounds, P::Min, P::Max, P::Progress, P::ForeColor};
    if (As<TSpeedButton>(c)) return {P::Caption, P::Visible, P::Enabled, P::Bounds, P::Hint, P::Flat, P::Glyph};
    if (As<TMenuItem>(c)) return {P::Caption, P::Enabled, P::Visible, P::Checked, P::ShortCut, P::Hint};
    if (As<TMainMenu>(c)) return {};
    if (As<TControl>(c)) return {P::Caption, P::Visible, P::Enabled, P::Bounds};
    return {};
}

// Chooses by property first and by class second. A property the component does not have leaves the
// switch and yields an empty string, so the result alone cannot tell "not applicable" from a value
// that is really empty.
std::string DescribeProperty(const TComponent& c, Property p)
{
    const auto* control = As<TControl>(c);
    const auto* item = As<TMenuItem>(c);
    switch (p) {
    case Property::Enabled:
        if (item) return Bool(item->Enabled());
        if (control) return Bool(control->Enabled());
        break;
    case Property::Visible:
        if (item) return Bool(item->Visible());
        if (control) return Bool(control->Visible());
        break;
    case Property::Caption:
        if (item) return item->Caption();
        if (control) return control->Caption();
        break;
    case Property::Text:
        // A masked edit answers with EditText rather than Text, so this test has to come before
        // the general one.
        if (const auto* m = As<TMaskEdit>(c)) return m->EditText();
        if (const auto* e = As<TCustomEdit>(c)) return e->Text();
        break;
    case Property::Bounds:
        // The last two numbers are width and height, not right and bottom: "45,6,52,21" ends at x
        // = 97.
        if (control)
            return std::to_string(control->Left()) + "," + std::to_string(control->Top()) + "," +
                   std::to_string(control->Width()) + "," + std::to_string(control->Height());
        break;
    case Property::Align:
        // Enumerations without a name function appear as their number, so reordering the
        // enumerators changes any expected text written out in a test.
        if (control) return std::to_string(static_cast<int>(control->Align()));
        break;
    case Property::Color:
        if (control) return ColorToString(control->Color());
        break;
    case Property::Font:
        if (control) return FontText(control->Font());
        break;
    case Property::Hint:
        if (item) return item->Hint();
        if (control) return control->Hint();
        break;
    case Property::TabOrder:
        if (const auto* w = As<TWinControl>(c)) return std::to_string(w->TabOrder());
        break;
    case Property::ReadOnly:
        if (const auto* e = As<TCustomEdit>(c)) return Bool(e->ReadOnly());
        break;
    case Property::MaxLength:
        if (const auto* e = As<TCustomEdit>(c)) return std::to_string(e->MaxLength());
        break;
    case Property::EditMask:
        if (const auto* m = As<TMaskEdit>(c)) return m->EditMask();
        break;
    case Property::Checked:
        if (item) return Bool(item->Checked());
        break;
    case Property::ShortCut:
        if (item) return ShortCutToText(item->ShortCut());
        break;
    case Property::Glyph:
        // The current glyph depends on the enabled state: a disabled button with glyph "imgCheck"
        // reads "imgCheck.disabled". An Enabled change therefore alters this value too, which
        // ControlChanged allows for.
        if (const auto* b = As<TSpeedButton>(c)) return b->CurrentGlyph().Name();
        break;
    case Property::Flat:
        if (const auto* b = As<TSpeedButton>(c)) return Bool(b->Flat());
        break;
    case Property::Down:
        if (const auto* b = As<TSpeedButton>(c)) return Bool(b->Down());
        break;
    case Property::Picture:
        if (const auto* i = As<TImage>(c))
            return i->Picture().Name() + " " + std::to_string(i->Picture().Width()) + "x" + std::to_string(i->Picture().Height());
        break;
    case Property::Progress:
        if (const auto* g = As<TGauge>(c)) return std::to_string(g->Progress());
        break;
    case Property::Min:
        if (const auto* g = As<TGauge>(c)) return std::to_string(g->MinValue());
        break;
    case Property::Max:
        if (const auto* g = As<TGauge>(c)) return std::to_string(g->MaxValue());
        break;
    case Property::ForeColor:
        if (const auto* g = As<TGauge>(c)) return ColorToString(g->ForeColor());
        break;
    case Property::Bevel:
        // A panel gives two numbers, inner/outer, while a scroll box gives the single number of
        // its border style.
        if (const auto* pn = As<TPanel>(c))
            return std::to_string(static_cast<int>(pn->BevelInner())) + "/" + std::to_string(static_cast<int>(pn->BevelOuter()));
        if (const auto* sb = As<TScrollBox>(c)) return std::to_string(static_cast<int>(sb->BorderStyle()));
        break;
    case Property::BorderWidth:
        if (const auto* pn = As<TPanel>(c)) return std::to_string(pn->BorderWidth());
        break;
    case Property::ActivePage:
        if (const auto* pc = As<TPageControl>(c)) return pc->ActivePage() ? pc->ActivePage()->Name() : "";
        break;
    case Property::TabVisible:
        if (const auto* ts = As<TTabSheet>(c)) return Bool(ts->TabVisible());
        break;
    case Property::Columns:
        // Columns are joined by "|", each as field:width:title, for example "DTFINAPUR:105:Data
        // Final Apuração". The separator is added only once some text exists, so there is none at
        // the front, and a grid without columns gives an empty string.
        if (const auto* g = As<TDBGrid>(c)) {
            std::string s;
            for (int i = 0; i < g->Columns().Count(); ++i) {
                const TColumn& col = g->Columns()[i];
                if (!s.empty()) s += "|";
                s += col.FieldName() + ":" + std::to_string(col.Width()) + ":" + col.Title().Caption();
            }
            return s;
        }
        break;
    case Property::Options:
        if (const auto* g = As<TDBGrid>(c)) return std::to_string(g->Options().Bits());
        break;
    case Property::Selection:
        if (const auto* g = As<TDBGrid>(c))
            return "row=" + std::to_string(g->CurrentRow()) + " col=" + std::to_string(g->SelectedIndex());
        break;
    case Property::Editing:
        // The option and the open editor are read independently: "on" means editing is allowed,
        // and the editor's text follows only while the editor is showing, as in "on editor=abc".
        if (const auto* g = As<TDBGrid>(c))
            return std::string(g->Options().Contains(GridOption::Editing) ? "on" : "off") +
                   (g->EditorMode() ? " editor=" + g->EditorText() : "");
        break;
    case Property::Rows:
        if (const auto* g = As<TDBGrid>(c)) return "top=" + std::to_string(g->TopRow());
        break;
    case Property::Buttons:
        if (const auto* n = As<TDBNavigator>(c)) {
            std::string s;
            // Counts through the enumeration from 0 up to Refresh, which relies on the values
            // being contiguous and Refresh being the last. A button placed after it would be left
            // out.
            for (int i = 0; i <= static_cast<int>(NavigateBtn::Refresh); ++i)
                if (n->ButtonEnabled(static_cast<NavigateBtn>(i))) {
                    if (!s.empty()) s += ",";
                    s += NavigateBtnName(static_cast<NavigateBtn>(i));
                }
            return s;
        }
        break;
    case Property::DataBinding:
        // Has no text form, so it reads as empty for every component.
        break;
    case Property::WindowState:
        if (const auto* f = As<TForm>(c)) return WindowStateName(f->WindowState());
        break;
    case Property::FormStyle:
        if (const auto* f = As<TForm>(c)) return std::to_string(static_cast<int>(f->FormStyle()));
        break;
    case Property::HelpFile:
        if (const auto* f = As<TForm>(c)) return f->HelpFile();
        break;
    case Property::Position:
        if (const auto* f = As<TForm>(c)) return std::to_string(static_cast<int>(f->Position()));
        break;
    case Property::Focus:
        // The form's focus is the name of its active control, and empty when there is none.
        if (const auto* f = As<TForm>(c)) return f->ActiveControl() ? f->ActiveControl()->Name() : "";
        break;
    case Property::Active:
        if (const auto* f = As<TForm>(c)) return Bool(f->Active());
        break;
    case Property::Menu:
        if (const auto* f = As<TForm>(c)) return f->Menu() ? f->Menu()->Name() : "";
        break;
    }
    return {};
}

namespace {
// Writes a component before its children, two spaces per level, so a grandchild of the root starts
// after four. DumpNode must produce the same layout character for character, or equal trees would
// compare as different.
void DumpModel(const TObservedComponent& c, int depth, std::string& out)
{
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + ComponentKind(c) + " " + c.Name();
    for (Property p : ShownProperties(c))
        out += std::string(" ") + PropertyName(p) + "=" + DescribeProperty(c, p);
    out += "\n";
    for (const TObservedComponent* child : c.Children())
        DumpModel(*child, depth + 1, out);
}
}  // namespace

std::string DumpTree(const TObservedComponent& root)
{
    std::string out;
    DumpModel(root, 0, out);
    return out;
}

// --- RecordingRenderer ----------------------------------------------------

RecordingRenderer::~RecordingRenderer() { Detach(); }

// Drops any earlier root first, so one renderer mirrors one tree at a time. The log is kept across
// the switch; ClearLog empties it.
void RecordingRenderer::Attach(TObservedComponent& root)
{
    Detach();
    root_ = &root;
    // The root's node has to exist before Announce runs: ChildAdded ignores a child whose parent
    // has no node, so without this the mirror would stay at nothing.
    Node& node = *NodeFor(root);
    (void)node;
    root.AddObserver(*this);
    root.Announce(*this);
}

// Stops the notifications before the nodes go. With no root it only clears an already empty map,
// so repeated calls and the one in the destructor do no harm. The log survives.
void RecordingRenderer::Detach()
{
    if (root_)
        root_->RemoveObserver(*this);
    root_ = nullptr;
    nodes_.clear();
}

// Finds the component's node or makes one holding a snapshot of its shown properties. An existing
// node comes back as it is, without a new read, so stale values stay visible to a comparison. Kind
// and name are taken once and do not follow a later rename.
RecordingRenderer::Node* RecordingRenderer::NodeFor(const TComponent& component)
{
    // The map owns the nodes and is keyed by address; parent and children are plain pointers into
    // it. An entry must go when its component does, or a new component at the same address would
    // inherit the old node.
    auto& slot = nodes_[&component];
    if (!slot) {
        slot = std::make_unique<Node>();
        slot->source = &component;
        slot->kind = ComponentKind(component);
        slot->name = component.Name();
        for (Property p : ShownProperties(component))
            slot->values[p] = DescribeProperty(component, p);
    }
    return slot.get();
}

// Logs first, so a notification about a component outside the mirror is still recorded although it
// changes no node.
void RecordingRenderer::ControlChanged(TComponent& component, Property property)
{
    log_.push_back("changed " + component.Name() + " " + PropertyName(property));
    auto it = nodes_.find(&component);
    if (it == nodes_.end())
        return;
    Node& node = *it->second;
    if (property == Property::Enabled || property == Property::Visible) {
        // Effective states below change with it (a speed button's glyph
        // shows its parent's enabled state): read the whole subtree again.
        Refresh(node);
        return;
    }
    // Properties that are not shown for this kind are logged but not stored.
    if (node.values.count(property))
        node.values[property] = DescribeProperty(component, property);
}

// Reads again the properties already recorded, for this node and everything below it; it adds no
// keys and leaves the shape of the tree alone.
void RecordingRenderer::Refresh(Node& node)
{
    for (auto& [p, value] : node.values)
        value = DescribeProperty(*node.source, p);
    for (Node* child : node.children)
        Refresh(*child);
}

// Also serves as a move: a child that already has a node keeps it, with its values and its own
// children, and only changes place.
void RecordingRenderer::ChildAdded(TComponent& parent, TComponent& child, int index)
{
    log_.push_back("added " + parent.Name() + " " + child.Name() + " " + std::to_string(index));
    if (!nodes_.count(&parent))
        return;
    Node* p = NodeFor(parent);
    Node* c = NodeFor(child);
    // Unlinking comes before the insertion, so a child is not listed twice and the index counts
    // the siblings without it. With children A, B, C, adding A again at 2 leaves B, C, then gives
    // B, C, A.
    if (c->parent)
        std::erase(c->parent->children, c);
    c->parent = p;
    // Forces the index into the list: -1 becomes 0, and 9 among three children becomes 3, which
    // appends.
    const auto at = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(0, index)), 0, p->children.size());
    p->children.insert(p->children.begin() + static_cast<std::ptrdiff_t>(at), c);
}

// Removes a node with its whole subtree, children first, then its link in the parent. The final
// erase destroys the node, so the reference must not be used after it.
void RecordingRenderer::Detach(Node& node)
{
    // Loops over a copy, because each child erases itself from node.children as it goes.
    for (Node* child : std::vector<Node*>(node.children))
        Detach(*child);
    if (node.parent)
        std::erase(node.parent->children, &node);
    nodes_.erase(node.source);
}

// Forgets the whole subtree instead of setting it aside. If the child returns, ChildAdded takes a
// new snapshot of it, and its descendants reappear only through notifications of their own.
void RecordingRenderer::ChildRemoved(TComponent& parent, TComponent& child)
{
    log_.push_back("removed " + parent.Name() + " " + child.Name());
    auto it = nodes_.find(&child);
    if (it != nodes_.end())
        Detach(*it->second);
}

void RecordingRenderer::ComponentDestroyed(TComponent& component)
{
    log_.push_back("destroyed " + component.Name());
    // The root is going away by itself, so it is forgotten without RemoveObserver. A later Detach
    // then does not touch the dead object, and Dump returns an empty string.
    if (&component == root_) {
        root_ = nullptr;
        nodes_.clear();
        return;
    }
    auto it = nodes_.find(&component);
    if (it != nodes_.end())
        Detach(*it->second);
}

void RecordingRenderer::DumpNode(const Node& node, int depth, std::string& out) const
{
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + node.kind + " " + node.name;
    // The list of properties comes from the live component and the values from the mirror, so each
    // source must still exist here. A property without a recorded value prints as empty instead of
    // being read from the model, which would hide the gap.
    for (Property p : ShownProperties(*node.source)) {
        auto it = node.values.find(p);
        out += std::string(" ") + PropertyName(p) + "=" + (it == node.values.end() ? "" : it->second);
    }
    out += "\n";
    for (const Node* child : node.children)
        DumpNode(*child, depth + 1, out);
}

std::string RecordingRenderer::Dump() const
{
    std::string out;
    if (!root_)
        return out;
    auto it = nodes_.find(root_);
    if (it != nodes_.end())
        DumpNode(*it->second, 0, out);
    return out;
}

// Searches in address order and stops at the first node of that name, so the answer is dependable
// only when names are unique in the tree. A property not recorded for that kind gives an empty
// string as well.
std::string RecordingRenderer::Value(const std::string& componentName, Property property) const
{
    for (const auto& [source, node] : nodes_)
        if (node->name == componentName) {
            auto it = node->values.find(property);
            return it == node->values.end() ? std::string{} : it->second;
        }
    return {};
}

}  // namespace tk
