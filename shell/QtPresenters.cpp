/*
 * Answers the requests of the toolkit and the host with Qt windows: message boxes, a busy box over
 * a form, a row picker with a filter, and help pages. PresenterInstallation registers the
 * presenters for one ShellWindow and takes them out again when it is destroyed. Message boxes and
 * the search run a modal loop and return an index into the request's buttons or rows. The busy box
 * is painted synchronously, because the work it announces keeps the event loop from running. Help
 * opens a window that stays, and returns at once.
 */
#include "shell/QtPresenters.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>

#include "host/Install.h"
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <qdrawutil.h>
#include <QTableWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "shell/ModuleLoader.h"
#include "shell/ShellWindow.h"
#include "toolkit/Doors.h"
#include "toolkit/Exceptions.h"

namespace shell {

// --- Message boxes ------------------------------------------------------------

QtDialogPresenter::QtDialogPresenter(QWidget* parent, QString defaultTitle)
    : parent_(parent), defaultTitle_(std::move(defaultTitle))
{
}

namespace {
// The captions the toolkit gives its boxes, as the clerk reads them.
QString ClerksCaption(const std::string& caption)
{
    // Only the visible caption is translated. The answer travels as a button index, so these words
    // can change without affecting the caller. Captions not listed here, such as "OK", pass
    // through as they are.
    if (caption == "Cancel")
        return QStringLiteral("Cancelar");
    if (caption == "Yes")
        return QStringLiteral("Sim");
    if (caption == "No")
        return QStringLiteral("Não");
    return QString::fromStdString(caption);
}

// A confirmation that removes something (the toolkit's "Excluir
// registro?", a screen's "Confirma Exclusão?").
bool Removes(const tk::DialogRequest& request)
{
    if (request.kind != tk::DialogKind::Confirmation)
        return false;
    // Word stems cover both verb and noun once the case is folded: "Excluir" and "Exclusão" both
    // contain "exclu". A request of any kind other than Confirmation never gets this far, whatever
    // its text says.
    const QString text = QString::fromStdString(request.text).toCaseFolded();
    return text.contains(QStringLiteral("exclu")) || text.contains(QStringLiteral("remov")) ||
           text.contains(QStringLiteral("apag"));
}
}  // namespace

// Builds the box without showing it and leaves ownership to the caller. Each button carries its
// position in the request as the "answer" property, which Present reads back after the click.
QMessageBox* QtDialogPresenter::BuildBox(const tk::DialogRequest& request, QWidget* parent, const QString& defaultTitle)
{
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(request.title.empty() ? defaultTitle : QString::fromStdString(request.title));
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(request.text));
    switch (request.kind) {
    case tk::DialogKind::Error: box->setIcon(QMessageBox::Critical); break;
    case tk::DialogKind::Information: box->setIcon(QMessageBox::Information); break;
    case tk::DialogKind::Warning: box->setIcon(QMessageBox::Warning); break;
    case tk::DialogKind::Confirmation:
    case tk::DialogKind::Question: box->setIcon(QMessageBox::Question); break;
    }
    std::vector<std::string> captions = request.buttons;
    // A request without buttons still gets at least one, so first and last are set by the time
    // they are used below. A confirmation gets two, "OK" as answer 0 and "Cancel" as answer 1.
    if (captions.empty())
        captions = request.kind == tk::DialogKind::Confirmation ? std::vector<std::string>{"OK", "Cancel"}
                                                                : std::vector<std::string>{"OK"};
    QPushButton* first = nullptr;
    QPushButton* last = nullptr;
    for (std::size_t i = 0; i < captions.size(); ++i) {
        // ActionRole keeps the buttons in the request's order.
        last = box->addButton(ClerksCaption(captions[i]), QMessageBox::ActionRole);
        last->setProperty("answer", static_cast<int>(i));
        if (i == 0)
            first = last;
    }
    // Enter takes the first choice, but never removes by itself: a
    // removing question's default is its safe choice, the last (Cancelar).
    box->setDefaultButton(Removes(request) ? last : first);
    // Esc and the window's close button count as the last choice, so a request should list its
    // harmless answer last.
    box->setEscapeButton(last);
    // The box is at least as wide as its title, so the title is never cut
    // (the window manager's buttons and margins beside it).
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        // The title bar font is measured rather than the box's own, since the two can differ in
        // width. The spacer has no height and spans all columns in a new last row, so it only sets
        // a minimum width: a title 200 pixels wide asks for 340.
        const int titleWidth = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(box->windowTitle());
        grid->addItem(new QSpacerItem(titleWidth + 140, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0,
                      1, grid->columnCount());
    }
    return box;
}

int QtDialogPresenter::Present(const tk::DialogRequest& request)
{
    // The box has a parent too, but is deleted here as soon as the answer is known, so boxes do
    // not pile up under the window.
    std::unique_ptr<QMessageBox> box(BuildBox(request, parent_, defaultTitle_));
    box->exec();
    // When no button was clicked, the result is the last index, the same answer as Esc. For "Yes",
    // "No", "Cancel", a click on the second gives 1 and no click gives 2.
    QAbstractButton* clicked = box->clickedButton();
    if (!clicked)
        return static_cast<int>(box->buttons().size()) - 1;
    return clicked->property("answer").toInt();
}

// --- Busy overlay ---------------------------------------------------------------

BusyOverlay::BusyOverlay(QWidget& target) : QWidget(&target)
{
    setObjectName(QStringLiteral("busyOverlay"));
    // Opaque: painting it never repaints the window below, which matters
    // because it is painted at once, in the middle of the screen's work.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    // The box is a plain child outside any layout, so it has to watch its parent's size itself to
    // stay centred.
    target.installEventFilter(this);
    Cover();
}

void BusyOverlay::SetContent(int kind, const QString& caption)
{
    kind_ = kind;
    caption_ = caption;
    Cover();
}

void BusyOverlay::Cover()
{
    QWidget* target = parentWidget();
    if (!target)
        return;
    // A box in the middle of the covered window, large enough for the caption.
    const int textWidth = caption_.isEmpty() ? 0 : QFontMetrics(font()).horizontalAdvance(caption_);
    // The target's size caps the box, so a small form never gets one larger than itself. Over an
    // 800 by 600 target, a caption 200 pixels wide gives a box of 240 by 90 at (280, 255); without
    // a caption it is 180 by 70.
    const int w = std::min(target->width(), std::max(180, textWidth + 40));
    const int h = std::min(target->height(), caption_.isEmpty() ? 70 : 90);
    setGeometry((target->width() - w) / 2, (target->height() - h) / 2, w, h);
    // Widgets added to the target later would otherwise lie above the box.
    raise();
}

bool BusyOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        Cover();
    // The resize is only observed; returning false lets the target handle it as usual.
    return false;
}

void BusyOverlay::paintEvent(QPaintEvent*)
{
    ++paintCount_;
    QPainter p(this);
    const QRect box = rect();
    p.fillRect(box, QColor(212, 208, 200));
    qDrawShadeRect(&p, box, palette(), false, 1);
    // The animation frame: a lens over a page for a search (6), two pages
    // for a copy (1). The work blocks the loop, so one frame is shown.
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing hangs from the top edge and the caption from the bottom edge. In a box 90 high,
    // the lens handle ends near y 45 and the caption strip starts at y 55, so the two stay apart.
    // A change to the heights in Cover has to keep that gap.
    const QPoint c(box.center().x(), box.top() + 32);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    // Only kind 1 has its own drawing; every other value shows the lens and page.
    if (kind_ == 1) {
        p.drawRect(QRect(c.x() - 22, c.y() - 14, 16, 22));
        p.drawRect(QRect(c.x() + 6, c.y() - 14, 16, 22));
        p.drawLine(c.x() - 4, c.y() - 3, c.x() + 4, c.y() - 3);
    } else {
        p.drawRect(QRect(c.x() - 14, c.y() - 16, 20, 26));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0, 0, 128), 2));
        p.drawEllipse(QPoint(c.x() + 4, c.y() + 2), 7, 7);
        p.drawLine(c.x() + 9, c.y() + 7, c.x() + 15, c.y() + 13);
    }
    if (!caption_.isEmpty()) {
        p.setPen(Qt::black);
        p.drawText(QRect(box.left(), box.bottom() - 34, box.width(), 28), Qt::AlignCenter, caption_);
    }
}

QtBusyPresenter::QtBusyPresenter(ShellWindow& window) : window_(&window) {}

QtBusyPresenter::~QtBusyPresenter()
{
    if (overlay_)
        overlay_->deleteLater();
}

void QtBusyPresenter::ShowBusy(tk::TForm& form, int kind, const std::string& caption)
{
    if (!window_)
        return;
    QWidget& target = window_->BusyTarget(form);
    // The overlay is a child of the widget it covers, so a different target needs a new one. The
    // old one is hidden at once, because deleteLater takes effect only when the event loop runs
    // again, and the pointer is reset so that the next test creates a replacement.
    if (overlay_ && overlay_->parentWidget() != &target) {
        overlay_->hide();
        overlay_->deleteLater();
        overlay_ = nullptr;
    }
    if (!overlay_)
        overlay_ = new BusyOverlay(target);
    // SetContent has to come before the repaint below, since the size of the box depends on the
    // caption.
    overlay_->SetContent(kind, QString::fromStdString(caption));
    overlay_->Cover();
    overlay_->show();
    // The work that follows blocks the event loop: paint now.
    overlay_->repaint();
}

void QtBusyPresenter::HideBusy()
{
    if (!overlay_)
        return;
    QWidget* target = overlay_->parentWidget();
    const QRect covered = overlay_->geometry();
    // The overlay is hidden but kept, so the next ShowBusy on the same target can use it again.
    overlay_->hide();
    // What the box covered shows again: inside a user action with the
    // screen's next paint (the one that ends the action, or the throttled
    // one of work that goes on; painting here as well would paint it twice
    // when the action ends now), outside one at once.
    if (target && target->isVisible()) {
        target->update(covered);
        // update only posts a request. Sending the window's posted UpdateRequest paints now
        // without letting any other event in, such as a key or a click.
        if (!tk::InDoor())
            QCoreApplication::sendPostedEvents(target->window(), QEvent::UpdateRequest);
    }
}

// Gives the overlay only while it is on screen; a hidden one kept for later use counts as none.
BusyOverlay* QtBusyPresenter::Overlay() const
{
    return overlay_ && overlay_->isVisible() ? overlay_.data() : nullptr;
}

// --- Search dialog --------------------------------------------------------------

namespace {
// A text as the filter compares it: case folded, accents dropped.
QString Folded(const QString& text)
{
    QString out;
    // Form D splits an accented letter into its base letter and a combining mark, and the loop
    // then drops the mark: "São" becomes "sao". Punctuation stays, so "12.345" is not found by
    // typing "12345".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    out.reserve(decomposed.size());
    for (QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            out += c;
    return out.toCaseFolded();
}
}  // namespace

// Fills the table once from the request. Row r of the table, folded_[r] and request.rows[r] all
// mean the same record, and ChosenRow returns that index. Filtering therefore only hides rows;
// sorting or removing them in the table would break the match.
SearchDialog::SearchDialog(const host::SearchRequest& request, QWidget* parent)
    : QDialog(parent), filter_(new QLineEdit(this)), table_(new QTableWidget(this))
{
    setObjectName(QStringLiteral("searchDialog"));
    setWindowTitle(QString::fromStdString(request.title));
    filter_->setObjectName(QStringLiteral("searchFilter"));
    filter_->setPlaceholderText(QStringLiteral("Filtrar (código, inscrição ou nome)"));
    filter_->setClearButtonEnabled(true);
    filter_->installEventFilter(this);
    table_->setObjectName(QStringLiteral("searchTable"));
    table_->setColumnCount(static_cast<int>(request.columns.size()));
    table_->setRowCount(static_cast<int>(request.rows.size()));
    QStringList headers;
    for (const auto& c : request.columns)
        headers << QString::fromStdString(c);
    table_->setHorizontalHeaderLabels(headers);
    folded_.resize(request.rows.size());
    // Rows may differ in length: cells beyond the last column are ignored, and missing ones stay
    // blank.
    for (std::size_t r = 0; r < request.rows.size(); ++r)
        for (std::size_t c = 0; c < request.rows[r].size() && c < request.columns.size(); ++c) {
            const QString text = QString::fromStdString(request.rows[r][c]);
            auto* item = new QTableWidgetItem(text);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            table_->setItem(static_cast<int>(r), static_cast<int>(c), item);
            // The line break separates the cells, so a filter cannot match across two of them:
            // "12" and "34" are stored as "12\n34\n", which does not contain "1234".
            folded_[r] += Folded(text) + QChar(u'\n');
        }
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->resizeColumnsToContents();
    // A current row outside the table, such as -1, falls back to the first row.
    if (request.currentRow >= 0 && request.currentRow < table_->rowCount())
        table_->selectRow(request.currentRow);
    else if (table_->rowCount() > 0)
        table_->selectRow(0);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok_->setObjectName(QStringLiteral("ok"));
    ok_->setDefault(true);
    buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { accept(); });
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) { ApplyFilter(text); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(filter_);
    layout->addWidget(table_);
    layout->addWidget(buttons);
    // As wide as its columns (within the screen), so no column is cut.
    int columns = 0;
    for (int c = 0; c < table_->columnCount(); ++c)
        columns += table_->columnWidth(c);
    const int chrome = table_->verticalScrollBar()->sizeHint().width() + 2 * table_->frameWidth() +
                       layout->contentsMargins().left() + layout->contentsMargins().right() + 24;
    // The column widths are final by now, since resizeColumnsToContents has run. Columns of 900
    // with 60 of chrome ask for 960; on a screen 800 wide, that is cut to 760. The screen limit
    // comes last and so wins over the minimum of 480.
    int width = std::max(480, columns + chrome);
    if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        width = std::min(width, screen->availableGeometry().width() - 40);
    resize(width, 360);
    filter_->setFocus();
}

void SearchDialog::ApplyFilter(const QString& text)
{
    // The filter is folded like the stored rows, or an accent or capital typed by the clerk would
    // never match. An empty or blank filter shows every row.
    const QString wanted = Folded(text.trimmed());
    int firstShown = -1;
    for (int r = 0; r < table_->rowCount(); ++r) {
        const bool shown = wanted.isEmpty() || folded_[static_cast<std::size_t>(r)].contains(wanted);
        table_->setRowHidden(r, !shown);
        if (shown && firstShown < 0)
            firstShown = r;
    }
    // The selection stays on a row the clerk can see: the first that matches.
    const auto selected = table_->selectionModel()->selectedRows();
    // A selected row that still matches keeps its selection. Hiding a row does not deselect it, so
    // a hidden selection has to be cleared here; when nothing matches, no row is selected and OK
    // is disabled.
    if (selected.isEmpty() || table_->isRowHidden(selected.front().row())) {
        table_->clearSelection();
        if (firstShown >= 0)
            table_->selectRow(firstShown);
    }
    ok_->setEnabled(firstShown >= 0);
}

int SearchDialog::VisibleRows() const
{
    int count = 0;
    for (int r = 0; r < table_->rowCount(); ++r)
        if (!table_->isRowHidden(r))
            ++count;
    return count;
}

bool SearchDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Up, Down, Page Up and Page Down in the filter box move through the
    // rows shown; Enter picks (the default button), Esc cancels (the dialog).
    if (watched == filter_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // The table handles the key and skips hidden rows, while the focus stays in the filter
            // box so that typing can go on. Returning true keeps the line edit from seeing the
            // same key.
            QCoreApplication::sendEvent(table_, event);
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Meaningful once the dialog has closed. Gives nothing after a cancel, or when no visible row is
// selected, so a caller never receives a row the clerk could not see.
std::optional<int> SearchDialog::ChosenRow() const
{
    if (result() != QDialog::Accepted)
        return std::nullopt;
    const auto rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty() || table_->isRowHidden(rows.front().row()))
        return std::nullopt;
    return rows.front().row();
}

QtSearchPresenter::QtSearchPresenter(QWidget* parent) : parent_(parent) {}

std::optional<int> QtSearchPresenter::ChooseRow(const host::SearchRequest& request)
{
    SearchDialog dialog(request, parent_);
    // The hook has to run before exec, which returns only when the dialog has closed.
    if (OnOpen)
        OnOpen(dialog);
    dialog.exec();
    return dialog.ChosenRow();
}

}  // namespace shell

namespace shell {

// --- Help -------------------------------------------------------------------

QtHelpPresenter::QtHelpPresenter(QWidget* parent) : parent_(parent) {}

// Closing the help window only hides it, so it is released here. Before the first help page the
// pointer is null and the delete does nothing.
QtHelpPresenter::~QtHelpPresenter() { delete window_; }

std::string QtHelpPresenter::PagePath(const std::string& screenCode)
{
    std::string name;
    // Dropping every other character, dots and slashes included, keeps the page inside the help
    // directory: "CAD.01" gives "cad01.html". A code with nothing left leads to the index page.
    // The casts matter because a negative char is not a valid argument for these functions.
    for (char c : screenCode)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The module directory, as the module loader finds it.
    const std::filesystem::path dir = ConfiguredModuleDir(host::DefaultModuleDir());
    return (dir / "help" / (name.empty() ? std::string("index") : name)).string() + ".html";
}

bool QtHelpPresenter::ShowHelp(const host::HelpRequest& request)
{
    const std::string path = PagePath(request.screenCode);
    if (!std::filesystem::is_regular_file(path))
        throw tk::Exception("Página de ajuda não encontrada: " + path);
    // One window serves all pages. The cast gives null before the first call, and the window is
    // then created and kept.
    auto* browser = qobject_cast<QTextBrowser*>(window_.data());
    if (!browser) {
        browser = new QTextBrowser(parent_);
        browser->setWindowFlag(Qt::Window, true);
        browser->setObjectName(QStringLiteral("helpWindow"));
        browser->setOpenExternalLinks(false);
        browser->setAttribute(Qt::WA_DeleteOnClose, false);
        browser->resize(640, 560);
        // Esc closes it, as a clerk closes any help window.
        auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), browser);
        close->setContext(Qt::WindowShortcut);
        QObject::connect(close, &QShortcut::activated, browser, &QWidget::close);
        window_ = browser;
    }
    browser->setWindowTitle(QStringLiteral("Ajuda - ") + QString::fromStdString(request.title));
    browser->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
    // Only a window that is not showing gets placed, so one the clerk has moved or resized stays
    // where it is when the page changes.
    if (!browser->isVisible()) {
        // Centred over the main window, and within its screen.
        QWidget* over = parent_ ? parent_->window() : nullptr;
        QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen();
        const QRect room = screen ? screen->availableGeometry() : QRect();
        QRect place(QPoint(0, 0), browser->size());
        // Shrinking first also keeps the limits of both clamps below in order, as std::clamp
        // requires. On a screen area of 800 by 600, a window of 640 by 560 becomes 640 by 540, and
        // its top may lie between 30 and 59.
        if (!room.isEmpty())
            place.setSize(place.size().boundedTo(room.size() - QSize(40, 60)));
        place.moveCenter(over ? over->frameGeometry().center() : room.center());
        if (!room.isEmpty()) {
            place.moveLeft(std::clamp(place.left(), room.left(), room.right() - place.width()));
            // setGeometry places the area inside the frame, so the 30 pixels leave room above it
            // for the title bar.
            place.moveTop(std::clamp(place.top(), room.top() + 30, room.bottom() - place.height()));
        }
        browser->setGeometry(place);
    }
    browser->show();
    browser->raise();
    browser->activateWindow();
    return true;
}

// Sets up and registers all presenters for one window. The window's title at this moment becomes
// the default title of message boxes; a later change does not reach them.
PresenterInstallation::PresenterInstallation(ShellWindow& window)
    : dialogs_(&window, window.windowTitle()),
      busy_(std::make_shared<QtBusyPresenter>(window)),
      search_(std::make_shared<QtSearchPresenter>(&window)),
      help_(std::make_shared<QtHelpPresenter>(&window)),
      waiter_(std::make_shared<QtCallWaiter>(window))
{
    host::SetCallWaiter(waiter_);
    // The toolkit gets the plain address of a member, so this object must stay in place and
    // unregister before it goes.
    tk::SetDialogPresenter(&dialogs_);
    host::SetBusyPresenter(busy_);
    host::SetSearchPresenter(search_);
    host::SetHelpPresenter(help_);
}

// Runs before the members are destroyed, so no registration is left pointing at dialogs_. The
// slots are set to null and not to what they held before, so two installations must not overlap.
PresenterInstallation::~PresenterInstallation()
{
    host::SetCallWaiter(nullptr);
    host::SetHelpPresenter(nullptr);
    host::SetSearchPresenter(nullptr);
    host::SetBusyPresenter(nullptr);
    tk::SetDialogPresenter(nullptr);
}

}  // namespace shell
