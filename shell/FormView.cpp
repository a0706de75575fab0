#include "shell/FormView.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMetaObject>
#include <QResizeEvent>
#include <QSettings>
#include <QTimer>

#include "shell/Accessibility.h"
#include "shell/KeyMap.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Exceptions.h"

namespace shell {

namespace {
// Counts a model change being applied, on every path.
struct SyncScope {
    explicit SyncScope(int& depth) : depth_(depth) { ++depth_; }
    ~SyncScope() { --depth_; }
    SyncScope(const SyncScope&) = delete;
    SyncScope& operator=(const SyncScope&) = delete;
    int& depth_;
};
}  // namespace

FormScroller::FormScroller(QWidget* view)
{
    setObjectName(view->objectName() + QStringLiteral("Scroller"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setWidget(view);
}

QSize FormScroller::sizeHint() const
{
    // (QScrollArea's own hint is bounded by a few dozen lines of text.)
    return widget() ? widget()->sizeHint() : QScrollArea::sizeHint();
}

FormView::FormView(tk::TForm& form, QWidget* parent) : QWidget(parent), form_(&form), designed_(form.Width(), form.Height())
{
    setObjectName(QString::fromStdString(form.Name()));
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(form.Color().R(), form.Color().G(), form.Color().B()));
    setPalette(pal);
    SyncScope scope(syncing_);
    form.AddObserver(*this);
    announcing_ = true;
    form.Announce(*this);
    announcing_ = false;
    if (menus_)
        menus_->Rebuild();
}

FormView::~FormView()
{
    if (form_)
        form_->RemoveObserver(*this);
    for (auto& [component, entry] : views_)
        if (entry.widget)
            entry.view->Forget();
}

void FormView::SetSubWindow(QMdiSubWindow* subWindow)
{
    subWindow_ = subWindow;
    if (!form_ || !subWindow_)
        return;
    subWindow_->installEventFilter(this);
    SyncScope scope(syncing_);
    SyncWindow(tk::Property::Caption);
    SyncWindow(tk::Property::Bounds);
    RestoreGeometry();
    SyncWindow(tk::Property::Visible);
}

namespace {
QString GeometryKey(const tk::TForm& form)
{
    return QStringLiteral("geometry/") + QString::fromStdString(form.Name());
}
QString MaximizedKey(const tk::TForm& form)
{
    return QStringLiteral("maximized/") + QString::fromStdString(form.Name());
}
}  // namespace

void FormView::RestoreGeometry()
{
    if (!form_ || !subWindow_ || QCoreApplication::organizationName().isEmpty())
        return;
    const QSettings settings;
    restoreMaximized_ = settings.value(MaximizedKey(*form_)).toBool();
    QRect saved = settings.value(GeometryKey(*form_)).toRect();
    if (saved.width() < 100 || saved.height() < 60)
        return;  // nothing remembered, or nothing a person could use
    // Never larger than the area nor outside it: what was remembered under
    // another screen or a larger main window stays reachable.
    if (QMdiArea* area = subWindow_->mdiArea(); area && !area->viewport()->size().isEmpty()) {
        const QSize room = area->viewport()->size();
        saved.setSize(saved.size().boundedTo(room));
        saved.moveLeft(std::clamp(saved.left(), 0, room.width() - saved.width()));
        saved.moveTop(std::clamp(saved.top(), 0, room.height() - saved.height()));
    }
    subWindow_->setGeometry(saved);
}

void FormView::SaveGeometry() const
{
    // Only an application that names itself keeps settings (the shell
    // does; a test harness that does not keeps none). Only a normal window
    // the clerk sees is remembered: not while it is maximized or minimized,
    // nor while Qt is changing its state.
    if (!form_ || !subWindow_ || (subWindow_->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) || !subWindow_->isVisible() ||
        !subWindow_->window()->isVisible() || QCoreApplication::organizationName().isEmpty())
        return;
    QSettings settings;
    settings.setValue(GeometryKey(*form_), subWindow_->geometry());
}

void FormView::SaveWindowState() const
{
    if (!form_ || !subWindow_ || !subWindow_->isVisible() || QCoreApplication::organizationName().isEmpty())
        return;
    QSettings settings;
    settings.setValue(MaximizedKey(*form_), subWindow_->isMaximized());
}

void FormView::FollowWindow()
{
    if (!form_ || !subWindow_ || followingWindow_)
        return;
    followingWindow_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{followingWindow_};
    SyncScope scope(syncing_);
    // The window's frame is Qt's; the client area is this view, and the
    // form's regions share it as their alignments and anchors say. Below
    // the view's minimum the client area is the scroller, and the form
    // keeps the view's size (the rest is scrolled to).
    const QWidget& client = parentWidget() && parentWidget()->parentWidget() == subWindow_->widget()
                                ? *subWindow_->widget() : static_cast<const QWidget&>(*this);
    const int frameWidth = std::max(0, subWindow_->width() - client.width());
    const int frameHeight = std::max(0, subWindow_->height() - client.height());
    form_->SetFrameExtent(frameWidth, frameHeight);
    const QRect g = subWindow_->geometry();
    form_->SetBounds(g.x(), g.y(), width() + frameWidth, height() + frameHeight);
    const QSize minimum(std::max(0, designed_.width() - frameWidth), std::max(0, designed_.height() - frameHeight));
    if (minimum != minimumSize()) {
        // Later: the new minimum resizes this view, which is followed again.
        QPointer<FormView> self(this);
        QTimer::singleShot(0, this, [self, minimum] {
            if (self) {
                self->setMinimumSize(minimum);
                self->updateGeometry();
            }
        });
    }
}

QSize FormView::sizeHint() const
{
    return minimumSize().isEmpty() ? designed_ : minimumSize();
}

QSize FormView::minimumSizeHint() const { return minimumSize(); }

void FormView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FollowWindow();
}

bool FormView::eventFilter(QObject* watched, QEvent* event)
{
    // The child window's own teardown still sends it events (a child removed
    // from ~QWidget), when it is a QMdiSubWindow no longer: reading
    // subWindow_ then would cast it to a type it no longer has. qobject_cast
    // asks the object what it is now.
    const QMdiSubWindow* window = qobject_cast<QMdiSubWindow*>(watched);
    if (window && window == subWindow_ && form_) {
        switch (event->type()) {
        case QEvent::Move:
            FollowWindow();
            [[fallthrough]];
        case QEvent::Resize:
            if (!Syncing())
                SaveGeometry();
            break;
        case QEvent::WindowStateChange:
            if (!Syncing())
                SaveWindowState();
            break;
        case QEvent::FocusIn:
            // The child window takes the focus on a click; the keys belong
            // to the model's active control.
            QueueFocusSync();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* FormView::FocusWidget() const
{
    if (!form_)
        return nullptr;
    tk::TWinControl* active = form_->ActiveControl();
    ControlView* view = active ? ViewOf(*active) : nullptr;
    if (view && view->Widget().isVisible())
        return &view->Widget();
    return const_cast<FormView*>(this);
}

void FormView::QueueFocusSync()
{
    if (focusSyncQueued_)
        return;
    focusSyncQueued_ = true;
    QPointer<FormView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->focusSyncQueued_ = false;
        if (self->form_ && self->form_->Active() && QApplication::activeModalWidget() == nullptr)
            if (QWidget* target = self->FocusWidget(); target && QApplication::focusWidget() != target)
                self->SyncFocus();
    });
}

ControlView* FormView::ViewOf(const tk::TComponent& component) const
{
    auto it = views_.find(&component);
    if (it == views_.end() || !it->second.widget)
        return nullptr;
    return it->second.view;
}

QWidget* FormView::WidgetNamed(const std::string& name) const
{
    if (!form_)
        return nullptr;
    tk::TComponent* component = form_->FindComponent(name);
    if (!component)
        return nullptr;
    ControlView* view = ViewOf(*component);
    return view ? &view->Widget() : nullptr;
}

QWidget* FormView::AreaOf(const tk::TComponent& parent) const
{
    if (&parent == form_)
        return const_cast<FormView*>(this);
    ControlView* view = ViewOf(parent);
    return view ? &view->ChildArea() : nullptr;
}

void FormView::AddControl(tk::TControl& control, QWidget& area, int index)
{
    (void)index;  // children are announced in order; a new one goes on top
    ControlView* view = CreateControlView(*this, control, area);
    views_[&control] = Entry{&view->Widget(), view};
    NameForAccessibility(control, view->Widget());
    view->Widget().show();
    view->Sync(tk::Property::Visible);
    // A control that arrives with children of its own (moved in from
    // elsewhere) brings them along.
    if (auto* win = dynamic_cast<tk::TWinControl*>(&control); win && !announcing_)
        for (tk::TControl* child : win->Controls())
            if (!ViewOf(*child))
                AddControl(*child, view->ChildArea(), 0);
    if (auto* sheet = dynamic_cast<tk::TTabSheet*>(&control); sheet && sheet->PageControl())
        if (auto* pages = dynamic_cast<PageControlView*>(ViewOf(*sheet->PageControl())))
            pages->SyncTabs();
}

void FormView::DropView(const tk::TComponent& component)
{
    auto it = views_.find(&component);
    if (it == views_.end())
        return;
    QPointer<QWidget> widget = it->second.widget;
    if (widget)
        it->second.view->Forget();
    views_.erase(it);
    if (!widget)
        return;
    // Every view below goes with it.
    for (auto e = views_.begin(); e != views_.end();) {
        if (e->second.widget && widget->isAncestorOf(e->second.widget)) {
            e->second.view->Forget();
            e = views_.erase(e);
        } else {
            ++e;
        }
    }
    widget->hide();
    // Later: the widget may be in the middle of its own input handler.
    widget->deleteLater();
}

void FormView::SetMenu(tk::TMainMenu* menu)
{
    if (menus_ && menus_->Menu() == menu)
        return;
    menus_.reset();
    if (menu) {
        menus_ = std::make_unique<MenuBridge>(*menu);
        menus_->OnRebuilt = [this] {
            if (OnMenusChanged)
                OnMenusChanged();
        };
    }
    if (OnMenusChanged)
        OnMenusChanged();
}

void FormView::ChildAdded(tk::TComponent& parent, tk::TComponent& child, int index)
{
    SyncScope scope(syncing_);
    if (auto* menu = dynamic_cast<tk::TMainMenu*>(&child)) {
        SetMenu(menu);
        return;
    }
    if (dynamic_cast<tk::TMenuItem*>(&child)) {
        if (announcing_)
            return;  // announced with its menu: the menu is built once at the end
        if (menus_)
            menus_->Rebuild();
        return;
    }
    auto* control = dynamic_cast<tk::TControl*>(&child);
    if (!control)
        return;
    QWidget* area = AreaOf(parent);
    if (!area)
        return;
    if (ControlView* existing = ViewOf(*control)) {
        existing->Widget().setParent(area);
        existing->SyncAll();
        existing->Widget().setVisible(existing->ShownInModel());
        return;
    }
    AddControl(*control, *area, index);
}

void FormView::ChildRemoved(tk::TComponent& parent, tk::TComponent& child)
{
    (void)parent;
    SyncScope scope(syncing_);
    if (menus_ && &child == menus_->Menu()) {
        SetMenu(nullptr);
        return;
    }
    if (dynamic_cast<tk::TMenuItem*>(&child)) {
        if (menus_)
            menus_->Rebuild();
        return;
    }
    DropView(child);
}

void FormView::ComponentDestroyed(tk::TComponent& component)
{
    // The component is being destroyed: only its address may be used.
    SyncScope scope(syncing_);
    if (&component == form_) {
        FormGone();
        return;
    }
    if (menus_) {
        if (&component == menus_->Menu()) {
            menus_.reset();
            if (OnMenusChanged)
                OnMenusChanged();
        } else {
            menus_->Forget(component);
        }
    }
    DropView(component);
}

void FormView::ControlChanged(tk::TComponent& component, tk::Property property)
{
    if (!form_)
        return;
    SyncScope scope(syncing_);
    if (&component == form_) {
        switch (property) {
        case tk::Property::Focus:
            SyncFocus();
            break;
        case tk::Property::Menu:
            SetMenu(form_->Menu());
            break;
        case tk::Property::Color: {
            QPalette pal = palette();
            pal.setColor(QPalette::Window, QColor(form_->Color().R(), form_->Color().G(), form_->Color().B()));
            setPalette(pal);
            break;
        }
        default:
            SyncWindow(property);
            break;
        }
        return;
    }
    if (ControlView* view = ViewOf(component)) {
        view->Sync(property);
        if (auto* sheet = dynamic_cast<tk::TTabSheet*>(&component); sheet && sheet->PageControl())
            if (auto* pages = dynamic_cast<PageControlView*>(ViewOf(*sheet->PageControl())))
                pages->SyncTabs();
        return;
    }
    if (menus_)
        if (auto* item = dynamic_cast<tk::TMenuItem*>(&component))
            menus_->ItemChanged(*item, property);
}

void FormView::SyncWindow(tk::Property property)
{
    if (!form_ || !subWindow_)
        return;
    SyncScope scope(syncing_);
    switch (property) {
    case tk::Property::Caption:
        subWindow_->setWindowTitle(QString::fromStdString(form_->Caption()));
        break;
    case tk::Property::Bounds:
        // The form's size is the window's outer size, as the screen gives it
        // (unless the model is taking the window's own geometry, or the
        // window is maximized: its size is then the area's).
        if (followingWindow_ || subWindow_->isMaximized())
            break;
        if (subWindow_->geometry() != QRect(form_->Left(), form_->Top(), form_->Width(), form_->Height()))
            subWindow_->setGeometry(form_->Left(), form_->Top(), form_->Width(), form_->Height());
        break;
    case tk::Property::Visible:
    case tk::Property::WindowState:
        if (!form_->Visible()) {
            subWindow_->hide();
            break;
        }
        switch (form_->WindowState()) {
        case tk::TWindowState::Minimized: subWindow_->showMinimized(); break;
        case tk::TWindowState::Maximized: subWindow_->showMaximized(); break;
        case tk::TWindowState::Normal:
            // The clerk's maximized window comes back maximized once.
            if (restoreMaximized_)
                subWindow_->showMaximized();
            else
                subWindow_->showNormal();
            restoreMaximized_ = false;
            break;
        }
        break;
    default:
        break;
    }
}

void FormView::SyncFocus()
{
    if (!form_ || !form_->Active())
        return;
    SyncScope scope(syncing_);
    if (QWidget* target = FocusWidget())
        target->setFocus(Qt::OtherFocusReason);
}

void FormView::PaintNow()
{
    // Model changes marked their widgets for an update; painting now means
    // delivering the window's pending update at once, which paints exactly
    // the widgets marked, and nothing else.
    if (isVisible())
        QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
}

void FormView::PaintGuarded(const std::function<void()>& paint)
{
    try {
        paint();
    } catch (const tk::EAbort&) {
    } catch (const std::exception& e) {
        // A message box cannot open inside a paint; it opens right after.
        const std::string message = e.what();
        QMetaObject::invokeMethod(qApp, [message] { tk::ShowErrorBox(message); }, Qt::QueuedConnection);
    }
}

void FormView::FormGone()
{
    form_ = nullptr;
    for (auto& [component, entry] : views_)
        if (entry.widget)
            entry.view->Forget();
    views_.clear();
    if (menus_) {
        menus_.reset();
        if (OnMenusChanged)
            OnMenusChanged();
    }
}

void FormView::keyPressEvent(QKeyEvent* event)
{
    if (form_)
        ForwardKey(*form_, *event);
    event->accept();
}

void FormView::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

void FormView::mousePressEvent(QMouseEvent* event)
{
    if (form_ && !form_->Active())
        form_->UserActivate();
    QWidget::mousePressEvent(event);
    QueueFocusSync();
}

bool FormView::focusNextPrevChild(bool next)
{
    (void)next;
    return false;
}

}  // namespace shell
