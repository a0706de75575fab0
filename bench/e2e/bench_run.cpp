// What a calculation run costs per marked client, end to end: the real
// server process, the real module in a driver session in this process, the
// run started through the calculate button as a clerk starts it.
//
// The store holds a few benchmark branches of N clients each (default
// 1,000), every one with an open record for December; one client in four is
// principal (so it gets an invoice-entry number, the invoice question and
// the invoice preparation). For each branch the session loads the list,
// marks every client with one click on the mark column's title, queues one
// answer per principal client and clicks sbtApurar. The time of that one
// click, divided by N, is the figure: it covers the walk with its server
// calls and the reload of the list that follows, whose preparation is part
// of every run.
//
//     bench_e2e_run [CLIENTS] [REPEATS]
//
// Prints "run_per_client_ms VALUE ms" (the median over the repeats), and on
// standard error what it measured. Then the same over a PostgreSQL store
// (a throwaway cluster, tests/pg), in a child process of its own:
// "run_per_client_pg_ms", and the throughput of several servers over one
// database (MultiServerThroughput in bench_pg.cpp).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Harness.h"
#include "driver/Module.h"
#include "driver/Script.h"
#include "driver/Session.h"
#include "host/Settings.h"
#include "server/ApurFat.h"
#include "server/Bulk.h"
#include "server/DemoData.h"
#include "server/Sqlite.h"
#include "server/Store.h"
#include "server/Postgres.h"
#include "wire/HostTables.h"
#include "PgCluster.h"
#include "bench_pg.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string Branch(int b)
{
    char code[16];
    std::snprintf(code, sizeof code, "B%03d", (b + 1) % 1000);
    return code;
}

std::string ClientCode(const std::string& branch, int i)
{
    char code[32];
    std::snprintf(code, sizeof code, "%s%06d", branch.c_str(), i);
    return code;
}

bool Principal(int i) { return i % 4 == 0; }

void Seed(const std::string& store, const e2e::fs::path& hostDb, int branches, int clients)
{
    server::CreateHostDatabase(hostDb.string());
    {
        server::sql::Database host(hostDb.string());
        server::sql::Statement ins(host, wire::FilialTable().InsertSql());
        for (int b = 0; b < branches; ++b) {
            ins.Bind(1, Branch(b)).Bind(2, "Filial de medição " + std::to_string(b + 1)).Bind(3, std::string_view("01"));
            ins.Bind(4, std::string_view("")).Run();
            ins.Reset();
        }
    }
    server::Store s(store, server::StoreOpen::Create);
    {
        server::BulkLoader bulk(s);
        bulk.Product("P001", "Serviço", true);
        for (int b = 0; b < branches; ++b) {
            const std::string branch = Branch(b);
            bulk.Branch(branch, "01", true);
            for (int i = 0; i < clients; ++i) {
                const std::string code = ClientCode(branch, i);
                bulk.Client(code, branch, "12345678000190", "Cliente de medição " + std::to_string(i), true, Principal(i));
                bulk.Service(code, "P001");
            }
        }
        bulk.Commit();
    }
    // The open records through the business itself.
    server::RdmApurFatGM object(s);
    const double dec1 = server::DemoDate(2026, 12, 1), dec31 = server::DemoDate(2026, 12, 31);
    for (int b = 0; b < branches; ++b)
        for (int i = 0; i < clients; ++i) {
            std::string nr = object.ProPrxApurFat("0001");
            const auto r = object.ProInsertCtrlApurFat("0001", nr, ClientCode(Branch(b), i), dec1, dec31, Branch(b));
            if (!r.ok)
                throw std::runtime_error("seeding: " + r.message);
        }
}

namespace {

std::vector<driver::Command> Parse(const std::string& text) { return driver::ParseScript(text); }

// One session over `storeAddress`: the median time per marked client.
double RunPerClient(const std::string& storeAddress, const e2e::ScratchDir& dir, int clients, int repeats)
{
    const auto hostDb = dir.Path() / "host.db";
    Seed(storeAddress, hostDb, repeats, clients);
    e2e::ServerProcess server(storeAddress, {}, dir.Path());
    const auto settingsFile = e2e::WriteSettings(dir.Path(), server.Port());
    host::InstallSettings(host::ParseHostArguments({"bench_e2e_run", "--settings", settingsFile.string()}).settings);

    std::ostringstream transcript;
    driver::Session session(transcript);
    session.Install(driver::ServerKind::Remote, false);
    session.Load(driver::ResolveModulePath(host::ModuleDir(), std::nullopt));
    std::ostringstream problems;
    const auto play = [&](const std::string& text) {
        if (const int rc = session.Run(Parse(text), problems); rc != driver::ExitRan)
            throw std::runtime_error("the session stopped (" + std::to_string(rc) + "): " + problems.str() + "\n" +
                                     transcript.str().substr(transcript.str().size() > 4000
                                                                 ? transcript.str().size() - 4000
                                                                 : 0));
    };
    play("open\n");

    std::string answers;
    for (int i = 0; i < clients; ++i)
        if (Principal(i))
            answers += "answer Selecionados\n";
    const auto run = Parse(answers + "click sbtApurar\n");

    std::vector<double> perClient;
    for (int b = 0; b < repeats; ++b) {
        play("type medCdFilial " + Branch(b) + "\ntab\ntitle dbgPadrao IDCHECKCLIE\n");
        transcript.str("");
        const auto start = Clock::now();
        const int rc = session.Run(run, problems);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (rc != driver::ExitRan || transcript.str().find("info: A apuração foi realizada com sucesso.") ==
                                         std::string::npos)
            throw std::runtime_error("the run did not succeed: " + problems.str() + "\n" + transcript.str());
        perClient.push_back(ms / clients);
        std::cerr << "run over " << clients << " marked clients (branch " << Branch(b) << ", "
                  << (server::sql::IsPostgresAddress(storeAddress) ? "PostgreSQL" : "SQLite") << "): " << ms << " ms\n";
    }
    session.Shutdown();
    std::sort(perClient.begin(), perClient.end());
    return perClient[perClient.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int clients = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const bool pgOnly = argc > 3 && std::string_view(argv[3]) == "--postgres";
    try {
        if (pgOnly) {
            if (!pgtest::Cluster::Supported()) {
                std::cerr << "bench_e2e_run: no PostgreSQL in this build, its figures are left out\n";
                return 0;
            }
            auto& cluster = pgtest::Cluster::Shared();
            {
                e2e::ScratchDir dir("bench-run-pg");
                std::printf("run_per_client_pg_ms %.4f ms\n", RunPerClient(cluster.NewDatabase(), dir, clients, repeats));
                std::fflush(stdout);
            }
            if (const int rc = DrawRoundTrips(cluster); rc != 0) return rc;
            const auto local = [&] { return cluster.NewDatabase(); };
            if (const int rc = ClerkCallThroughput(local, false); rc != 0) return rc;
            if (const int rc = ClerkCallThroughput(local, true); rc != 0) return rc;
            // A database further away, when one is given: APURFAT_BENCH_PG_REMOTE names a
            // server (postgresql://USER@HOST:PORT, its role may create databases) and
            // APURFAT_BENCH_PG_LABEL the distance in the figures' names (e.g. "2ms").
            if (const char* remote = std::getenv("APURFAT_BENCH_PG_REMOTE"); remote && *remote) {
                const char* label = std::getenv("APURFAT_BENCH_PG_LABEL");
                int made = 0;
                const auto far = [&] {
                    const std::string name = "bench_far_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
                    server::Store admin(std::string(remote) + "/postgres");
                    admin.Db().Exec("CREATE DATABASE " + name);
                    return std::string(remote) + "/" + name;
                };
                const std::string suffix = std::string("_at_") + (label && *label ? label : "remote");
                if (const int rc = ClerkCallThroughput(far, true, suffix); rc != 0) return rc;
            }
            return MultiServerThroughput(cluster, clients);
        }
        double sqliteMs = 0;
        {
            e2e::ScratchDir dir("bench-run");
            sqliteMs = RunPerClient((dir.Path() / "store.db").string(), dir, clients, repeats);
            std::printf("run_per_client_ms %.4f ms\n", sqliteMs);
            std::fflush(stdout);
        }
        // The PostgreSQL figures from a process of their own (its own session and module).
        const auto r = e2e::Run({"/proc/self/exe", std::to_string(clients), std::to_string(repeats), "--postgres"},
                                e2e::Programs::BuildDir(), "bench-run-pg", std::chrono::minutes(20));
        std::cout << r.out << std::flush;
        std::cerr << r.err;
        // The same run on PostgreSQL against SQLite, both measured in this run.
        if (const auto at = r.out.find("run_per_client_pg_ms "); at != std::string::npos && sqliteMs > 0)
            std::printf("run_per_client_pg_over_sqlite %.3f x\n", std::atof(r.out.c_str() + at + 21) / sqliteMs);
        return r.exitCode == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "bench_e2e_run: " << e.what() << "\n";
        return 1;
    }
}
