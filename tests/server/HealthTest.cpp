// The operator's port of a server: /health and /metrics over HTTP on
// 127.0.0.1, beside the clerks' port, on a file store and on PostgreSQL.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "../pg/PgCluster.h"
#include "TestSupport.h"
#include "host/RemoteServer.h"
#include "server/DemoData.h"
#include "server/Server.h"

using namespace servertest;

namespace {

// Runs a server inside the test process for as long as the object lives. The constructor starts it
// and gives Run() its own thread; the destructor stops it and waits for that thread.
class Running {
public:
    explicit Running(const std::string& store)
    {
        server::ServerOptions o;
        // Port 0 lets the system choose free ports, so tests do not collide. The real numbers come
        // from Start() and HealthPort().
        o.port = 0;
        o.healthPort = 0;
        o.store = store;
        o.createStore = true;
        server_ = std::make_unique<server::Server>(o);
        // Start() comes before the thread, so both ports are known once the constructor returns.
        port_ = server_->Start();
        runner_ = std::thread([this] { server_->Run(); });
    }
    ~Running()
    {
        // Stop() must come first: Run() would otherwise not return and join() would wait for ever.
        // Without the join, destroying a running std::thread would end the process.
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
        // The inner scope closes this store before the server opens the same file.
        server::Store store(dir.File("store.db"), server::StoreOpen::Create);
        SeedFixture(store);
    }
    Running srv(dir.File("store.db"));
    ASSERT_GT(srv.HealthPort(), 0);
    const auto health = HttpGet(srv.HealthPort(), "/health");
    // rfind with position 0 matches only at the very start, so this reads as "begins with".
    EXPECT_EQ(health.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << health;
    // The schema version once the store's check has run (it runs off the request path).
    std::string body;
    // Up to 100 tries 20 ms apart, about two seconds; if the version never shows, the expectation
    // below fails and prints the last answer.
    for (int i = 0; i < 100; ++i) {
        body = HttpGet(srv.HealthPort(), "/health");
        if (body.find("\"schema_version\":0,") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The answer still has its HTTP headers, so the JSON is searched for instead of compared
    // whole.
    EXPECT_NE(body.find("{\"status\":\"ok\",\"store\":\"reachable\",\"schema_version\":" +
                        std::to_string(server::kSchemaVersion) +
                        ",\"checks\":[{\"name\":\"store\",\"ok\":true,\"reason\":\"\"}]}"),
              std::string::npos)
        << body;

    host::RemoteServer client("127.0.0.1", srv.Port(), 5000);
    // One accepted and one refused call, so that the method has a count under both outcomes below.
    ASSERT_TRUE(client.GetFiliFatur("0001").ok);
    EXPECT_FALSE(client.GetFiliFatur("").ok);  // a refusal counts as an error outcome
    const auto metrics = HttpGet(srv.HealthPort(), "/metrics");
    EXPECT_NE(metrics.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << metrics;
    // Entries that end in a space check name and labels and leave the value open; those with a
    // line break fix the value too. The one open connection is `client`, which must therefore
    // still be connected here.
    for (const char* line : {"apurfat_calls_total{method=\"GetFiliFatur\",outcome=\"ok\"} ",
                             "apurfat_calls_total{method=\"GetFiliFatur\",outcome=\"error\"} ",
                             "apurfat_call_duration_seconds_bucket{method=\"GetFiliFatur\",le=\"+Inf\"} ",
                             "apurfat_call_duration_seconds_count{method=\"GetFiliFatur\"} ",
                             "# TYPE apurfat_call_duration_seconds histogram", "apurfat_open_connections 1\n",
                             "apurfat_store_errors_total ", "apurfat_store_retries_total "})
        EXPECT_NE(metrics.find(line), std::string::npos) << line << "\n" << metrics;

    const auto unknown = HttpGet(srv.HealthPort(), "/nowhere");
    EXPECT_EQ(unknown.rfind("HTTP/1.1 404 ", 0), 0u);
    // The blank line that ends the headers is part of the text searched for, which ties the
    // message to the start of the body.
    EXPECT_NE(unknown.find("\r\n\r\ncaminho desconhecido\n"), std::string::npos) << unknown;
    // Never on another address of the machine than loopback.
    EXPECT_EQ(HttpGet(srv.HealthPort(), "/health", "127.0.0.2"), "");
}

TEST(PostgresHealthTest, HealthSaysWhenTheDatabaseIsAwayAndRecovers)
{
    if (!pgtest::Cluster::Supported()) GTEST_SKIP() << "built without PostgreSQL";
    auto& cluster = pgtest::Cluster::Shared();
    Running srv(cluster.NewDatabase());
    EXPECT_EQ(HttpGet(srv.HealthPort(), "/health").rfind("HTTP/1.1 200 OK", 0), 0u);
    // The cluster is shared with other tests, so it must be started again below. Up to that point
    // only EXPECT is used: a failing ASSERT would leave the test early with the database down.
    cluster.Stop();
    // The check runs every second off the request path: the change shows within a few.
    const auto until = [&](const char* status) {
        // Returns the last answer even when the wanted status never came, so the caller's
        // expectation can show what the server said instead. The wait is about five seconds, 100
        // times 50 ms.
        std::string answer;
        for (int i = 0; i < 100; ++i) {
            answer = HttpGet(srv.HealthPort(), "/health");
            if (answer.rfind(status, 0) == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return answer;
    };
    const auto away = until("HTTP/1.1 503 ");
    EXPECT_EQ(away.rfind("HTTP/1.1 503 ", 0), 0u) << away;
    EXPECT_NE(away.find("\"status\":\"degraded\""), std::string::npos) << away;
    // The reason is left open after its quote, since its wording depends on how the database went
    // away.
    EXPECT_NE(away.find("{\"name\":\"store\",\"ok\":false,\"reason\":\""), std::string::npos) << away;
    cluster.Start();
    // The same server must recover by itself; it is not restarted between the two states.
    EXPECT_EQ(until("HTTP/1.1 200 OK").rfind("HTTP/1.1 200 OK", 0), 0u);
}

// The server program serves the report of the calculations on its
// operator's port, from its own store, on either engine.
TEST(HealthTest, TheReportIsServedOnTheOperatorsPortFromEitherStore)
{
    TempDir dir;
    std::vector<std::string> stores = {dir.File("store.db")};
    // The file store is always tried, PostgreSQL only where the build supports it.
    if (pgtest::Cluster::Supported()) stores.push_back(pgtest::Cluster::Shared().NewDatabase());
    for (const auto& store : stores) {
        SCOPED_TRACE(store);
        server::GenerateDemo(store, dir.File("host.db"));
        // Chosen before the start because it goes on the command line, and the loop below asks on
        // it until the process answers.
        const int healthPort = FreePort();
        ServerProcess proc({"--store", store, "--health-port", std::to_string(healthPort)});
        std::string index;
        // An empty answer means the server is not listening yet. Any other answer ends the wait,
        // an error status too, which the next check then reports.
        for (int i = 0; i < 100 && index.empty(); ++i) {
            index = HttpGet(healthPort, "/relatorio?filial=0001");
            if (index.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(index.rfind("HTTP/1.1 200 OK", 0), 0u) << index.substr(0, 500);
        // The index lists the pages of the branch's periods; the first one opens.
        const std::string anchor = "<a class=\"pagina\" href=\"";
        const auto link = index.find(anchor);
        // ASSERT, because the position found is used to cut out the address.
        ASSERT_NE(link, std::string::npos) << index.substr(0, 2000);
        const auto from = link + anchor.size();
        // Takes the text from behind the opening quote of href up to the next quote.
        std::string address = index.substr(from, index.find('"', from) - from);
        // The address was escaped for HTML, so "?a=1&amp;b=2" must become "?a=1&b=2" before it is
        // requested; each "&amp;" is five characters.
        for (auto amp = address.find("&amp;"); amp != std::string::npos; amp = address.find("&amp;"))
            address.replace(amp, 5, "&");
        const auto page = HttpGet(healthPort, address);
        EXPECT_EQ(page.rfind("HTTP/1.1 200 OK", 0), 0u) << address << "\n" << page.substr(0, 500);
        EXPECT_NE(page.find("<td>00010"), std::string::npos);  // a client of the demo's branch 0001
        const auto csv = HttpGet(healthPort, "/relatorio.csv?filial=0001");
        EXPECT_EQ(csv.rfind("HTTP/1.1 200 OK", 0), 0u) << csv.substr(0, 500);
        EXPECT_EQ(HttpGet(healthPort, "/relatorio.xlsx?filial=0001").rfind("HTTP/1.1 200 OK", 0), 0u);
        EXPECT_EQ(HttpGet(healthPort, "/relatorio").rfind("HTTP/1.1 200 OK", 0), 0u);  // every branch
        EXPECT_EQ(HttpGet(healthPort, "/relatorio.csv").rfind("HTTP/1.1 400 ", 0), 0u);  // the CSV needs the branch
    }
}

// What an operator alerts on is on /metrics, and the whole exposition is
// valid for Prometheus's own checker (promtool, Debian's prometheus).
TEST(HealthTest, MetricsCarryThePoolFailuresAndProcessAndPassPromtool)
{
    if (!pgtest::Cluster::Supported()) GTEST_SKIP() << "built without PostgreSQL";
    TempDir dir;
    const auto spec = pgtest::Cluster::Shared().NewDatabase();
    {
        server::Store store(spec, server::StoreOpen::Create);
        SeedFixture(store);
    }
    // The pool size given here is the value that the apurfat_db_pool_size line must show.
    ServerProcess srv({"--store", spec, "--health-port", "0", "--db-pool", "3"});
    host::RemoteServer client("127.0.0.1", srv.Port(), 5000);
    // Makes the server use its store once before the metrics are read; afterwards no pooled
    // connection may still be in use.
    ASSERT_TRUE(client.GetFiliFatur("0001").ok);
    const auto response = HttpGet(srv.HealthPort(), "/metrics");
    // Skips the four characters of the blank line, because promtool accepts only the exposition
    // and not the HTTP headers.
    const auto body = response.substr(response.find("\r\n\r\n") + 4);
    for (const char* line : {"apurfat_db_pool_size 3\n", "apurfat_db_pool_in_use 0\n", "apurfat_db_pool_waits_total ",
                             "apurfat_db_pool_wait_seconds_total ", "apurfat_db_pool_timeouts_total 0\n",
                             "apurfat_store_failures_total{kind=\"no_answer\"} 0\n",
                             "apurfat_store_retries_by_kind_total{kind=\"conflict\"} ",
                             "apurfat_refused_connections_total 0\n", "apurfat_build_info{", "process_cpu_seconds_total ",
                             "process_resident_memory_bytes ", "process_open_fds ", "process_start_time_seconds "})
        EXPECT_NE(body.find(line), std::string::npos) << line << "\n" << body;
    constexpr const char* kPromtool = "/usr/bin/promtool";
    // The skip comes after the checks on the lines, so those run without promtool as well, and a
    // failure among them still fails the test.
    if (::access(kPromtool, X_OK) != 0) GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    const auto file = dir.File("metrics.txt");
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fwrite(body.data(), 1, body.size(), f);
        // Closing flushes the text to disk before promtool reads the file.
        std::fclose(f);
    }
    // Error output is joined to the pipe, so promtool's remarks end up in `said`.
    const std::string command = std::string(kPromtool) + " check metrics < " + file + " 2>&1";
    std::FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string said;
    char buf[512];
    while (const auto n = std::fread(buf, 1, sizeof buf, p)) said.append(buf, n);
    // pclose waits for the command and gives its status; the loop above has read to the end, so
    // promtool cannot block on a full pipe.
    EXPECT_EQ(::pclose(p), 0) << said << "\n" << body;
    // Even with status 0, a remark on either stream fails the test.
    EXPECT_EQ(said, "");
}

// Clients that stop reading a large answer (more of them than the port's
// workers) and clients that never finish their request hold neither /health
// nor /metrics, nor the server's stop.
TEST(HealthTest, StalledClientsNeverHoldHealthOrMetrics)
{
    TempDir dir;
    server::ServerOptions o;
    o.port = 0;
    o.healthPort = 0;
    o.store = dir.File("store.db");
    o.createStore = true;
    server::Server srv(o);
    // 8 MiB, 8,388,608 bytes, against a receive buffer set to 4096: the server cannot hand the
    // answer over to a client that does not read.
    const std::string large(8 << 20, 'x');  // as a large report would be
    srv.Health()->Route("/grande", [&](const std::string&, const std::string&) {
        return server::HttpResponse{200, "text/plain; charset=utf-8", large};
    });
    // The same, written as it is produced (as a report is).
    srv.Health()->Route("/fluxo", [&](const std::string&, const std::string&) {
        server::HttpResponse r;
        // Called after the handler has returned, so it may refer only to what outlives the
        // handler, as `large` does. It writes 2048 pieces of 4096 bytes.
        r.write = [&](std::ostream& out) {
            for (std::size_t at = 0; at < large.size(); at += 4096) out << std::string_view(large).substr(at, 4096);
        };
        return r;
    });
    srv.Start();
    std::thread runner([&] { srv.Run(); });
    std::vector<protocol::Socket> stalled;
    const auto open = [&](const std::string& request) {
        protocol::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Set before connect, so that the connection offers a small window from its start.
        const int small = 4096;
        ::setsockopt(s.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(srv.HealthPort()));
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ASSERT_EQ(::connect(s.Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::send(s.Fd(), request.data(), request.size(), MSG_NOSIGNAL);
        // Keeps the socket open until the test ends; closing it would free the server from the
        // stalled client.
        stalled.push_back(std::move(s));
    };
    // Two more than there are workers, alternating between the ready answer and the streamed one,
    // so each way of writing is stalled.
    for (int i = 0; i < server::HealthServer::kWorkers + 2; ++i)
        open(i % 2 ? "GET /fluxo HTTP/1.1\r\n\r\n" : "GET /grande HTTP/1.1\r\n\r\n");
    // A request line cut in the middle: the server goes on waiting for the rest.
    for (int i = 0; i < 4; ++i) open("GET /hea");
    // Gives the server time to take up the stalled connections before anything is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 10; ++i)
        for (const char* path : {"/health", "/metrics"}) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(HttpGet(srv.HealthPort(), path).rfind("HTTP/1.1 200 OK", 0), 0u) << path;
            // A request that had to queue behind a stalled client would exceed this second.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << path;
        }
    // The stalled sockets are still open here, so the limit covers both the stop and the end of
    // Run() with clients hanging on.
    const auto stopping = std::chrono::steady_clock::now();
    srv.Stop();
    runner.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2));
}
