/*
 * Measures how the server scales over PostgreSQL and what a draw costs in database round trips.
 * Each measurement makes a database, seeds or opens it, starts real server processes on it, drives
 * them through driver processes or RemoteServer calls, and prints its figures on standard output,
 * while progress and errors go to standard error. The database is fresh for every server count,
 * because a run works on the open records that Seed wrote. The functions return 0 or 1 as the
 * process's exit status, so a failed pass stops the benchmark.
 */
#include "bench_pg.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "TcpProxy.h"
#include "host/RemoteServer.h"
#include "server/DemoData.h"
#include "server/Sql.h"
#include "server/Store.h"

namespace {
// Also the number of branches seeded: clerk c works on Branch(c), so there must be at least as
// many branches as clerks.
constexpr int kClerks = 6;
}  // namespace

// Each clerk is a driver process marking every client of its own branch and
// calculating them; the clerks' server lists start at different servers, so
// the clerks spread over them. Throughput: clients calculated per second of
// wall time, from the first clerk's start to the last one's end.
int MultiServerThroughput(pgtest::Cluster& cluster, int clients)
{
    // Enough clients that the runs, not the start of six sessions, dominate.
    const int perClerk = std::max(50, clients / 4);
    for (int servers = 1; servers <= 3; ++servers) {
        e2e::ScratchDir dir("bench-multi-" + std::to_string(servers));
        const std::string address = cluster.NewDatabase();
        Seed(address, dir.Path() / "host.db", kClerks, perClerk);
        std::vector<std::unique_ptr<e2e::ServerProcess>> running;
        for (int s = 0; s < servers; ++s)
            running.push_back(std::make_unique<e2e::ServerProcess>(address, std::vector<std::string>{}, dir.Path()));
        // One queued answer per principal client, by the same rule Seed used to mark them. With
        // perClerk 250, clients 0, 4, up to 248 give 63 answers.
        std::string answers;
        for (int i = 0; i < perClerk; ++i)
            if (Principal(i)) answers += "answer Selecionados\n";
        std::vector<std::unique_ptr<e2e::DriverProcess>> clerks;
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < kClerks; ++c) {
            const auto clerkDir = dir.Path() / ("clerk-" + std::to_string(c));
            e2e::fs::create_directories(clerkDir);
            e2e::fs::copy_file(dir.Path() / "host.db", clerkDir / "host.db");
            // The list is rotated by the clerk's index. With three servers, clerk 4 gets servers
            // 1, 2, 0 and clerk 5 gets 2, 0, 1, so six clerks put two on each server first.
            std::string list;
            for (int k = 0; k < servers; ++k)
                list += (k ? "," : "") + running[static_cast<std::size_t>((c + k) % servers)]->Address();
            const auto settings = e2e::WriteSettings(clerkDir, running[0]->Port(), {"WebURL=" + list});
            clerks.push_back(std::make_unique<e2e::DriverProcess>(
                settings,
                "open\ntype medCdFilial " + Branch(c) + "\ntab\ntitle dbgPadrao IDCHECKCLIE\n" + answers +
                    "click sbtApurar\nclose\n",
                clerkDir, "clerk"));
        }
        // The driver processes already run side by side; waiting for them in turn still ends only
        // when the slowest has finished, so the time below is the wall time of all.
        for (auto& clerk : clerks) {
            const auto r = clerk->Wait(std::chrono::minutes(10));
            // An exit status of 0 is not enough: the success message in the output shows that the
            // calculation itself went through.
            if (r.exitCode != 0 || r.out.find("info: A apuração foi realizada com sucesso.") == std::string::npos) {
                std::cerr << "bench_e2e_run: a clerk's run over " << servers << " servers failed:\n" << r.err << "\n"
                          << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0) << "\n";
                return 1;
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cerr << kClerks << " clerks x " << perClerk << " clients over " << servers << " server(s): " << seconds
                  << " s\n";
        std::printf("multi_server_%d_clients_per_s %.1f clients/s\n", servers, kClerks * perClerk / seconds);
        std::fflush(stdout);
    }
    return 0;
}

// ---- sixteen clerks' calls over 1 and 3 servers, each with a small pool ----

namespace {

// What the database's active sessions wait on, sampled every few ms.
class WaitSampler {
public:
    explicit WaitSampler(const std::string& spec)
        : thread_([this, spec] {
              // The sampler opens its own store inside the thread, so its queries take no
              // connection from the servers' pools, and its own backend is left out by pid.
              server::Store watch(spec);
              while (!done_) {
                  // One row per active backend. A backend that waits on nothing has a null event,
                  // which COALESCE turns into CPU; one waiting for another transaction to end
                  // counts as Lock:transactionid.
                  server::sql::Statement st(watch.Db(),
                                            "SELECT COALESCE(wait_event_type || ':' || wait_event, 'CPU') FROM pg_stat_activity"
                                            " WHERE datname = current_database() AND state = 'active'"
                                            " AND pid <> pg_backend_pid()");
                  while (st.Step()) ++counts_[st.Text(0)];
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    ~WaitSampler() { Stop(); }
    void Stop()
    {
        // The loop sees the flag after its current sample. Print stops the thread and the
        // destructor calls this again, which the joinable check makes harmless.
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    /// Shares of the samples, by event; and the share of row and
    /// transaction locks (a counter row held through commit shows there).
    double Print(const std::string& what)
    {
        // Joining first means counts_ has no writer any more, so it can be read without a lock.
        Stop();
        double total = 0, locks = 0;
        for (const auto& [event, n] : counts_) total += n;
        for (const auto& [event, n] : counts_) {
            std::cerr << "  " << what << " waits " << event << ": " << 100.0 * n / std::max(1.0, total) << " %\n";
            // The match is anchored at the start, so LWLock: events, which are the database's
            // internal latches, don't count as row or transaction locks.
            if (event.rfind("Lock:", 0) == 0) locks += n;
        }
        return locks / std::max(1.0, total);
    }

private:
    std::atomic<bool> done_{false};
    std::map<std::string, int> counts_;
    // Declared last so that done_ and counts_ are built before the thread that uses them starts.
    std::thread thread_;
};

}  // namespace

int ClerkCallThroughput(const std::function<std::string()>& newDatabase, bool pinned, const std::string& suffix)
{
    constexpr int kCallClerks = 16, kPerClerk = 150;
    // Pinned: each server on one core of its own (the first cores this
    // process may use), so that the servers, not the database, are the bottleneck.
    std::vector<int> cores;
    if (pinned) {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        ::sched_getaffinity(0, sizeof allowed, &allowed);
        // Takes the allowed cores, not simply 0 to 2: a process limited to cores 2, 3, 8 and 9
        // gets 2, 3 and 8.
        for (int c = 0; c < CPU_SETSIZE && cores.size() < 3; ++c)
            if (CPU_ISSET(c, &allowed)) cores.push_back(c);
        if (cores.size() < 3) {
            std::cerr << "bench_e2e_run: fewer than 3 cores, the pinned figures are left out\n";
            return 0;
        }
    }
    const std::string name = pinned ? "multi_server_pinned" : "multi_server_16_clerks";
    const double dec1 = server::DemoDate(2026, 12, 1), dec31 = server::DemoDate(2026, 12, 31);
    double perSecond[4] = {};
    for (int servers : {1, 3}) {
        e2e::ScratchDir dir("bench-clerks-" + std::to_string(servers));
        const std::string spec = newDatabase();
        Seed(spec, dir.Path() / "host.db", kCallClerks, kPerClerk);
        // Each clerk's records, looked up beforehand (the screen has them from its list).
        std::vector<std::vector<std::pair<std::string, std::string>>> work(kCallClerks);
        {
            server::Store s(spec);
            for (int c = 0; c < kCallClerks; ++c) {
                server::sql::Statement st(s.Db(), "SELECT cdcliente, nrapuracfat FROM ctrl_apurfat WHERE cdfilialtela = ?1"
                                                  " AND idbloqueado = 'N' ORDER BY cdcliente");
                st.Bind(1, Branch(c));
                while (st.Step()) work[static_cast<std::size_t>(c)].emplace_back(st.Text(0), st.Text(1));
            }
        }
        std::vector<std::unique_ptr<e2e::ServerProcess>> running;
        for (int s = 0; s < servers; ++s) {
            running.push_back(
                std::make_unique<e2e::ServerProcess>(spec, std::vector<std::string>{"--db-pool", "4"}, dir.Path()));
            if (pinned) {
                // Its main thread accepts and starts every connection's thread, which inherit the core.
                cpu_set_t one;
                // Set before any clerk connects, since a thread starts with the core mask its
                // creator has at that moment.
                CPU_ZERO(&one);
                CPU_SET(cores[static_cast<std::size_t>(s)], &one);
                ::sched_setaffinity(running.back()->Pid(), sizeof one, &one);
            }
        }
        WaitSampler waits(spec);
        std::atomic<int> failures{0};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> clerks;
        for (int c = 0; c < kCallClerks; ++c)
            clerks.emplace_back([&, c] {
                // Clerks are dealt out by index: over three servers, sixteen clerks split 6, 5 and
                // 5.
                host::RemoteServer client(running[static_cast<std::size_t>(c % servers)]->Address(), 0, 60'000);
                for (const auto& [code, nr] : work[static_cast<std::size_t>(c)]) {
                    std::string number = nr;
                    if (!client.GetDtApuracao(code, Branch(c)).ok) ++failures;
                    client.ProPrxLancNFAF("0001", 3);
                    if (!client.ProApurac_GesDireta(Branch(c), code, dec1, dec31, number).ok) ++failures;
                }
            });
        for (auto& t : clerks) t.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Taken after the clock, so joining the sampler doesn't add to the measured time.
        const double lockShare = waits.Print(std::to_string(servers) + " server(s)");
        if (failures > 0) {
            std::cerr << "bench_e2e_run: " << failures << " calls failed over " << servers << " servers\n";
            return 1;
        }
        perSecond[servers] = kCallClerks * kPerClerk / seconds;
        std::cerr << kCallClerks << " clerks x " << kPerClerk << " clients over " << servers << " server(s) ("
                  << (pinned ? "one core each" : "unpinned") << "): " << seconds << " s\n";
        std::printf("%s_%d_clients_per_s%s %.1f clients/s\n", name.c_str(), servers, suffix.c_str(), perSecond[servers]);
        std::printf("%s_pg_lock_wait_share_%d_servers%s %.4f share\n", name.c_str(), servers, suffix.c_str(), lockShare);
        std::fflush(stdout);
    }
    // Near 3 the servers were the limit; near 1 it was something they share, such as the database.
    std::printf("%s%s %.3f x\n", pinned ? "multi_server_3_over_1" : "multi_server_16_clerks_3_over_1", suffix.c_str(),
                perSecond[3] / perSecond[1]);
    std::fflush(stdout);
    return 0;
}

// Round trips a draw costs between the server and the database, counted by
// a proxy in between.
int DrawRoundTrips(pgtest::Cluster& cluster)
{
    e2e::ScratchDir dir("bench-trips");
    const std::string spec = cluster.NewDatabase();
    { server::Store s(spec); }
    pgtest::TcpProxy proxy(spec);
    // A pool of one makes all draws use the connection that the first draw warmed up, so
    // connecting and preparing stay out of the count.
    e2e::ServerProcess srv(proxy.Spec(), {"--db-pool", "1"}, dir.Path());
    host::RemoteServer client(srv.Address(), 0, 60'000);
    client.ProPrxApurFat("0001");  // connected and prepared
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    constexpr int kDraws = 200;
    const int before = proxy.RoundTrips();
    for (int i = 0; i < kDraws; ++i) client.ProPrxApurFat("0001");
    // Gives the proxy time to count the last draw's traffic. 400 more trips over the 200 draws
    // would print 2.00.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("pg_draw_round_trips %.2f trips\n", static_cast<double>(proxy.RoundTrips() - before) / kDraws);
    std::fflush(stdout);
    return 0;
}
