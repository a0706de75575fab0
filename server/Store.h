#pragma once
// The server's store, on one of two engines chosen by its address (--store):
//  - a file path: SQLite in WAL mode, the schema version in PRAGMA user_version;
//    writers of one process queue on a mutex per file ahead of BEGIN IMMEDIATE;
//  - "postgresql://..." (or "postgresql:" with the PG* variables): a database
//    shared by several servers; write transactions are SERIALIZABLE, the
//    schema version is the table esquema_versao, migrations run under an
//    advisory lock so servers starting together migrate once.
// Both get the same numbered migrations. Each server connection opens its own
// Store (one database connection each).

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <mutex>
#include <string>
#include <thread>

#include "server/Sql.h"

namespace server {

class ConnectionPool;

/// Refuses at once (std::runtime_error naming `what` and the path) a path
/// that exists and is not a regular file: a FIFO or device would block or
/// misbehave when opened. A missing path is fine.
void CheckPlainFile(const std::string& path, const std::string& what);

/// Schema version this program creates and understands.
inline constexpr int kSchemaVersion = 5;

/// How often a transaction refused by a transient store error (a
/// serialisation failure, a deadlock, a lost connection) is run again before
/// the clerk gets the message.
inline constexpr int kStoreAttempts = 10;

class Store {
public:
    /// Opens the store (creating a SQLite file when missing) and migrates its
    /// schema. A store already at kSchemaVersion is opened without taking any
    /// lock. Throws sql::Error, also for a store newer than this program.
    /// A new SQLite file is created readable by its owner only (its WAL and
    /// shared-memory files take the same mode).
    explicit Store(const std::string& spec);
    /// A store that borrows its connection from `pool` (PostgreSQL, schema
    /// already migrated): the first Db() of a call takes one, Release() gives
    /// it back. Opens nothing by itself.
    explicit Store(std::shared_ptr<ConnectionPool> pool, const std::string& spec);

    /// Checks a SQLite file's structure (PRAGMA quick_check); throws
    /// std::runtime_error naming the file when it is damaged.
    void Verify();
    ~Store();

    /// The connection; in pooled mode borrowed now when none is (throws
    /// sql::Error Busy when the pool has none free in time).
    sql::Connection& Db()
    {
        if (!conn_) Borrow();
        return *conn_;
    }
    sql::Dialect Dialect() const { return dialect_; }
    /// In pooled mode, gives the connection back (between calls, with no
    /// transaction open); otherwise nothing.
    void Release() noexcept;
    /// The store address as it may be shown (no password).
    std::string Describe() const;
    /// The store address as given (a file path or a URI).
    const std::string& Path() const { return spec_; }
    int SchemaVersion();

    /// Serialises the writers of this process on a SQLite file ahead of BEGIN
    /// IMMEDIATE, so they queue on a mutex instead of SQLite's busy sleep;
    /// null for PostgreSQL, which keeps writers apart itself.
    std::mutex* WriteMutex() { return writeMutex_.get(); }

    /// Removes every table of the store (SQLite: the file), for the demo
    /// generator that replaces a store.
    static void Erase(const std::string& spec);

private:
    void Migrate();
    /// SchemaVersion(), refusing a store newer than this program.
    int CheckedVersion();

    void Borrow();

    std::string spec_;
    std::shared_ptr<ConnectionPool> pool_;
    std::unique_ptr<sql::Connection> conn_;
    sql::Dialect dialect_ = sql::Dialect::Sqlite;
    std::shared_ptr<std::mutex> writeMutex_;
};

/// One write transaction: committed by Commit(), rolled back on every other path.
class WriteTransaction {
public:
    explicit WriteTransaction(Store& store, sql::Connection::TxMode mode = sql::Connection::TxMode::Write);
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    ~WriteTransaction();
    void Commit();

private:
    std::unique_lock<std::mutex> lock_;
    Store& store_;
    bool open_ = false;
};

/// A consistent read of several statements.
class ReadTransaction {
public:
    explicit ReadTransaction(Store& store);
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    ~ReadTransaction();

private:
    Store& store_;
};

/// Called once per transaction run again (for the server's metrics), with
/// the kind of failure that made it run again.
void CountStoreRetry(sql::Error::Kind kind);

/// The longest a method keeps running a transaction again, whatever its
/// attempts left: the clerk hears back well before the client gives up.
inline constexpr std::chrono::milliseconds kStoreRetryBudget{8000};

/// Runs `body`, one whole transaction, again while it fails with a transient
/// store error, kStoreAttempts times at most and within kStoreRetryBudget,
/// waiting a little longer each time; the last failure is thrown. Attempts
/// that ended in conflicts after the database was lost on the way end as
/// Unavailable: the database, not the other clerks, stopped the work.
template <class F>
auto WithRetries(F&& body) -> decltype(body())
{
    const auto started = std::chrono::steady_clock::now();
    bool lost = false;
    for (int attempt = 1;; ++attempt) {
        try {
            return body();
        } catch (const sql::Error& e) {
            if (e.GetKind() == sql::Error::Kind::Unavailable) lost = true;
            const bool again = e.Transient() && attempt < kStoreAttempts &&
                               std::chrono::steady_clock::now() - started < kStoreRetryBudget;
            if (!again) {
                if (lost && e.GetKind() == sql::Error::Kind::Conflict)
                    throw sql::Error(e.what(), e.Code(), sql::Error::Kind::Unavailable);
                throw;
            }
            CountStoreRetry(e.GetKind());
            // Spread apart, so that two transactions that collided do not collide again.
            thread_local std::minstd_rand jitter{std::random_device{}()};
            const int base = 5 << std::min(attempt, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(base + static_cast<int>(jitter() % base)));
        }
    }
}

}  // namespace server
