#pragma once
// Keeps the store's write-ahead log short without making a call wait for
// it. A connection attached to the checkpointer no longer copies the log
// into the database file itself when the log has grown (that copy syncs the
// file, which would put a disk flush on the path of the call whose commit
// crossed the size); it tells the checkpointer's thread, which copies the
// log on a connection of its own with a passive checkpoint: one that never
// waits for, nor blocks, a reader or a writer. That connection is open only
// while it copies: a connection left open would keep SQLite from closing
// the files of the server's closed connections (it holds them back while
// another connection of the process has the file locked).
//
// The log starts again from its beginning only when a writer begins while
// every page of it has been copied. Under a steady stream of commits a
// passive checkpoint may keep finishing behind the last commit; the
// checkpointer then copies again what came meanwhile, after a pause that
// doubles each time (0.5 ms up to 50 ms), so that a pass lands in a gap
// between commits instead of flushing the disk for every few of them. Only
// when the log still passes sixteen times its size does it make one copy
// while holding the store's writers back (a call would wait for that copy
// and its flush), so the log stays bounded whatever the load.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "server/Sqlite.h"
#include "server/Store.h"

struct sqlite3;

namespace server {

class Checkpointer {
public:
    /// Pages in the log past which a checkpoint is due (SQLite's own
    /// automatic checkpoint uses the same size).
    static constexpr int kDefaultPages = 1000;

    /// Log size (in multiples of the checkpoint size) past which a copy
    /// holds the writers back: only a load that outruns every pass
    /// reaches it.
    static constexpr int kHeldFactor = 16;
    /// Longest pause between passes overtaken by commits.
    static constexpr long kMaxPauseUs = 50'000;

    /// Starts its thread. With `watch`, it also checks every second that the
    /// file is still the one served, and copies nothing into another.
    Checkpointer(const std::string& storePath, int pages = kDefaultPages, StoreWatch* watch = nullptr);
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;
    /// Stops (see Stop()).
    ~Checkpointer();

    /// Hands the checkpoints of a connection's commits to this checkpointer
    /// (a SQLite connection; any other is left as it is). The connection
    /// must be closed before the checkpointer is destroyed.
    void Attach(sql::Connection& conn);

    /// Runs a last checkpoint of what the log holds and ends the thread.
    /// A commit that comes after it is kept in the log (a later open or
    /// the last connection's close copies it); nothing is lost either way.
    void Stop();

    /// Checkpoints run so far, and how many of them copied every page of
    /// the log.
    std::uint64_t Runs() const { return runs_.load(); }
    std::uint64_t CompleteRuns() const { return complete_.load(); }

private:
    static int OnCommit(void* self, sqlite3* db, const char* schema, int pages);
    void Loop();
    /// One passive checkpoint; false when it could not run.
    bool Checkpoint(sql::Database& db, int& logPages, int& copied);
    /// Checkpoints until the log is copied whole with no commit meanwhile.
    void CatchUp();

    const std::string path_;
    const int pages_;
    StoreWatch* const watch_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false;       ///< under mutex_
    bool stopping_ = false;  ///< under mutex_
    std::atomic<bool> signalled_{false};  ///< a due checkpoint not yet taken up: commits skip the mutex
    std::atomic<std::uint64_t> commits_{0};
    std::atomic<std::uint64_t> runs_{0};
    std::atomic<std::uint64_t> complete_{0};
    std::thread thread_;
};

}  // namespace server
