#pragma once
// PgBouncer (Debian's pgbouncer) in transaction mode in front of the
// throwaway cluster, for the tests of servers behind a pooler: its own
// directory under /tmp, listening only on a socket there, `poolSize` server
// connections per database and user, stopped and removed with the object.
// Run as root, it runs as "nobody", as the cluster does.

#include <sys/types.h>

#include <string>

namespace pgtest {

class PgBouncer {
public:
    /// Whether the pgbouncer program is installed.
    static bool Available();
    /// In front of the cluster of `spec` (an address of it).
    PgBouncer(const std::string& spec, int poolSize);
    PgBouncer(const PgBouncer&) = delete;
    PgBouncer& operator=(const PgBouncer&) = delete;
    ~PgBouncer();

    /// The database of `spec` through the pooler.
    std::string Spec(const std::string& spec) const;

private:
    std::string dir_;
    pid_t pid_ = -1;
};

}  // namespace pgtest
