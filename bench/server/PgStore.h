#pragma once
// The benchmarks' PostgreSQL store: a database of a throwaway cluster
// (tests/pg), made once per benchmark process.

#include <functional>
#include <string>

/// A fresh database's store address after `seed(address)`; empty (with a note on
/// standard error) when this build or machine has no PostgreSQL.
std::string PgBenchStore(const std::function<void(const std::string&)>& seed);
