#include "server/Checkpointer.h"

#include <sqlite3.h>

#include <chrono>
#include <iostream>
#include <algorithm>
#include <chrono>
#include <memory>

namespace server {

Checkpointer::Checkpointer(const std::string& storePath, int pages, StoreWatch* watch)
    : path_(storePath), pages_(pages > 0 ? pages : 1), watch_(watch)
{
    thread_ = std::thread([this] { Loop(); });
}

Checkpointer::~Checkpointer() { Stop(); }

void Checkpointer::Attach(sql::Connection& conn)
{
    auto* db = dynamic_cast<sql::Database*>(&conn);
    if (!db) return;
    // The hook replaces the connection's automatic checkpoint.
    sqlite3_wal_hook(db->Handle(), &Checkpointer::OnCommit, this);
}

// Runs on the committing connection's thread, after its commit: it only
// passes word on. While a checkpoint is already due, a commit costs two
// atomic operations.
int Checkpointer::OnCommit(void* self, sqlite3*, const char*, int pages)
{
    auto& c = *static_cast<Checkpointer*>(self);
    c.commits_.fetch_add(1, std::memory_order_relaxed);
    if (pages < c.pages_ || c.signalled_.load(std::memory_order_relaxed)) return SQLITE_OK;
    if (c.signalled_.exchange(true)) return SQLITE_OK;
    {
        std::lock_guard lock(c.mutex_);
        c.due_ = true;
    }
    c.wake_.notify_one();
    return SQLITE_OK;
}

void Checkpointer::Loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto woken = [&] { return due_ || stopping_; };
        if (watch_) {
            // Idle or not, the file is looked at once a second.
            if (!wake_.wait_for(lock, std::chrono::seconds(1), woken)) {
                lock.unlock();
                watch_->Check();
                lock.lock();
                continue;
            }
        } else {
            wake_.wait(lock, woken);
        }
        if (stopping_) break;
        due_ = false;
        // A commit from here on may ask again: it may have added pages the
        // checkpoint below does not see.
        signalled_.store(false);
        lock.unlock();
        CatchUp();
        lock.lock();
    }
    lock.unlock();
    CatchUp();
}

void Checkpointer::CatchUp()
{
    std::unique_ptr<Store> opened;
    try {
        opened = std::make_unique<Store>(path_);
    } catch (const std::exception& e) {
        // The log keeps every page; the next commit past the size asks again.
        std::cerr << "apurfat-server: checkpoint: " << e.what() << "\n";
        return;
    }
    // A file put in the place of the one served is left alone.
    if (watch_ && !watch_->Check()) return;
    auto* found = dynamic_cast<sql::Database*>(&opened->Db());
    if (!found) return;
    sql::Database& db = *found;
    auto pause = std::chrono::microseconds(500);
    for (;;) {
        const std::uint64_t before = commits_.load();
        int logPages = 0, copied = 0;
        if (!Checkpoint(db, logPages, copied)) return;
        // Copied whole and nothing committed meanwhile: the next writer
        // starts the log again.
        if (copied == logPages && commits_.load() == before) return;
        if (logPages >= kHeldFactor * pages_) {
            // The writers keep ahead whatever the pauses: one copy with them
            // held back (a call then waits for a copy and its disk flush).
            std::unique_lock<std::mutex> writers;
            if (std::mutex* m = opened->WriteMutex()) writers = std::unique_lock(*m);
            Checkpoint(db, logPages, copied);
            return;
        }
        if (copied < logPages) return;  // a reader holds the rest; the next commit asks again
        // Overtaken by commits: the next pass waits a little, longer each
        // time, so that it finds a pause between them instead of flushing
        // the disk once for every few commits.
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, pause, [&] { return stopping_; })) return;
        }
        pause = std::min(pause * 2, std::chrono::microseconds(kMaxPauseUs));
    }
}

bool Checkpointer::Checkpoint(sql::Database& db, int& logPages, int& copied)
{
    const int rc =
        sqlite3_wal_checkpoint_v2(db.Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copied);
    runs_.fetch_add(1);
    if (rc == SQLITE_OK) {
        if (copied == logPages) complete_.fetch_add(1);
        return true;
    }
    // Another checkpoint at work, or the disk failing: the log keeps every
    // page, and the next commit past the size asks again.
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
        std::cerr << "apurfat-server: checkpoint: " << sqlite3_errmsg(db.Handle()) << "\n";
    return false;
}

void Checkpointer::Stop()
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

}  // namespace server
