/*
 * Lends database connections out of a mutex-guarded idle list and opens new ones only when that
 * list is empty and the limit leaves room. Acquire and Release change the list and the counters
 * under the same mutex, and the condition variable wakes waiters when a connection or a slot frees
 * up. A borrower must hand its connection to Release, or its slot stays counted as in use. The
 * other functions compare a planned number of connections with the database's own limit and turn
 * the counters into metrics text.
 */
#include "server/Pool.h"

#include <algorithm>
#include <stdexcept>
#include <cstdio>
#include <thread>

#include "server/Postgres.h"

namespace server {

// Opens nothing yet. A size of 0 or less becomes 1, since with no slot at all Acquire could only
// time out.
ConnectionPool::ConnectionPool(std::string spec, int size, std::chrono::milliseconds wait)
    : spec_(std::move(spec)), size_(std::max(1, size)), wait_(wait)
{
}

ConnectionPool::~ConnectionPool() = default;

int ConnectionPool::DefaultSize()
{
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; 2 is then assumed, giving 4.
    // One core also gives 4, eight give 16.
    return std::max(4, static_cast<int>(cores ? cores : 2) * 2);
}

std::unique_ptr<sql::Connection> ConnectionPool::Acquire()
{
    std::unique_lock lock(mutex_);
    if (idle_.empty() && open_ >= size_) {
        const auto start = std::chrono::steady_clock::now();
        ++waits_;
        ++waiting_;
        // The predicate is tested again under the lock, so a waiter that wakes to find the
        // connection taken sleeps on for what remains of the wait. Its second half covers a failed
        // opening that gave its slot back.
        const bool got = freed_.wait_for(lock, wait_, [&] { return !idle_.empty() || open_ < size_; });
        --waiting_;
        waitSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!got) {
            ++timeouts_;
            throw sql::Error("nenhuma das " + std::to_string(size_) + " conexões do pool ficou livre em " +
                                 std::to_string(wait_.count()) + " ms",
                             0, sql::Error::Kind::Busy);
        }
    }
    if (!idle_.empty()) {
        auto conn = std::move(idle_.back());
        idle_.pop_back();
        ++inUse_;
        return conn;
    }
    // A new connection, made outside the lock.
    ++open_;
    ++inUse_;
    // Connecting can take as long as the database timeout, and holding the mutex would stall
    // Release and Now. The slot is counted beforehand: with 3 of 4 open, a second caller sees 4
    // and waits instead of opening a fifth.
    lock.unlock();
    try {
        return sql::OpenPostgres(spec_);
    } catch (...) {
        lock.lock();
        --open_;
        --inUse_;
        freed_.notify_one();
        throw;
    }
}

void ConnectionPool::Release(std::unique_ptr<sql::Connection> conn) noexcept
{
    if (!conn) return;
    std::lock_guard lock(mutex_);
    --inUse_;
    // A connection that broke in use comes back too and still counts as open; PgConnection
    // connects again at its next use outside a transaction.
    idle_.push_back(std::move(conn));
    freed_.notify_one();
}

ConnectionPool::Figures ConnectionPool::Now() const
{
    std::lock_guard lock(mutex_);
    return {size_, open_, inUse_, waiting_, waits_, waitSeconds_, timeouts_};
}

std::string CheckDatabaseRoom(sql::Connection& db, int connections, bool pooler)
{
    sql::Statement st(db,
                      "SELECT current_setting('max_connections')::INT, current_setting('superuser_reserved_connections')::INT,"
                      " (SELECT COUNT(*) FROM pg_stat_activity WHERE backend_type = 'client backend')");
    if (!st.Step()) return {};
    const auto max = st.Int(0), reserved = st.Int(1), open = st.Int(2);
    // With a maximum of 100 and 3 reserved, 97 are usable: asking for 98 fails outright, while 20
    // beside 81 open makes 20 + 80 = 100 and only warns.
    const auto usable = max - reserved;
    const std::string what = std::to_string(connections) + " conexões (--db-pool e a verificação de /health)";
    if (connections > usable) {
        const std::string text = what + " não cabem no max_connections = " + std::to_string(max) +
                                 " do PostgreSQL (" + std::to_string(reserved) +
                                 " reservadas ao superusuário); diminua --db-pool ou aumente max_connections";
        if (!pooler) throw std::runtime_error(text);
        return text;
    }
    // `open` counts this check's own connection, which the pool does not keep.
    if (connections + open - 1 > usable)
        return what + " mais as " + std::to_string(open - 1) + " abertas agora passam do max_connections = " +
               std::to_string(max) + " do PostgreSQL (" + std::to_string(reserved) +
               " reservadas ao superusuário): alguns servidores podem ficar sem conexão";
    return {};
}

std::string PoolExposition(const ConnectionPool* pool)
{
    if (!pool) return {};
    // One snapshot keeps the figures consistent with each other and frees the mutex before the
    // text is built.
    const auto f = pool->Now();
    std::string out;
    const auto metric = [&](const char* name, const char* type, const char* help, const std::string& value) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + name + " " + value +
               "\n";
    };
    metric("apurfat_db_pool_size", "gauge", "Database connections the pool may hold.", std::to_string(f.size));
    metric("apurfat_db_pool_open", "gauge", "Database connections the pool holds now.", std::to_string(f.open));
    metric("apurfat_db_pool_in_use", "gauge", "Database connections lent to calls now.", std::to_string(f.inUse));
    metric("apurfat_db_pool_waiting", "gauge", "Calls waiting for a database connection now.", std::to_string(f.waiting));
    metric("apurfat_db_pool_waits_total", "counter", "Calls that waited for a database connection.",
           std::to_string(f.waits));
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", f.waitSeconds);
    metric("apurfat_db_pool_wait_seconds_total", "counter", "Time calls spent waiting for a database connection.",
           seconds);
    metric("apurfat_db_pool_timeouts_total", "counter", "Calls that got no database connection in time.",
           std::to_string(f.timeouts));
    return out;
}

}  // namespace server
