/*
 * Gets a database address from the shared PostgreSQL test cluster and has the caller's function
 * seed it, returning an empty string when either fails.
 */
#include "PgStore.h"

#include <cstdio>
#include <exception>

#include "PgCluster.h"

std::string PgBenchStore(const std::function<void(const std::string&)>& seed)
{
    if (!pgtest::Cluster::Supported()) {
        std::fprintf(stderr, "no PostgreSQL in this build: the PostgreSQL figures are left out\n");
        return {};
    }
    try {
        const std::string address = pgtest::Cluster::Shared().NewDatabase();
        // Seeding stays inside the try, so a std::exception here yields the empty string, not a
        // half-filled database's address.
        seed(address);
        return address;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "PostgreSQL unavailable, its figures are left out: %s\n", e.what());
        return {};
    }
}
