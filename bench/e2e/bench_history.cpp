// What a clerk waits for on stores shaped like a branch's real store, each
// figure beside its floor from the same run:
//
//  - a calculation run of 1,000 marked clients on stores holding 1, 10 and
//    100 months of the branch's history (every client calculated every
//    month, 1,100 purchase invoices a month of which 1,000 stay
//    unattached), through the real server process; its floor is the run's
//    calls times a raw TCP ping-pong plus the same run with the business in
//    this process (statements and screen, no network);
//  - the branch load and preparation of 10,000 (L10K) and 100,000 (LCEM)
//    clients through the real server, against the calls times a ping-pong;
//  - the invoice tab of 100,000 invoices, with the front end's peak memory
//    for it against the reply packet's size.
//
// Stores are written through the business's own methods (records, drawn
// numbers, calculations) and the bulk path (server/Bulk.h) for what comes
// from outside it (clients, invoices).
//
//     bench_e2e_history [CLIENTS] [MAX_MONTHS]
//
// Prints one "NAME VALUE UNIT" line a figure; what it measured goes to
// standard error.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "wire/ForwardingServer.h"
#include "Harness.h"
#include "driver/Module.h"
#include "driver/Script.h"
#include "driver/Session.h"
#include "host/NetConnection.h"
#include "host/Settings.h"
#include "protocol/Protocol.h"
#include "server/ApurFat.h"
#include "server/Bulk.h"
#include "server/Checkpointer.h"
#include "server/DemoData.h"
#include "server/Sqlite.h"
#include "server/Store.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kProc = "0001";
constexpr const char* kRunBranch = "H001";
constexpr const char* kInvoiceBranch = "NF01";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

std::string Pad(long value, int width)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*ld", width, value);
    return buf;
}

std::string ClientCode(const std::string& branch, int i) { return branch + Pad(i, 6); }
bool Principal(int i) { return i % 4 == 0; }

// ---- a raw TCP ping-pong of a call's and a reply's size ----------------------

bool ReadN(int fd, char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

/// The median of `count` round trips of 128 bytes out and 80 back over loopback.
double PingPongUs(int count)
{
    const int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 1) != 0 ||
        ::getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("ping-pong: no listening socket");
    std::thread peer([ls] {
        const int c = ::accept(ls, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buf[128] = {};
        while (ReadN(c, buf, 128))
            if (::send(c, buf, 80, MSG_NOSIGNAL) != 80) break;
        ::close(c);
    });
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("ping-pong: connect");
    std::vector<double> us;
    char buf[128] = {};
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (::send(s, buf, 128, MSG_NOSIGNAL) != 128 || !ReadN(s, buf, 80)) throw std::runtime_error("ping-pong failed");
        us.push_back(Ms(Clock::now() - t0) * 1000.0);
    }
    ::close(s);
    peer.join();
    ::close(ls);
    return Median(us);
}

/// The same over a local (Unix domain) stream socket: what a front end on the
/// server's machine would save per call by using one instead of loopback TCP.
double LocalPingPongUs(int count)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    std::thread peer([fd = fds[1]] {
        char buf[128] = {};
        while (ReadN(fd, buf, 128))
            if (::send(fd, buf, 80, MSG_NOSIGNAL) != 80) break;
    });
    std::vector<double> us;
    char buf[128] = {};
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (::send(fds[0], buf, 128, MSG_NOSIGNAL) != 128 || !ReadN(fds[0], buf, 80))
            throw std::runtime_error("local ping-pong failed");
        us.push_back(Ms(Clock::now() - t0) * 1000.0);
    }
    ::shutdown(fds[0], SHUT_RDWR);
    peer.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return Median(us);
}

// ---- the business in this process, its calls counted --------------------------

// The business, made before the forwarding base that is given it.
struct BusinessObject {
    explicit BusinessObject(server::Store& store) : object_(store) {}
    server::RdmApurFatGM object_;
};

class CountingServer : private BusinessObject, public wire::ForwardingServer {
public:
    CountingServer(server::Store& store, std::atomic<long>& calls)
        : BusinessObject(store), Forwarding(object_), calls_(calls)
    {
    }

    /// Calls and time by method since the last reset, the slowest call and
    /// the calls over 40 ms, for standard error.
    static std::string ByMethod()
    {
        std::string s;
        for (const auto& [method, f] : byMethod_)
            s += "  " + std::string(method) + ": " + std::to_string(f.count) + " calls, " +
                 std::to_string(f.totalNs / 1000 / std::max<long long>(1, f.count)) + " us each, slowest " +
                 std::to_string(f.slowestNs / 1000) + " us (call " + std::to_string(f.slowestAt) + "), " +
                 std::to_string(f.over40ms) + " over 40 ms\n";
        return s;
    }
    struct MethodFigures {
        long long count = 0, totalNs = 0, slowestNs = 0, slowestAt = 0, over40ms = 0;
    };
    static inline std::map<std::string, MethodFigures> byMethod_;

protected:
    void Before(wire::Method) override
    {
        ++calls_;
        start_ = Clock::now();
    }
    void After(wire::Method method) override
    {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
        businessNs_ += ns;
        auto& f = byMethod_[std::string(wire::Spec(method).name)];
        ++f.count;
        f.totalNs += ns;
        if (ns > f.slowestNs) {
            f.slowestNs = ns;
            f.slowestAt = f.count;
        }
        if (ns >= 40'000'000) ++f.over40ms;
    }

private:
    std::atomic<long>& calls_;
    Clock::time_point start_;

public:
    /// Time spent in the business's methods (its statements), all calls together.
    static inline std::atomic<long long> businessNs_{0};
};

// ---- stores -------------------------------------------------------------------

/// The first day of the month `back` months before December 2026, and its last day.
std::pair<double, double> MonthBefore(int back)
{
    int y = 2026, m = 12 - back;
    while (m < 1) {
        m += 12;
        --y;
    }
    const double first = server::DemoDate(y, static_cast<unsigned>(m), 1);
    const int ny = m == 12 ? y + 1 : y;
    const unsigned nm = m == 12 ? 1u : static_cast<unsigned>(m + 1);
    return {first, server::DemoDate(ny, nm, 1) - 1.0};
}

void WriteHostDb(const e2e::fs::path& hostDb, const std::vector<std::string>& branches)
{
    server::CreateHostDatabase(hostDb.string());
    server::sql::Database host(hostDb.string());
    for (const auto& b : branches)
        server::sql::Statement(host, "INSERT INTO FILIAL (CDFILIAL, NMFILIAL, CDEMPRESA, CDINSCESTA) VALUES (?1, ?2, '01', '')")
            .Bind(1, b)
            .Bind(2, "Filial de medição " + b)
            .Run();
}

/// A month's purchase invoices of the branch: 100 of its company with a
/// supplier (the month's first calculation attaches them), 500 of another
/// company and 500 without a supplier's registration (never attached).
void MonthInvoices(server::BulkLoader& bulk, const std::string& branch, double first, double last, long& seq, int count)
{
    for (int n = 0; n < count; ++n) {
        server::BulkInvoice inv;
        inv.receivingBranch = branch;
        inv.entryNumber = Pad(++seq, 10);
        inv.branch = branch;
        const int shape = count >= 1100 ? n % 11 : 0;  // 0: attachable; 1-5: other company; 6-10: no registration
        inv.company = shape >= 1 && shape <= 5 ? "99" : "01";
        inv.entryDate = first + static_cast<double>(n % static_cast<int>(last - first + 1));
        inv.issueDate = inv.entryDate;
        inv.series = "1";
        inv.number = Pad(seq % 1000000, 6);
        inv.cents = 10000 + (seq * 7919) % 4990000;
        inv.supplierKind = "J";
        inv.supplierRegistration = shape >= 6 ? "" : "11222333000181";
        inv.supplierName = "Fornecedor de medição";
        bulk.Invoice(inv);
    }
}

void Check(const wire::ServerResult& r, const char* what)
{
    if (!r.ok) throw std::runtime_error(std::string(what) + ": " + r.message);
}

/// The run's store: `clients` clients of kRunBranch, `months` months of
/// history before December 2026, and an open December record for each.
void BuildHistoryStore(const e2e::fs::path& path, int clients, int months)
{
    server::Store store(path.string(), server::StoreOpen::Create);
    {
        server::BulkLoader bulk(store);
        bulk.Product("P001", "Serviço", true);
        bulk.Branch(kRunBranch, "01", true);
        for (int i = 0; i < clients; ++i) {
            bulk.Client(ClientCode(kRunBranch, i), kRunBranch, "12345678000190", "Cliente de medição " + std::to_string(i),
                        true, Principal(i));
            bulk.Service(ClientCode(kRunBranch, i), "P001");
        }
        long seq = 0;
        for (int back = months; back >= 0; --back) {
            const auto [first, last] = MonthBefore(back);
            MonthInvoices(bulk, kRunBranch, first, last, seq, 1100);
        }
        bulk.Commit();
    }
    server::RdmApurFatGM object(store);
    for (int back = months; back >= 0; --back) {
        const auto [first, last] = MonthBefore(back);
        bool attached = false;
        for (int i = 0; i < clients; ++i) {
            const std::string client = ClientCode(kRunBranch, i);
            std::string nr = object.ProPrxApurFat(kProc);
            Check(object.ProInsertCtrlApurFat(kProc, nr, client, first, last, kRunBranch), "record");
            if (back == 0) continue;  // December stays open for the measured run
            if (Principal(i)) {
                std::string lanc = object.ProPrxLancNFAF(kProc, 3), flag = attached ? "S" : "N";
                attached = true;
                Check(object.ProApurac_GesMinte(kRunBranch, kProc, lanc, client, first, last, nr, flag), "calculation");
            } else {
                Check(object.ProApurac_GesDireta(kRunBranch, client, first, last, nr), "calculation");
            }
        }
    }
}

/// The load's store: branches L10K and LCEM of that many clients without
/// records, and kInvoiceBranch: one principal client with an open record for
/// 2026 and 100,000 unattached invoices of that year.
void BuildLoadStore(const e2e::fs::path& path)
{
    server::Store store(path.string(), server::StoreOpen::Create);
    {
        server::BulkLoader bulk(store);
        bulk.Product("P001", "Serviço", true);
        for (const auto& [branch, count] : {std::pair<std::string, int>{"L10K", 10'000}, {"LCEM", 100'000}}) {
            bulk.Branch(branch, "01", true);
            for (int i = 0; i < count; ++i) {
                const std::string code = ClientCode(branch, i);
                bulk.Client(code, branch, "12345678000190", "Cliente de medição número " + std::to_string(i) + " Ltda",
                            i % 3 != 0, Principal(i));
                bulk.Service(code, "P001");
            }
        }
        bulk.Branch(kInvoiceBranch, "01", true);
        bulk.Client(ClientCode(kInvoiceBranch, 0), kInvoiceBranch, "12345678000190", "Cliente das notas", true, true);
        bulk.Service(ClientCode(kInvoiceBranch, 0), "P001");
        long seq = 0;
        MonthInvoices(bulk, kInvoiceBranch, server::DemoDate(2026, 1, 1), server::DemoDate(2026, 12, 31), seq, 100'000);
        bulk.Commit();
    }
    server::RdmApurFatGM object(store);
    std::string nr = object.ProPrxApurFat(kProc);
    Check(object.ProInsertCtrlApurFat(kProc, nr, ClientCode(kInvoiceBranch, 0), server::DemoDate(2026, 1, 1),
                                      server::DemoDate(2026, 12, 31), kInvoiceBranch),
          "record");
}

/// `months` months of calculated history before December 2026 for each of
/// the branch's `clients` clients (a locked record and its calculation a
/// month), written straight into the store: the branch load then reads a
/// history per client, as on a store in use for years. Numbers from
/// 9000000000 on, never drawn by the store's own sequence.
void AddBranchHistory(const e2e::fs::path& path, const std::string& branch, int clients, int months)
{
    server::Store store(path.string());
    auto& db = store.Db();
    std::int64_t order = 0;
    {
        server::sql::Statement last(db, "SELECT COALESCE(MAX(nrordem), 0) FROM ctrl_apurfat");
        if (last.Step()) order = last.Int(0);
    }
    db.Exec("BEGIN");
    {
        server::sql::Statement nr(db, "INSERT INTO nr_apuracfat (nrapuracfat, cdfiliproc, dtreserva) VALUES (?1, ?2, '2026-01-01')");
        server::sql::Statement ctrl(db, "INSERT INTO ctrl_apurfat (nrapuracfat, cdfilial, cdcliente, cdfilialtela, dtiniapurac,"
                                        " dtfimapurac, idbloqueado, nrordem) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'S', ?7)");
        server::sql::Statement calc(db, "INSERT INTO apuracao (nrapuracfat, idtipo, cdcliente, cdfilial, cdfiliproc, dtiniapurac,"
                                        " dtfimapurac, qtnotas, vrnotas, vrtaxa, vrpercentual, vrtotal, dtcalculo)"
                                        " VALUES (?1, 'GD', ?2, ?3, ?4, ?5, ?6, 0, 0, 0, 0, 0, '2026-01-01')");
        std::int64_t number = 9'000'000'000;
        for (int back = months; back >= 1; --back) {
            const auto [first, last] = MonthBefore(back);
            for (int i = 0; i < clients; ++i) {
                const std::string client = ClientCode(branch, i), n = std::to_string(number++);
                nr.Bind(1, n).Bind(2, kProc).Run();
                nr.Reset();
                ctrl.Bind(1, n).Bind(2, kProc).Bind(3, client).Bind(4, branch).Bind(5, first).Bind(6, last).Bind(7, ++order).Run();
                ctrl.Reset();
                calc.Bind(1, n).Bind(2, client).Bind(3, branch).Bind(4, kProc).Bind(5, first).Bind(6, last).Run();
                calc.Reset();
            }
        }
    }
    db.Exec("COMMIT");
}

// ---- sessions -------------------------------------------------------------------

class Clerk {
public:
    /// A session against the server on `port`, or (port 0) against the
    /// business in this process on `inProcessStore`, its calls counted.
    Clerk(const e2e::fs::path& dir, int port, server::Store* inProcessStore = nullptr) : session_(transcript_)
    {
        const auto settingsFile = e2e::WriteSettings(dir, port == 0 ? 1 : port);
        host::InstallSettings(host::ParseHostArguments({"bench_e2e_history", "--settings", settingsFile.string()}).settings);
        session_.Install(driver::ServerKind::Remote, false);
        if (inProcessStore)
            host::SetServerObjectFactory([this, inProcessStore](const std::string&, int) -> std::unique_ptr<wire::IrdmApurFatGM> {
                return std::make_unique<CountingServer>(*inProcessStore, calls_);
            });
        session_.Load(driver::ResolveModulePath(host::ModuleDir(), std::nullopt));
        Play("open\n");
    }
    ~Clerk() { session_.Shutdown(); }

    void Play(const std::string& text)
    {
        std::ostringstream problems;
        if (const int rc = session_.Run(driver::ParseScript(text), problems); rc != driver::ExitRan)
            throw std::runtime_error("the session stopped (" + std::to_string(rc) + "): " + problems.str() + "\n" +
                                     Tail());
    }
    /// Plays `text` and returns the time it took.
    double Timed(const std::string& text)
    {
        transcript_.str("");
        const auto start = Clock::now();
        Play(text);
        return Ms(Clock::now() - start);
    }
    std::string Transcript() const { return transcript_.str(); }
    long Calls() const { return calls_; }
    double BusinessMs() const { return static_cast<double>(CountingServer::businessNs_) / 1e6; }
    void ResetCalls()
    {
        calls_ = 0;
        CountingServer::businessNs_ = 0;
        CountingServer::byMethod_.clear();
    }

private:
    std::string Tail() const
    {
        const auto t = transcript_.str();
        return t.substr(t.size() > 4000 ? t.size() - 4000 : 0);
    }
    std::ostringstream transcript_;
    driver::Session session_;
    std::atomic<long> calls_{0};
};

std::string RunScript(int clients)
{
    std::string s;
    for (int i = 0; i < clients; ++i)
        if (Principal(i)) s += "answer Selecionados\n";
    return s + "click sbtApurar\n";
}

std::string LoadScript(const std::string& branch) { return "focus medCdFilial\ntype medCdFilial " + branch + "\ntab\n"; }

struct RunFigures {
    double remoteMs = 0, inProcessMs = 0, businessMs = 0, callsPerClient = 0;
    long long slowestNs = 0, over40ms = 0;  ///< the business's calls in process
    std::string slowestMethod;
};

RunFigures MeasureRun(const e2e::fs::path& dir, const e2e::fs::path& built, int clients)
{
    RunFigures f;
    const auto remoteStore = dir / "run-remote.db", localStore = dir / "run-local.db";
    e2e::fs::copy_file(built, localStore, e2e::fs::copy_options::overwrite_existing);
    const std::string prepare = LoadScript(kRunBranch) + "title dbgPadrao IDCHECKCLIE\n";
    // The best of three runs, each on a fresh copy of the store: one run of
    // a quarter second is at the mercy of whatever else the machine runs.
    for (int attempt = 0; attempt < 3; ++attempt) {
        e2e::fs::copy_file(built, remoteStore, e2e::fs::copy_options::overwrite_existing);
        for (const char* suffix : {"-wal", "-shm"}) e2e::fs::remove(remoteStore.string() + suffix);
        e2e::ServerProcess server(remoteStore);
        Clerk clerk(dir, server.Port());
        clerk.Play(prepare);
        const double ms = clerk.Timed(RunScript(clients));
        if (clerk.Transcript().find("info: A apuração foi realizada com sucesso.") == std::string::npos)
            throw std::runtime_error("the run did not succeed:\n" + clerk.Transcript());
        f.remoteMs = attempt == 0 ? ms : std::min(f.remoteMs, ms);
    }
    {
        // The store as the server keeps it: the log copied by a thread of
        // its own, not by the commits.
        server::Checkpointer checkpointer(localStore.string());
        server::Store store(localStore.string(), server::StoreOpen::Create);
        checkpointer.Attach(store.Db());
        Clerk clerk(dir, 0, &store);
        clerk.Play(prepare);
        clerk.ResetCalls();
        f.inProcessMs = clerk.Timed(RunScript(clients));
        f.businessMs = clerk.BusinessMs();
        std::cerr << CountingServer::ByMethod();
        for (const auto& [method, m] : CountingServer::byMethod_) {
            if (m.slowestNs > f.slowestNs) {
                f.slowestNs = m.slowestNs;
                f.slowestMethod = method;
            }
            f.over40ms += m.over40ms;
        }
        f.callsPerClient = static_cast<double>(clerk.Calls()) / clients;
    }
    for (const auto& p : {remoteStore, localStore})
        for (const char* suffix : {"", "-wal", "-shm"}) e2e::fs::remove(p.string() + suffix);
    return f;
}

long RssKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

void Print(const char* name, double value, const char* unit) { std::printf("%s %.3f %s\n", name, value, unit); }

}  // namespace

int main(int argc, char** argv)
{
    const int clients = argc > 1 ? std::max(4, std::atoi(argv[1])) : 1000;
    const int maxMonths = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    // A third argument "runs" measures the runs alone.
    const bool runsOnly = argc > 3 && std::string(argv[3]) == "runs";
    // "tab" measures the invoice tab alone.
    const bool tabOnly = argc > 3 && std::string(argv[3]) == "tab";
    try {
        e2e::ScratchDir dir("bench-history");
        WriteHostDb(dir.Path() / "host.db", {kRunBranch, "L10K", "LCEM", kInvoiceBranch});
        std::size_t packetBytes = 0;
        double tabMs = 0, tabPeakMb = 0, load10k = 0, load100k = 0, ping = 0, localPing = 0, load10kHistory = 0, load10kHistory1 = 0, load10kInProcess = 0;
        long calls10k = 0, calls100k = 0;
        std::vector<double> pings, localPings;
        auto t0 = Clock::now();
        if (!runsOnly) {
            const auto loadStore = dir.Path() / "load.db";
            BuildLoadStore(loadStore);
            std::cerr << "load store built in " << Ms(Clock::now() - t0) << " ms\n";

            // The invoice tab in a child process of its own, so its peak memory
            // is the tab's alone.
            {
                server::Store store(loadStore.string(), server::StoreOpen::Create);
                server::RdmApurFatGM object(store);
                const auto r = object.GetNotaFiscalEncoded(kInvoiceBranch, "01", server::DemoDate(2026, 1, 1),
                                                           server::DemoDate(2026, 12, 31), "", "");
                packetBytes = r->packet.bytes.size();
            }
            {
                e2e::ServerProcess server(loadStore);
                int fds[2];
                if (::pipe(fds) != 0) throw std::runtime_error("pipe");
                std::fflush(nullptr);
                const pid_t pid = ::fork();
                if (pid == 0) {
                    ::close(fds[0]);
                    double out[2] = {-1, -1};
                    try {
                        Clerk clerk(dir.Path(), server.Port());
                        clerk.Play(LoadScript(kInvoiceBranch));
                        const long before = RssKb("VmRSS:");
                        out[0] = clerk.Timed("click tshNotaFiscal\n");
                        out[1] = static_cast<double>(RssKb("VmHWM:") - before) / 1024.0;
                    } catch (const std::exception& e) {
                        std::cerr << "invoice tab: " << e.what() << "\n";
                    }
                    (void)!::write(fds[1], out, sizeof out);
                    ::_exit(0);
                }
                ::close(fds[1]);
                double in[2] = {-1, -1};
                (void)!::read(fds[0], in, sizeof in);
                ::close(fds[0]);
                ::waitpid(pid, nullptr, 0);
                if (in[0] < 0) throw std::runtime_error("the invoice tab could not be measured");
                tabMs = in[0];
                tabPeakMb = in[1];
            }

            // Loads through the real server, and in this process for their calls.
        if (tabOnly) {
            Print("invoice_tab_100k_ms", tabMs, "ms");
            Print("invoice_tab_100k_peak_mb", tabPeakMb, "MB");
            Print("invoice_tab_100k_memory_over_packet", tabPeakMb * 1024.0 * 1024.0 / static_cast<double>(packetBytes), "x");
            return 0;
        }
            {
                e2e::ServerProcess server(loadStore);
                Clerk clerk(dir.Path(), server.Port());
                std::vector<double> a, b;
                for (int r = 0; r < 3; ++r) {
                    pings.push_back(PingPongUs(2000));
                    localPings.push_back(LocalPingPongUs(2000));
                    a.push_back(clerk.Timed(LoadScript("L10K")));
                    if (r == 0) b.push_back(clerk.Timed(LoadScript("LCEM")));
                }
                load10k = Median(a);
                load100k = Median(b);
            }
            for (int months : {1, 100}) {
                // The same load on a store where each of its clients has
                // that many months of calculations (with none, the load
                // takes another path per client: no record to read).
                const auto historyStore = dir.Path() / ("load-history-" + std::to_string(months) + ".db");
                e2e::fs::copy_file(loadStore, historyStore, e2e::fs::copy_options::overwrite_existing);
                t0 = Clock::now();
                AddBranchHistory(historyStore, "L10K", 10'000, months);
                std::cerr << months << " months of history for L10K written in " << Ms(Clock::now() - t0) << " ms\n";
                {
                    e2e::ServerProcess server(historyStore);
                    Clerk clerk(dir.Path(), server.Port());
                    std::vector<double> h;
                    for (int r = 0; r < 3; ++r) h.push_back(clerk.Timed(LoadScript("L10K")));
                    (months == 1 ? load10kHistory1 : load10kHistory) = Median(h);
                }
                for (const char* suffix : {"", "-wal", "-shm"}) e2e::fs::remove(historyStore.string() + suffix);
            }
            {
                server::Store store(loadStore.string(), server::StoreOpen::Create);
                Clerk clerk(dir.Path(), 0, &store);
                clerk.ResetCalls();
                const double ms10k = clerk.Timed(LoadScript("L10K"));
                load10kInProcess = ms10k;
                calls10k = clerk.Calls();
                clerk.ResetCalls();
                const double ms100k = clerk.Timed(LoadScript("LCEM"));
                calls100k = clerk.Calls();
                std::cerr << "in process: load 10k " << ms10k << " ms, 100k " << ms100k << " ms\n";
            }
            ping = Median(pings);
            localPing = Median(localPings);
            std::cerr << "load 10k: " << load10k << " ms, " << calls10k << " calls; 100k: " << load100k << " ms, "
                      << calls100k << " calls; ping-pong " << ping << " us\n";
        }

        // The same run on stores of 1, 10 and 100 months of history.
        std::vector<std::pair<int, RunFigures>> runs;
        for (int months : {1, 10, maxMonths}) {
            if (months > maxMonths || (!runs.empty() && months == runs.back().first)) continue;
            const auto built = dir.Path() / ("history-" + std::to_string(months) + ".db");
            t0 = Clock::now();
            BuildHistoryStore(built, clients, months);
            std::cerr << "history of " << months << " months built in " << Ms(Clock::now() - t0) << " ms\n";
            pings.push_back(PingPongUs(2000));
            runs.emplace_back(months, MeasureRun(dir.Path(), built, clients));
            pings.push_back(PingPongUs(2000));
            const auto& f = runs.back().second;
            std::cerr << "run of " << clients << " clients, " << months << " months: " << f.remoteMs << " ms remote, "
                      << f.inProcessMs << " ms in process (" << f.businessMs << " ms of it in the business), " << f.callsPerClient << " calls a client\n";
        }
        const double pingAll = Median(pings);
        const auto& base = runs.front().second;
        const auto& deep = runs.back().second;
        const double perClient = deep.remoteMs / clients;
        // The floor: the run's round trips as raw ping-pongs, and its calls'
    // business (statements) in this process.
    const double floor = deep.callsPerClient * pingAll / 1000.0 + deep.businessMs / clients;

        Print("tcp_pingpong_us", pingAll, "us");
        if (!runsOnly) {
            Print("load_10k_real_ms", load10k, "ms");
            Print("load_10k_real_floor_ms", static_cast<double>(calls10k) * ping / 1000.0, "ms");
            Print("load_10k_real_vs_rtt", load10k / (static_cast<double>(calls10k) * ping / 1000.0), "x");
            // The honest floor: the load's round trips as ping-pongs plus the
            // same load with the business in this process (the screen, the
            // data sets and the statements), measured in this run.
            const double floor10k = static_cast<double>(calls10k) * ping / 1000.0 + load10kInProcess;
            Print("load_10k_inprocess_ms", load10kInProcess, "ms");
            Print("load_10k_real_full_floor_ms", floor10k, "ms");
            Print("load_10k_real_vs_floor", load10k / floor10k, "x");
            // A local socket would save the difference of the two ping-pongs on
            // every call of the load: kept only if that is a quarter of the load.
            Print("local_socket_pingpong_us", localPing, "us");
            Print("load_10k_local_socket_saving", static_cast<double>(calls10k) * (ping - localPing) / 1000.0 / load10k, "x");
            // The branch load on 100 months of history: against the same
            // load on the store without history, and with one month.
            Print("load_10k_history_ms", load10kHistory, "ms");
            Print("load_10k_history_over_empty", load10kHistory / load10k, "x");
            Print("load_10k_history_1m_ms", load10kHistory1, "ms");
            Print("load_10k_history_100m_over_1m", load10kHistory / load10kHistory1, "x");
            Print("load_100k_real_ms", load100k, "ms");
            Print("load_100k_over_10k", load100k / load10k, "x");
        }
        for (const auto& [months, f] : runs) {
            const std::string name = "run_1k_history_" + std::to_string(months) + "m_ms_per_client";
            Print(name.c_str(), f.remoteMs / clients, "ms");
        }
        Print("run_1k_history_ms_per_client", perClient, "ms");
        Print("run_1k_history_calls_per_client", deep.callsPerClient, "count");
        Print("run_1k_history_floor_ms_per_client", floor, "ms");
        Print("run_1k_history_vs_floor", perClient / floor, "x");
        Print("run_1k_history_inprocess_ms_per_client", deep.inProcessMs / clients, "ms");
        for (const auto& [months, f] : runs) {
            // The business's slowest call of the run, and its calls over 40 ms.
            const std::string slowest = "run_1k_history_" + std::to_string(months) + "m_slowest_call_ms";
            const std::string over = "run_1k_history_" + std::to_string(months) + "m_calls_over_40ms";
            Print(slowest.c_str(), static_cast<double>(f.slowestNs) / 1e6, "ms");
            Print(over.c_str(), static_cast<double>(f.over40ms), "count");
            std::cerr << "run of " << months << " months: slowest call " << f.slowestMethod << "\n";
        }
        if (runs.size() > 1) Print("run_history_10x_over_1x", runs[1].second.remoteMs / base.remoteMs, "x");
        Print("run_history_100x_over_1x", deep.remoteMs / base.remoteMs, "x");
        if (!runsOnly) {
            Print("invoice_tab_100k_ms", tabMs, "ms");
            Print("invoice_tab_100k_packet_mb", static_cast<double>(packetBytes) / (1024.0 * 1024.0), "MB");
            Print("invoice_tab_100k_peak_mb", tabPeakMb, "MB");
            Print("invoice_tab_100k_memory_over_packet", tabPeakMb * 1024.0 * 1024.0 / static_cast<double>(packetBytes), "x");
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_e2e_history: " << e.what() << "\n";
        return 1;
    }
}
