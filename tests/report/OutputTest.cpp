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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <thread>

#include "ReportSupport.h"
#include "../server/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using reporttest::Clerk;
using servertest::Day;

struct Result {
    int exitCode = -1;
    bool timedOut = false;
    std::string out, err;
};

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a program in a process group of its own with its output in files of
// `dir`; the whole group is killed when it outlives `limit`, and after it
// ends (a browser leaves helpers behind).
Result RunProgram(const std::vector<std::string>& argv, const fs::path& dir, const std::string& tag,
           std::chrono::seconds limit = std::chrono::seconds(120))
{
    const auto outFile = dir / (tag + ".out"), errFile = dir / (tag + ".err");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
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
        std::_Exit(127);
    }
    ::setpgid(pid, pid);
    Result r;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            r.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL);
    r.out = ReadAll(outFile);
    r.err = ReadAll(errFile);
    return r;
}

std::string Found(const std::vector<std::string>& names)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (const auto& name : names) {
        std::size_t start = 0;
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
    if (const char* set = std::getenv("APURFAT_CHROMIUM"); set && *set) return set;
    return Found({"chromium", "chromium-browser"});
}

// Debian's interpreter first: another python3 earlier on the PATH may lack nothing, but is not what CI has.
std::string Python()
{
    if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    return Found({"python3"});
}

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

int Occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
    return n;
}

const std::string kHostile = "Loja <script>alert(1)</script> & \"Cia\"; 'X'";
const std::string kFormula = "=HYPERLINK(\"http://exemplo\")";
const std::string kTwoLines = "Linha um\nLinha dois; fim";

class ReportOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        server::Store store(dir.File("store.db"), server::StoreOpen::Create);
        servertest::SeedFixture(store);
        reporttest::AddClient(store, "C4", kHostile, false);
        reporttest::AddClient(store, "C5", kFormula, true);
        reporttest::AddClient(store, "C6", kTwoLines, false);
        Clerk clerk(store);
        const double nov1 = Day(2026, 11, 1), nov30 = Day(2026, 11, 30);
        const double dec1 = Day(2026, 12, 1), dec31 = Day(2026, 12, 31);
        clerk.At("2026-12-01T12:00:00.000Z");
        clerk.Mixed("C1", nov1, nov30, clerk.Record("C1", nov1, nov30), "N");
        clerk.Direct("C2", nov1, nov30, clerk.Record("C2", nov1, nov30));
        clerk.Mixed("C3", nov1, nov30, clerk.Record("C3", nov1, nov30), "N");
        clerk.At("2026-12-02T12:00:00.000Z");
        clerk.Direct("C4", nov1, nov30, clerk.Record("C4", nov1, nov30));
        clerk.Mixed("C5", dec1, dec31, clerk.Record("C5", dec1, dec31), "N");
        clerk.Direct("C6", nov1, nov30, clerk.Record("C6", nov1, nov30));
        clerk.Record("C2", dec1, dec31);  // open
        expected = reporttest::Independent(store, "0001");
    }

    servertest::TempDir dir;
    reporttest::Expected expected;
};

TEST_F(ReportOutput, PageRendersInChromiumWithItsTablesAndCharts)
{
    const std::string chromium = Chromium();
    ASSERT_FALSE(chromium.empty()) << "chromium not found (scripts/install-deps.sh installs it; or set APURFAT_CHROMIUM)";
    const fs::path artifacts = reporttest::ArtifactDir();
    const fs::path html = artifacts / "relatorio.html", csv = artifacts / "relatorio.csv";
    const auto report = RunProgram({APURFAT_REPORT_EXE, "--store", dir.File("store.db"), "--filial", "0001", "--html",
                             html.string(), "--csv", csv.string()},
                            dir.File(""), "report");
    ASSERT_EQ(report.exitCode, 0) << report.err;
    EXPECT_NE(report.out.find("Total geral: 6 apurações"), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("total " + report::Money(expected.totalCents) + "; 1 controle em aberto\n"),
              std::string::npos)
        << report.out;
    EXPECT_FALSE(fs::exists(html.string() + ".parcial"));

    const std::string page = ReadAll(html);
    // Self-contained: nothing is fetched, nothing runs.
    for (const char* outside : {"<script", "<link", "src=", "@import", "url("})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;

    auto args = BrowserArgs(chromium, dir.File("profile-dom"));
    args.push_back("--dump-dom");
    args.push_back("file://" + html.string());
    const auto dom = RunProgram(args, dir.File(""), "chromium-dom");
    ASSERT_FALSE(dom.timedOut);
    ASSERT_EQ(dom.exitCode, 0) << dom.err;
    const std::string& d = dom.out;
    ASSERT_NE(d.find("<h1>Relatório de apurações</h1>"), std::string::npos) << d.substr(0, 500) << dom.err;

    // One row per record of the branch; the open one flagged.
    EXPECT_EQ(Occurrences(d, "<tr class=\"apuracao"), static_cast<int>(expected.rows.size()));
    EXPECT_EQ(Occurrences(d, "<tr class=\"apuracao em-aberto\">"), expected.open);
    // The totals of the branch and of the report.
    const auto totalRow = [&](const std::string& start) {
        const auto from = d.find(start);
        if (from == std::string::npos) return std::string();
        return d.substr(from, d.find("</tr>", from) - from);
    };
    const std::string general = totalRow("<tr class=\"total-geral\">");
    EXPECT_NE(general.find(">" + report::Money(expected.totalCents) + "<"), std::string::npos) << general;
    EXPECT_NE(general.find(">" + report::Money(expected.invoiceCents) + "<"), std::string::npos) << general;
    EXPECT_NE(general.find(">" + std::to_string(expected.calculations) + "<"), std::string::npos) << general;
    EXPECT_NE(totalRow("<tr class=\"total-filial\" data-filial=\"0001\">").find(">" + report::Money(expected.totalCents) + "<"),
              std::string::npos);

    // One bar per calculated client, the largest first; one per processing day.
    std::set<std::string> clients;
    for (const auto& r : expected.rows)
        if (r.calculated) clients.insert(r.client);
    EXPECT_EQ(Occurrences(d, "<g class=\"barra-cliente\""), static_cast<int>(clients.size()));
    EXPECT_EQ(Occurrences(d, "<g class=\"barra-dia\""), 2);
    const std::regex bar("<g class=\"barra-cliente\" data-chave=\"([^\"]*)\" data-valor=\"([0-9.,]+)\"");
    std::vector<std::int64_t> values;
    for (std::sregex_iterator it(d.begin(), d.end(), bar), end; it != end; ++it) {
        std::string digits;
        for (char c : (*it)[2].str())
            if (c >= '0' && c <= '9') digits += c;
        values.push_back(std::stoll(digits));
    }
    EXPECT_TRUE(std::is_sorted(values.rbegin(), values.rend()));
    std::int64_t barSum = 0;
    for (auto v : values) barSum += v;
    EXPECT_EQ(barSum, expected.totalCents);

    // Names from outside are text, never markup.
    EXPECT_EQ(d.find("<script"), std::string::npos);
    EXPECT_NE(d.find("Loja &lt;script&gt;alert(1)&lt;/script&gt; &amp; \"Cia\"; 'X'"), std::string::npos);

    // The screenshot, kept for a look.
    const fs::path shot = artifacts / "relatorio.png";
    fs::remove(shot);
    args = BrowserArgs(chromium, dir.File("profile-shot"));
    args.push_back("--window-size=1200,1600");
    args.push_back("--screenshot=" + shot.string());
    args.push_back("file://" + html.string());
    const auto picture = RunProgram(args, dir.File(""), "chromium-shot");
    ASSERT_FALSE(picture.timedOut);
    ASSERT_EQ(picture.exitCode, 0) << picture.err;
    const std::string png = ReadAll(shot);
    ASSERT_GT(png.size(), 10000u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(ReportOutput, CsvRoundTripsThroughPythonsCsvModule)
{
    const std::string python = Python();
    ASSERT_FALSE(python.empty()) << "python3 not found";
    const std::string csv = dir.File("relatorio.csv");
    const auto report =
        RunProgram({APURFAT_REPORT_EXE, "--store", dir.File("store.db"), "--filial", "0001", "--csv", csv}, dir.File(""), "report");
    ASSERT_EQ(report.exitCode, 0) << report.err;
    const auto check = RunProgram({python, APURFAT_CSV_CHECK, csv}, dir.File(""), "python");
    ASSERT_EQ(check.exitCode, 0) << check.err;
    const std::string& j = check.out;
    const auto sum = [&](const std::string& name) {
        const std::regex re("\"" + name + "\": (-?[0-9]+)");
        std::smatch m;
        return std::regex_search(j, m, re) ? std::stoll(m[1].str()) : -1;
    };
    EXPECT_EQ(sum("Total"), expected.totalCents) << j;
    EXPECT_EQ(sum("Valor das notas"), expected.invoiceCents);
    EXPECT_EQ(sum("Taxa"), expected.feeCents);
    EXPECT_EQ(sum("Percentual"), expected.percentCents);
    EXPECT_EQ(sum("notas"), expected.count);
    // The rows as read: names whole (the separator, quotes and a line break
    // inside), a formula disarmed by a leading apostrophe.
    EXPECT_NE(j.find("\"Loja <script>alert(1)</script> & \\\"Cia\\\"; 'X'\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"Linha um\\nLinha dois; fim\""), std::string::npos);
    EXPECT_NE(j.find("\"'=HYPERLINK(\\\"http://exemplo\\\")\""), std::string::npos);
    EXPECT_EQ(Occurrences(j, "\"0001\", \"C"), static_cast<int>(expected.rows.size()));
}

TEST_F(ReportOutput, ProgramRefusesBadArgumentsAndKeepsFilesWhole)
{
    const std::string html = dir.File("r.html");
    {
        std::ofstream previous(html);
        previous << "anterior";
    }
    const auto bad = RunProgram({APURFAT_REPORT_EXE, "--store", dir.File("store.db"), "--de", "31/11/2026", "--html", html},
                         dir.File(""), "bad-date");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "apurfat-report: Data inicial inválida: informe dd/mm/aaaa.\n");
    const auto missing = RunProgram({APURFAT_REPORT_EXE, "--store", dir.File("nenhum.db"), "--html", html}, dir.File(""), "missing");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("apurfat-report: Erro ao ler o banco"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.File("nenhum.db")));
    EXPECT_EQ(ReadAll(html), "anterior");
    EXPECT_FALSE(fs::exists(html + ".parcial"));
}

}  // namespace
