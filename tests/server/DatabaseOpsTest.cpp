// Servers over one PostgreSQL database as operated in production: a
// database that stops answering (a proxy in front of it that stops
// forwarding), a pool smaller than the clerks, a pooler in transaction mode,
// and an operator's port that nothing blocks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "../pg/PgCluster.h"
#include "../pg/TcpProxy.h"
#include "TestSupport.h"
#include "host/RemoteServer.h"

using namespace servertest;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

class DatabaseOpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pgtest::Cluster::Supported()) GTEST_SKIP() << "built without PostgreSQL";
        spec_ = pgtest::Cluster::Shared().NewDatabase();
        server::Store store(spec_);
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
