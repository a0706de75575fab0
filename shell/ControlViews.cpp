/*
 * Mirrors the model's controls as Qt widgets, with the model in charge of the state.
 * CreateControlView picks a view class through a visitor and replays the whole state once; after
 * that, Sync copies one changed property at a time from the control to the widget. Input takes the
 * opposite way: a view passes clicks, keys and tab choices to its control or form, and the widget
 * shows the result when Sync brings it back. For that reason the views override Qt's own handlers,
 * which would otherwise change the widget without the model. The control pointer can be null, so
 * the handlers and Sync methods test it before use.
 */
#include "shell/ControlViews.h"

#include <QApplication>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionTab>
#include <qdrawutil.h>

#include "shell/FormView.h"
#include "shell/GridView.h"
#include "shell/KeyMap.h"
#include "shell/QtCanvas.h"
#include "toolkit/DBGrids.h"
#include "toolkit/Forms.h"

namespace shell {

void InstallClerksPalette()
{
    // Disabled text readable at a contrast of at least 3:1 against the
    // panels, tabs, boxes and menus it is drawn on (the style's own grey
    // is about 1.3:1 there), and still plainly lighter than enabled text
    // (black, about 13:1).
    QPalette palette = QApplication::palette();
    const QColor disabledText(0x5F, 0x5F, 0x5F);
    // Only the disabled group of these three roles is replaced; the rest of the application's
    // palette stays as the style set it.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    QApplication::setPalette(palette);
}

namespace {

void SetPaletteColor(QWidget& widget, QPalette::ColorRole role, tk::TColor color)
{
    // The model's colours are those of an enabled control; a disabled one
    // keeps the style's disabled colours, so that it looks disabled.
    QPalette palette = widget.palette();
    // Both groups get the colour, so a control does not change its look when its window becomes
    // inactive.
    palette.setColor(QPalette::Active, role, ToQColor(color));
    palette.setColor(QPalette::Inactive, role, ToQColor(color));
    widget.setPalette(palette);
}

// The vertical part is centred in each case; LabelView replaces it with the top. LeftJustify
// leaves the switch and shares the final return.
Qt::Alignment ToQtAlignment(tk::TAlignment alignment)
{
    switch (alignment) {
    case tk::TAlignment::RightJustify: return Qt::AlignRight | Qt::AlignVCenter;
    case tk::TAlignment::Center: return Qt::AlignHCenter | Qt::AlignVCenter;
    case tk::TAlignment::LeftJustify: break;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

bool LeftButton(const QMouseEvent* event) { return event->button() == Qt::LeftButton; }

// SyncAll replays this list on a new view. A property left out would not show until its next
// change, so a new one that a view handles has to be added here by hand.
const tk::Property kEveryProperty[] = {
    tk::Property::Bounds,  tk::Property::Visible,  tk::Property::Enabled,   tk::Property::Caption,
    tk::Property::Text,    tk::Property::Hint,     tk::Property::Font,      tk::Property::Color,
    tk::Property::ReadOnly, tk::Property::MaxLength, tk::Property::EditMask, tk::Property::Glyph,
    tk::Property::Flat,    tk::Property::Down,     tk::Property::Picture,   tk::Property::Progress,
    tk::Property::Min,     tk::Property::Max,      tk::Property::ForeColor, tk::Property::Bevel,
    tk::Property::BorderWidth, tk::Property::ActivePage, tk::Property::TabVisible, tk::Property::Columns,
    tk::Property::Options, tk::Property::Selection, tk::Property::Editing,  tk::Property::Rows,
    tk::Property::Buttons, tk::Property::DataBinding,
};

}  // namespace

// --- ControlView ------------------------------------------------------------

bool ControlView::ShownInModel() const { return control_ && control_->Visible(); }

// Handles what all the views share. A view's own Sync calls this first and then deals with the
// properties special to it, so those left to the default here are not lost.
void ControlView::Sync(tk::Property property)
{
    if (!control_)
        return;
    QWidget& w = Widget();
    switch (property) {
    case tk::Property::Bounds:
        w.setGeometry(control_->Left(), control_->Top(), control_->Width(), control_->Height());
        break;
    case tk::Property::Visible:
        // Asks ShownInModel and not Visible directly, since a tab sheet is also hidden while its
        // page is not the active one.
        w.setVisible(ShownInModel());
        break;
    case tk::Property::Enabled:
        w.setEnabled(control_->Enabled());
        break;
    case tk::Property::Hint:
        w.setToolTip(QString::fromStdString(control_->Hint()));
        break;
    case tk::Property::Font:
        w.setFont(ToQFont(control_->Font()));
        // Qt widgets differ in the role they draw their text with: labels use WindowText, edits
        // use Text. Setting both serves either kind.
        SetPaletteColor(w, QPalette::WindowText, control_->Font().color);
        SetPaletteColor(w, QPalette::Text, control_->Font().color);
        break;
    default:
        break;
    }
}

void ControlView::SyncAll()
{
    for (tk::Property p : kEveryProperty)
        Sync(p);
}

// --- Factory ----------------------------------------------------------------

ControlView* CreateControlView(FormView& form, tk::TControl& control, QWidget& parent)
{
    // The view of each kind of control; a kind without a view of its own
    // (a form's bare windowed control, say) is painted.
    struct Maker : tk::ControlVisitor {
        Maker(FormView& form, QWidget& parent) : form(form), parent(parent) {}
        // The fallback for a control whose class has no overload of its own below.
        void Visit(tk::TControl& c) override { view = new PaintedView(form, c, parent); }
        void Visit(tk::TDBGrid& c) override { view = new GridView(form, c, parent); }
        void Visit(tk::TCustomEdit& c) override { view = new EditView(form, c, parent); }
        void Visit(tk::TSpeedButton& c) override { view = new SpeedButtonView(form, c, parent); }
        void Visit(tk::TLabel& c) override { view = new LabelView(form, c, parent); }
        void Visit(tk::TImage& c) override { view = new ImageView(form, c, parent); }
        void Visit(tk::TGauge& c) override { view = new GaugeView(form, c, parent); }
        void Visit(tk::TPageControl& c) override { view = new PageControlView(form, c, parent); }
        void Visit(tk::TDBText& c) override { view = new DBTextView(form, c, parent); }
        void Visit(tk::TDBNavigator& c) override { view = new NavigatorView(form, c, parent); }
        void Visit(tk::TPanel& c) override { view = new PanelView(form, c, parent); }
        void Visit(tk::TScrollBox& c) override { view = new PanelView(form, c, parent); }
        void Visit(tk::TTabSheet& c) override { view = new PanelView(form, c, parent); }
        FormView& form;
        QWidget& parent;
        ControlView* view = nullptr;
    } maker(form, parent);
    // Accept calls back the Visit overload that fits the control's real class, so no chain of
    // casts is needed. Each overload sets view, which is therefore not null afterwards.
    control.Accept(maker);
    ControlView* view = maker.view;
    view->Widget().setObjectName(QString::fromStdString(control.Name()));
    // Focus follows the model only: Qt never moves it on its own.
    view->Widget().setFocusPolicy(Qt::NoFocus);
    // Has to wait until the view is fully built: a virtual call made from the ControlView
    // constructor would not reach the derived Sync.
    view->SyncAll();
    return view;
}

// --- LabelView --------------------------------------------------------------

LabelView::LabelView(FormView& form, tk::TLabel& label, QWidget& parent)
    : QLabel(&parent), ControlView(form, label)
{
    // Without this QLabel guesses the format, and a caption that looks like markup would be drawn
    // as rich text.
    setTextFormat(Qt::PlainText);
}

void LabelView::Sync(tk::Property property)
{
    ControlView::Sync(property);
    // The constructor takes only a TLabel, so the static cast holds. The base Sync returns quietly
    // on a null control, which is why the pointer is tested again here.
    auto* label = static_cast<tk::TLabel*>(control_);
    if (!label)
        return;
    switch (property) {
    case tk::Property::Caption:
        setText(QString::fromStdString(label->Caption()));
        // Swaps the vertical centring for the top: RightJustify arrives as right and centred and
        // leaves as right and top.
        setAlignment((ToQtAlignment(label->Alignment()) & ~Qt::AlignVCenter) | Qt::AlignTop);
        break;
    case tk::Property::Color:
        // A transparent label does not fill its background, so whatever its parent painted stays
        // visible behind the text.
        setAutoFillBackground(!label->Transparent());
        SetPaletteColor(*this, QPalette::Window, label->Color());
        break;
    default:
        break;
    }
}

// The click counts on release and only inside the label, so pressing and then dragging away
// cancels it.
void LabelView::mouseReleaseEvent(QMouseEvent* event)
{
    if (control_ && LeftButton(event) && rect().contains(event->position().toPoint()))
        control_->UserClick();
}

// --- EditView ---------------------------------------------------------------

EditView::EditView(FormView& form, tk::TCustomEdit& edit, QWidget& parent)
    : QLineEdit(&parent), ControlView(form, edit)
{
    // The menu, dragging, dropping and input methods could each alter the widget's text behind the
    // model's back, so these ways in are closed.
    setContextMenuPolicy(Qt::NoContextMenu);
    setDragEnabled(false);
    setAcceptDrops(false);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setFrame(true);
}

// Sync measures the caret and the selection against this string, so both have to count positions
// in the same text: EditText for a masked edit, Text for the others.
QString EditView::ShownText(const tk::TCustomEdit& edit)
{
    if (auto* masked = dynamic_cast<const tk::TMaskEdit*>(&edit))
        return QString::fromStdString(masked->EditText());
    return QString::fromStdString(edit.Text());
}

void EditView::Sync(tk::Property property)
{
    ControlView::Sync(property);
    auto* edit = static_cast<tk::TCustomEdit*>(control_);
    if (!edit)
        return;
    switch (property) {
    // The three share one branch because a new text or mask can also move the caret and the
    // selection.
    case tk::Property::Text:
    case tk::Property::EditMask:
    case tk::Property::Selection: {
        // The text, the selection and the caret are the model's: the caret
        // is drawn where the next key acts.
        const QString shown = ShownText(*edit);
        // setText moves the caret to the end and drops the selection, so it is skipped when
        // nothing changed, and the selection is restored only after it.
        if (text() != shown)
            setText(shown);
        const int size = static_cast<int>(shown.size());
        // The model's numbers are fitted to the shown text. With 5 characters, a start of 3 and a
        // length of 4, the length becomes 2. Clamping the start first keeps size - start from
        // going negative, which std::clamp needs for its upper bound.
        const int start = std::clamp(edit->SelStart(), 0, size);
        const int length = std::clamp(edit->SelLength(), 0, size - start);
        if (length > 0) {
            // setSelection leaves the caret at the end of the selection, hence the third
            // comparison. Nothing is set when all three already agree.
            if (selectionStart() != start || selectedText().size() != length || cursorPosition() != start + length)
                setSelection(start, length);
        } else if (hasSelectedText() || cursorPosition() != start) {
            deselect();
            setCursorPosition(start);
        }
        break;
    }
    case tk::Property::ReadOnly:
        setReadOnly(edit->ReadOnly());
        break;
    case tk::Property::MaxLength:
        // What the model accepts decides; the widget only needs room to show it.
        break;
    case tk::Property::Color:
        SetPaletteColor(*this, QPalette::Base, edit->Color());
        break;
    default:
        break;
    }
}

// QLineEdit's own handler is not called: the key goes to the form, and the resulting text comes
// back through Sync. Accepting the event keeps Qt from offering the same key to the parent widget
// as well.
void EditView::keyPressEvent(QKeyEvent* event)
{
    if (tk::TForm* form = control_ ? control_->ParentForm() : nullptr)
        ForwardKey(*form, *event);
    event->accept();
}

void EditView::keyReleaseEvent(QKeyEvent* event) { event->accept(); }
void EditView::inputMethodEvent(QInputMethodEvent* event) { event->ignore(); }

void EditView::mousePressEvent(QMouseEvent* event)
{
    // The character boundary nearest to the click, as the widget lays its
    // text out; the model places the caret there.
    if (auto* edit = static_cast<tk::TCustomEdit*>(control_); edit && LeftButton(event))
        edit->UserClickAt(cursorPositionAt(event->position().toPoint()));
    event->accept();
}

// Moves, releases and double clicks end here, because QLineEdit would use them to select text that
// the model knows nothing about.
void EditView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void EditView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void EditView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void EditView::contextMenuEvent(QContextMenuEvent* event) { (void)event; }

// --- PanelView --------------------------------------------------------------

PanelView::PanelView(FormView& form, tk::TWinControl& control, QWidget& parent)
    : QWidget(&parent), ControlView(form, control)
{
    // It fills itself: a repaint around it never needs to repaint it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// A sheet that belongs to no page control counts as hidden. Other panels follow their Visible
// property alone.
bool PanelView::ShownInModel() const
{
    if (!control_ || !control_->Visible())
        return false;
    // Only the active page of a page control shows its sheet.
    if (auto* sheet = dynamic_cast<tk::TTabSheet*>(control_))
        return sheet->PageControl() && sheet->PageControl()->ActivePage() == sheet;
    return true;
}

void PanelView::Sync(tk::Property property)
{
    ControlView::Sync(property);
    if (!control_)
        return;
    switch (property) {
    // These need only a repaint, since paintEvent reads them from the control each time.
    case tk::Property::Color:
    case tk::Property::Bevel:
    case tk::Property::BorderWidth:
    case tk::Property::Caption:
        update();
        break;
    default:
        break;
    }
}

void PanelView::paintEvent(QPaintEvent*)
{
    if (!control_)
        return;
    QPainter painter(this);
    // The whole area has to be filled first: with WA_OpaquePaintEvent set, Qt does not erase the
    // background, and old pixels would show through.
    painter.fillRect(rect(), ToQColor(control_->Color()));
    const QPalette pal = palette();
    QRect r = rect();
    if (auto* panel = dynamic_cast<tk::TPanel*>(control_)) {
        // Draws a line one pixel wide and shrinks r by it, so that the next part lands inside. A
        // bevel of None takes no space.
        auto bevel = [&](tk::TBevelCut cut) {
            if (cut == tk::TBevelCut::None)
                return;
            qDrawShadeRect(&painter, r, pal, cut == tk::TBevelCut::Lowered, 1);
            r.adjust(1, 1, -1, -1);
        };
        // The order is from the outside in: outer bevel, border, inner bevel, then the caption in
        // what remains. A 200 by 40 panel with both bevels and a border of 2 loses 4 pixels on
        // each side and leaves 192 by 32.
        bevel(panel->BevelOuter());
        r.adjust(panel->BorderWidth(), panel->BorderWidth(), -panel->BorderWidth(), -panel->BorderWidth());
        bevel(panel->BevelInner());
        if (!panel->Caption().empty()) {
            painter.setFont(ToQFont(panel->Font()));
            painter.setPen(ToQColor(panel->Font().color));
            painter.drawText(r, static_cast<int>(ToQtAlignment(panel->Alignment())),
                             QString::fromStdString(panel->Caption()));
        }
    } else if (auto* box = dynamic_cast<tk::TScrollBox*>(control_)) {
        if (box->BorderStyle() == tk::TBorderStyle::Single)
            qDrawShadeRect(&painter, r, pal, true, 1);
    }
}

void PanelView::mouseReleaseEvent(QMouseEvent* event)
{
    if (control_ && LeftButton(event) && rect().contains(event->position().toPoint()))
        control_->UserClick();
}

// --- ImageView --------------------------------------------------------------

ImageView::ImageView(FormView& form, tk::TImage& image, QWidget& parent)
    : QLabel(&parent), ControlView(form, image)
{
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void ImageView::Sync(tk::Property property)
{
    ControlView::Sync(property);
    auto* image = static_cast<tk::TImage*>(control_);
    if (!image || property != tk::Property::Picture)
        return;
    const tk::TBitmap& picture = image->Picture();
    // An empty bitmap has to remove the pixmap shown before, or the old picture would stay.
    if (picture.Empty()) {
        clear();
        return;
    }
    // Kept in a local because ToQImage takes a pointer to it; null means that no colour is treated
    // as transparent.
    const tk::TColor transparent = picture.DefaultTransparentColor();
    setPixmap(QPixmap::fromImage(ToQImage(picture, image->Transparent() ? &transparent : nullptr)));
}

void ImageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (control_ && LeftButton(event) && rect().contains(event->position().toPoint()))
        control_->UserClick();
}

// --- GaugeView --------------------------------------------------------------

GaugeView::GaugeView(FormView& form, tk::TGauge& gauge, QWidget& parent)
    : QProgressBar(&parent), ControlView(form, gauge)
{
    // The model clamps and computes the share; the bar shows its percentage,
    // so a maximum not above the minimum shows an empty bar, never a busy one.
    setRange(0, 100);
    setAlignment(Qt::AlignCenter);
}

void GaugeView::Sync(tk::Property property)
{
    ControlView::Sync(property);
    auto* gauge = static_cast<tk::TGauge*>(control_);
    if (!gauge)
        return;
    switch (property) {
    // The percentage depends on all three values, so a change to one of them computes it again.
    case tk::Property::Progress:
    case tk::Property::Min:
    case tk::Property::Max:
        setValue(gauge->PercentDone());
        setTextVisible(gauge->ShowText());
        break;
    case tk::Property::ForeColor:
        SetPaletteColor(*this, QPalette::Highlight, gauge->ForeColor());
        break;
    case tk::Property::Color:
        // The colour comes from the gauge's BackColor, not from Color, and goes into the role used
        // for the unfilled part of the bar.
        SetPaletteColor(*this, QPalette::Base, gauge->BackColor());
        break;
    default:
        break;
    }
}

// --- SpeedButtonView ----------------------------------------------------------

SpeedButtonView::SpeedButtonView(FormView& form, tk::TSpeedButton& button, QWidget& parent)
    : QToolButton(&parent), ControlView(form, button)
{
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    connect(this, &QToolButton::clicked, this, [this] {
        // The model decides about Down; the widget follows it afterwards.
        if (control_)
            control_->UserClick();
        // Qt has already toggled a checkable button by the time it emits clicked, so this puts
        // back what the model decided. The pointer is tested again because the click runs model
        // code that may have cleared it.
        if (control_)
            Sync(tk::Property::Down);
    });
}

void SpeedButtonView::Sync(tk::Property property)
{
    ControlView::Sync(property);
    auto* button = static_cast<tk::TSpeedButton*>(control_);
    if (!button)
        return;
    switch (property) {
    // The button's style depends on both glyph and caption, so a change to either works out all of
    // it: no glyph gives text only, a glyph alone gives the icon, and both give the text beside
    // the icon.
    case tk::Property::Glyph:
    case tk::Property::Caption: {
        const QPixmap normal = GlyphPixmap(button->EnabledGlyph());
        if (normal.isNull()) {
            setIcon(QIcon());
            setToolButtonStyle(Qt::ToolButtonTextOnly);
        } else {
            QIcon icon;
            icon.addPixmap(normal, QIcon::Normal);
            // The model supplies its own disabled picture; without this entry Qt would derive a
            // greyed one from the normal picture.
            icon.addPixmap(GlyphPixmap(button->DisabledGlyph()), QIcon::Disabled);
            setIcon(icon);
            // The icon size follows the glyph, since Qt would scale a larger pixmap down to the
            // style's default size.
            setIconSize(normal.size());
            setToolButtonStyle(button->Caption().empty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        }
        setText(QString::fromStdString(button->Caption()));
        break;
    }
    case tk::Property::Flat:
        setAutoRaise(button->Flat());
        break;
    case tk::Property::Down:
        // Checkable has to be set first, as Qt ignores setChecked on a button that is not
        // checkable. With group 0 and Down false the button is a plain one and does not stay
        // pressed after a click.
        setCheckable(button->GroupIndex() != 0 || button->Down());
        setChecked(button->Down());
        break;
    default:
        break;
    }
}

// --- Page control -------------------------------------------------------------

TabBar::TabBar(PageControlView& view) : QTabBar(&view), view_(view)
{
    setFocusPolicy(Qt::NoFocus);
    setDrawBase(false);
    setExpanding(false);
}

// QTabBar's own handler is not called, so the tab does not switch by itself: UserSelectTab
// decides, and SyncTabs then shows the page the model ended up with. A press beside the tabs gives
// index -1, for which SheetAt returns null.
void TabBar::mousePressEvent(QMouseEvent* event)
{
    if (!LeftButton(event))
        return;
    auto* pages = static_cast<tk::TPageControl*>(view_.Control());
    tk::TTabSheet* sheet = view_.SheetAt(tabAt(event->position().toPoint()));
    if (pages && sheet)
        pages->UserSelectTab(*sheet);
    if (view_.Control())
        view_.SyncTabs();
    event->accept();
}

void TabBar::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
// Keys and the wheel would make QTabBar change the page on its own; ignoring them passes them to
// the parent instead.
void TabBar::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void TabBar::wheelEvent(QWheelEvent* event) { event->ignore(); }

PageControlView::PageControlView(FormView& form, tk::TPageControl& pages, QWidget& parent)
    : QWidget(&parent), ControlView(form, pages), tabs_(new TabBar(*this))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Tab numbers and positions in sheets_ agree because SyncTabs adds one tab for each page in order
// and hides tabs without removing them.
tk::TTabSheet* PageControlView::SheetAt(int tabIndex) const
{
    if (tabIndex < 0 || tabIndex >= static_cast<int>(sheets_.size()))
        return nullptr;
    return sheets_[static_cast<std::size_t>(tabIndex)];
}

// Brings the tab row into line with the pages in steps: the set of tabs, then their captions and
// states, the current tab, the row's place, and last the sheets. A sheet whose view does not exist
// yet is passed over.
void PageControlView::SyncTabs()
{
    auto* pages = static_cast<tk::TPageControl*>(control_);
    if (!pages)
        return;
    // Rebuilding the row and setting the current tab would emit currentChanged as if the user had
    // switched pages.
    const QSignalBlocker block(tabs_);
    std::vector<tk::TTabSheet*> sheets;
    for (int i = 0; i < pages->PageCount(); ++i)
        sheets.push_back(&pages->Pages(i));
    // Compares the pointers in order, so pages that only changed places also cause a rebuild. The
    // old pointers are not followed here, so it does not matter if a page is already gone.
    if (sheets != sheets_) {
        // Pages came or went: the tab row is built again.
        sheets_ = sheets;
        while (tabs_->count() > 0)
            tabs_->removeTab(0);
        for (tk::TTabSheet* sheet : sheets_)
            tabs_->addTab(QString::fromStdString(sheet->Caption()));
    }
    // Only what changed is set: each change relays the tab row out.
    for (int i = 0; i < static_cast<int>(sheets_.size()); ++i) {
        const tk::TTabSheet& sheet = *sheets_[static_cast<std::size_t>(i)];
        const QString caption = QString::fromStdString(sheet.Caption());
        if (tabs_->tabText(i) != caption)
            tabs_->setTabText(i, caption);
        // A tab shows only when both flags of its sheet are set.
        const bool visible = sheet.Visible() && sheet.TabVisible();
        if (tabs_->isTabVisible(i) != visible)
            tabs_->setTabVisible(i, visible);
        if (tabs_->isTabEnabled(i) != sheet.Enabled())
            tabs_->setTabEnabled(i, sheet.Enabled());
    }
    // Comes after the rebuild, because adding the first tab to an empty bar makes that tab
    // current.
    if (tabs_->currentIndex() != pages->ActivePageIndex())
        tabs_->setCurrentIndex(pages->ActivePageIndex());
    // Leaves 2 pixels free on each side: a width of 400 gives a row of 396, and a width below 4
    // gives 0. The row is 24 high while the page frame starts at 22, so the tabs overlap the frame
    // by 2 pixels.
    const QRect row(2, 0, std::max(0, width() - 4), 24);
    if (tabs_->geometry() != row)
        tabs_->setGeometry(row);
    // The sheets show only while they are the active page.
    for (tk::TTabSheet* sheet : sheets_)
        if (ControlView* sheetView = form_.ViewOf(*sheet))
            sheetView->Sync(tk::Property::Visible);
}

void PageControlView::Sync(tk::Property property)
{
    ControlView::Sync(property);
    if (!control_)
        return;
    switch (property) {
    // The base Sync has already resized the widget, so SyncTabs computes the tab row from the new
    // width.
    case tk::Property::Bounds:
    case tk::Property::ActivePage:
    case tk::Property::Caption:
    case tk::Property::TabVisible:
        SyncTabs();
        break;
    default:
        break;
    }
}

void PageControlView::paintEvent(QPaintEvent*)
{
    if (!control_)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(control_->Color()));
    // The frame of the page area below the tab row.
    qDrawShadeRect(&painter, QRect(0, 22, width(), height() - 22), palette(), false, 1);
}

// --- DBTextView ---------------------------------------------------------------

DBTextView::DBTextView(FormView& form, tk::TDBText& text, QWidget& parent)
    : QLabel(&parent), ControlView(form, text)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void DBTextView::Sync(tk::Property property)
{
    ControlView::Sync(property);
    // The control's caption is the text to show, and a change of the data binding can alter it
    // without a separate caption change.
    if (control_ && (property == tk::Property::Caption || property == tk::Property::DataBinding))
        setText(QString::fromStdString(control_->Caption()));
}

// --- NavigatorView ------------------------------------------------------------

namespace {
// The navigator's buttons as small text glyphs, in the classic order.
struct NavGlyph {
    tk::NavigateBtn button;
    const char* glyph;
    const char* tip;
};
// The order of this table sets both the creation of the buttons and their places from left to
// right in Layout.
constexpr NavGlyph kNavGlyphs[] = {
    {tk::NavigateBtn::First, "|\u25C0", "Primeiro"},  {tk::NavigateBtn::Prior, "\u25C0", "Anterior"},
    {tk::NavigateBtn::Next, "\u25B6", "Próximo"},     {tk::NavigateBtn::Last, "\u25B6|", "Último"},
    {tk::NavigateBtn::Insert, "+", "Incluir"},        {tk::NavigateBtn::Delete, "\u2212", "Excluir"},
    {tk::NavigateBtn::Edit, "\u25B2", "Alterar"},     {tk::NavigateBtn::Post, "\u2713", "Confirmar"},
    {tk::NavigateBtn::Cancel, "\u2717", "Cancelar"},  {tk::NavigateBtn::Refresh, "\u21BB", "Atualizar"},
};
}  // namespace

NavigatorView::NavigatorView(FormView& form, tk::TDBNavigator& navigator, QWidget& parent)
    : QWidget(&parent), ControlView(form, navigator)
{
    for (const NavGlyph& g : kNavGlyphs) {
        auto* b = new QToolButton(this);
        b->setFocusPolicy(Qt::NoFocus);
        b->setText(QString::fromUtf8(g.glyph));
        b->setToolTip(QString::fromUtf8(g.tip));
        b->setObjectName(QString::fromUtf8(tk::NavigateBtnName(g.button)));
        // Copied so that the lambda holds the value itself and does not depend on the loop's
        // reference. The control is looked up at click time, as it may be gone by then.
        const tk::NavigateBtn which = g.button;
        connect(b, &QToolButton::clicked, this, [this, which] {
            if (auto* nav = static_cast<tk::TDBNavigator*>(control_))
                nav->UserClick(which);
        });
        buttons_[g.button] = b;
    }
}

QToolButton* NavigatorView::Button(tk::NavigateBtn button) const
{
    auto it = buttons_.find(button);
    // isHidden looks only at the button's own flag, so a button is still found while the window
    // around it is not on screen.
    return it == buttons_.end() || it->second->isHidden() ? nullptr : it->second;
}

void NavigatorView::Layout()
{
    auto* nav = static_cast<tk::TDBNavigator*>(control_);
    if (!nav)
        return;
    // The buttons are counted before any is placed, because the width of each depends on how many
    // share the row.
    int shown = 0;
    for (const NavGlyph& g : kNavGlyphs)
        if (nav->ButtonVisible(g.button))
            ++shown;
    // Integer division leaves any remainder empty at the right end: a width of 245 with 10 buttons
    // gives 24 each and 5 pixels over. With no button shown the width is 0 and nothing is divided.
    const int w = shown > 0 ? nav->Width() / shown : 0;
    int x = 0;
    for (const NavGlyph& g : kNavGlyphs) {
        QToolButton* b = buttons_[g.button];
        const bool visible = nav->ButtonVisible(g.button);
        b->setVisible(visible);
        b->setEnabled(nav->ButtonEnabled(g.button));
        // Only a visible button moves x on, so hidden ones leave no gap.
        if (visible) {
            b->setGeometry(x, 0, w, nav->Height());
            x += w;
        }
    }
}

void NavigatorView::Sync(tk::Property property)
{
    ControlView::Sync(property);
    if (!control_)
        return;
    // Bounds changes the widths, Buttons the set shown, and a new data binding can change which
    // buttons are enabled; Layout settles all of these together.
    if (property == tk::Property::Buttons || property == tk::Property::Bounds || property == tk::Property::DataBinding)
        Layout();
}

// --- PaintedView --------------------------------------------------------------

PaintedView::PaintedView(FormView& form, tk::TControl& control, QWidget& parent)
    : QWidget(&parent), ControlView(form, control)
{
}

void PaintedView::Sync(tk::Property property)
{
    ControlView::Sync(property);
    // Qt repaints by itself when a widget is resized or shown. Other properties need a request,
    // because the control draws itself and Qt cannot tell that its look has changed.
    if (control_ && property != tk::Property::Bounds && property != tk::Property::Visible)
        update();
}

void PaintedView::paintEvent(QPaintEvent*)
{
    if (!control_)
        return;
    QPainter painter(this);
    // The canvas draws through the painter, so it is declared after it and destroyed before it.
    QtCanvas canvas(painter);
    form_.PaintGuarded([&] { control_->PaintTo(canvas); });
}

// A painted control may be of a kind without a view of its own, yet it still gets its click here,
// by the same rule of releasing inside.
void PaintedView::mouseReleaseEvent(QMouseEvent* event)
{
    if (control_ && LeftButton(event) && rect().contains(event->position().toPoint()))
        control_->UserClick();
}

}  // namespace shell
