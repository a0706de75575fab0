// The rules that keep clerks apart, with several connections to one store at
// once, as several servers have: on SQLite one file, on PostgreSQL one
// database. Each thread has its own store connection and business object.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "../pg/PgCluster.h"
#include "TestSupport.h"
#include "server/ApurFat.h"
#include "server/Postgres.h"

using namespace servertest;

namespace {

class ConcurrencyTest : public ::testing::TestWithParam<Backend> {
protected:
    ConcurrencyTest() : spec_(FreshStoreAddress(GetParam(), dir_)), store_(spec_) { SeedFixture(store_); }

    // Runs `body(i, object)` on `n` threads at once, each with its own connection.
    template <class F>
    void AtOnce(int n, F body)
    {
        std::vector<std::unique_ptr<server::Store>> stores;
        std::vector<std::unique_ptr<server::RdmApurFatGM>> objects;
        for (int i = 0; i < n; ++i) {
            stores.push_back(std::make_unique<server::Store>(spec_, server::StoreOpen::Create));
            objects.push_back(std::make_unique<server::RdmApurFatGM>(*stores.back()));
        }
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (ready < n) std::this_thread::yield();
                body(i, *objects[static_cast<std::size_t>(i)]);
            });
        for (auto& t : threads) t.join();
    }

    TempDir dir_;
    std::string spec_;
    server::Store store_;
};

constexpr int kThreads = 8;

}  // namespace

TEST_P(ConcurrencyTest, ControlAndEntryNumbersAreNeverHandedOutTwice)
{
    std::vector<std::vector<std::string>> drawn(kThreads);
    AtOnce(kThreads, [&](int i, server::RdmApurFatGM& o) {
        for (int k = 0; k < 40; ++k) {
            drawn[static_cast<std::size_t>(i)].push_back(o.ProPrxApurFat("0001"));
            drawn[static_cast<std::size_t>(i)].push_back("L" + o.ProPrxLancNFAF("0001", 3));
        }
    });
    std::set<std::string> all;
    for (const auto& d : drawn) all.insert(d.begin(), d.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * 80)) << "a number was handed out twice";
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM nr_apuracfat"), kThreads * 40);
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM lanc_nfaf"), kThreads * 40);
}

TEST_P(ConcurrencyTest, ClerksWritingTheSameClientLeaveOneOpenRecord)
{
    std::vector<std::string> outcome(kThreads);
    AtOnce(kThreads, [&](int i, server::RdmApurFatGM& o) {
        // Half through the insertion, half through the update that creates a record.
        std::string nr = o.ProPrxApurFat("0001"), branch = "0001";
        const auto r = i % 2 ? o.ProInsertCtrlApurFat("0001", nr, "C1", Day(2026, 11, 1), Day(2026, 11, 30), "0001")
                             : o.ProUpdateCtrlApurFat(branch, nr, "C1", Day(2026, 11, 1), Day(2026, 11, 30), "0001");
        outcome[static_cast<std::size_t>(i)] = r.ok ? "ok " + nr : r.message;
    });
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM ctrl_apurfat WHERE cdcliente = 'C1' AND idbloqueado = 'N'"), 1);
    const std::string open = Scalar(store_, "SELECT nrapuracfat FROM ctrl_apurfat WHERE cdcliente = 'C1'");
    for (const auto& o : outcome) {
        SCOPED_TRACE(o);
        // Each clerk either wrote into the one open record or was told another clerk has it.
        const bool intoOpen = o == "ok " + open;
        const bool toldOfOther = o.find("já possui o controle de apuração " + open + " em aberto") != std::string::npos;
        EXPECT_TRUE(intoOpen || toldOfOther);
    }
}

TEST_P(ConcurrencyTest, ARecordCalculatedAtOnceByManyClerksIsCalculatedOnce)
{
    server::RdmApurFatGM setup(store_);
    std::string nr = setup.ProPrxApurFat("0001");
    ASSERT_TRUE(setup.ProInsertCtrlApurFat("0001", nr, "C1", Day(2026, 11, 1), Day(2026, 11, 30), "0001").ok);
    std::vector<std::string> lancs;
    for (int i = 0; i < kThreads; ++i) lancs.push_back(setup.ProPrxLancNFAF("0001", 3));
    std::atomic<int> succeeded{0};
    std::vector<std::string> refusals(kThreads);
    AtOnce(kThreads, [&](int i, server::RdmApurFatGM& o) {
        std::string number = nr, lanc = lancs[static_cast<std::size_t>(i)], flag = "N";
        const auto r = i % 2 ? o.ProApurac_GesDireta("0001", "C1", Day(2026, 11, 1), Day(2026, 11, 30), number)
                             : o.ProApurac_GesMinte("0001", "0001", lanc, "C1", Day(2026, 11, 1), Day(2026, 11, 30),
                                                    number, flag);
        if (r.ok) ++succeeded;
        else refusals[static_cast<std::size_t>(i)] = r.message;
    });
    EXPECT_EQ(succeeded, 1);
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM apuracao"), 1);
    for (const auto& m : refusals)
        if (!m.empty()) {
            EXPECT_EQ(m, "A apuração do controle de apuração " + nr + " já foi realizada.");
        }
}

TEST_P(ConcurrencyTest, AttachingAndCalculatingAtOnceNeverCountsAnInvoiceOfAnotherRecord)
{
    // Two records of two clients at the same branch; clerks attach the
    // period's invoices to one while others calculate the other with a new
    // look at the period.
    server::RdmApurFatGM setup(store_);
    std::string a = setup.ProPrxApurFat("0001"), b = setup.ProPrxApurFat("0001");
    ASSERT_TRUE(setup.ProInsertCtrlApurFat("0001", a, "C1", Day(2026, 11, 1), Day(2026, 11, 30), "0001").ok);
    ASSERT_TRUE(setup.ProInsertCtrlApurFat("0001", b, "C3", Day(2026, 11, 1), Day(2026, 11, 30), "0001").ok);
    std::string lanc = setup.ProPrxLancNFAF("0001", 3);
    AtOnce(kThreads, [&](int i, server::RdmApurFatGM& o) {
        if (i == 0) {
            std::string number = b, l = lanc, flag = "N";
            EXPECT_TRUE(o.ProApurac_GesMinte("0001", "0001", l, "C3", Day(2026, 11, 1), Day(2026, 11, 30), number, flag).ok);
        } else {
            std::string number = a;
            o.UpNotaFatur("0001", number, "0001", "01", Day(2026, 11, 30), Day(2026, 11, 1));
        }
    });
    // The calculation counted exactly what is attached to its record, and every
    // invoice hangs on one record at most.
    EXPECT_EQ(Scalar(store_, "SELECT CAST(qtnotas AS TEXT) || '|' || CAST(vrnotas AS TEXT) FROM apuracao"),
              Scalar(store_, "SELECT CAST(COUNT(*) AS TEXT) || '|' || CAST(COALESCE(SUM(vrnotafisc), 0) AS TEXT)"
                             " FROM nota_fiscal WHERE nrapfatutnf = ?1 AND nrinsjurforn <> ''",
                     {b}));
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM nota_fiscal WHERE nrapfatutnf NOT IN ('', ?1, ?2)", {a, b}), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, ConcurrencyTest, ::testing::ValuesIn(Backends()),
                         [](const auto& info) { return BackendName(info.param); });

// ---- the PostgreSQL store's own schema handling --------------------------

namespace {
class PostgresSchemaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pgtest::Cluster::Supported()) GTEST_SKIP() << "built without PostgreSQL";
        spec_ = pgtest::Cluster::Shared().NewDatabase();
    }
    std::string spec_;
};
}  // namespace

TEST_F(PostgresSchemaTest, ServersStartingTogetherOnAnEmptyDatabaseMigrateItOnce)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            try {
                server::Store s(spec_, server::StoreOpen::Create);
                if (s.SchemaVersion() != server::kSchemaVersion) ++failures;
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    server::Store s(spec_, server::StoreOpen::Create);
    EXPECT_EQ(Count(s, "SELECT COUNT(*) FROM esquema_versao"), server::kSchemaVersion);
    EXPECT_EQ(Count(s, "SELECT COUNT(DISTINCT versao) FROM esquema_versao"), server::kSchemaVersion);
    EXPECT_EQ(Count(s, "SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public'"), 12);
    // The same indexes as the file store.
    EXPECT_EQ(Count(s, "SELECT COUNT(*) FROM pg_indexes WHERE indexname IN ('ctrl_aberto', 'cliente_lista',"
                       " 'nota_periodo', 'nota_apuracao', 'apuracao_historico', 'ctrl_cliente', 'servico_produto',"
                       " 'apuracao_lancamento', 'nota_livre')"),
              9);
    EXPECT_EQ(Count(s, "SELECT COUNT(*) FROM pg_indexes WHERE indexname IN ('cliente_filial', 'apuracao_cliente')"), 0);
}

TEST_F(PostgresSchemaTest, NewerStoreIsRefused)
{
    {
        server::Store s(spec_, server::StoreOpen::Create);
        s.Db().Exec("INSERT INTO esquema_versao (versao) VALUES (99)");
    }
    try {
        server::Store s(spec_, server::StoreOpen::Create);
        FAIL() << "opened a newer store";
    } catch (const server::sql::Error& e) {
        const std::string expected =
            "tem versão 99, mais nova que a deste servidor (" + std::to_string(server::kSchemaVersion) + ")";
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
}

TEST_F(PostgresSchemaTest, APasswordInTheSpecIsNeverShown)
{
    struct Case {
        const char* spec;
        const char* shown;
    } cases[] = {
        {"postgresql://ana:s3cr3t@db.example:5433/apurfat", "postgresql://ana@db.example:5433/apurfat"},
        {"postgresql://ana@db/apurfat?password=s3cr3t&sslmode=require",
         "postgresql://ana@db/apurfat?password=***&sslmode=require"},
        {"postgresql:", "postgresql:"},
    };
    for (const auto& c : cases) EXPECT_EQ(server::sql::SafePostgresAddress(c.spec), c.shown);
    // A refused connection names the database without its password.
    try {
        server::Store s("postgresql://ana:s3cr3t@127.0.0.1:1/apurfat?connect_timeout=5", server::StoreOpen::Create);
        FAIL();
    } catch (const server::sql::Error& e) {
        EXPECT_EQ(e.GetKind(), server::sql::Error::Kind::Unavailable);
        EXPECT_EQ(std::string(e.what()).find("s3cr3t"), std::string::npos) << e.what();
    }
}

// A database that goes away mid-session: the call in flight gets the clear
// message and leaves nothing half written; once the database is back the
// same connection's next call works.
TEST_F(PostgresSchemaTest, ADatabaseThatGoesAwayGivesAClearMessageAndTheNextCallReconnects)
{
    server::Store store(spec_, server::StoreOpen::Create);
    SeedFixture(store);
    server::RdmApurFatGM o(store);
    std::string nr = o.ProPrxApurFat("0001");
    ASSERT_TRUE(o.ProInsertCtrlApurFat("0001", nr, "C1", Day(2026, 11, 1), Day(2026, 11, 30), "0001").ok);
    auto& cluster = pgtest::Cluster::Shared();
    cluster.Stop();
    std::string number = nr;
    const auto r = o.ProApurac_GesDireta("0001", "C1", Day(2026, 11, 1), Day(2026, 11, 30), number);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("O banco de dados do servidor está indisponível; nada foi gravado.", 0), 0u) << r.message;
    try {
        o.ProPrxApurFat("0001");
        ADD_FAILURE() << "drew a number without a database";
    } catch (const wire::ServerError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("O banco de dados do servidor está indisponível", 0), 0u) << e.what();
    }
    cluster.Start();
    EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM apuracao"), 0);
    EXPECT_EQ(Scalar(store, "SELECT idbloqueado FROM ctrl_apurfat"), "N");
    number = nr;
    EXPECT_TRUE(o.ProApurac_GesDireta("0001", "C1", Day(2026, 11, 1), Day(2026, 11, 30), number).ok);
    EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM apuracao"), 1);
}

// A store whose counters were drawn from the counter table (schema 5) draws
// from sequences after its migration, each counter going on after the
// highest number it gave out, and no longer touches the table.
TEST_F(PostgresSchemaTest, CountersContinueAfterTheMigrationToSequences)
{
    {
        server::Store s(spec_, server::StoreOpen::Create);
        SeedFixture(s);
        // Back to schema 5: the counter table as the earlier servers kept it,
        // and one reservation past it (a number the table lost).
        s.Db().Exec("DROP FUNCTION apurfat_proximo(TEXT); DELETE FROM esquema_versao WHERE versao = 6;"
                    " INSERT INTO sequencia VALUES ('APURFAT', 41), ('LANCNFAF/0001/3', 7), ('LANCNFAF/0002/1', 2);"
                    " INSERT INTO nr_apuracfat VALUES ('0000000050', '0001', 'x');"
                    " INSERT INTO lanc_nfaf VALUES ('0001', 3, '0000000005', 'x')");
    }
    server::Store store(spec_);
    EXPECT_EQ(store.SchemaVersion(), server::kSchemaVersion);
    server::RdmApurFatGM o(store);
    EXPECT_EQ(o.ProPrxApurFat("0001"), "0000000051");
    EXPECT_EQ(o.ProPrxApurFat("0001"), "0000000052");
    EXPECT_EQ(o.ProPrxLancNFAF("0001", 3), "0000000008");
    EXPECT_EQ(o.ProPrxLancNFAF("0002", 1), "0000000003");
    EXPECT_EQ(o.ProPrxLancNFAF("0002", 2), "0000000001");  // a counter drawn for the first time
    EXPECT_EQ(o.ProPrxLancNFAF("0002", 2), "0000000002");
    EXPECT_EQ(Scalar(store, "SELECT nrultimo FROM sequencia WHERE nmsequencia = 'APURFAT'"), "41");
    EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM lanc_nfaf WHERE cdfiliproc = '0002' AND idtipo = 2"), 2);
    // Draws take no row lock: a draw waits for no open transaction that drew before it.
    server::Store other(spec_);
    other.Db().Begin(server::sql::Connection::TxMode::Counter);
    other.Db().Exec("SELECT apurfat_proximo('APURFAT')");
    EXPECT_EQ(o.ProPrxApurFat("0001"), "0000000054");
    other.Db().Rollback();
    // Erasing the store takes its sequences along.
    server::Store::Erase(spec_);
    server::Store again(spec_, server::StoreOpen::Create);
    server::RdmApurFatGM fresh(again);
    EXPECT_EQ(fresh.ProPrxApurFat("0001"), "0000000001");
}
