#pragma once
// The shell's wait for the application server. The screen's call runs on a
// worker thread (host::CallThread) while the window's thread waits in a
// loop that paints, follows the window system (moves, resizes, exposes) and
// holds back every user input but the waiting strip's: the screen sees no
// event while it waits, in the order it always had them.
//
// A series of calls with no free event loop between them (a branch's
// preparation makes thousands) is one wait for the clerk: after 300 ms the
// cursor shows the work, after one second a strip at the bottom of the main
// window says "Aguardando resposta do servidor… (N s)", how many answers
// have come, and offers Cancelar, which gives the running call up (its
// connection is closed; the host tells the clerk). Calls that answer at once
// never enter the loop, but the window is served at least every 50 ms.

#include <chrono>
#include <functional>

#include <QFrame>
#include <QPointer>
#include <QTimer>

#include "host/CallWaiter.h"

class QLabel;
class QPushButton;

namespace shell {

class ShellWindow;

/// The strip shown while the screen waits: the text, the answers so far,
/// and Cancelar.
class WaitingStrip : public QFrame {
public:
    explicit WaitingStrip(ShellWindow& window);
    void Show(int seconds, int answered);
    QLabel& Text() const { return *text_; }
    QLabel& Progress() const { return *progress_; }
    QPushButton& Cancel() const { return *cancel_; }
    /// Sits at the bottom of the window's area, centred.
    void Place();

private:
    QPointer<ShellWindow> window_;
    QLabel* text_;
    QLabel* progress_;
    QPushButton* cancel_;
};

class QtCallWaiter : public QObject, public host::ICallWaiter {
public:
    explicit QtCallWaiter(ShellWindow& window);
    ~QtCallWaiter() override;

    bool Wait(const host::CallWait& what, const std::function<void()>& call,
              const std::function<void()>& abandon) override;

    /// True while the window's thread waits for a call of the screen.
    bool Waiting() const { return looping_ > 0; }
    /// The strip while shown, else null.
    WaitingStrip* Strip() const;
    /// Gives the running call up, as Cancelar does.
    void CancelCall();

    static constexpr auto kCursorAfter = std::chrono::milliseconds(300);
    static constexpr auto kStripAfter = std::chrono::milliseconds(1000);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Loop();
    void Feedback();
    void EndSeries();
    bool InStrip(QObject* object) const;

    QPointer<ShellWindow> window_;
    QPointer<WaitingStrip> strip_;
    QTimer tick_;      ///< feedback while the loop runs
    QTimer endTimer_;  ///< the series ends when an event loop runs freely
    bool seriesOpen_ = false;
    std::chrono::steady_clock::time_point seriesStart_;
    std::chrono::steady_clock::time_point lastServed_;
    int answered_ = 0;
    int looping_ = 0;
    bool cancelled_ = false;
    const std::function<void()>* abandon_ = nullptr;
    host::CallThread worker_;  ///< last: joined before the rest goes
};

}  // namespace shell
