// The report over a store with history: 4 branches × 5,000 clients, five
// monthly calculations each (100,000 calculations, a third of them mixed
// management over the month's invoices), and an open record for every
// fourth client, all written by the business methods. Measured in the same
// run, alternately:
//   - the store's own query of the report's rows (every column read);
//   - the report: the same rows written as the HTML page, the CSV and the
//     summary in one pass.
// And the peak memory of the report program over 100,000 rows and over
// 10,000, which stays the same when the report streams; and the server
// serving the report on its operator's port: its peak memory before and
// after every branch's CSV and the index over the 100,000 rows, and /health
// asked while a CSV streams, beside /health asked when the port is idle.
#include <sqlite3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "report/Files.h"
#include "report/Report.h"
#include "report/SqliteSource.h"
#include "server/ApurFat.h"
#include "server/DemoData.h"
#include "server/Store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Gives 20,000 clients and 100,000 calculations, with 8,000 invoices. ServedReport names branches
// 0001 to 0004 itself, so a change of kBranches must reach it too.
constexpr int kBranches = 4, kClients = 5000, kMonths = 5, kInvoicesPerMonth = 400;

void Ok(const wire::ServerResult& r)
{
    if (!r.ok) throw std::runtime_error(r.message);
}

// Zero-filled codes: Pad(7, 4) gives 0007. A value wider than the width is kept whole, not cut.
std::string Pad(int value, int width)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    return buf;
}

// Writes the store in two stages: branches, clients and invoices by plain inserts in one
// transaction, then the records and calculations through RdmApurFatGM, which work over those rows.
// The months run in order, each one for all branches before the next.
void Generate(const std::string& path)
{
    // The -wal and -shm files belong to the old database; left behind, SQLite could try to apply
    // them to the new one. Removing a file that isn't there is no error.
    for (const char* s : {"", "-wal", "-shm"}) fs::remove(path + s);
    server::Store store(path, server::StoreOpen::Create);
    // SQLite then doesn't wait for the disk at each commit. A crash of the machine could ruin the
    // file, which can simply be generated again.
    store.Db().Exec("PRAGMA synchronous=OFF");
    auto& db = store.Db();
    {
        server::WriteTransaction tx(store);
        server::sql::Statement cli(db,
                                   "INSERT INTO cliente (cdcliente, cdfilial, nrinsjurclie, nmrazsocclie, idtpijurclie,"
                                   " idclienprin) VALUES (?1, ?2, '11222333000181', ?3, 'J', ?4)");
        // Numbered parameters repeat: ?1 fills both branch columns, ?2 the entry and the invoice
        // number, ?4 both dates.
        server::sql::Statement nota(db,
                                    "INSERT INTO nota_fiscal (cdfilirece, nrlanctonf, cdfilial, cdempratac, dtentrsaid,"
                                    " dtemissao, cdserieentr, nrnotafisc, vrnotafisc, idtpijurforn, nrinsjurforn,"
                                    " nmrazsocforn) VALUES (?1, ?2, ?1, ?3, ?4, ?4, '1', ?2, ?5, 'J', ?6, 'Fornecedora & Cia')");
        // A fixed seed gives the same invoices in each generated store. The generator's low bits
        // repeat in short cycles, so next drops the lowest 33.
        std::uint64_t seed = 17400;
        const auto next = [&] {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return seed >> 33;
        };
        for (int b = 1; b <= kBranches; ++b) {
            const std::string branch = Pad(b, 4), empr = Pad(b, 2);
            server::sql::Statement(db, "INSERT INTO filial_fatur (cdfilial) VALUES (?1)").Bind(1, branch).Run();
            server::sql::Statement(db, "INSERT INTO param_filial (cdfilial, cdempratac) VALUES (?1, ?2)")
                .Bind(1, branch)
                .Bind(2, empr)
                .Run();
            for (int c = 1; c <= kClients; ++c) {
                cli.Bind(1, branch + Pad(c, 5)).Bind(2, branch);
                // Every seventh name carries angle brackets, an ampersand and quotes, so the HTML
                // and CSV writers have escaping to do as part of the measured work.
                cli.Bind(3, "Cliente " + std::to_string(c) + (c % 7 == 0 ? " <Atacado> & \"Filhos\"" : " Comércio Ltda"));
                cli.Bind(4, std::string_view(c % 3 == 0 ? "S" : "N")).Run();
                cli.Reset();
            }
            for (int m = 1; m <= kMonths; ++m)
                for (int n = 0; n < kInvoicesPerMonth; ++n) {
                    // Unique within a branch: month 3, invoice 25 gives 0000300025. The other
                    // branches use the same numbers.
                    nota.Bind(1, branch).Bind(2, Pad(m * 100000 + n, 10)).Bind(3, empr);
                    nota.Bind(4, server::DemoDate(2026, static_cast<unsigned>(m), 1 + static_cast<unsigned>(next() % 28)));
                    nota.Bind(5, static_cast<std::int64_t>(1000 + next() % 5000000));
                    nota.Bind(6, std::string_view(n % 6 == 0 ? "" : "11222333000181")).Run();
                    nota.Reset();
                }
        }
        tx.Commit();
    }
    server::RdmApurFatGM object(store);
    // The extra sixth month only opens records: every fourth client, so 1,250 per branch, gets one
    // that is never calculated.
    for (int m = 1; m <= kMonths + 1; ++m) {
        const double start = server::DemoDate(2026, static_cast<unsigned>(m), 1);
        // The day before the next month's first: for month 2, March 1 less one is February 28. The
        // last pass reaches July, so the year never turns.
        const double end = server::DemoDate(2026, static_cast<unsigned>(m) + 1, 1) - 1;
        // Each month's run on the first days of the next month.
        for (int b = 1; b <= kBranches; ++b) {
            const std::string branch = Pad(b, 4);
            for (int c = 1; c <= kClients; ++c) {
                if (m > kMonths && c % 4 != 0) continue;
                const std::string client = branch + Pad(c, 5);
                // The object takes its time from Now, replaced here per client: month 2, client 5
                // gives 2026-03-03T12:00:00.000Z. The captures are by value, so the function stays
                // valid after the loop moves on.
                object.Now = [m, c] {
                    return "2026-" + Pad(m + 1, 2) + "-0" + std::to_string(1 + c % 3) + "T12:00:00.000Z";
                };
                // Each branch processes its own clients.
                std::string nr = object.ProPrxApurFat(branch);
                Ok(object.ProInsertCtrlApurFat(branch, nr, client, start, end, branch));
                if (m > kMonths) continue;  // left open
                if (c % 3 == 0) {
                    std::string lanc = object.ProPrxLancNFAF(branch, 3), flag = "N";
                    Ok(object.ProApurac_GesMinte(branch, branch, lanc, client, start, end, nr, flag));
                } else {
                    Ok(object.ProApurac_GesDireta(branch, client, start, end, nr));
                }
            }
        }
    }
}

// The floor the report is compared with: the source's query under the same filter, stepped to the
// end with each value read. Preparing the statement is part of the time; rows hands back the
// count.
double QueryMs(report::SqliteSource& source, const report::Filter& filter, std::int64_t& rows)
{
    const auto t0 = Clock::now();
    const std::string text = report::SqliteSource::QueryText(filter);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(source.Handle(), text.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(source.Handle()));
    report::SqliteSource::BindFilter(st, filter);
    // Folds something of each value into one number, so that the values are really fetched; text
    // adds its length and first byte, which for an empty text is the terminating zero.
    std::uint64_t sum = 0;
    rows = 0;
    const int columns = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER: sum += static_cast<std::uint64_t>(sqlite3_column_int64(st, c)); break;
            case SQLITE_FLOAT: sum += static_cast<std::uint64_t>(sqlite3_column_double(st, c)); break;
            case SQLITE_TEXT: sum += static_cast<std::uint64_t>(sqlite3_column_bytes(st, c)) + *sqlite3_column_text(st, c); break;
            default: break;
            }
        }
    }
    sqlite3_finalize(st);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // Uses the sum, so the compiler can't drop the reads above as dead work. Nothing is printed
    // either way.
    if (sum == 42) std::cerr << "";
    return ms;
}

// Times the whole report, from opening the files to committing them: one Produce call feeds the
// three writers from a single pass over the rows. The files stay in dir, where main later takes
// their sizes and picks the largest page.
double ReportMs(report::SqliteSource& source, const report::Filter& filter, const fs::path& dir)
{
    const auto t0 = Clock::now();
    std::ostringstream summary;
    {
        report::Outputs files;
        auto h = report::HtmlWriter(files.Html((dir / "relatorio.html").string()));
        auto c = report::CsvWriter(files.File((dir / "relatorio.csv").string()));
        auto s = report::SummaryWriter(summary);
        report::Produce(source, filter, {h.get(), c.get(), s.get()});
        files.Commit();
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Output that is counted and dropped: what formatting costs without the file system.
class NullBuffer : public std::streambuf {
protected:
    // Reporting all n characters as taken keeps the stream in a good state; a smaller number would
    // set badbit, and the output after it would be skipped.
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int overflow(int c) override { return c; }
};

// Hands the same dropped stream to every page, so the HTML writer does its paging and formatting
// but makes no files.
class NullPages : public report::PageSet {
public:
    std::ostream& Open(const report::PageKey&) override { return out; }
    void Close() override {}
    // Before out, which holds a pointer to it: built first, destroyed last.
    NullBuffer buffer;
    std::ostream out{&buffer};
};

// One part of the report's work alone, over the same rows: the rows handed
// to no writer, the CSV, the HTML, or the workbook.
double PartMs(report::SqliteSource& source, const report::Filter& filter, const std::string& part, const fs::path& dir)
{
    NullPages null;
    std::vector<std::unique_ptr<report::Writer>> writers;
    if (part == "csv") writers.push_back(report::CsvWriter(null.out));
    if (part == "html") {
        report::HtmlOptions options;
        options.index = &null.out;
        options.pages = &null;
        options.pageLink = [](const report::PageKey&) { return std::string("p.html"); };
        writers.push_back(report::HtmlWriter(std::move(options)));
    }
    if (part == "xlsx") writers.push_back(report::XlsxWriter((dir / "relatorio.xlsx").string()));
    // With part empty this stays empty too, and Produce only reads the rows: the base the other
    // parts' times are set against.
    std::vector<report::Writer*> all;
    for (auto& w : writers) all.push_back(w.get());
    const auto t0 = Clock::now();
    report::Produce(source, filter, all);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Starts `argv` with its standard output (and, when `quiet`, its errors)
// thrown away; with `ownGroup` in a process group of its own, so that what
// it starts can be killed with it.
pid_t Spawn(std::vector<std::string> argv, bool quiet, bool ownGroup)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child's group gets the child's own pid as its number, which is what lets BrowserMs
        // signal the whole group with -pid.
        if (ownGroup) ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        if (quiet) ::dup2(null, 2);
        std::vector<char*> args;
        // execv wants writable pointers ended by a null; argv is a copy, so its strings can be
        // lent out directly.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        // Reached only when execv fails. _Exit skips the parent's exit handlers and the output
        // buffers copied by fork, which would otherwise be written twice; 127 makes the caller's
        // status check fail.
        std::_Exit(127);
    }
    return pid;
}

// The peak resident memory of the report program over a filter, in KiB.
long ProgramPeakKiB(const std::string& store, const std::vector<std::string>& filter, const fs::path& dir)
{
    std::vector<std::string> argv = {APURFAT_REPORT_EXE, "--store", store, "--html", (dir / "p.html").string(),
                                     "--csv", (dir / "p.csv").string(), "--xlsx", (dir / "p.xlsx").string()};
    argv.insert(argv.end(), filter.begin(), filter.end());
    const pid_t pid = Spawn(argv, false, false);
    int status = 0;
    // wait4 reports this one child's usage, so the browser and other children don't mix in. Linux
    // gives ru_maxrss in KiB.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("apurfat-report failed");
    return usage.ru_maxrss;
}

// The browser's time to open a page and hand back its document, in ms; -1
// without a browser (APURFAT_CHROMIUM, else chromium on the PATH).
double BrowserMs(const fs::path& page, const fs::path& dir)
{
    std::string chromium;
    if (const char* set = std::getenv("APURFAT_CHROMIUM"); set && *set) chromium = set;
    else if (::access("/usr/bin/chromium", X_OK) == 0) chromium = "/usr/bin/chromium";
    else return -1;
    // A new profile directory for each start, so that no run profits from a cache an earlier one
    // filled.
    static int profile = 0;
    std::vector<std::string> argv = {chromium, "--headless", "--disable-gpu", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--user-data-dir=" + (dir / ("profile" + std::to_string(++profile))).string()};
    // Chromium won't start as root with its sandbox on.
    if (::geteuid() == 0) argv.push_back("--no-sandbox");
    // Makes the browser print the loaded document and quit, so the process's end marks the end of
    // the measurement.
    argv.push_back("--dump-dom");
    argv.push_back("file://" + page.string());
    const auto t0 = Clock::now();
    const pid_t pid = Spawn(argv, true, true);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    ::kill(-pid, SIGKILL);  // helpers the browser left behind
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// GET `target` on 127.0.0.1:port; the whole answer ("" when nothing came).
std::string HttpGet(int port, const std::string& target)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    std::string response;
    // A refused connection leaves the answer empty, which ServedReport relies on while the server
    // is still starting.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[16384];
        // Reads until the server closes the connection. The 30 seconds limit each wait for more
        // data, not the whole answer; after a timeout or an error the part received so far is
        // returned.
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 30'000) <= 0) break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            response.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return response;
}

// Reads the kernel's high-water mark of resident memory. A line such as VmHWM: 51200 kB gives
// 51200, as stol skips the blanks and stops at the unit; -1 means the process or the line wasn't
// there.
long PeakKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// idleKiB and afterKiB are both peaks since the server's start, so their difference is what the
// report requests added on top.
struct ServedFigures {
    long idleKiB = 0, afterKiB = 0;
    std::size_t csvBytes = 0;
    double healthIdleMs = 0, healthDuringMs = 0;  ///< the slowest of each
    int healthAsked = 0;
};

// The server over `store`, its operator's port on a free port.
ServedFigures ServedReport(const std::string& store)
{
    // Binding to port 0 makes the system choose a free port; getsockname reads it, and the socket
    // is closed so that the server can bind the same number.
    int port = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::close(fd);
    }
    std::vector<std::string> argv = {APURFAT_SERVER_EXE, "--store", store, "--port", "0", "--health-port",
                                     std::to_string(port)};
    const pid_t pid = Spawn(argv, true, false);
    // Ends the server on each way out, exceptions included, and waits for it so that no zombie
    // stays.
    struct Stopped {
        pid_t pid;
        ~Stopped()
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stopped{pid};
    // Waits for the server to answer: up to 200 tries, 50 ms apart, about 10 seconds. If it never
    // does, the first health call below throws.
    for (int i = 0; i < 200 && HttpGet(port, "/health").rfind("HTTP/1.1 200", 0) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto health = [&] {
        const auto t0 = Clock::now();
        if (HttpGet(port, "/health").rfind("HTTP/1.1 200", 0) != 0) throw std::runtime_error("/health failed");
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    ServedFigures f;
    for (int i = 0; i < 50; ++i) f.healthIdleMs = std::max(f.healthIdleMs, health());
    // Read after the 50 idle requests, so what /health itself takes is already in the baseline.
    f.idleKiB = PeakKiB(pid);
    for (const char* branch : {"0001", "0002", "0003", "0004"}) {
        // Set by the download thread once csv is filled; csv itself is read only after the join.
        std::atomic<bool> done{false};
        std::string csv;
        std::thread download([&] {
            csv = HttpGet(port, std::string("/relatorio.csv?filial=") + branch);
            done = true;
        });
        while (!done) {
            f.healthDuringMs = std::max(f.healthDuringMs, health());
            ++f.healthAsked;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        download.join();
        if (csv.rfind("HTTP/1.1 200", 0) != 0) throw std::runtime_error("/relatorio.csv failed");
        f.csvBytes += csv.size();
    }
    if (HttpGet(port, "/relatorio").rfind("HTTP/1.1 200", 0) != 0) throw std::runtime_error("/relatorio failed");
    f.afterKiB = PeakKiB(pid);
    return f;
}

// Takes a copy, so the caller keeps its order. The vector must not be empty; of an even number it
// picks the upper middle, so 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main()
{
    try {
        // mkdtemp writes the chosen name into this array, so it can't be a string constant.
        char tmpl[] = "/tmp/apurfat-bench-report-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        const fs::path dir = tmpl;
        // APURFAT_BENCH_REPORT_STORE names a store written by an earlier run
        // (written there when missing), to measure again without writing it.
        const char* kept = std::getenv("APURFAT_BENCH_REPORT_STORE");
        const std::string store = kept && *kept ? kept : (dir / "store.db").string();
        const auto g0 = Clock::now();
        // Without a kept path the store goes into the new directory and is always generated; a
        // kept one that exists is used as it stands.
        if (!(kept && *kept && fs::exists(store))) Generate(store);
        std::cerr << "bench_report: store written in "
                  << std::chrono::duration<double>(Clock::now() - g0).count() << " s\n";

        report::SqliteSource source(store);
        report::Filter all;
        // The five calculated months; the records left open lie in June.
        all.from = report::ParseDate("01/01/2026", "inicial");
        all.to = report::ParseDate("31/05/2026", "final");
        std::int64_t rows = 0;
        QueryMs(source, all, rows);  // warm the page cache
        ReportMs(source, all, dir);
        // Rounds of a query and a report back to back; the ratio is the
        // median of the rounds' ratios, so a load that comes and goes on the
        // machine weighs on both sides of a round alike.
        std::vector<double> query, rep, ratio;
        for (int round = 0; round < 9; ++round) {
            query.push_back(QueryMs(source, all, rows));
            rep.push_back(ReportMs(source, all, dir));
            ratio.push_back(rep.back() / query.back());
        }
        std::uintmax_t pagesBytes = 0, largest = 0;
        fs::path largestPage;
        int pages = 0;
        for (const auto& e : fs::directory_iterator(dir / "relatorio-paginas")) {
            pagesBytes += e.file_size();
            ++pages;
            if (e.file_size() > largest) largest = e.file_size(), largestPage = e.path();
        }
        std::cerr << "bench_report: " << rows << " rows; HTML index " << fs::file_size(dir / "relatorio.html") / 1024
                  << " KiB and " << pages << " pages, " << pagesBytes / 1024 << " KiB (largest " << largest / 1024
                  << " KiB), CSV " << fs::file_size(dir / "relatorio.csv") / 1024 << " KiB\n";
        const double q = Median(query), r = Median(rep);
        // Where the report's time goes, each part alone over the same rows.
        std::vector<double> rowsOnly, csvPart, htmlPart, xlsxPart;
        for (int round = 0; round < 5; ++round) {
            rowsOnly.push_back(PartMs(source, all, "", dir));
            csvPart.push_back(PartMs(source, all, "csv", dir));
            htmlPart.push_back(PartMs(source, all, "html", dir));
        }
        for (int round = 0; round < 3; ++round) xlsxPart.push_back(PartMs(source, all, "xlsx", dir));
        const double xlsxBytes = static_cast<double>(fs::file_size(dir / "relatorio.xlsx"));
        // The largest page in the browser, beside an empty page's time (the browser's own start).
        const fs::path blank = dir / "vazia.html";
        std::ofstream(blank) << "<!DOCTYPE html><html><body></body></html>\n";
        std::vector<double> pageMs, blankMs;
        for (int round = 0; round < 3; ++round) {
            blankMs.push_back(BrowserMs(blank, dir));
            pageMs.push_back(BrowserMs(largestPage, dir));
        }
        const long peak100k = ProgramPeakKiB(store, {"--de", "01/01/2026", "--ate", "31/05/2026"}, dir);
        // One branch over two months: 5,000 clients times 2 makes the 10,000 rows.
        const long peak10k = ProgramPeakKiB(store, {"--filial", "0001", "--de", "01/01/2026", "--ate", "28/02/2026"}, dir);
        std::printf("report_100k_ms %.1f ms (HTML index and pages, CSV, summary, to files)\n", r);
        std::printf("report_100k_query_ms %.1f ms\n", q);
        std::printf("report_100k_over_query %.3f ratio (floor 1: the query alone reads every column of the same rows)\n",
                    Median(ratio));
        std::printf("report_100k_rows_ms %.1f ms (the query's rows made clean text, handed to no writer)\n",
                    Median(rowsOnly));
        std::printf("report_100k_csv_part_ms %.1f ms (rows and the CSV, formatted, not written)\n", Median(csvPart));
        std::printf("report_100k_html_part_ms %.1f ms (rows and the HTML pages, formatted, not written)\n",
                    Median(htmlPart));
        std::printf("report_100k_xlsx_ms %.1f ms (rows and the workbook, written: %.0f KiB)\n", Median(xlsxPart),
                    xlsxBytes / 1024);
        // BrowserMs gives -1 without a browser or after a failed run; when that is the median,
        // both browser lines are left out.
        if (Median(pageMs) >= 0) {
            std::printf("report_100k_largest_page_browser_ms %.0f ms (%ju KiB, %d rows, opened in headless Chromium)\n",
                        Median(pageMs), largest / 1024, report::kRowsPerPage);
            std::printf("report_100k_browser_floor_ms %.0f ms (an empty page in the same browser)\n", Median(blankMs));
        }
        std::printf("report_100k_peak_kib %ld KiB (the program: HTML, CSV and workbook together)\n", peak100k);
        std::printf("report_10k_peak_kib %ld KiB (the same over 10,000 rows)\n", peak10k);
        const auto served = ServedReport(store);
        std::printf("report_served_peak_growth_kib %ld KiB (the server: every branch's CSV, %zu KiB in all, and the "
                    "index over the 100,000 rows; peak %ld KiB idle)\n",
                    served.afterKiB - served.idleKiB, served.csvBytes / 1024, served.idleKiB);
        std::printf("report_served_health_slowest_ms %.1f ms (/health asked %d times while the CSVs stream)\n",
                    served.healthDuringMs, served.healthAsked);
        std::printf("report_served_health_idle_slowest_ms %.1f ms (floor: /health on the idle port, 50 times)\n",
                    served.healthIdleMs);
        fs::remove_all(dir);
    } catch (const std::exception& e) {
        std::cerr << "bench_report: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
