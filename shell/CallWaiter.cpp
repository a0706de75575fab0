#include "shell/CallWaiter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/ShellWindow.h"

namespace shell {

namespace {
using Clock = std::chrono::steady_clock;

// A call that answers within this time never enters the loop...
constexpr auto kQuietWait = std::chrono::milliseconds(10);
// ...unless the window has not been served for this long.
constexpr auto kServeEvery = std::chrono::milliseconds(50);

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
        return true;
    default:
        return false;
    }
}
}  // namespace

WaitingStrip::WaitingStrip(ShellWindow& window)
    : QFrame(&window), window_(&window), text_(new QLabel(this)), progress_(new QLabel(this)),
      cancel_(new QPushButton(QStringLiteral("Cancelar"), this))
{
    setObjectName(QStringLiteral("waitingStrip"));
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    setAutoFillBackground(true);
    text_->setObjectName(QStringLiteral("waitingText"));
    progress_->setObjectName(QStringLiteral("waitingProgress"));
    cancel_->setObjectName(QStringLiteral("waitingCancel"));
    cancel_->setFocusPolicy(Qt::NoFocus);  // the keys stay with the screen's control (Esc cancels)
    cancel_->setCursor(Qt::ArrowCursor);
    auto* texts = new QVBoxLayout;
    texts->addWidget(text_);
    texts->addWidget(progress_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->addLayout(texts, 1);
    row->addWidget(cancel_);
    hide();
}

void WaitingStrip::Show(int seconds, int answered)
{
    text_->setText(QStringLiteral("Aguardando resposta do servidor… (%1 s)").arg(seconds));
    progress_->setText(answered > 0 ? QStringLiteral("Respostas recebidas: %1").arg(answered) : QString());
    progress_->setVisible(answered > 0);
    if (!isVisible()) {
        show();
        raise();
    }
    Place();
}

void WaitingStrip::Place()
{
    if (!window_)
        return;
    QWidget& area = window_->MdiArea();
    adjustSize();
    const QSize size(std::max(width(), 360), sizeHint().height());
    const QPoint bottom = area.mapTo(window_.data(), QPoint(area.width() / 2, area.height()));
    setGeometry(bottom.x() - size.width() / 2, bottom.y() - size.height() - 8, size.width(), size.height());
}

QtCallWaiter::QtCallWaiter(ShellWindow& window) : window_(&window)
{
    tick_.setInterval(100);
    connect(&tick_, &QTimer::timeout, this, [this] { Feedback(); });
    endTimer_.setSingleShot(true);
    endTimer_.setInterval(0);
    connect(&endTimer_, &QTimer::timeout, this, [this] { EndSeries(); });
    // Wakes the waiting loop when the call ends (from the worker).
    worker_.onFinished = [this] { QMetaObject::invokeMethod(this, [] {}, Qt::QueuedConnection); };
}

QtCallWaiter::~QtCallWaiter()
{
    EndSeries();
    delete strip_.data();
}

WaitingStrip* QtCallWaiter::Strip() const { return strip_ && strip_->isVisible() ? strip_.data() : nullptr; }

bool QtCallWaiter::Wait(const host::CallWait&, const std::function<void()>& call, const std::function<void()>& abandon)
{
    if (looping_ > 0) {
        // A call from inside the wait (nothing of the screen runs there;
        // kept safe all the same): it waits here, without a second loop.
        call();
        return true;
    }
    endTimer_.stop();
    const auto now = Clock::now();
    if (!seriesOpen_) {
        seriesOpen_ = true;
        seriesStart_ = now;
        lastServed_ = now;
        answered_ = 0;
    }
    cancelled_ = false;
    worker_.Start(call);
    const bool serveDue = now - lastServed_ >= kServeEvery;
    if (serveDue || !worker_.WaitFor(kQuietWait)) {
        abandon_ = &abandon;
        Loop();
        abandon_ = nullptr;
    }
    ++answered_;
    // The series ends when an event loop runs freely again (the screen's
    // action is over, or it shows a box).
    endTimer_.start();
    if (cancelled_) {
        try {
            worker_.Rethrow();  // the broken connection's own failure: the clerk gave up
        } catch (...) {
        }
        return false;
    }
    worker_.Rethrow();
    return true;
}

void QtCallWaiter::Loop()
{
    ++looping_;
    qApp->installEventFilter(this);
    tick_.start();
    Feedback();
    while (!worker_.Done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        lastServed_ = Clock::now();
    }
    // What was posted until the end (a paint, a resize) is served too.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    lastServed_ = Clock::now();
    tick_.stop();
    qApp->removeEventFilter(this);
    --looping_;
}

void QtCallWaiter::Feedback()
{
    if (!window_ || !seriesOpen_)
        return;
    const auto waited = Clock::now() - seriesStart_;

    if (waited >= kCursorAfter)
        window_->SetWaitingCursor(true);
    if (waited >= kStripAfter && !cancelled_) {
        if (!strip_) {
            strip_ = new WaitingStrip(*window_);
            connect(&strip_->Cancel(), &QPushButton::clicked, this, [this] { CancelCall(); });
        }
        strip_->Show(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(waited).count()), answered_);
    }
}

void QtCallWaiter::CancelCall()
{
    if (!abandon_ || cancelled_)
        return;
    cancelled_ = true;
    if (strip_)
        strip_->Text().setText(QStringLiteral("Cancelando…"));
    (*abandon_)();
}

void QtCallWaiter::EndSeries()
{
    endTimer_.stop();
    seriesOpen_ = false;
    if (strip_)
        strip_->hide();
    if (window_)
        window_->SetWaitingCursor(false);
}

bool QtCallWaiter::InStrip(QObject* object) const
{
    for (auto* w = qobject_cast<QWidget*>(object); w; w = w->parentWidget())
        if (w == strip_.data())
            return true;
    return false;
}

bool QtCallWaiter::eventFilter(QObject* watched, QEvent* event)
{
    if (looping_ == 0)
        return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::Close && (watched == window_.data() || qobject_cast<QMdiSubWindow*>(watched))) {
        // No window of the screen closes in the middle of its call.
        event->ignore();
        return true;
    }
    // The window system's windows pass their input on to the widgets,
    // where it is held back (or reaches the strip).
    if (!IsUserInput(type) || !watched->isWidgetType())
        return false;
    if (InStrip(watched))
        return false;
    if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && Strip())
        CancelCall();
    return true;  // the screen sees no input while it waits
}

}  // namespace shell
