// The report read straight from PostgreSQL, as `apurfat-report --store
// postgresql://...` reads it: a cursor through the index of the report's
// order (checked on a store of 100,000 calculations), and a hot standby fed
// by streaming replication from the primary the servers write.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "PgCluster.h"
#include "ReportSupport.h"
#include "report/PostgresSource.h"
#include "server/Postgres.h"
#include "../server/TestSupport.h"

namespace {

namespace fs = std::filesystem;

#define REQUIRE_POSTGRES()                                                       \
    do {                                                                         \
        if (!pgtest::Cluster::Supported()) GTEST_SKIP() << "built without libpq"; \
    } while (0)

// Runs a program; its standard output, then its standard error.
std::string RunProgram(std::vector<std::string> argv, const fs::path& dir, int& exitCode)
{
    const fs::path out = dir / "report.out", err = dir / "report.err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        std::vector<char*> p;
        for (auto& a : argv) p.push_back(a.data());
        p.push_back(nullptr);
        ::execv(p[0], p.data());
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(out), ein(err);
    return std::string(std::istreambuf_iterator<char>(in), {}) + std::string(std::istreambuf_iterator<char>(ein), {});
}

std::string Report(std::vector<std::string> args, const fs::path& dir, int& exitCode)
{
    args.insert(args.begin(), APURFAT_REPORT_EXE);
    return RunProgram(std::move(args), dir, exitCode);
}

// 4 branches × 5 months × 5,000 clients, written by SQL on the server side.
void Fill100k(const std::string& spec)
{
    { server::Store store(spec, server::StoreOpen::Create); }  // the schema, as a server writes it
    auto db = server::sql::OpenPostgres(spec);
    db->Exec(
        "INSERT INTO cliente (cdcliente, cdfilial, nrinsjurclie, nmrazsocclie, idtpijurclie, idclienprin)"
        " SELECT lpad(b::text, 4, '0') || lpad(c::text, 5, '0'), lpad(b::text, 4, '0'), '1', 'Cliente ' || c, 'J', 'N'"
        " FROM generate_series(1, 4) b, generate_series(1, 5000) c;"
        "INSERT INTO nr_apuracfat SELECT lpad(n::text, 10, '0'), '0001', '' FROM generate_series(1, 100000) n;"
        "INSERT INTO ctrl_apurfat (nrapuracfat, cdfilial, cdcliente, cdfilialtela, dtiniapurac, dtfimapurac,"
        " idbloqueado, nrordem)"
        " SELECT lpad(n::text, 10, '0'), lpad(b::text, 4, '0'), lpad(b::text, 4, '0') || lpad(c::text, 5, '0'),"
        " lpad(b::text, 4, '0'), 46023 + 31 * m, 46023 + 31 * m + 27, 'S', n"
        " FROM (SELECT n, (n - 1) / 25000 + 1 AS b, ((n - 1) / 5000) % 5 AS m, (n - 1) % 5000 + 1 AS c"
        " FROM generate_series(1, 100000) n) s;"
        "INSERT INTO apuracao (nrapuracfat, idtipo, cdcliente, cdfilial, cdfiliproc, dtiniapurac, dtfimapurac, qtnotas,"
        " vrnotas, vrtaxa, vrpercentual, vrtotal, dtcalculo)"
        " SELECT nrapuracfat, 'GD', cdcliente, cdfilialtela, cdfilialtela, dtiniapurac, dtfimapurac, 0, 0, 15000, 0,"
        " 15000, '2026-02-02T12:00:00.000Z' FROM ctrl_apurfat;"
        "ANALYZE");
}

TEST(ReportPostgres, CursorReadsThroughTheIndexOfItsOrderWithoutASort)
{
    REQUIRE_POSTGRES();
    const std::string spec = pgtest::Cluster::Shared().NewDatabase();
    Fill100k(spec);
    report::PostgresSource source(spec);
    report::Filter branch, page, period;
    branch.branch = "0002";
    page.branch = "0002";
    page.onePeriod = true;
    page.periodStart = 46023 + 31;
    page.periodEnd = 46023 + 31 + 27;
    period.from = 46023 + 31;
    period.to = 46023 + 62;
    for (const auto& f : {report::Filter{}, branch, page, period}) {
        const std::string plan = source.Plan(f);
        SCOPED_TRACE(plan);
        EXPECT_NE(plan.find("Index Scan using ctrl_relatorio on ctrl_apurfat"), std::string::npos);
        EXPECT_EQ(plan.find("Sort"), std::string::npos);
        EXPECT_EQ(plan.find("Seq Scan"), std::string::npos);
    }
    // Every row, in report order, a batch at a time.
    struct Check : report::RowSink {
        std::int64_t rows = 0;
        std::string last;
        bool ordered = true;
        void Take(const report::Row& r) override
        {
            ++rows;
            std::string key = std::string(r.branch) + std::to_string(r.start) + std::string(r.client);
            if (key < last) ordered = false;
            last = std::move(key);
        }
    } all;
    source.Read({}, all);
    EXPECT_EQ(all.rows, 100000);
    EXPECT_TRUE(all.ordered);
    Check one;
    source.Read(page, one);
    EXPECT_EQ(one.rows, 5000);
}

// An HTTP/1.1 chunked body decoded; `complete` says whether its last (empty)
// chunk came.
std::string Unchunked(std::string_view body, bool& complete)
{
    std::string out;
    complete = false;
    for (;;) {
        const auto eol = body.find("\r\n");
        if (eol == std::string_view::npos) return out;
        const std::size_t size = std::stoul(std::string(body.substr(0, eol)), nullptr, 16);
        if (size == 0) {
            complete = body.substr(eol) == "\r\n\r\n";
            return out;
        }
        if (body.size() < eol + 2 + size + 2) return out;
        out.append(body.substr(eol + 2, size));
        body.remove_prefix(eol + 2 + size + 2);
    }
}

// A large report downloaded from a server's operator port is written as its
// rows are read, in chunks, never whole in the server's memory (bench_report
// measures the server's memory), while /health keeps answering beside it.
TEST(ReportPostgres, TheOperatorPortStreamsALargeReportBesideHealth)
{
    REQUIRE_POSTGRES();
    const std::string spec = pgtest::Cluster::Shared().NewDatabase();
    Fill100k(spec);
    servertest::ServerProcess srv({"--store", spec, "--health-port", "0"});
    ASSERT_EQ(servertest::HttpGet(srv.HealthPort(), "/health").rfind("HTTP/1.1 200 OK", 0), 0u);
    std::atomic<bool> done{false};
    std::string response;
    std::thread download([&] {
        response = servertest::HttpGet(srv.HealthPort(), "/relatorio.csv?filial=0002");
        done = true;
    });
    int asked = 0;
    auto slowest = std::chrono::steady_clock::duration::zero();
    while (!done || asked == 0) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(servertest::HttpGet(srv.HealthPort(), "/health").rfind("HTTP/1.1 200 OK", 0), 0u);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
        ++asked;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    download.join();
    EXPECT_LT(slowest, std::chrono::seconds(1));
    const auto headEnd = response.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << response.substr(0, 300);
    const std::string head = response.substr(0, headEnd);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nContent-Type: text/csv; charset=utf-8"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nTransfer-Encoding: chunked"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    bool complete = false;
    const std::string csv = Unchunked(std::string_view(response).substr(headEnd + 4), complete);
    EXPECT_TRUE(complete);
    std::size_t rows = 0;
    for (auto at = csv.find("\n0002"); at != std::string::npos; at = csv.find("\n0002", at + 1)) ++rows;
    EXPECT_EQ(rows, 25000u);
    // Every branch's index reads all 100,000 rows, and is whole too.
    const auto index = servertest::HttpGet(srv.HealthPort(), "/relatorio");
    EXPECT_EQ(index.rfind("HTTP/1.1 200 OK", 0), 0u) << index.substr(0, 300);
    EXPECT_NE(index.find("</html>"), std::string::npos);
}

// A month's review reads a standby, never the primary: the demo written by
// the server program on the primary after the standby was set up, and the
// report from the standby equal to the one from the primary.
TEST(ReportPostgres, ReadsAHotStandby)
{
    REQUIRE_POSTGRES();
    servertest::TempDir dir;
    auto& pg = pgtest::Cluster::Shared();
    const std::string primary = pg.NewDatabase();
    { server::Store store(primary, server::StoreOpen::Create); }  // the database exists before the standby is made
    pgtest::Standby standby(pg);
    const std::string database = primary.substr(primary.find("@/") + 2, primary.find('?') - primary.find("@/") - 2);
    const std::string replica = standby.Spec(database);
    // Everything the report shows is written after the standby was set up,
    // by the server program on the primary, and reaches it by streaming.
    int rc = 0;
    const std::string demo =
        RunProgram({APURFAT_SERVER_EXE, "--generate-demo", "--store", primary, "--host-db", dir.File("host.db")},
                   dir.File(""), rc);
    ASSERT_EQ(rc, 0) << demo;
    standby.CatchUp(primary);
    EXPECT_THROW(server::sql::OpenPostgres(replica)->Exec("CREATE TABLE escrita (a INTEGER)"), server::sql::Error);

    const std::string fromPrimary = Report({"--store", primary}, dir.File(""), rc);
    ASSERT_EQ(rc, 0) << fromPrimary;
    const std::string csv = dir.File("replica.csv");
    const std::string fromStandby = Report({"--store", replica, "--csv", csv}, dir.File(""), rc);
    ASSERT_EQ(rc, 0) << fromStandby;
    const auto withoutTime = [](std::string s) {
        const auto at = s.find("Gerado em ");
        return s.erase(at, s.find('\n', at) - at);
    };
    EXPECT_EQ(withoutTime(fromStandby), withoutTime(fromPrimary));
    EXPECT_NE(fromStandby.find("Total geral: "), std::string::npos);
    std::ifstream in(csv);
    const std::string lines(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(lines.find("Apurado;"), std::string::npos);
}

}  // namespace
