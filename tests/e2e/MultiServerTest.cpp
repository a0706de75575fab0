// Several application servers over one PostgreSQL database, as a company
// with many clerks runs them: three real server processes on the demo data,
// eight clerks (driver processes) calculating overlapping clients of one
// branch through server lists that start at different servers, and the
// database looked at afterwards. Once with every server up to the end, once
// with one server killed in the middle of the run.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "PgCluster.h"
#include "server/Postgres.h"
#include "server/Sql.h"

namespace {

using namespace e2e;

constexpr int kServers = 3;
constexpr int kClerks = 8;

// Rows of one result, every value as text (NULL as "NULL").
std::vector<std::vector<std::string>> Query(server::sql::Connection& db, const std::string& sql)
{
    server::sql::Statement st(db, sql);
    std::vector<std::vector<std::string>> rows;
    while (st.Step()) {
        auto& row = rows.emplace_back();
        for (int c = 0; c < st.ColumnCount(); ++c) row.push_back(st.IsNull(c) ? "NULL" : st.Text(c));
    }
    return rows;
}

long long Integer(server::sql::Connection& db, const std::string& sql, const std::string& param = {})
{
    server::sql::Statement st(db, sql);
    if (!param.empty()) st.Bind(1, param);
    st.Step();
    return st.Int(0);
}

class MultiServer : public testing::Test {
protected:
    void SetUp() override
    {
        if (!pgtest::Cluster::Supported()) GTEST_SKIP() << "built without PostgreSQL";
        spec_ = pgtest::Cluster::Shared().NewDatabase();
        // The same demo on the shared database and, for the grid's rows, in a file.
        GenerateDemo(dir_.Path());
        const auto r = e2e::Run({Programs::Server().string(), "--generate-demo", "--store", spec_, "--host-db",
                            (dir_.Path() / "pg-host.db").string()},
                           dir_.Path(), "generate");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        db_ = server::sql::OpenPostgres(spec_);
        // Clients of branch 0001 the screen calculates without a question
        // of their own: an open record with both dates, every product with
        // parameters.
        {
            StoreFile file(dir_.Path() / "store.db");
            for (const auto& row : file.Query(
                     "SELECT c.cdcliente FROM ctrl_apurfat r JOIN cliente c USING (cdcliente)"
                     " WHERE r.idbloqueado = 'N' AND r.cdfilialtela = '0001' AND r.dtfimapurac IS NOT NULL"
                     " AND NOT EXISTS (SELECT 1 FROM servico_cliente s JOIN produto p USING (cdproduto)"
                     "  WHERE s.cdcliente = c.cdcliente AND p.idparametrizado = 'N')"
                     " ORDER BY c.cdcliente LIMIT 12"))
                rows_.push_back(GridRow(file, "0001", row[0]));
        }
        ASSERT_EQ(rows_.size(), 12u);
        recordsBefore_ = Integer(*db_, "SELECT COUNT(*) FROM apuracao");
        for (int s = 0; s < kServers; ++s)
            servers_.push_back(std::make_unique<ServerProcess>(
                fs::path(spec_), std::vector<std::string>{"--journal", Journal(s).string()}, dir_.Path()));
    }

    fs::path Journal(int server) const { return dir_.Path() / ("journal-" + std::to_string(server) + ".jsonl"); }

    // Clerk i: its own directory and settings, the server list starting at
    // server i % 3; it marks four of twelve clients with an open record
    // (overlapping the next clerks') and calculates them.
    std::unique_ptr<DriverProcess> StartClerk(int i)
    {
        const fs::path dir = dir_.Path() / ("clerk-" + std::to_string(i));
        fs::create_directories(dir);
        fs::copy_file(dir_.Path() / "host.db", dir / "host.db", fs::copy_options::overwrite_existing);
        std::string list;
        for (int k = 0; k < kServers; ++k)
            list += (k ? "," : "") + servers_[static_cast<std::size_t>((i + k) % kServers)]->Address();
        // Each clerk in the order of its own list (not a random start), so that every server serves some.
        const auto settings = WriteSettings(dir, servers_[0]->Port(), {"WebURL=" + list, "WebSpread=N"});
        std::string script = "open\ntype medCdFilial 0001\ntab\n";
        for (int k = 0; k < 4; ++k)
            script += "cell dbgPadrao " + std::to_string(rows_[static_cast<std::size_t>((i * 2 + k) % 12)]) + " IDCHECKCLIE\n";
        // Not every clerk meets the question (another may have calculated its
        // principal clients first): an unused answer is not a failure here.
        script += "answer Selecionados\nclick sbtApurar\nclose\n";
        return std::make_unique<DriverProcess>(settings, script, dir, "clerk");
    }

    // What must hold whatever happened: no number handed out twice, no
    // second open record, no record calculated twice, every write a server
    // acknowledged in the store, and the amounts consistent.
    void ExpectRulesHeld()
    {
        std::set<std::string> numbers;
        std::size_t drawn = 0;
        std::vector<JournalEntry> acknowledged;
        for (int s = 0; s < kServers; ++s)
            for (auto& e : ReadJournal(Journal(s))) {
                if (e.status != "ok") continue;
                if (e.method == "ProPrxApurFat") {
                    numbers.insert(e.result);
                    ++drawn;
                }
                acknowledged.push_back(std::move(e));
            }
        EXPECT_GT(drawn, 0u);
        EXPECT_EQ(numbers.size(), drawn) << "a control number was handed out twice";

        EXPECT_EQ(Query(*db_, "SELECT cdcliente, cdfilialtela FROM ctrl_apurfat WHERE idbloqueado = 'N'"
                              " GROUP BY cdcliente, cdfilialtela HAVING COUNT(*) > 1")
                      .size(),
                  0u)
            << "a second open record";
        EXPECT_EQ(Query(*db_, "SELECT nrapuracfat FROM apuracao GROUP BY nrapuracfat HAVING COUNT(*) > 1").size(), 0u)
            << "a record calculated twice";

        std::size_t calculations = 0;
        for (const auto& e : acknowledged) {
            SCOPED_TRACE(e.method);
            if (e.method == "ProPrxApurFat") {
                EXPECT_EQ(Integer(*db_, "SELECT COUNT(*) FROM nr_apuracfat WHERE nrapuracfat = ?1", e.result), 1);
            } else if (e.method == "ProInsertCtrlApurFat" || e.method == "ProUpdateCtrlApurFat") {
                EXPECT_EQ(Integer(*db_, "SELECT COUNT(*) FROM ctrl_apurfat WHERE nrapuracfat = ?1", e.refs.at("1")), 1);
            } else if (e.method == "ProApurac_GesMinte" || e.method == "ProApurac_GesDireta") {
                const auto& nr = e.refs.at(e.method == "ProApurac_GesMinte" ? "6" : "4");
                EXPECT_EQ(Integer(*db_, "SELECT COUNT(*) FROM apuracao WHERE nrapuracfat = ?1", nr), 1) << nr;
                EXPECT_EQ(Integer(*db_, "SELECT COUNT(*) FROM ctrl_apurfat WHERE nrapuracfat = ?1 AND idbloqueado = 'S'",
                                  nr),
                          1);
                ++calculations;
            }
        }
        EXPECT_EQ(Integer(*db_, "SELECT COUNT(*) FROM apuracao") - recordsBefore_, static_cast<long long>(calculations))
            << "a calculation in the store that no server acknowledged, or one missing";

        EXPECT_EQ(Integer(*db_, "SELECT COUNT(*) FROM ctrl_apurfat c WHERE (c.idbloqueado = 'S') <>"
                                " EXISTS (SELECT 1 FROM apuracao a WHERE a.nrapuracfat = c.nrapuracfat)"),
                  0);
        EXPECT_EQ(Integer(*db_, "SELECT COUNT(*) FROM apuracao WHERE vrtaxa <> 15000 OR vrtotal <> vrtaxa + vrpercentual"
                                " OR vrpercentual <> (vrnotas * 2 + 50) / 100"),
                  0);
        EXPECT_EQ(Integer(*db_, "SELECT COUNT(*) FROM apuracao a WHERE idtipo = 'GM' AND (qtnotas <>"
                                " (SELECT COUNT(*) FROM nota_fiscal n WHERE n.nrapfatutnf = a.nrapuracfat"
                                "  AND n.nrinsjurforn <> '') OR vrnotas <> (SELECT COALESCE(SUM(vrnotafisc), 0)"
                                " FROM nota_fiscal n WHERE n.nrapfatutnf = a.nrapuracfat AND n.nrinsjurforn <> ''))"),
                  0)
            << "a calculation that did not count exactly the invoices attached to its record";
        EXPECT_EQ(Integer(*db_, "SELECT COUNT(*) FROM nota_fiscal n WHERE n.nrapfatutnf <> '' AND NOT EXISTS"
                                " (SELECT 1 FROM ctrl_apurfat c WHERE c.nrapuracfat = n.nrapfatutnf)"),
                  0);
    }

    ScratchDir dir_{std::string("multi-") + testing::UnitTest::GetInstance()->current_test_info()->name()};
    std::string spec_;
    std::unique_ptr<server::sql::Connection> db_;
    long long recordsBefore_ = 0;
    std::vector<int> rows_;  ///< grid rows of the clients the clerks calculate
    std::vector<std::unique_ptr<ServerProcess>> servers_;
};

std::string Describe(const ProcessResult& r)
{
    return "exit " + std::to_string(r.exitCode) + (r.timedOut ? " (timed out)" : "") + "\n--- stderr:\n" + r.err +
           "\n--- transcript:\n" + r.out;
}

}  // namespace

TEST_F(MultiServer, EightClerksOverThreeServersKeepEveryRule)
{
    std::vector<std::unique_ptr<DriverProcess>> clerks;
    for (int i = 0; i < kClerks; ++i) clerks.push_back(StartClerk(i));
    int succeeded = 0;
    for (auto& c : clerks) {
        const auto r = c->Wait(240s);
        ASSERT_FALSE(r.timedOut) << Describe(r);
        EXPECT_GE(r.exitCode, 0) << Describe(r);
        EXPECT_EQ(r.out.find("Erro no banco de dados"), std::string::npos) << Describe(r);
        if (HasLine(r.out, "info: A apuração foi realizada com sucesso.")) ++succeeded;
    }
    EXPECT_GT(succeeded, 0);
    // Every server served clerks.
    for (int s = 0; s < kServers; ++s) EXPECT_FALSE(ReadJournal(Journal(s)).empty()) << "server " << s;
    ExpectRulesHeld();
}

TEST_F(MultiServer, AServerKilledInTheMiddleOfTheRunLosesNothingAcknowledged)
{
    std::vector<std::unique_ptr<DriverProcess>> clerks;
    for (int i = 0; i < kClerks; ++i) clerks.push_back(StartClerk(i));
    // Once the first server has answered some writing calls of the runs (a
    // number drawn, a record inserted, a calculation), it dies. A clerk's run
    // draws before it calculates, so that comes early in every run, also when
    // a clerk finds its clients calculated by another.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int calls = 0;
    for (;;) {
        calls = 0;
        for (const auto& e : ReadJournal(Journal(0)))
            if (e.method.rfind("ProApurac_", 0) == 0 || e.method == "ProInsertCtrlApurFat" ||
                e.method == "ProPrxApurFat")
                ++calls;
        if (calls >= 2 || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(5ms);
    }
    servers_[0]->Kill();
    EXPECT_GE(calls, 2) << "the server was not killed in the middle of the clerks' runs";
    for (auto& c : clerks) {
        const auto r = c->Wait(240s);
        ASSERT_FALSE(r.timedOut) << Describe(r);
    }
    ExpectRulesHeld();
    // The servers left still serve: a new clerk, whose list starts at the dead one, is served by the next.
    auto late = StartClerk(kServers * 3);
    const auto r = late->Wait(240s);
    ASSERT_FALSE(r.timedOut) << Describe(r);
    EXPECT_GE(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out.find("Conexão com o servidor"), std::string::npos) << Describe(r);
    ExpectRulesHeld();
}
