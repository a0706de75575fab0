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
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "server/Sql.h"

namespace server {

class ConnectionPool;

/// Refuses at once (std::runtime_error naming `what` and the path) a path
/// that exists and is not a regular file: a FIFO or device would block or
/// misbehave when opened. A missing path is fine.
void CheckPlainFile(const std::string& path, const std::string& what);

/// Before a server opens a SQLite store: removes its shared-memory file
/// (PATH-shm) when this process cannot write it and no process has it open
/// (no lock on it): a stale one, say of another user or left read-only,
/// would keep the store read-only, and SQLite builds it again from the log.
/// True when it was removed. Throws std::runtime_error when the file cannot
/// be written and is in use, or cannot be removed.
bool RemoveStaleSharedMemory(const std::string& path);

/// Schema version this program creates and understands.
inline constexpr int kSchemaVersion = 6;

/// How often a transaction refused by a transient store error (a
/// serialisation failure, a deadlock, a lost connection) is run again before
/// the clerk gets the message.
inline constexpr int kStoreAttempts = 10;

/// How a store is opened: only an explicit creation (the operator's
/// --create-store, the demo generator, a test's fresh store) makes one.
enum class StoreOpen {
    Existing,  ///< the store must be there with its schema (an older one is migrated)
    Create,    ///< a missing SQLite file is created, an empty store gets the schema
};

/// The store is not there (a missing file) or holds no schema (an empty
/// file or database): opened as Existing, it is refused, never made anew.
class StoreMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Store {
public:
    /// Opens the store and migrates its schema when due. A store already at
    /// kSchemaVersion is opened without taking any lock. Throws sql::Error,
    /// also for a store newer than this program, and StoreMissing (Existing).
    /// A SQLite file made by Create is readable by its owner only (its WAL
    /// and shared-memory files take the same mode).
    explicit Store(const std::string& address, StoreOpen mode = StoreOpen::Existing);
    /// A store that borrows its connection from `pool` (PostgreSQL, schema
    /// already migrated): the first Db() of a call takes one, Release() gives
    /// it back. Opens nothing by itself.
    explicit Store(std::shared_ptr<ConnectionPool> pool, const std::string& address);

    /// Checks a SQLite file's structure (PRAGMA quick_check); throws
    /// std::runtime_error naming the file when it is damaged.
    void Verify();

    /// Refuses (std::runtime_error naming the file and what to do) a store
    /// this process cannot write: a SQLite file, its log or its directory
    /// without write permission (a write is tried and rolled back), or a
    /// PostgreSQL session that is read-only (a standby, or
    /// default_transaction_read_only).
    void RequireWritable();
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
    const std::string& Path() const { return address_; }
    int SchemaVersion();

    /// Serialises the writers of this process on a SQLite file ahead of BEGIN
    /// IMMEDIATE, so they queue on a mutex instead of SQLite's busy sleep;
    /// null for PostgreSQL, which keeps writers apart itself.
    std::mutex* WriteMutex() { return writeMutex_.get(); }

    /// Removes every table of the store (SQLite: the file), for the demo
    /// generator that replaces a store.
    static void Erase(const std::string& address);

    /// Whether this open gave an empty store its schema.
    bool Created() const { return created_; }

private:
    void Migrate(StoreOpen mode);
    /// SchemaVersion(), refusing a store newer than this program.
    int CheckedVersion();

    void Borrow();

    std::string address_;
    std::shared_ptr<ConnectionPool> pool_;
    std::unique_ptr<sql::Connection> conn_;
    sql::Dialect dialect_ = sql::Dialect::Sqlite;
    std::shared_ptr<std::mutex> writeMutex_;
    bool created_ = false;
};

/// The identity (device and inode) of the SQLite file a server serves,
/// taken at its start. A file removed or replaced under the running server
/// (its connections would go on writing into the removed one, and a new
/// connection would open another) is seen by Check: from then on the store
/// is lost for good, said once on standard error. For PostgreSQL it never
/// is (the database keeps its own identity).
class StoreWatch {
public:
    /// Takes the identity of `spec`'s file now (it must exist).
    explicit StoreWatch(const std::string& spec);
    StoreWatch(const StoreWatch&) = delete;
    StoreWatch& operator=(const StoreWatch&) = delete;

    /// False when the file is no longer the one taken at the start (a stat
    /// of its path; safe from any thread).
    bool Check();
    bool Lost() const { return lost_.load(); }
    /// The store is lost for another reason seen elsewhere (a PostgreSQL
    /// database emptied under the server): said once, as Check does.
    void MarkLost(const std::string& what);
    /// What happened, for the log, /health and the exit.
    std::string Reason() const;
    /// The clerk's message for a call refused because of it.
    static const char* ClerkMessage();

private:
    std::string path_;
    bool file_ = false;
    unsigned long long dev_ = 0, ino_ = 0;
    std::atomic<bool> lost_{false};
    mutable std::mutex mutex_;
    std::string reason_;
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
