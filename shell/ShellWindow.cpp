#include "shell/ShellWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QHelpEvent>
#include <QSettings>
#include <QToolTip>

#include "host/Application.h"
#include "host/Frmpadrgrid.h"
#include "shell/Accessibility.h"
#include "shell/KeyMap.h"
#include "toolkit/Doors.h"
#include "toolkit/Menus.h"
#include "toolkit/Exceptions.h"

namespace shell {

namespace {
// Counts a model change being applied to the window, on every path.
struct Counted {
    explicit Counted(int& depth) : depth_(depth) { ++depth_; }
    ~Counted() { --depth_; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    int& depth_;
};
}  // namespace

ShellWindow::ShellWindow(ModuleLoader* loader, QWidget* parent)
    : QMainWindow(parent), loader_(loader), mdi_(new QMdiArea(this))
{
    InstallClerksPalette();
    InstallAccessibleGrids();
    setObjectName(QStringLiteral("shellWindow"));
    setWindowTitle(QStringLiteral("Apuração de Faturamento"));
    mdi_->setObjectName(QStringLiteral("mdiArea"));
    setCentralWidget(mdi_);
    resize(1024, 640);
    // Where the clerk left the window (and whether it was maximized).
    if (!QCoreApplication::organizationName().isEmpty())
        restoreGeometry(QSettings().value(QStringLiteral("mainWindow/geometry")).toByteArray());
    connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) { SubWindowActivated(sub); });
    BuildMenus();
    tk::Screen().AddFormObserver(*this);
    tk::Screen().AddPainter(*this);
    // Every click in a child window ends with Qt's focus on the model's
    // active control (see eventFilter).
    qApp->installEventFilter(this);
    const tk::TForm* mainForm = &host::Application().MainForm();
    for (tk::TForm* form : tk::Screen().Forms())
        if (form != mainForm && !ViewOf(*form))
            Mirror(*form);
}

ShellWindow::~ShellWindow()
{
    qApp->removeEventFilter(this);
    tk::Screen().RemoveFormObserver(*this);
    tk::Screen().RemovePainter(*this);
    // The child windows go while this window is still whole: Qt reports
    // their going (activations, events) to the handlers below.
    disconnect(mdi_, nullptr, this, nullptr);
    for (const auto& [form, view] : views_)
        if (view && view->SubWindow())
            view->SubWindow()->removeEventFilter(this);
    merged_.clear();
    delete mdi_;
    mdi_ = nullptr;
    if (cursorOverridden_)
        QApplication::restoreOverrideCursor();
}

void ShellWindow::BuildMenus()
{
    fileMenu_ = menuBar()->addMenu(QStringLiteral("&Arquivo"));
    fileMenu_->setObjectName(QStringLiteral("mnuArquivo"));
    moduleMenu_ = fileMenu_->addMenu(QStringLiteral("Abrir &módulo"));
    moduleMenu_->setObjectName(QStringLiteral("mnuModulos"));
    connect(moduleMenu_, &QMenu::aboutToShow, this, [this] { RefreshModuleMenu(); });
    RefreshModuleMenu();
    fileMenu_->addSeparator();
    QAction* quit = fileMenu_->addAction(QStringLiteral("&Sair"));
    connect(quit, &QAction::triggered, this, &QWidget::close);

    windowMenu_ = menuBar()->addMenu(QStringLiteral("&Janela"));
    windowMenu_->setObjectName(QStringLiteral("mnuJanela"));
    connect(windowMenu_->addAction(QStringLiteral("&Cascata")), &QAction::triggered, mdi_, &QMdiArea::cascadeSubWindows);
    connect(windowMenu_->addAction(QStringLiteral("&Lado a lado")), &QAction::triggered, mdi_, &QMdiArea::tileSubWindows);
}

void ShellWindow::RefreshModuleMenu()
{
    moduleMenu_->clear();
    const std::vector<std::string> names = loader_ ? loader_->Available() : std::vector<std::string>{};
    if (names.empty()) {
        moduleMenu_->addAction(QStringLiteral("(nenhum módulo)"))->setEnabled(false);
        return;
    }
    for (const std::string& name : names) {
        QAction* open = moduleMenu_->addAction(QString::fromStdString(name));
        open->setObjectName(QString::fromStdString(name));
        connect(open, &QAction::triggered, this, [this, name] { OpenModule(name); });
    }
}

FormView* ShellWindow::ViewOf(const tk::TForm& form) const
{
    auto it = views_.find(&form);
    return it == views_.end() ? nullptr : it->second.data();
}

std::vector<FormView*> ShellWindow::Views() const
{
    std::vector<FormView*> out;
    for (const auto& [form, view] : views_)
        if (view)
            out.push_back(view);
    return out;
}

FormView* ShellWindow::ViewOfSubWindow(const QMdiSubWindow* subWindow) const
{
    for (const auto& [form, view] : views_)
        if (view && view->SubWindow() == subWindow)
            return view;
    return nullptr;
}

FormView& ShellWindow::Mirror(tk::TForm& form)
{
    if (FormView* existing = ViewOf(form))
        return *existing;
    Counted counted(syncing_);
    auto* view = new FormView(form);
    QMdiSubWindow* sub = mdi_->addSubWindow(new FormScroller(view));
    sub->setObjectName(QString::fromStdString(form.Name()) + QStringLiteral("Window"));
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    sub->installEventFilter(this);
    views_[&form] = view;
    view->OnMenusChanged = [this] { MergeMenus(); };
    view->SetSubWindow(sub);
    if (form.Active())
        ActiveFormChanged(&form);
    return *view;
}

tk::DoorResult ShellWindow::OpenModule(const std::string& name)
{
    return tk::RunDoor(tk::DoorResult::Done, [&] {
        if (!loader_)
            throw tk::Exception("Nenhum diretório de módulos configurado");
        loader_->Open(name);
    });
}

QWidget& ShellWindow::BusyTarget(tk::TForm& form)
{
    if (FormView* view = ViewOf(form); view && view->SubWindow() && view->SubWindow()->isVisible())
        return *view->SubWindow();
    return *mdi_;
}

void ShellWindow::FormCreated(tk::TForm& form)
{
    if (&form == &host::Application().MainForm())
        return;
    Mirror(form);
}

void ShellWindow::FormDestroyed(tk::TForm& form)
{
    auto it = views_.find(&form);
    if (it == views_.end())
        return;
    QPointer<FormView> view = it->second;
    views_.erase(it);
    if (view) {
        view->FormGone();
        if (QMdiSubWindow* sub = view->SubWindow()) {
            sub->removeEventFilter(this);
            sub->hide();
            // Later: the window may be in the middle of its own input handler.
            sub->deleteLater();
        }
    }
    MergeMenus();
}

void ShellWindow::ActiveFormChanged(tk::TForm* form)
{
    Counted counted(syncing_);
    if (FormView* view = form ? ViewOf(*form) : nullptr) {
        if (QMdiSubWindow* sub = view->SubWindow(); sub && sub->isVisible())
            mdi_->setActiveSubWindow(sub);
        view->SyncFocus();
    }
    MergeMenus();
}

void ShellWindow::SubWindowActivated(QMdiSubWindow* subWindow)
{
    // Only the user's activation goes to the model; Qt also activates
    // windows as the model shows and hides them.
    if (syncing_ > 0 || tk::InDoor())
        return;
    if (!subWindow) {
        // No child window is active any more: the main window has the
        // activation, as its own form in the model.
        tk::TForm& mainForm = host::Application().MainForm();
        if (mainForm.Visible() && !mainForm.Active() && tk::Screen().ActiveForm() && ViewOf(*tk::Screen().ActiveForm()))
            mainForm.UserActivate();
        return;
    }
    FormView* view = ViewOfSubWindow(subWindow);
    if (!view || view->Syncing() || !view->Form() || view->Form()->Active())
        return;
    view->Form()->UserActivate();
}

void ShellWindow::CursorChanged(tk::TCursor cursor)
{
    modelCursor_ = cursor;
    ApplyCursor();
}

void ShellWindow::SetWaitingCursor(bool waiting)
{
    if (waitingCursor_ == waiting)
        return;
    waitingCursor_ = waiting;
    ApplyCursor();
}

void ShellWindow::ApplyCursor()
{
    if (modelCursor_ == tk::TCursor::Default && !waitingCursor_) {
        if (cursorOverridden_)
            QApplication::restoreOverrideCursor();
        cursorOverridden_ = false;
        return;
    }
    // Waiting for the server: the arrow with the hourglass, because the
    // waiting strip's Cancelar can be clicked.
    const QCursor shape(waitingCursor_ ? Qt::BusyCursor
                                       : modelCursor_ == tk::TCursor::HourGlass ? Qt::WaitCursor : Qt::ArrowCursor);
    if (cursorOverridden_)
        QApplication::changeOverrideCursor(shape);
    else
        QApplication::setOverrideCursor(shape);
    cursorOverridden_ = true;
}

void ShellWindow::PaintForm(tk::TForm& form)
{
    ++paintRequests_;
    if (FormView* view = ViewOf(form)) {
        view->PaintNow();
        // The end of an action: the model's focus may not have changed
        // while Qt's did (a click on a control the model had focused).
        view->QueueFocusSync();
    }
}

void ShellWindow::MergeMenus()
{
    for (auto& action : merged_)
        if (action)
            menuBar()->removeAction(action);
    merged_.clear();
    tk::TForm* active = tk::Screen().ActiveForm();
    FormView* view = active ? ViewOf(*active) : nullptr;
    if (!view || !view->Menus())
        return;
    for (QMenu* menu : view->Menus()->Menus()) {
        menuBar()->insertMenu(windowMenu_->menuAction(), menu);
        merged_.emplace_back(menu->menuAction());
    }
}

namespace {
const tk::TMenuItem* ItemCaptioned(const tk::TMenuItem& parent, const QString& text)
{
    for (int i = 0; i < parent.Count(); ++i) {
        const tk::TMenuItem& item = parent.Items(i);
        QString caption = QString::fromStdString(item.Caption());
        caption.remove(QLatin1Char('&'));
        if (item.ShortCut() != 0 && caption == text)
            return &item;
        if (const tk::TMenuItem* found = ItemCaptioned(item, text))
            return found;
    }
    return nullptr;
}
}  // namespace

QString ShortcutOfCommand(const tk::TForm& form, const QString& text)
{
    if (text.isEmpty() || !form.Menu())
        return {};
    const tk::TMenuItem* item = ItemCaptioned(form.Menu()->Items(), text);
    return item ? QString::fromStdString(ShortCutToQtText(item->ShortCut())) : QString();
}

FormView* ShellWindow::ViewAround(QObject* object) const
{
    for (auto* w = qobject_cast<QWidget*>(object); w; w = w->parentWidget()) {
        if (auto* view = dynamic_cast<FormView*>(w))
            return views_.count(view->Form()) ? view : nullptr;
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w))
            return ViewOfSubWindow(sub);
        if (w == mdi_) {
            QMdiSubWindow* active = mdi_->activeSubWindow();
            return active ? ViewOfSubWindow(active) : nullptr;
        }
    }
    return nullptr;
}

bool ShellWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        // Ctrl+Tab and Ctrl+Shift+Tab are the screen's keys (they leave the
        // grid), not the MDI area's window switcher, which would take them
        // before any widget: they go to the form's keyboard door here.
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            (key->modifiers() & Qt::ControlModifier) && watched->isWidgetType())
            if (FormView* view = ViewAround(watched); view && view->Form()) {
                if (event->type() == QEvent::KeyPress && !tk::InDoor())
                    ForwardKey(*view->Form(), *key);
                return true;
            }
        // F1 is the help command of a screen on the host's grid form, from
        // any of its controls: Operação → Ajuda, through its door (the
        // item's rules hold: a disabled item does nothing).
        if (key->key() == Qt::Key_F1 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            watched->isWidgetType())
            if (FormView* view = ViewAround(watched))
                if (auto* grid = dynamic_cast<host::TfrmPadraoGrid*>(view->Form())) {
                    if (event->type() == QEvent::KeyPress && !tk::InDoor())
                        grid->mnuAjuda.UserClick();
                    return true;
                }
    }
    if (event->type() == QEvent::ToolTip && watched->isWidgetType())
        if (FormView* view = ViewAround(watched); view && view->Form()) {
            // A button's tip names the shortcut of the menu command it
            // stands for (the item captioned as the button is hinted).
            auto* widget = static_cast<QWidget*>(watched);
            const QString shortcut = ShortcutOfCommand(*view->Form(), widget->toolTip());
            if (!shortcut.isEmpty()) {
                QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                                   widget->toolTip() + QStringLiteral(" (") + shortcut + QStringLiteral(")"), widget);
                return true;
            }
        }
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
    case QEvent::FocusIn:
        // Qt's focus follows the model's active control: a click on a
        // widget that takes no focus leaves it where the model has it, and
        // the child window or the area taking the focus hands it back.
        if (FormView* view = ViewAround(watched); view && view->Form())
            view->QueueFocusSync();
        break;
    default:
        break;
    }
    if (event->type() == QEvent::Close)
        if (FormView* view = ViewOfSubWindow(qobject_cast<QMdiSubWindow*>(watched))) {
            // The model decides whether and how the window closes.
            event->ignore();
            if (view->Form())
                view->Form()->UserClose();
            return true;
        }
    return QMainWindow::eventFilter(watched, event);
}

void ShellWindow::showEvent(QShowEvent* event)
{
    // The last application filter installed runs first: ahead of the MDI
    // area's own (Ctrl+Tab, see eventFilter).
    qApp->removeEventFilter(this);
    qApp->installEventFilter(this);
    // The host's main form stands for this window: shown with it, so that
    // the screens' child windows sit in front of a shown main window.
    tk::TForm& mainForm = host::Application().MainForm();
    if (!mainForm.Visible()) {
        Counted counted(syncing_);
        mainForm.Show();
    }
    QMainWindow::showEvent(event);
}

void ShellWindow::closeEvent(QCloseEvent* event)
{
    for (FormView* view : Views())
        if (view->Form() && view->Form()->Visible())
            view->Form()->UserClose();
    for (FormView* view : Views())
        if (view->Form() && view->Form()->Visible()) {
            event->ignore();
            return;
        }
    if (!QCoreApplication::organizationName().isEmpty())
        QSettings().setValue(QStringLiteral("mainWindow/geometry"), saveGeometry());
    event->accept();
}

}  // namespace shell
