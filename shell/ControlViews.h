#pragma once
// One Qt widget per headless control. A view reads the model when the model
// says something changed (Sync) and forwards every input to the control's
// user doors; it never decides anything itself.

#include <map>
#include <memory>
#include <vector>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTabBar>
#include <QToolButton>
#include <QWidget>

#include "toolkit/ComCtrls.h"
#include "toolkit/Controls.h"
#include "toolkit/DBCtrls.h"
#include "toolkit/StdCtrls.h"

namespace shell {

/// The application's palette for the clerk: disabled text readable (at
/// least 3:1 against its background). The main window installs it.
void InstallClerksPalette();

class FormView;

/// The mirror of one control. The widget and the view are one object (the
/// concrete views derive from a Qt widget and from this class).
class ControlView {
public:
    ControlView(FormView& form, tk::TControl& control) : form_(form), control_(&control) {}
    virtual ~ControlView() = default;
    ControlView(const ControlView&) = delete;
    ControlView& operator=(const ControlView&) = delete;

    virtual QWidget& Widget() = 0;
    /// Where the widgets of the control's children go.
    virtual QWidget& ChildArea() { return Widget(); }
    /// Reads one property of the control into the widget.
    virtual void Sync(tk::Property property);
    /// Reads every property (a new view, or a view moved to a new parent).
    void SyncAll();
    /// Whether the model shows the widget (its own flag; parents hide their
    /// children in Qt as in the model).
    virtual bool ShownInModel() const;

    /// The control, or null once it has been destroyed.
    tk::TControl* Control() const { return control_; }
    void Forget() { control_ = nullptr; }
    FormView& Form() const { return form_; }

protected:
    FormView& form_;
    tk::TControl* control_;
};

/// Creates the view for a control kind; the widget's parent is `parent`.
ControlView* CreateControlView(FormView& form, tk::TControl& control, QWidget& parent);

class LabelView : public QLabel, public ControlView {
public:
    LabelView(FormView& form, tk::TLabel& label, QWidget& parent);
    QWidget& Widget() override { return *this; }
    void Sync(tk::Property property) override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

/// Edits and masked edits: shows the model's edit text; keys and clicks go
/// to the form's doors, the model does the typing and the mask.
class EditView : public QLineEdit, public ControlView {
public:
    EditView(FormView& form, tk::TCustomEdit& edit, QWidget& parent);
    QWidget& Widget() override { return *this; }
    void Sync(tk::Property property) override;
    /// The text the model shows (a masked edit's edit text).
    static QString ShownText(const tk::TCustomEdit& edit);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

/// Panels, scroll boxes and tab sheets: containers painted with their colour
/// and bevels.
class PanelView : public QWidget, public ControlView {
public:
    PanelView(FormView& form, tk::TWinControl& control, QWidget& parent);
    QWidget& Widget() override { return *this; }
    void Sync(tk::Property property) override;
    bool ShownInModel() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class ImageView : public QLabel, public ControlView {
public:
    ImageView(FormView& form, tk::TImage& image, QWidget& parent);
    QWidget& Widget() override { return *this; }
    void Sync(tk::Property property) override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class GaugeView : public QProgressBar, public ControlView {
public:
    GaugeView(FormView& form, tk::TGauge& gauge, QWidget& parent);
    QWidget& Widget() override { return *this; }
    void Sync(tk::Property property) override;
};

/// Toolbar buttons (speed buttons, the host's flat and search buttons).
class SpeedButtonView : public QToolButton, public ControlView {
public:
    SpeedButtonView(FormView& form, tk::TSpeedButton& button, QWidget& parent);
    QWidget& Widget() override { return *this; }
    void Sync(tk::Property property) override;
};

class PageControlView;

/// The tab row of a page control: a press picks the tab through the door;
/// the current tab always follows the model.
class TabBar : public QTabBar {
public:
    explicit TabBar(PageControlView& view);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    PageControlView& view_;
};

class PageControlView : public QWidget, public ControlView {
public:
    PageControlView(FormView& form, tk::TPageControl& pages, QWidget& parent);
    QWidget& Widget() override { return *this; }
    void Sync(tk::Property property) override;
    /// Rebuilds the tabs from the pages (a page added, renamed, shown...).
    void SyncTabs();
    TabBar& Tabs() { return *tabs_; }
    /// The sheet behind a tab index, or null.
    tk::TTabSheet* SheetAt(int tabIndex) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TabBar* tabs_;
    std::vector<tk::TTabSheet*> sheets_;  ///< by tab index
};

class DBTextView : public QLabel, public ControlView {
public:
    DBTextView(FormView& form, tk::TDBText& text, QWidget& parent);
    QWidget& Widget() override { return *this; }
    void Sync(tk::Property property) override;
};

class NavigatorView : public QWidget, public ControlView {
public:
    NavigatorView(FormView& form, tk::TDBNavigator& navigator, QWidget& parent);
    QWidget& Widget() override { return *this; }
    void Sync(tk::Property property) override;
    /// The button of a navigator action (null when not shown).
    QToolButton* Button(tk::NavigateBtn button) const;

private:
    void Layout();
    std::map<tk::NavigateBtn, QToolButton*> buttons_;
};

/// Any other kind of control: painted by the model through the canvas.
class PaintedView : public QWidget, public ControlView {
public:
    PaintedView(FormView& form, tk::TControl& control, QWidget& parent);
    QWidget& Widget() override { return *this; }
    void Sync(tk::Property property) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace shell
