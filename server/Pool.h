#pragma once
// The database connections one server shares among all its clerks'
// connections (PostgreSQL): at most `size` of them, opened when first
// needed and kept. A call borrows one for its duration (Store in pooled
// mode) and gives it back before its reply is sent; a call that finds none
// free waits at most the pool's wait, then fails as sql::Error::Kind::Busy
// with nothing sent to the database.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/Sql.h"

namespace server {

class ConnectionPool {
public:
    ConnectionPool(std::string spec, int size, std::chrono::milliseconds wait);
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    ~ConnectionPool();

    /// A connection for one call. Throws sql::Error: Busy when none came
    /// free within the wait; Unavailable or NoAnswer when a new one could
    /// not be made.
    std::unique_ptr<sql::Connection> Acquire();
    void Release(std::unique_ptr<sql::Connection> conn) noexcept;

    struct Figures {
        int size = 0;
        int open = 0;      ///< connections made so far and kept
        int inUse = 0;
        int waiting = 0;   ///< calls waiting for a connection now
        std::uint64_t waits = 0;     ///< calls that had to wait
        double waitSeconds = 0;      ///< their time waiting, in all
        std::uint64_t timeouts = 0;  ///< calls that got none in time
    };
    Figures Now() const;
    int Size() const { return size_; }

    /// The size --db-pool 0 stands for: twice the cores, at least 4.
    static int DefaultSize();

private:
    std::string spec_;
    int size_;
    std::chrono::milliseconds wait_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<sql::Connection>> idle_;
    int open_ = 0;  ///< made (or being made) and not dropped
    int inUse_ = 0;
    int waiting_ = 0;
    std::uint64_t waits_ = 0, timeouts_ = 0;
    double waitSeconds_ = 0;
};

/// Checks that `connections` more fit in the database's max_connections:
/// throws std::runtime_error when they cannot fit even with nobody else
/// connected (beside the superuser's reserve); returns a warning when they do
/// not fit beside the connections open now (those it can see), else "".
/// Behind a pooler (`pooler`) the count is the pooler's business: a warning
/// at most.
std::string CheckDatabaseRoom(sql::Connection& db, int connections, bool pooler);

/// The pool's figures for /metrics (none when `pool` is null).
std::string PoolExposition(const ConnectionPool* pool);

}  // namespace server
