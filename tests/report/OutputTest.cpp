// The report as its users meet it: the program run on a store written by the
// business methods, its page opened in headless Chromium and checked from
// the rendered document (with a screenshot kept under the build tree), its
// CSV read back by Python's csv module.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <thread>

#include "ReportSupport.h"
#include "server/Sqlite.h"
#include "../server/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using reporttest::Clerk;
using servertest::Day;

// exitCode stays -1 when the program was ended by a signal or by the time limit; timedOut tells
// the two apart.
struct Result {
    int exitCode = -1;
    bool timedOut = false;
    std::string out, err;
};

std::string ReadAll(const fs::path& path)
{
    // A file that cannot be opened reads as empty, so a missing output shows up as a failed
    // comparison of its content.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a program in a process group of its own with its output in files of
// `dir`; the whole group is killed when it outlives `limit`, and after it
// ends (a browser leaves helpers behind).
Result RunProgram(const std::vector<std::string>& argv, const fs::path& dir, const std::string& tag,
           std::chrono::seconds limit = std::chrono::seconds(120))
{
    // Files instead of pipes: nobody has to drain them while the program runs, so a talkative one
    // cannot block, and a helper that keeps its output open cannot hold up the reading.
    const auto outFile = dir / (tag + ".out"), errFile = dir / (tag + ".err");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    // Child and parent both set the process group. Whichever runs first, the group exists before
    // the parent may need to kill it.
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        // Reached only when the program could not be executed; the caller then sees exit code 127.
        std::_Exit(127);
    }
    ::setpgid(pid, pid);
    Result r;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        // Polled rather than waited for, so that the limit can be checked between two looks.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        // The negative pid in the kill addresses the whole group. The wait after it reaps the
        // leader, so no zombie is left.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            r.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL);
    // Read after the group has been killed, when helpers are no longer meant to add to the files.
    r.out = ReadAll(outFile);
    r.err = ReadAll(errFile);
    return r;
}

// Goes through the names first and the directories second: "chromium" in the last directory of the
// PATH still wins over "chromium-browser" in the first. Gives an empty string when no name is
// found.
std::string Found(const std::vector<std::string>& names)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (const auto& name : names) {
        std::size_t start = 0;
        // The equal sign lets an empty last entry be tried too. An empty entry leaves the bare
        // name, which is looked up in the current directory.
        while (start <= dirs.size()) {
            const auto end = dirs.find(':', start);
            const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return {};
}

// The browser: APURFAT_CHROMIUM, else chromium on the PATH.
std::string Chromium()
{
    // Taken as it is, without a look whether the file exists; a wrong path fails later, when the
    // browser is run.
    if (const char* set = std::getenv("APURFAT_CHROMIUM"); set && *set) return set;
    return Found({"chromium", "chromium-browser"});
}

// Debian's interpreter first: another python3 earlier on the PATH may lack nothing, but is not what CI has.
std::string Python()
{
    if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    return Found({"python3"});
}

// Each run gets the profile directory its caller names, so it neither meets the lock of another
// browser nor depends on a user's settings. The switches against background traffic keep the run
// from reaching out to the network on its own.
std::vector<std::string> BrowserArgs(const std::string& chromium, const fs::path& profile)
{
    std::vector<std::string> args = {chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.string()};
    // The sandbox needs an unprivileged user; as root Chromium refuses to start with it.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    return args;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". `what` must not be empty, or
// the search would never move on.
int Occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
    return n;
}

// Markup, an ampersand, both kinds of quotes and the CSV's semicolon in one name, so that a single
// client tries the escaping of each output format.
const std::string kHostile = "Loja <script>alert(1)</script> & \"Cia\"; 'X'";
// Begins with '=', which a spreadsheet would run as a formula if the name were not kept as text.
const std::string kFormula = "=HYPERLINK(\"http://exemplo\")";
const std::string kTwoLines = "Linha um\nLinha dois; fim";
// The length is given because the NUL would otherwise end the string: 7 characters for "Antiga ",
// 1 for the byte E9, 4 for " Cia" and the NUL make 13. The blank after E9 also ends the escape,
// which would otherwise swallow the hex digit C.
const std::string kBadBytes = std::string("Antiga \xE9 Cia\0", 13);  // a legacy import's Latin-1 and a NUL

// Gives each test a fresh store with one branch, seven calculated clients in two periods and one
// open record, and a second database with the branch's name. The tests compare the program's
// output with `expected`, which is worked out from the store without running the program.
class ReportOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Local to SetUp, so the store is closed before a test lets the program open the file.
        server::Store store(dir.File("store.db"), server::StoreOpen::Create);
        servertest::SeedFixture(store);
        reporttest::AddClient(store, "C4", kHostile, false);
        reporttest::AddClient(store, "C5", kFormula, true);
        reporttest::AddClient(store, "C6", kTwoLines, false);
        reporttest::AddClient(store, "C7", kBadBytes, false);
        Clerk clerk(store);
        const double nov1 = Day(2026, 11, 1), nov30 = Day(2026, 11, 30);
        const double dec1 = Day(2026, 12, 1), dec31 = Day(2026, 12, 31);
        // The clerk's date is changed once, further down, which spreads the calculations over two
        // days; the page test expects two day bars from it.
        clerk.At("2026-12-01T12:00:00.000Z");
        clerk.Mixed("C1", nov1, nov30, clerk.Record("C1", nov1, nov30), "N");
        clerk.Direct("C2", nov1, nov30, clerk.Record("C2", nov1, nov30));
        clerk.Mixed("C3", nov1, nov30, clerk.Record("C3", nov1, nov30), "N");
        clerk.At("2026-12-02T12:00:00.000Z");
        clerk.Direct("C4", nov1, nov30, clerk.Record("C4", nov1, nov30));
        // The one calculation for December. With it the report has two periods and so two pages.
        clerk.Mixed("C5", dec1, dec31, clerk.Record("C5", dec1, dec31), "N");
        clerk.Direct("C6", nov1, nov30, clerk.Record("C6", nov1, nov30));
        clerk.Direct("C7", nov1, nov30, clerk.Record("C7", nov1, nov30));
        clerk.Record("C2", dec1, dec31);  // open
        // Taken after the last record is written; anything added below it would be absent from the
        // expected sums.
        expected = reporttest::Independent(store, "0001");
        // The branches' names, as the host's registration keeps them.
        server::sql::Database host(hostDb);
        host.Exec("CREATE TABLE FILIAL (CDFILIAL TEXT, NMFILIAL TEXT, CDEMPRESA TEXT, CDINSCESTA TEXT);"
                  " INSERT INTO FILIAL VALUES ('0001', 'Matriz São Paulo', '01', '1')");
    }

    // Declared before hostDb, whose initial value needs it: members are initialised in the order
    // of their declaration.
    servertest::TempDir dir;
    std::string hostDb = dir.File("host.db");
    reporttest::Expected expected;
};

// The document a page becomes in the browser (--dump-dom).
std::string RenderedDom(const std::string& chromium, const fs::path& page, const fs::path& work, const std::string& tag,
                        double* ms = nullptr)
{
    // The tag names the profile as well as the output files, so two calls in one test need
    // different tags to stay apart.
    auto args = BrowserArgs(chromium, work / ("profile-" + tag));
    args.push_back("--dump-dom");
    args.push_back("file://" + page.string());
    const auto t0 = std::chrono::steady_clock::now();
    const auto dom = RunProgram(args, work, "chromium-" + tag);
    // Measures the whole run, the browser's start and end included; the size test subtracts an
    // empty page's time for that reason.
    if (ms) *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. After a
    // failure the caller still gets whatever was printed.
    EXPECT_FALSE(dom.timedOut);
    EXPECT_EQ(dom.exitCode, 0) << dom.err;
    return dom.out;
}

void Screenshot(const std::string& chromium, const fs::path& page, const fs::path& shot, const fs::path& work,
                const std::string& tag)
{
    // The artifacts outlive a run; without the removal an old picture could pass for a new one.
    fs::remove(shot);
    auto args = BrowserArgs(chromium, work / ("profile-" + tag));
    args.push_back("--window-size=1450,1600");
    args.push_back("--screenshot=" + shot.string());
    args.push_back("file://" + page.string());
    const auto picture = RunProgram(args, work, "chromium-" + tag);
    ASSERT_FALSE(picture.timedOut);
    ASSERT_EQ(picture.exitCode, 0) << picture.err;
    const std::string png = ReadAll(shot);
    // The size guards against a nearly empty file, the eight bytes below are the signature each
    // PNG starts with.
    ASSERT_GT(png.size(), 10000u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// The addresses a document links to.
std::vector<std::string> Links(const std::string& dom, const std::string& cls)
{
    std::vector<std::string> out;
    // Expects class before href with a single blank between them, so a change in the order of the
    // attributes finds no links at all. `cls` goes into the pattern unescaped and must be a plain
    // word.
    const std::regex link("<a class=\"" + cls + "\" href=\"([^\"]*)\"");
    for (std::sregex_iterator it(dom.begin(), dom.end(), link), end; it != end; ++it) out.push_back((*it)[1].str());
    return out;
}

TEST_F(ReportOutput, IndexAndPagesRenderInChromiumWithTheirTablesAndCharts)
{
    const std::string chromium = Chromium();
    ASSERT_FALSE(chromium.empty()) << "chromium not found (scripts/install-deps.sh installs it; or set APURFAT_CHROMIUM)";
    const fs::path artifacts = reporttest::ArtifactDir();
    // In the artifact directory rather than the temporary one, so the report and its pictures
    // remain after the test.
    const fs::path html = artifacts / "relatorio.html", csv = artifacts / "relatorio.csv";
    const auto report = RunProgram({APURFAT_REPORT_EXE, "--store", dir.File("store.db"), "--filial", "0001", "--html",
                                    html.string(), "--csv", csv.string(), "--host-db", hostDb},
                                   dir.File(""), "report");
    ASSERT_EQ(report.exitCode, 0) << report.err;
    EXPECT_NE(report.out.find("Total geral: 7 apurações"), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("Filial 0001 Matriz São Paulo: "), std::string::npos) << report.out;
    // The one open record is C2's for December, entered without a calculation.
    EXPECT_NE(report.out.find("total " + report::Money(expected.totalCents) + "; 1 controle em aberto\n"),
              std::string::npos)
        << report.out;
    // A finished run must leave neither a partial file nor a partial page directory behind.
    EXPECT_FALSE(fs::exists(html.string() + ".parcial"));
    EXPECT_FALSE(fs::exists(artifacts / "relatorio-paginas.parcial"));

    // Self-contained: nothing is fetched, nothing runs.
    std::vector<fs::path> files = {html};
    for (const auto& e : fs::directory_iterator(artifacts / "relatorio-paginas")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 3u);  // the index, November's page, December's
    for (const auto& f : files) {
        // The files are searched as written, before a browser touches them. As one client's name
        // contains a script tag, this also shows that the name was escaped.
        const std::string text = ReadAll(f);
        for (const char* outside : {"<script", "<link", "src=", "@import", "url("})
            EXPECT_EQ(text.find(outside), std::string::npos) << f << " " << outside;
    }

    const std::string d = RenderedDom(chromium, html, dir.File(""), "index");
    ASSERT_NE(d.find("<h1>Relatório de apurações</h1>"), std::string::npos) << d.substr(0, 500);
    EXPECT_NE(d.find("<p class=\"gerado\">Gerado em "), std::string::npos);
    EXPECT_NE(d.find("<p class=\"filtro\">Filtro: filial 0001</p>"), std::string::npos);
    // The totals of the branch and of the report.
    const auto totalRow = [&](const std::string& start) {
        // Cuts out one table row, from its opening tag up to its end tag. A row that is missing
        // gives an empty text, so the checks on it fail instead of matching elsewhere in the page.
        const auto from = d.find(start);
        if (from == std::string::npos) return std::string();
        return d.substr(from, d.find("</tr>", from) - from);
    };
    const std::string general = totalRow("<tr class=\"total-geral\">");
    // The signs around the amount tie it to a whole cell: "1.234,00" would otherwise be found
    // inside "11.234,00" as well.
    EXPECT_NE(general.find(">" + report::Money(expected.totalCents) + "<"), std::string::npos) << general;
    EXPECT_NE(general.find(">" + report::Money(expected.invoiceCents) + "<"), std::string::npos) << general;
    EXPECT_NE(general.find(">" + std::to_string(expected.calculations) + "<"), std::string::npos) << general;
    const std::string branchRow = totalRow("<tr class=\"total-filial\" data-filial=\"0001\">");
    EXPECT_NE(branchRow.find(">" + report::Money(expected.totalCents) + "<"), std::string::npos);
    EXPECT_NE(branchRow.find(">0001 Matriz São Paulo<"), std::string::npos) << branchRow;

    // One bar per calculated client, the largest first; one per calculation day.
    std::set<std::string> clients;
    // Collected in a set, as a client may have several rows but gets one bar. C2's open December
    // row adds nothing; its November calculation does.
    for (const auto& r : expected.rows)
        if (r.calculated) clients.insert(r.client);
    EXPECT_EQ(Occurrences(d, "<g class=\"barra-cliente\""), static_cast<int>(clients.size()));
    EXPECT_EQ(Occurrences(d, "<g class=\"barra-dia\""), 2);
    const std::regex bar("<g class=\"barra-cliente\" data-chave=\"([^\"]*)\" data-valor=\"([0-9.,]+)\"");
    std::vector<std::int64_t> values;
    for (std::sregex_iterator it(d.begin(), d.end(), bar), end; it != end; ++it) {
        // Dropping all but the digits turns "1.234,56" into 123456, the amount in cents, which
        // compares without rounding.
        std::string digits;
        for (char c : (*it)[2].str())
            if (c >= '0' && c <= '9') digits += c;
        values.push_back(std::stoll(digits));
    }
    // Read from the back the values must ascend, so from the front they descend; equal neighbours
    // are allowed.
    EXPECT_TRUE(std::is_sorted(values.rbegin(), values.rend()));
    std::int64_t barSum = 0;
    for (auto v : values) barSum += v;
    // The bars add up to the report's total, so no client is left out or counted twice.
    EXPECT_EQ(barSum, expected.totalCents);
    // The browser writes text back with only the markup signs escaped, which is why the quotes
    // appear plain here.
    EXPECT_NE(d.find("Loja &lt;script&gt;alert(1)&lt;/script&gt; &amp; \"Cia\"; 'X'"), std::string::npos);

    // A link to each page; each page's rows in the browser, its link back.
    const auto pages = Links(d, "pagina");
    ASSERT_EQ(pages.size(), 2u);
    int rows = 0, open = 0;
    for (const auto& link : pages) {
        // The links are relative to the index, which lies in the artifact directory.
        const fs::path page = artifacts / link;
        ASSERT_TRUE(fs::exists(page)) << link;
        // The rows counted so far make the tag differ from page to page, so each gets its own
        // profile and output files.
        const std::string p = RenderedDom(chromium, page, dir.File(""), "page" + std::to_string(rows));
        open += Occurrences(p, "<tr class=\"em-aberto\"><td>");
        // The two patterns exclude each other, since an open row carries a class; their sum is the
        // number of all rows.
        rows += Occurrences(p, "<tr><td>") + Occurrences(p, "<tr class=\"em-aberto\"><td>");
        const auto back = Links(p, "indice");
        ASSERT_EQ(back.size(), 1u);
        // Compares the files the two paths lead to, not their spelling, so a link that climbs with
        // ".." still counts as the index.
        EXPECT_TRUE(fs::equivalent(page.parent_path() / back[0], html)) << back[0];
        EXPECT_NE(p.find("<h2 class=\"pagina\">Filial 0001 Matriz São Paulo — período "), std::string::npos);
        EXPECT_NE(p.find("<p class=\"gerado\">Gerado em "), std::string::npos);
        EXPECT_NE(p.find("<th>Calculado em</th>"), std::string::npos);
        // Names from outside are text, never markup.
        EXPECT_EQ(p.find("<script"), std::string::npos);
    }
    // Summed over the pages, so a row lost or repeated where the report is divided would show.
    EXPECT_EQ(rows, static_cast<int>(expected.rows.size()));
    EXPECT_EQ(open, expected.open);

    // The screenshots, kept for a look.
    Screenshot(chromium, html, artifacts / "relatorio.png", dir.File(""), "shot-index");
    // pages[0] exists, as the count of links was asserted above.
    Screenshot(chromium, artifacts / pages[0], artifacts / "relatorio-pagina.png", dir.File(""), "shot-page");
}

// However large the store, a page holds at most kRowsPerPage rows: the
// largest page of a period of 5,000 calculations, rendered in the browser.
// The goal (under 2 s) is the benchmark's to measure on the 100,000-row
// store; here the bound is generous, for a loaded machine.
TEST(ReportOutputSize, TheLargestPageRendersQuickly)
{
    const std::string chromium = Chromium();
    ASSERT_FALSE(chromium.empty()) << "chromium not found";
    servertest::TempDir dir;
    {
        // The block closes the store before the program reads it.
        server::Store store(dir.File("store.db"), server::StoreOpen::Create);
        reporttest::FillCalculations(store, 1, 1, 5000);
    }
    const fs::path html = dir.File("relatorio.html");
    const auto report = RunProgram({APURFAT_REPORT_EXE, "--store", dir.File("store.db"), "--html", html.string()},
                                   dir.File(""), "report");
    ASSERT_EQ(report.exitCode, 0) << report.err;
    // The largest page is found by file size, as the names of the pages are of no concern here.
    fs::path largest;
    std::uintmax_t size = 0;
    int count = 0;
    for (const auto& e : fs::directory_iterator(dir.File("relatorio-paginas"))) {
        ++count;
        if (e.file_size() > size) size = e.file_size(), largest = e.path();
    }
    EXPECT_EQ(count, 3);  // 2,000 + 2,000 + 1,000 rows
    // 600 KiB for 2,000 rows leaves about 307 bytes for each, which keeps the markup per row
    // small.
    EXPECT_LT(size, 600u * 1024);
    // An empty page as the yardstick: its time is what the browser needs merely to start and stop.
    const fs::path blank = dir.File("vazia.html");
    {
        std::ofstream(blank) << "<!DOCTYPE html><html><body></body></html>\n";
    }
    double blankMs = 0, pageMs = 0;
    RenderedDom(chromium, blank, dir.File(""), "blank", &blankMs);
    const std::string dom = RenderedDom(chromium, largest, dir.File(""), "largest", &pageMs);
    // The largest file must be a full page, so the time measured is that of the upper bound.
    EXPECT_EQ(Occurrences(dom, "<tr><td>"), report::kRowsPerPage);
    std::cout << "largest page: " << size / 1024 << " KiB, " << pageMs << " ms in the browser (an empty page "
              << blankMs << " ms)\n";
    RecordProperty("largest_page_ms", static_cast<int>(pageMs));
    // With 900 ms for the empty page and 1,500 ms for the large one, 600 ms are compared with the
    // bound, so a slow start of the browser does not count against the page.
    EXPECT_LT(pageMs - blankMs, 8000.0);
}

// The workbook as a script with openpyxl reads it.
TEST_F(ReportOutput, WorkbookReadsBackWithItsTypesFormatsAndTotals)
{
    const std::string python = Python();
    ASSERT_FALSE(python.empty()) << "python3 not found";
    const std::string xlsx = dir.File("relatorio.xlsx");
    // Run without --filial, so the whole store is reported; the sheet names checked below show
    // that it holds the one branch.
    const auto report = RunProgram(
        {APURFAT_REPORT_EXE, "--store", dir.File("store.db"), "--xlsx", xlsx, "--host-db", hostDb}, dir.File(""), "report");
    ASSERT_EQ(report.exitCode, 0) << report.err;
    EXPECT_FALSE(fs::exists(xlsx + ".parcial"));
    // The script prints what it read from the workbook as text in JSON form, which the patterns
    // below search.
    const auto check = RunProgram({python, APURFAT_XLSX_CHECK, xlsx}, dir.File(""), "python");
    ASSERT_EQ(check.exitCode, 0) << check.err;
    const std::string& j = check.out;
    // Gives the first group of the first match, or -1 where nothing matches, so a missing entry
    // fails the comparison with an expected sum.
    const auto number = [&](const std::string& pattern) {
        const std::regex re(pattern);
        std::smatch m;
        return std::regex_search(j, m, re) ? std::stoll(m[1].str()) : -1;
    };
    EXPECT_NE(j.find("\"sheets\": [\"Resumo\", \"Filial 0001\"]"), std::string::npos) << j;
    EXPECT_EQ(number("\"Filial 0001\": \\{\"rows\": ([0-9]+)"), static_cast<std::int64_t>(expected.rows.size()));
    // The closing brace in the pattern ties it to a "Total" that stands last in its object, since
    // the name alone may occur more than once.
    EXPECT_EQ(number("\"Total\": ([0-9]+)\\}"), expected.totalCents) << j;
    EXPECT_EQ(number("\"Valor das notas\": ([0-9]+)"), expected.invoiceCents);
    EXPECT_EQ(number("\"Notas\": ([0-9]+)"), expected.count);
    EXPECT_EQ(number("\"total\": \\{\"calculations\": ([0-9]+)"), expected.calculations);
    // Matches a list of exactly four amounts and takes the last of them.
    EXPECT_EQ(number("\"cents\": \\[[0-9]+, [0-9]+, [0-9]+, ([0-9]+)\\]"), expected.totalCents);
    EXPECT_EQ(number("\"open\": ([0-9]+)\\}"), expected.open);
    EXPECT_NE(j.find("{\"branch\": \"0001\", \"name\": \"Matriz São Paulo\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"Gerado em "), std::string::npos);
    // Names as they are, as text: a formula stays a text, bad bytes are replaced.
    EXPECT_NE(j.find("\"Loja <script>alert(1)</script> & \\\"Cia\\\"; 'X'\""), std::string::npos);
    EXPECT_NE(j.find("\"=HYPERLINK(\\\"http://exemplo\\\")\""), std::string::npos);
    // The byte that is not UTF-8 and the NUL have each become U+FFFD, written here as its three
    // bytes EF BF BD.
    EXPECT_NE(j.find("\"Antiga \xEF\xBF\xBD Cia\xEF\xBF\xBD\""), std::string::npos) << j;

    // Where LibreOffice is installed, it opens the workbook too, and the
    // codes keep their leading zeros.
    const std::string office = Found({"soffice", "libreoffice"});
    // Leaves the test as passed, so any check that does not need LibreOffice has to stand above
    // this point.
    if (office.empty()) {
        std::cout << "LibreOffice not installed: the conversion is not checked\n";
        return;
    }
    // A user profile of its own in the temporary directory keeps the conversion apart from a
    // LibreOffice the user may have open.
    const auto converted = RunProgram({office, "--headless", "-env:UserInstallation=file://" + dir.File("lo"),
                                       "--convert-to", "csv", "--outdir", dir.File("lo-out"), xlsx},
                                      dir.File(""), "soffice");
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    EXPECT_NE(ReadAll(dir.File("lo-out/relatorio.csv")).find("Filial,Nome"), std::string::npos);
}

TEST_F(ReportOutput, CsvRoundTripsThroughPythonsCsvModule)
{
    const std::string python = Python();
    ASSERT_FALSE(python.empty()) << "python3 not found";
    const std::string csv = dir.File("relatorio.csv");
    const auto report =
        RunProgram({APURFAT_REPORT_EXE, "--store", dir.File("store.db"), "--filial", "0001", "--csv", csv}, dir.File(""), "report");
    ASSERT_EQ(report.exitCode, 0) << report.err;
    // The reading is left to Python's module, so a mistake in the program's quoting cannot be
    // hidden by a matching mistake in a reader of our own.
    const auto check = RunProgram({python, APURFAT_CSV_CHECK, csv}, dir.File(""), "python");
    ASSERT_EQ(check.exitCode, 0) << check.err;
    const std::string& j = check.out;
    const auto sum = [&](const std::string& name) {
        // The quotes around the name keep "Total" from matching a longer name that only begins or
        // ends with it.
        const std::regex re("\"" + name + "\": (-?[0-9]+)");
        std::smatch m;
        return std::regex_search(j, m, re) ? std::stoll(m[1].str()) : -1;
    };
    EXPECT_EQ(sum("Total"), expected.totalCents) << j;
    EXPECT_EQ(sum("Valor das notas"), expected.invoiceCents);
    // Fee and percentage are summed apart, so an amount that slipped from one column into the
    // other is noticed even though the total stays right.
    EXPECT_EQ(sum("Taxa"), expected.feeCents);
    EXPECT_EQ(sum("Percentual"), expected.percentCents);
    EXPECT_EQ(sum("notas"), expected.count);
    // The rows as read: names whole (the separator, quotes and a line break
    // inside), a formula disarmed by a leading apostrophe.
    EXPECT_NE(j.find("\"Loja <script>alert(1)</script> & \\\"Cia\\\"; 'X'\""), std::string::npos) << j;
    // A line break inside a name is no text: it reads as a blank.
    EXPECT_NE(j.find("\"Linha um Linha dois; fim\""), std::string::npos);
    EXPECT_NE(j.find("\"'=HYPERLINK(\\\"http://exemplo\\\")\""), std::string::npos);
    // A branch code followed directly by a client code occurs once per row, so this counts the
    // rows as read.
    EXPECT_EQ(Occurrences(j, "\"0001\", \"C"), static_cast<int>(expected.rows.size()));
}

TEST_F(ReportOutput, ProgramRefusesBadArgumentsAndKeepsFilesWhole)
{
    const std::string html = dir.File("r.html");
    {
        // The block closes the stream, so the old content is on disk before the program runs.
        std::ofstream previous(html);
        previous << "anterior";
    }
    // The date has the right form but does not exist, as November ends on the 30th; the check must
    // know the calendar.
    const auto bad = RunProgram({APURFAT_REPORT_EXE, "--store", dir.File("store.db"), "--de", "31/11/2026", "--html", html},
                         dir.File(""), "bad-date");
    EXPECT_EQ(bad.exitCode, 1);
    // Compared whole: the message has to be the only thing written to the error output.
    EXPECT_EQ(bad.err, "apurfat-report: Data inicial inválida: informe dd/mm/aaaa.\n");
    const auto missing = RunProgram({APURFAT_REPORT_EXE, "--store", dir.File("nenhum.db"), "--html", html}, dir.File(""), "missing");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("apurfat-report: Erro ao ler o banco"), std::string::npos);
    // SQLite by default creates a database that is missing when it is opened; a report must not
    // leave such an empty file behind.
    EXPECT_FALSE(fs::exists(dir.File("nenhum.db")));
    // Looked at after both failed runs: neither may have touched the earlier report.
    EXPECT_EQ(ReadAll(html), "anterior");
    EXPECT_FALSE(fs::exists(html + ".parcial"));
}

}  // namespace
