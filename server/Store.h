#pragma once
// The server's store: one SQLite file in WAL mode whose schema is brought up
// to date by versioned migrations (PRAGMA user_version). Each server
// connection opens its own Store on the same file.

#include <memory>
#include <mutex>
#include <string>

#include "server/Sqlite.h"

namespace server {

/// Refuses at once (std::runtime_error naming `what` and the path) a path
/// that exists and is not a regular file: a FIFO or device would block or
/// misbehave when opened. A missing path is fine.
void CheckPlainFile(const std::string& path, const std::string& what);

/// Schema version this program creates and understands.
inline constexpr int kSchemaVersion = 4;

class Store {
public:
    /// Opens the file (creating it when missing) and migrates its schema.
    /// A store already at kSchemaVersion is opened without taking the write
    /// lock, so a long writer on the file does not hold up the opening.
    /// Throws sql::Error, also for a store newer than this program.
    /// A new file is created readable by its owner only (SQLite's WAL and
    /// shared-memory files take the same mode).
    explicit Store(const std::string& path);

    /// Checks the file's structure (PRAGMA quick_check); throws
    /// std::runtime_error naming the file when it is damaged.
    void Verify();

    sql::Database& Db() { return db_; }
    const std::string& Path() const { return path_; }
    int SchemaVersion();

    /// Serialises the writers of this process on this file, ahead of
    /// BEGIN IMMEDIATE, so they queue on a mutex instead of SQLite's busy sleep.
    std::mutex& WriteMutex() { return *writeMutex_; }

private:
    void Migrate();
    /// SchemaVersion(), refusing a store newer than this program.
    int CheckedVersion();

    std::string path_;
    sql::Database db_;
    std::shared_ptr<std::mutex> writeMutex_;
};

/// One write transaction (BEGIN IMMEDIATE): committed by Commit(), rolled back
/// on every other path.
class WriteTransaction {
public:
    explicit WriteTransaction(Store& store);
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    ~WriteTransaction();
    void Commit();

private:
    std::unique_lock<std::mutex> lock_;
    Store& store_;
    bool open_ = false;
};

/// A consistent read of several statements (BEGIN DEFERRED ... COMMIT).
class ReadTransaction {
public:
    explicit ReadTransaction(Store& store);
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    ~ReadTransaction();

private:
    Store& store_;
};

}  // namespace server
