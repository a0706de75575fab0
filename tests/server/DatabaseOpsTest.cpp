// Servers over one PostgreSQL database as operated in production: a
// database that stops answering (a proxy in front of it that stops
// forwarding), a pool smaller than the clerks, a pooler in transaction mode,
// and an operator's port that nothing blocks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "../pg/PgCluster.h"
#include "../pg/PgBouncer.h"
#include "../pg/TcpProxy.h"
#include "TestSupport.h"
#include "host/RemoteServer.h"

using namespace servertest;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The round trips `call` makes through `proxy`. The proxy counts every
// connection's, the server's own store check (once a second) among them:
// the fewest of three tries (`call(0)`, `call(1)`, `call(2)`, each after
// `prepare` of the same try, which is not counted) is the call's.
int FewestRoundTrips(const pgtest::TcpProxy& proxy, const std::function<void(int)>& call,
                     const std::function<void(int)>& prepare = {})
{
    int fewest = 1 << 30;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (prepare) prepare(attempt);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int before = proxy.RoundTrips();
        call(attempt);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fewest = std::min(fewest, proxy.RoundTrips() - before);
    }
    return fewest;
}

class DatabaseOpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pgtest::Cluster::Supported()) GTEST_SKIP() << "built without PostgreSQL";
        spec_ = pgtest::Cluster::Shared().NewDatabase();
        server::Store store(spec_, server::StoreOpen::Create);
        SeedFixture(store);
    }
    std::string spec_;
    TempDir dir_;
};

}  // namespace

// The proxy stops forwarding in the middle of the work: the clerk's call
// fails within the server's bound with the message that says so, /health
// answers within a second each time and turns 503 with the reason, SIGTERM
// stops the server within 5 s, and nothing was half written.
TEST_F(DatabaseOpsTest, ASilentDatabaseHangsNothing)
{
    pgtest::TcpProxy proxy(spec_);
    ServerProcess srv({"--store", proxy.Spec(), "--health-port", "0", "--db-timeout-ms", "1500"}, dir_.File("err.log"));
    ASSERT_GT(srv.HealthPort(), 0);
    host::RemoteServer client("127.0.0.1", srv.Port(), 20'000);
    std::string nr = client.ProPrxApurFat("0001");
    ASSERT_TRUE(client.ProInsertCtrlApurFat("0001", nr, "C1", Day(2026, 11, 1), Day(2026, 11, 30), "0001").ok);

    proxy.Freeze();
    auto start = Clock::now();
    std::string number = nr;
    const auto r = client.ProApurac_GesDireta("0001", "C1", Day(2026, 11, 1), Day(2026, 11, 30), number);
    EXPECT_LT(Seconds(start), 4.0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message,
              "O banco de dados do servidor não respondeu a tempo; nada foi gravado. Tente novamente em instantes.");
    // A draw likewise, as the clerk's error.
    start = Clock::now();
    EXPECT_NE(ErrorOf([&] { client.ProPrxApurFat("0001"); })
                  .find("O banco de dados do servidor não respondeu a tempo; nada foi gravado."),
              std::string::npos);
    EXPECT_LT(Seconds(start), 4.0);

    // /health answers within a second every time, and soon says why it is 503.
    std::string health;
    for (int i = 0; i < 40; ++i) {
        const auto asked = Clock::now();
        health = HttpGet(srv.HealthPort(), "/health");
        EXPECT_LT(Seconds(asked), 1.0);
        if (health.rfind("HTTP/1.1 503 ", 0) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(health.rfind("HTTP/1.1 503 ", 0), 0u) << health;
    EXPECT_NE(health.find("{\"name\":\"store\",\"ok\":false,\"reason\":\""), std::string::npos) << health;
    EXPECT_NE(health.find("sem resposta"), std::string::npos) << health;
    const auto asked = Clock::now();
    EXPECT_EQ(HttpGet(srv.HealthPort(), "/metrics").rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_LT(Seconds(asked), 1.0);

    start = Clock::now();
    srv.Kill(SIGTERM);
    EXPECT_EQ(srv.Wait(), 0);
    EXPECT_LT(Seconds(start), 5.0);

    proxy.Thaw();
    server::Store store(spec_);
    EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM apuracao"), 0);
    EXPECT_EQ(Scalar(store, "SELECT idbloqueado FROM ctrl_apurfat"), "N");
    // The server's log has the detail the clerk was spared.
    std::ifstream log(dir_.File("err.log"));
    const std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logText.find("apurfat-server: banco de dados: o banco de dados não respondeu (sem resposta em 1,5 s)"),
              std::string::npos)
        << logText;
}

namespace {

// 16 clerks on three servers, each drawing numbers and writing the control
// records of the same three clients at once: no number is drawn twice and
// each client keeps one open record. Returns the failures the clerks saw.
std::vector<std::string> SixteenClerksOnThreeServers(const std::vector<int>& ports)
{
    constexpr int kClerks = 16;
    std::vector<std::vector<std::string>> drawn(kClerks);
    std::vector<std::string> failures;
    std::mutex failuresMutex;
    std::vector<std::thread> clerks;
    for (int c = 0; c < kClerks; ++c)
        clerks.emplace_back([&, c] {
            host::RemoteServer client("127.0.0.1", ports[static_cast<std::size_t>(c) % ports.size()], 20'000);
            const auto fail = [&](const std::string& m) {
                std::lock_guard lock(failuresMutex);
                failures.push_back(m);
            };
            for (int k = 0; k < 12; ++k) {
                try {
                    std::string nr = client.ProPrxApurFat("0001");
                    drawn[static_cast<std::size_t>(c)].push_back(nr);
                    drawn[static_cast<std::size_t>(c)].push_back("L" + client.ProPrxLancNFAF("0001", 3));
                    const std::string who = "C" + std::to_string(1 + (c + k) % 3);
                    const auto r = client.ProInsertCtrlApurFat("0001", nr, who, Day(2026, 11, 1), Day(2026, 11, 30), "0001");
                    if (!r.ok) fail(r.message);
                } catch (const std::exception& e) {
                    fail(e.what());
                }
            }
        });
    for (auto& t : clerks) t.join();
    std::set<std::string> unique;
    std::size_t total = 0;
    for (const auto& d : drawn) {
        total += d.size();
        unique.insert(d.begin(), d.end());
    }
    EXPECT_EQ(unique.size(), total);
    return failures;
}

}  // namespace

// A pool of two connections per server serves sixteen clerks: the rules
// hold, and the database never sees more than the pools' connections (and
// the servers' checks).
TEST_F(DatabaseOpsTest, APoolSmallerThanTheClerksKeepsTheRules)
{
    std::vector<std::unique_ptr<ServerProcess>> servers;
    std::vector<int> ports;
    for (int s = 0; s < 3; ++s) {
        servers.push_back(std::make_unique<ServerProcess>(std::vector<std::string>{"--store", spec_, "--db-pool", "2"}));
        ports.push_back(servers.back()->Port());
    }
    std::atomic<bool> done{false};
    std::atomic<std::int64_t> most{0};
    std::thread sampler([&] {
        server::Store watch(spec_);
        while (!done) {
            const auto n = Count(watch, "SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'apurfat-server'"
                                        " AND datname = current_database() AND pid <> pg_backend_pid()");
            most = std::max<std::int64_t>(most, n);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto failures = SixteenClerksOnThreeServers(ports);
    done = true;
    sampler.join();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_LE(most, 3 * (2 + 1));  // each server's pool, and its store check's own connection
    EXPECT_GT(most, 0);
    server::Store store(spec_);
    EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM ctrl_apurfat WHERE idbloqueado = 'N'"), 3);
}

// Behind PgBouncer in transaction mode (each transaction may get another
// database session) the servers keep no statement and no setting in a
// session, and the rules hold.
TEST_F(DatabaseOpsTest, PgBouncerInTransactionModeKeepsTheRules)
{
    if (!pgtest::PgBouncer::Available()) GTEST_SKIP() << "pgbouncer is not installed";
    pgtest::PgBouncer bouncer(spec_, 3);
    std::vector<std::unique_ptr<ServerProcess>> servers;
    std::vector<int> ports;
    for (int s = 0; s < 3; ++s) {
        servers.push_back(std::make_unique<ServerProcess>(
            std::vector<std::string>{"--store", bouncer.Spec(spec_), "--db-pgbouncer", "--db-pool", "4"},
            dir_.File("err.log")));
        ports.push_back(servers.back()->Port());
    }
    const auto failures = SixteenClerksOnThreeServers(ports);
    EXPECT_TRUE(failures.empty()) << failures.front();
    server::Store store(spec_);
    EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM ctrl_apurfat WHERE idbloqueado = 'N'"), 3);
}

// Every connection of the pool busy past the wait: the clerk hears that the
// server is busy, and nothing was sent to the database.
TEST_F(DatabaseOpsTest, NoFreeConnectionInTimeIsAClearMessage)
{
    pgtest::TcpProxy proxy(spec_);
    ServerProcess srv({"--store", proxy.Spec(), "--db-pool", "1", "--db-pool-wait-ms", "200", "--db-timeout-ms", "3000"});
    host::RemoteServer first("127.0.0.1", srv.Port(), 20'000), second("127.0.0.1", srv.Port(), 20'000);
    ASSERT_TRUE(first.GetFiliFatur("0001").ok);  // the pool's one connection is made
    proxy.Freeze();
    std::thread held([&] { first.GetFiliFatur("0001"); });  // holds it for the database's 3 s
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    std::string nr = "0000000001";
    const auto r = second.ProInsertCtrlApurFat("0001", nr, "C1", Day(2026, 11, 1), Day(2026, 11, 30), "0001");
    EXPECT_LT(Seconds(start), 2.0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "O servidor está ocupado: nenhuma conexão com o banco de dados ficou livre a tempo; nada foi "
                         "gravado. Tente novamente em instantes.");
    held.join();
    proxy.Thaw();
    server::Store store(spec_);
    EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM ctrl_apurfat"), 0);
}

// Drawing a number costs the server one round trip to the database, and a
// transaction's BEGIN travels with its first statement.
TEST_F(DatabaseOpsTest, ADrawIsOneRoundTripAndBeginTravelsWithTheFirstStatement)
{
    pgtest::TcpProxy proxy(spec_);
    ServerProcess srv({"--store", proxy.Spec(), "--db-pool", "1"});
    host::RemoteServer client("127.0.0.1", srv.Port(), 20'000);
    client.ProPrxApurFat("0001");  // the connection is made, the statement prepared
    client.ProPrxLancNFAF("0001", 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto RoundTrips = [&](const std::function<void()>& call) {
        return FewestRoundTrips(proxy, [&](int) { call(); });
    };
    std::string nr;
    EXPECT_EQ(RoundTrips([&] { nr = client.ProPrxApurFat("0001"); }), 1);
    EXPECT_EQ(RoundTrips([&] { client.ProPrxLancNFAF("0001", 3); }), 1);
    // A transaction of one statement: BEGIN goes with the statement, then COMMIT.
    server::Store store(proxy.Spec());
    const auto oneStatement = [&] {
        server::WriteTransaction tx(store);
        server::sql::Statement(store.Db(), "SELECT COUNT(*) FROM nr_apuracfat WHERE cdfiliproc = ?1").Bind(1, "0001").Run();
        tx.Commit();
    };
    oneStatement();  // prepared
    EXPECT_EQ(RoundTrips(oneStatement), 2);
    // A transaction that ran no statement sends nothing.
    EXPECT_EQ(RoundTrips([&] { server::WriteTransaction(store).Commit(); }), 0);
}

// A write whose last statement is known sends it with COMMIT, in one round
// trip: a record's period changed in its open record, a calculation. A
// write of one such statement is one round trip in all, BEGIN included.
TEST_F(DatabaseOpsTest, CommitTravelsWithTheLastStatementOfAWrite)
{
    pgtest::TcpProxy proxy(spec_);
    ServerProcess srv({"--store", proxy.Spec(), "--db-pool", "1"});
    host::RemoteServer client("127.0.0.1", srv.Port(), 20'000);
    // Every statement prepared once: a new record, then its period changed.
    std::string nr = client.ProPrxApurFat("0001");
    ASSERT_TRUE(client.ProInsertCtrlApurFat("0001", nr, "C1", Day(2026, 11, 1), Day(2026, 11, 30), "0001").ok);
    std::string again = client.ProPrxApurFat("0001");
    ASSERT_TRUE(client.ProInsertCtrlApurFat("0001", again, "C1", Day(2026, 11, 2), Day(2026, 11, 30), "0001").ok);
    // The client checked (with BEGIN), the locked periods, the open record,
    // then its UPDATE with COMMIT.
    // Tried three times, the open record's start moved to the 5th, 4th, 3rd.
    const auto moveStart = [&](int attempt) {
        const double start = Day(2026, 11, static_cast<unsigned>(5 - attempt));
        EXPECT_TRUE(client.ProInsertCtrlApurFat("0001", again, "C1", start, Day(2026, 11, 30), "0001").ok);
        EXPECT_EQ(again, nr);
    };
    EXPECT_EQ(FewestRoundTrips(proxy, moveStart, [&](int) { again = client.ProPrxApurFat("0001"); }), 4);

    server::Store store(proxy.Spec());
    EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM ctrl_apurfat WHERE nrapuracfat = ?1 AND dtiniapurac = ?2",
                    {nr, std::to_string(static_cast<int>(Day(2026, 11, 3)))}),
              1);
    const auto oneWrite = [&](const std::string& number) {
        server::WriteTransaction tx(store);
        server::sql::Statement(store.Db(), "INSERT INTO nr_apuracfat (nrapuracfat, cdfiliproc, dtreserva) VALUES (?1, ?2, '')")
            .Bind(1, number)
            .Bind(2, "0001")
            .RunLast();
        tx.Commit();
    };
    oneWrite("X000000001");  // prepared
    // Three numbers written (X000000002, X000000012, X000000022).
    EXPECT_EQ(FewestRoundTrips(proxy, [&](int attempt) { oneWrite("X0000000" + std::to_string(attempt) + "2"); }), 1);
    // The statement's own error comes from Commit, as the statement's (a
    // duplicate key: a conflict, run again by the business); nothing is
    // written and the connection serves the next transaction.
    try {
        oneWrite("X000000002");
        ADD_FAILURE() << "a duplicate key was accepted";
    } catch (const server::sql::Error& e) {
        EXPECT_EQ(e.GetKind(), server::sql::Error::Kind::Conflict) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("erro no banco de dados: ", 0), 0u) << e.what();
    }
    oneWrite("X000000003");
    EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM nr_apuracfat WHERE nrapuracfat LIKE 'X%'"), 5);
}

// Clients that start at a server their seed picks spread over the list.
TEST_F(DatabaseOpsTest, ClientsSpreadOverTheServerList)
{
    std::vector<std::unique_ptr<ServerProcess>> servers;
    std::string list;
    for (int s = 0; s < 3; ++s) {
        servers.push_back(std::make_unique<ServerProcess>(std::vector<std::string>{"--store", spec_}));
        list += (s ? "," : "") + std::string("127.0.0.1:") + std::to_string(servers.back()->Port());
    }
    std::map<std::string, int> calls;
    std::random_device seeds;
    for (int c = 0; c < 30; ++c) {
        host::RemoteServer client(list, 8211, 20'000);
        client.SpreadOver(seeds());
        ASSERT_TRUE(client.GetFiliFatur("0001").ok);
        ++calls[client.Address()];
    }
    EXPECT_EQ(calls.size(), 3u);  // by chance only once in some 70,000 runs
}

// A server whose database does not answer closes its port: a client
// starting then is refused at once and takes the next server of its list;
// once the database is back the server accepts clients again.
TEST_F(DatabaseOpsTest, AServerWithoutItsDatabaseSendsNewClientsToTheNext)
{
    pgtest::TcpProxy proxy(spec_);
    ServerProcess away({"--store", proxy.Spec(), "--health-port", "0", "--db-timeout-ms", "1000"});
    ServerProcess other({"--store", spec_});
    const std::string awayAddress = "127.0.0.1:" + std::to_string(away.Port());
    const std::string list = awayAddress + ",127.0.0.1:" + std::to_string(other.Port());
    {
        host::RemoteServer client(list, 8211, 20'000);
        ASSERT_TRUE(client.GetFiliFatur("0001").ok);
        EXPECT_EQ(client.Address(), awayAddress);
    }
    proxy.Freeze();
    std::string health;
    // The check's own verdict (it gave up waiting), not only its slowness.
    for (int i = 0; i < 60 && health.find("não respondeu") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        health = HttpGet(away.HealthPort(), "/health");
    }
    ASSERT_EQ(health.rfind("HTTP/1.1 503 ", 0), 0u) << health;
    ASSERT_NE(health.find("não respondeu"), std::string::npos) << health;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the port is closed within 200 ms
    {
        const auto start = Clock::now();
        host::RemoteServer client(list, 8211, 20'000);
        EXPECT_TRUE(client.GetFiliFatur("0001").ok);
        EXPECT_EQ(client.Address(), "127.0.0.1:" + std::to_string(other.Port()));
        EXPECT_LT(Seconds(start), 1.0);
    }
    proxy.Thaw();
    bool back = false;
    for (int i = 0; i < 60 && !back; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        host::RemoteServer client(list, 8211, 20'000);
        back = client.GetFiliFatur("0001").ok && client.Address() == awayAddress;
    }
    EXPECT_TRUE(back) << "the server did not take clients again";
}

// A pool that could not fit in the database's max_connections even alone is
// refused at the start, saying what to change.
TEST_F(DatabaseOpsTest, APoolThatCannotFitInMaxConnectionsIsRefusedAtStart)
{
    const auto log = dir_.File("err.log");
    EXPECT_THROW(ServerProcess({"--store", spec_, "--db-pool", "500"}, log), std::runtime_error);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("501 conexões (--db-pool e a verificação de /health) não cabem no max_connections = 200 do "
                        "PostgreSQL (3 reservadas ao superusuário); diminua --db-pool ou aumente max_connections"),
              std::string::npos)
        << text;
}
