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

#include "wire/ForwardingServer.h"
#include "wire/ServerObject.h"
#include "host/Application.h"
#include "host/NetConnection.h"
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
constexpr int kRounds = 9;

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

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
        std::printf("prepare_headless_ms %.1f ms\n", h);
        std::printf("prepare_gui_ms %.1f ms\n", g);
        std::printf("prepare_gui_over_headless %.3f ratio\n", g / h);
        std::printf("prepare_gui_paints %d count\n", paints);
        std::printf("prepare_gui_paint_ms %.2f ms\n", Median(painting));
        std::printf("prepare_gui_busy_ms %.2f ms\n", Median(busyShown));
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
