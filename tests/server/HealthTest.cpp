// The operator's port of a server: /health and /metrics over HTTP on
// 127.0.0.1, beside the clerks' port, on a file store and on PostgreSQL.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <thread>

#include "../pg/PgCluster.h"
#include "TestSupport.h"
#include "host/RemoteServer.h"
#include "server/DemoData.h"
#include "server/Server.h"

using namespace servertest;

namespace {

// One GET; the whole response as text ("" when the port does not answer).
std::string Get(int port, const std::string& target, const std::string& address = "127.0.0.1")
{
    protocol::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::connect(s.Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "";
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(s.Fd(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    char buf[4096];
    for (;;) {
        pollfd p{s.Fd(), POLLIN, 0};
        if (::poll(&p, 1, 10'000) <= 0) break;
        const ssize_t n = ::recv(s.Fd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        response.append(buf, static_cast<std::size_t>(n));
    }
    return response;
}

class Running {
public:
    explicit Running(const std::string& store)
    {
        server::ServerOptions o;
        o.port = 0;
        o.healthPort = 0;
        o.store = store;
        o.createStore = true;
        server_ = std::make_unique<server::Server>(o);
        port_ = server_->Start();
        runner_ = std::thread([this] { server_->Run(); });
    }
    ~Running()
    {
        server_->Stop();
        runner_.join();
    }
    int Port() const { return port_; }
    int HealthPort() const { return server_->HealthPort(); }

private:
    std::unique_ptr<server::Server> server_;
    std::thread runner_;
    int port_ = 0;
};

}  // namespace

TEST(HealthTest, HealthAndMetricsAnswerOnTheLocalPort)
{
    TempDir dir;
    {
        server::Store store(dir.File("store.db"), server::StoreOpen::Create);
        SeedFixture(store);
    }
    Running srv(dir.File("store.db"));
    ASSERT_GT(srv.HealthPort(), 0);
    const auto health = Get(srv.HealthPort(), "/health");
    EXPECT_EQ(health.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << health;
    EXPECT_NE(health.find("{\"status\":\"ok\",\"store\":\"reachable\",\"schema_version\":" +
                          std::to_string(server::kSchemaVersion) + "}"),
              std::string::npos)
        << health;

    host::RemoteServer client("127.0.0.1", srv.Port(), 5000);
    ASSERT_TRUE(client.GetFiliFatur("0001").ok);
    EXPECT_FALSE(client.GetFiliFatur("").ok);  // a refusal counts as an error outcome
    const auto metrics = Get(srv.HealthPort(), "/metrics");
    EXPECT_NE(metrics.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << metrics;
    for (const char* line : {"apurfat_calls_total{method=\"GetFiliFatur\",outcome=\"ok\"} ",
                             "apurfat_calls_total{method=\"GetFiliFatur\",outcome=\"error\"} ",
                             "apurfat_call_duration_seconds_bucket{method=\"GetFiliFatur\",le=\"+Inf\"} ",
                             "apurfat_call_duration_seconds_count{method=\"GetFiliFatur\"} ",
                             "# TYPE apurfat_call_duration_seconds histogram", "apurfat_open_connections 1\n",
                             "apurfat_store_errors_total ", "apurfat_store_retries_total "})
        EXPECT_NE(metrics.find(line), std::string::npos) << line << "\n" << metrics;

    EXPECT_EQ(Get(srv.HealthPort(), "/nowhere").rfind("HTTP/1.1 404 ", 0), 0u);
    // Never on another address of the machine than loopback.
    EXPECT_EQ(Get(srv.HealthPort(), "/health", "127.0.0.2"), "");
}

TEST(PostgresHealthTest, HealthSaysWhenTheDatabaseIsAwayAndRecovers)
{
    if (!pgtest::Cluster::Supported()) GTEST_SKIP() << "built without PostgreSQL";
    auto& cluster = pgtest::Cluster::Shared();
    Running srv(cluster.NewDatabase());
    EXPECT_EQ(Get(srv.HealthPort(), "/health").rfind("HTTP/1.1 200 OK", 0), 0u);
    cluster.Stop();
    const auto away = Get(srv.HealthPort(), "/health");
    EXPECT_EQ(away.rfind("HTTP/1.1 503 ", 0), 0u) << away;
    EXPECT_NE(away.find("\"status\":\"degraded\""), std::string::npos) << away;
    cluster.Start();
    EXPECT_EQ(Get(srv.HealthPort(), "/health").rfind("HTTP/1.1 200 OK", 0), 0u);
}

// The server program serves the report of the calculations on its
// operator's port, from its own store, on either engine.
TEST(HealthTest, TheReportIsServedOnTheOperatorsPortFromEitherStore)
{
    TempDir dir;
    std::vector<std::string> stores = {dir.File("store.db")};
    if (pgtest::Cluster::Supported()) stores.push_back(pgtest::Cluster::Shared().NewDatabase());
    for (const auto& store : stores) {
        SCOPED_TRACE(store);
        server::GenerateDemo(store, dir.File("host.db"));
        // A free port for the operator's side: bound, then given back.
        int healthPort = 0;
        {
            protocol::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
            ::bind(s.Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
            socklen_t len = sizeof a;
            ::getsockname(s.Fd(), reinterpret_cast<sockaddr*>(&a), &len);
            healthPort = ntohs(a.sin_port);
        }
        ServerProcess proc({"--store", store, "--health-port", std::to_string(healthPort)});
        std::string index;
        for (int i = 0; i < 100 && index.empty(); ++i) {
            index = Get(healthPort, "/relatorio?filial=0001");
            if (index.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(index.rfind("HTTP/1.1 200 OK", 0), 0u) << index.substr(0, 500);
        // The index lists the pages of the branch's periods; the first one opens.
        const std::string anchor = "<a class=\"pagina\" href=\"";
        const auto link = index.find(anchor);
        ASSERT_NE(link, std::string::npos) << index.substr(0, 2000);
        const auto from = link + anchor.size();
        std::string address = index.substr(from, index.find('"', from) - from);
        for (auto amp = address.find("&amp;"); amp != std::string::npos; amp = address.find("&amp;"))
            address.replace(amp, 5, "&");
        const auto page = Get(healthPort, address);
        EXPECT_EQ(page.rfind("HTTP/1.1 200 OK", 0), 0u) << address << "\n" << page.substr(0, 500);
        EXPECT_NE(page.find("<td>00010"), std::string::npos);  // a client of the demo's branch 0001
        const auto csv = Get(healthPort, "/relatorio.csv?filial=0001");
        EXPECT_EQ(csv.rfind("HTTP/1.1 200 OK", 0), 0u) << csv.substr(0, 500);
        EXPECT_EQ(Get(healthPort, "/relatorio.xlsx?filial=0001").rfind("HTTP/1.1 200 OK", 0), 0u);
        EXPECT_EQ(Get(healthPort, "/relatorio").rfind("HTTP/1.1 200 OK", 0), 0u);  // every branch
        EXPECT_EQ(Get(healthPort, "/relatorio.csv").rfind("HTTP/1.1 400 ", 0), 0u);  // the CSV needs the branch
    }
}
