#include "bench_pg.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

namespace {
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
        std::string answers;
        for (int i = 0; i < perClerk; ++i)
            if (Principal(i)) answers += "answer Selecionados\n";
        std::vector<std::unique_ptr<e2e::DriverProcess>> clerks;
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < kClerks; ++c) {
            const auto clerkDir = dir.Path() / ("clerk-" + std::to_string(c));
            e2e::fs::create_directories(clerkDir);
            e2e::fs::copy_file(dir.Path() / "host.db", clerkDir / "host.db");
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
        for (auto& clerk : clerks) {
            const auto r = clerk->Wait(std::chrono::minutes(10));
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
