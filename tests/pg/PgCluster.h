#pragma once
// A throwaway PostgreSQL cluster for the tests and benchmarks that need the
// real engine: initdb into a fresh directory under /tmp, the postmaster as a
// child of this process listening only on a socket in that directory (no TCP
// port to collide with), and everything removed when the process ends. Run
// as root, the cluster belongs to the unprivileged user "nobody" (initdb
// refuses root), the directory handed over to it.
//
//     auto* pg = pgtest::Cluster::Shared();   // started on first use, one per process
//     std::string address = pg->NewDatabase();   // "postgresql://apurfat@/t3?host=/tmp/...&port=5432"
//
// The binaries are looked up in $APURFAT_PG_BIN, then
// /usr/lib/postgresql/<newest>/bin. The cluster is for tests: fsync is off,
// so the machine's crash could lose it; a crash of PostgreSQL itself cannot.

#include <sys/types.h>

#include <string>

namespace pgtest {

class Cluster {
public:
    /// The process's cluster, started at the first call; throws
    /// std::runtime_error naming what is missing when it cannot start.
    static Cluster& Shared();
    /// Whether this build has the PostgreSQL store at all.
    static bool Supported();

    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;
    ~Cluster();

    /// A new empty database; its address for --store.
    std::string NewDatabase();
    /// The store address of a database of this cluster.
    std::string Address(const std::string& database) const;

    /// Stops the postmaster at once (as a crash would) and starts it again:
    /// for the tests of a database that goes away.
    void Stop();
    void Start();
    bool Running() const { return pid_ > 0; }

private:
    friend class Standby;
    Cluster();
    void WaitReady();

    std::string dir_, bin_;
    pid_t pid_ = -1;
    int next_ = 0;
};

/// A hot standby of a cluster: a base backup of it (pg_basebackup), its own
/// postmaster on a socket of its own, streaming the primary's changes and
/// answering read-only queries. Stopped and removed with the object.
///
///     pgtest::Standby standby(*pg);
///     standby.CatchUp(primarySpec);          // everything committed so far is there
///     std::string spec = standby.Spec(db);   // the same database, read-only
class Standby {
public:
    explicit Standby(Cluster& primary);
    Standby(const Standby&) = delete;
    Standby& operator=(const Standby&) = delete;
    ~Standby();

    std::string Spec(const std::string& database) const;
    /// Waits until the standby has replayed all the primary has written
    /// (`primarySpec`: any database of the primary); throws after 60 s.
    void CatchUp(const std::string& primarySpec);

private:
    std::string dir_, bin_;
    pid_t pid_ = -1;
};

}  // namespace pgtest
