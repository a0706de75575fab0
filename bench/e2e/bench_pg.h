#pragma once
// The end-to-end benchmark's parts over PostgreSQL (bench_run.cpp has the rest).

#include <functional>
#include <string>

#include "Harness.h"
#include "PgCluster.h"

/// The benchmark branches' codes, their clients', and which clients are principal.
std::string Branch(int b);
std::string ClientCode(const std::string& branch, int i);
bool Principal(int i);
/// Writes the host database and the store (`branches` branches of `clients`
/// clients, each with an open record for December).
void Seed(const std::string& store, const e2e::fs::path& hostDb, int branches, int clients);

/// Clerks calculating branches of their own at once, over 1, 2 and 3 servers
/// on one database: prints "multi_server_N_clients_per_s" for each N.
/// Returns the process's exit status.
int MultiServerThroughput(pgtest::Cluster& cluster, int clients);

/// Sixteen clerks' calls (a read, a draw and a calculation per client, each
/// clerk on a branch of its own) over 1 and 3 servers with a pool of 4 each:
/// prints "multi_server_16_clerks_N_clients_per_s", the share of the
/// database's waits on locks, and "multi_server_16_clerks_3_over_1"; with
/// `pinned` each server on one core of its own, as "multi_server_..."; each
/// name followed by `suffix`. `newDatabase` gives a new empty database.
int ClerkCallThroughput(const std::function<std::string()>& newDatabase, bool pinned, const std::string& suffix = {});
/// "pg_draw_round_trips": round trips to the database a draw costs.
int DrawRoundTrips(pgtest::Cluster& cluster);
