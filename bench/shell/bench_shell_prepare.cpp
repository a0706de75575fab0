// What the window costs while the screen prepares a client list. The real
// module is opened; a branch of 10,000 clients is loaded through the doors
// (type the code, leave the box), once with no window mirroring the screen
// and once with the shell's window shown on the offscreen platform, where
// every throttled repaint of the screen paints the real widgets. Runs
// alternate and the median of each side is taken. Times are the main
// thread's processor time, so that other work on the machine does not
// blur the comparison.
//
// Prints "NAME VALUE UNIT" lines:
//   prepare_headless_ms, prepare_gui_ms, prepare_gui_over_headless,
//   prepare_gui_paints (paints of the screen during one GUI load),
//   prepare_gui_paint_ms and prepare_gui_busy_ms (what those paints and the
//   busy indicator's showing and hiding took of one GUI load).
//
// Built as bench_shell_x11 (APURFAT_BENCH_X11) it starts a private X
// server (Xvfb with a window manager, as the shell's tests do) and shows
// the window there, so every paint is drawn and sent to a real display;
// its figures are named prepare_x11_*. It also prints
//   gui_repaint_while_waiting_ms: with the server frozen (a listener that
//   never answers) and the window waiting for its call, the time from the
//   window being uncovered (a window over it unmapped) to the X server
//   showing its content again, as screenshots of the uncovered spot see it
//   (median of a few rounds; before the waiter it was the call's timeout).

#include <sqlite3.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "wire/ForwardingServer.h"
#include "wire/ServerObject.h"
#include "host/Application.h"
#include "host/NetConnection.h"
#include "host/RemoteServer.h"
#include "host/Presenters.h"
#include "host/Settings.h"
#include "shell/ModuleLoader.h"
#include "shell/QtPresenters.h"
#include "shell/ShellWindow.h"
#include "toolkit/DBGrids.h"
#include "toolkit/Dialogs.h"
#include "toolkit/StdCtrls.h"
#include "wire/HostTables.h"
#include "wire/Methods.h"

#ifdef APURFAT_BENCH_X11
#include <QTest>

#include "tests/shell/XSession.h"
#endif

namespace {

// The main thread's processor time: what the work costs, whatever else the
// machine runs at the same time (everything here runs on that one thread).
struct ThreadClock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ThreadClock, duration>;
    static time_point now()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec));
    }
};
using Clock = ThreadClock;

constexpr int kClients = 10'000;
constexpr int kRounds = 25;

bool Principal(int client) { return client % 4 == 0; }
bool HasRecord(int client) { return client % 3 != 0; }

wire::DataPacket ClientPacket()
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetClienFilial);
    p.rows.reserve(kClients);
    for (int i = 0; i < kClients; ++i)
        p.AddRow({std::to_string(1000000 + i), "12345678000190", "Cliente " + std::to_string(i), wire::Value{},
                  wire::Value{}, "N", "J", "N", wire::Value{}, Principal(i) ? "S" : "N", wire::Value{}});
    return p;
}

wire::DataPacket RecordPacket(bool withRow)
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetDtApuracao);
    if (withRow)
        p.AddRow({45352.0, 45382.0, "N", "0000000123", "0002"});
    return p;
}

struct Replies {
    wire::DataPacket clients = ClientPacket();
    wire::DataPacket withRecord = RecordPacket(true);
    wire::DataPacket withoutRecord = RecordPacket(false);
    wire::DataPacket history;
    wire::DataPacket billing;
    std::unordered_map<std::string, int> index;
    long long drawn = 0;
    Replies()
    {
        history = wire::ReplyPacket(wire::Method::GetApurCliente);
        billing = wire::ReplyPacket(wire::Method::GetFiliFatur);
        billing.AddRow({std::string("0002")});
        for (int i = 0; i < kClients; ++i)
            index[std::to_string(1000000 + i)] = i;
    }
};

Replies* replies = nullptr;

// Answers at once from replies made in advance.
class FastServer : public wire::ForwardingServer {
public:
    using R = wire::ServerResult;
    R GetClienFilial(const std::string&, const std::string&) override { return R::Packet(replies->clients); }
    R GetFiliFatur(const std::string&) override { return R::Packet(replies->billing); }
    R GetDtApuracao(const std::string& client, const std::string&) override
    {
        return R::Packet(HasRecord(replies->index.at(client)) ? replies->withRecord : replies->withoutRecord);
    }
    R GetApurCliente(const std::string&, const std::string&) override { return R::Packet(replies->history); }
    std::string ProPrxApurFat(const std::string&) override
    {
        const std::string n = std::to_string(++replies->drawn);
        return std::string(10 - n.size(), '0') + n;
    }

protected:
    std::string UnansweredText(wire::Method) override { return "0000000001"; }
};

void CreateHostDatabase(const std::string& path)
{
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot create " + path);
    const std::string sql = wire::FilialTable().CreateSql() +
                            ";"
                            "INSERT INTO FILIAL VALUES ('0001', 'Matriz', '01', '1');"
                            "INSERT INTO FILIAL VALUES ('0002', 'Filial Centro', '01', '2');";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Times what the window's painter and the busy presenter take: a painter
// registered before the window's starts the clock, one after it stops it.
struct PaintClock {
    Clock::time_point started;
    double totalMs = 0;
};
class PaintStart : public tk::PaintObserver {
public:
    explicit PaintStart(PaintClock& clock) : clock_(clock) {}
    void PaintForm(tk::TForm&) override { clock_.started = Clock::now(); }
private:
    PaintClock& clock_;
};
class PaintStop : public tk::PaintObserver {
public:
    explicit PaintStop(PaintClock& clock) : clock_(clock) {}
    void PaintForm(tk::TForm&) override
    {
        clock_.totalMs += std::chrono::duration<double, std::milli>(Clock::now() - clock_.started).count();
    }
private:
    PaintClock& clock_;
};
class TimedBusy : public host::IBusyPresenter {
public:
    TimedBusy(host::IBusyPresenter& inner, PaintClock& clock) : inner_(inner), clock_(clock) {}
    void ShowBusy(tk::TForm& form, int kind, const std::string& caption) override
    {
        const auto start = Clock::now();
        inner_.ShowBusy(form, kind, caption);
        clock_.totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    void HideBusy() override
    {
        const auto start = Clock::now();
        inner_.HideBusy();
        clock_.totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
private:
    host::IBusyPresenter& inner_;
    PaintClock& clock_;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One branch load through the doors: into the box, the code, out of the box.
double LoadBranch(tk::TForm& screen)
{
    auto* box = screen.Find<tk::TMaskEdit>("medCdFilial");
    auto* grid = screen.Find<tk::TDBGrid>("dbgPadrao");
    box->UserFocus();  // entering the box closes the list
    box->UserType("0002");
    const auto start = Clock::now();
    grid->UserFocus();  // leaving it loads and prepares the list
    const auto end = Clock::now();
    if (!grid->DataSet() || grid->DataSet()->RecordCount() != kClients)
        throw std::runtime_error("the branch load did not list the clients");
    return std::chrono::duration<double, std::milli>(end - start).count();
}

#ifdef APURFAT_BENCH_X11
constexpr const char* kPrefix = "prepare_x11_";
#else
constexpr const char* kPrefix = "prepare_";
#endif

#ifdef APURFAT_BENCH_X11
// A server stopped in its tracks: connections complete into the backlog and
// nobody ever reads a call.
class FrozenListener {
public:
    FrozenListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~FrozenListener() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Milliseconds from uncovering the waiting window to the display showing it.
double RepaintWhileWaiting(shell::ShellWindow& window, shell::PresenterInstallation& presenters)
{
    FrozenListener frozen;
    host::RemoteServer remote("127.0.0.1", frozen.Port(), 20'000, 2'000);
    QWidget& area = window.MdiArea();
    const QRect spot(area.mapToGlobal(area.rect().center()) - QPoint(10, 10), QSize(20, 20));
    QScreen* screen = window.screen();
    const auto sample = [&] { return screen->grabWindow(0, spot.x(), spot.y(), 1, 1).toImage().pixel(0, 0); };
    QTest::qWait(200);
    const QRgb shown = sample();
    // A window over the spot, in a colour the window never shows.
    QWidget cover(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    cover.setAutoFillBackground(true);
    QPalette magenta = cover.palette();
    magenta.setColor(QPalette::Window, QColor(255, 0, 255));
    cover.setPalette(magenta);
    cover.setGeometry(spot.adjusted(-40, -40, 40, 40));
    cover.show();
    if (!QTest::qWaitForWindowExposed(&cover, 10'000) || !QTest::qWaitFor([&] { return sample() != shown; }, 5'000))
        throw std::runtime_error("the covering window never showed");
    double ms = -1;
    QElapsedTimer uncovered;
    // Inside the wait: uncover at 300 ms, then look at the spot every
    // millisecond until it shows the window again, then give the call up.
    QTimer::singleShot(300, &window, [&] {
        cover.hide();
        uncovered.start();
    });
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, &window, [&] {
        if (uncovered.isValid() && ms < 0 && sample() == shown) {
            ms = static_cast<double>(uncovered.nsecsElapsed()) / 1e6;
            presenters.Waiter().CancelCall();
        } else if (uncovered.isValid() && uncovered.elapsed() > 15'000) {
            presenters.Waiter().CancelCall();
        }
    });
    probe.start();
    try {
        remote.GetParamFilial("0001");
    } catch (const std::exception&) {
        // interrupted (given up), as intended
    }
    probe.stop();
    if (ms < 0)
        throw std::runtime_error("the waiting window was never shown again");
    return ms;
}
#endif

}  // namespace

int main(int argc, char** argv)
{
#ifdef APURFAT_BENCH_X11
    shelltest::XSession session;
    if (const std::string error = session.Start(); !error.empty()) {
        std::fprintf(stderr, "bench_shell_x11: no X server: %s\n", error.c_str());
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
#else
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
    QApplication app(argc, argv);
    Replies made;
    replies = &made;

    const std::string db = (std::filesystem::temp_directory_path() /
                            ("apurfat-bench-shell-" + std::to_string(::getpid()) + ".db")).string();
    CreateHostDatabase(db);
    host::InstallSettings(host::Settings::Defaults());
    host::SetSetting("HostDatabase", db);
    host::SetSetting("FiliProcFat", "0001");
    host::SetSetting("DataProc", "15/03/2024");
    host::SetServerObjectFactory([](const std::string&, int) { return std::make_unique<FastServer>(); });
    tk::RecordingDialogPresenter boxes;
    tk::SetDialogPresenter(&boxes);

    auto* loader = new shell::ModuleLoader(APURFAT_MODULE_DIR);  // stays loaded for the process
    int status = 0;
    try {
        loader->Open("kvb17400");
        tk::TForm* screen = tk::Screen().FindForm("frmApurFatGM");
        if (!screen)
            throw std::runtime_error("the module opened no screen");

        std::vector<double> headless, gui, painting, busyShown;
        int paints = 0;
        LoadBranch(*screen);  // warm-up: caches, first allocations
        for (int round = 0; round < kRounds; ++round) {
            headless.push_back(LoadBranch(*screen));
            {
                PaintClock paintClock, busyClock;
                PaintStart start(paintClock);
                PaintStop stop(paintClock);
                tk::Screen().AddPainter(start);
                shell::ShellWindow window;  // mirrors the open screen
                tk::Screen().AddPainter(stop);
                shell::PresenterInstallation presenters(window);
                host::SetBusyPresenter(std::make_shared<TimedBusy>(presenters.Busy(), busyClock));
                tk::SetDialogPresenter(&boxes);
                window.resize(1024, 640);
                window.show();
#ifdef APURFAT_BENCH_X11
                if (!QTest::qWaitForWindowExposed(&window, 30'000))
                    throw std::runtime_error("the window was never shown on the X server");
                QTest::qWait(50);
#endif
                QCoreApplication::processEvents();
                const int before = window.PaintRequests();
                gui.push_back(LoadBranch(*screen));
                paints = window.PaintRequests() - before;
                painting.push_back(paintClock.totalMs);
                busyShown.push_back(busyClock.totalMs);
                tk::Screen().RemovePainter(stop);
                tk::Screen().RemovePainter(start);
                QCoreApplication::processEvents();
            }
            tk::SetDialogPresenter(&boxes);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        if (!boxes.History().empty())
            throw std::runtime_error("the screen showed: " + boxes.History().front().request.text);
        const double h = Median(headless);
        const double g = Median(gui);
        std::printf("%sheadless_ms %.1f ms\n", kPrefix, h);
        std::printf("%sgui_ms %.1f ms\n", kPrefix, g);
        std::printf("%sgui_over_headless %.3f ratio\n", kPrefix, g / h);
        std::printf("%sgui_paints %d count\n", kPrefix, paints);
        std::printf("%sgui_paint_ms %.2f ms\n", kPrefix, Median(painting));
        std::printf("%sgui_busy_ms %.2f ms\n", kPrefix, Median(busyShown));
#ifdef APURFAT_BENCH_X11
        {
            shell::ShellWindow window;
            shell::PresenterInstallation presenters(window);
            tk::SetDialogPresenter(&boxes);
            window.resize(1024, 640);
            window.show();
            if (!QTest::qWaitForWindowExposed(&window, 30'000))
                throw std::runtime_error("the window was never shown on the X server");
            std::vector<double> repaint;
            for (int round = 0; round < 5; ++round)
                repaint.push_back(RepaintWhileWaiting(window, presenters));
            std::printf("gui_repaint_while_waiting_ms %.1f ms\n", Median(repaint));
        }
#endif
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_shell_prepare: %s\n", e.what());
        status = 1;
    }
    host::Application().DestroyAllForms();
    host::SetServerObjectFactory({});
    tk::SetDialogPresenter(nullptr);
    std::filesystem::remove(db);
    return status;
}
