/*
 * Runs the store's SQL on SQLite: Connection::Acquire asks Prepare for a cursor when no idle one
 * has that text, and Statement then binds, steps and resets it. BEGIN, COMMIT and ROLLBACK take
 * the same path, while Exec bypasses the cursor cache. Failing SQLite calls become Error with the
 * result code, except in Reset and Rollback, which must not throw while a scope unwinds.
 */
#include "server/Sqlite.h"

#include <sqlite3.h>

namespace server::sql {

namespace {

[[noreturn]] void Fail(sqlite3* db, int rc, const char* what)
{
    throw Error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)), rc);
}

class SqliteCursor final : public Cursor {
public:
    SqliteCursor(sqlite3* db, std::string_view text) : db_(db)
    {
        const int rc = sqlite3_prepare_v3(db, text.data(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT,
                                          &stmt_, nullptr);
        if (rc != SQLITE_OK) Fail(db, rc, "SQL inválido");
    }
    ~SqliteCursor() override { sqlite3_finalize(stmt_); }

    void BindText(int i, std::string_view text) override
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view may die before Step.
        Check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    }
    void BindInt(int i, std::int64_t v) override { Check(sqlite3_bind_int64(stmt_, i, v)); }
    void BindReal(int i, double v) override { Check(sqlite3_bind_double(stmt_, i, v)); }
    void BindNull(int i) override { Check(sqlite3_bind_null(stmt_, i)); }

    bool Step() override
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        Fail(db_, rc, "erro no banco de dados");
    }
    void Reset() override
    {
        // Its result is ignored because it repeats the failure Step already threw. Resetting keeps
        // the bound values, hence the separate clearing.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    int ColumnCount() const override { return sqlite3_column_count(stmt_); }
    bool IsNull(int c) const override { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
    std::string_view TextView(int c) const override
    {
        // The text is fetched before its byte count, since fetching may convert the value and
        // change its length. NULL gives an empty view.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
        return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c))) : std::string_view();
    }
    std::int64_t Int(int c) const override { return sqlite3_column_int64(stmt_, c); }
    double Real(int c) const override { return sqlite3_column_double(stmt_, c); }

private:
    void Check(int rc)
    {
        if (rc != SQLITE_OK) Fail(db_, rc, "bind");
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

Database::Database(const std::string& path, bool create)
{
    const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        // SQLite usually hands back a handle even when opening fails, and the destructor won't run
        // after a throwing constructor. The message is copied first because it belongs to the
        // handle.
        sqlite3_close(db_);
        db_ = nullptr;
        throw Error("não foi possível abrir o banco " + path + ": " + msg, rc);
    }
    // Codes now carry detail above the low byte, so callers mask with 0xff: 517
    // (SQLITE_BUSY_SNAPSHOT) gives 5, SQLITE_BUSY.
    sqlite3_extended_result_codes(db_, 1);
}

Database::~Database()
{
    // The cursors go with the base class, after this: sqlite3_close_v2 keeps
    // the handle until they are finalised.
    sqlite3_close_v2(db_);
}

void Database::Exec(const char* sqlText)
{
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, sqlText, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw Error(msg, rc);
    }
}

// Transaction statements are prepared once too, like every other.
void Database::Begin(TxMode mode) { Statement(*this, mode == TxMode::Read ? "BEGIN" : "BEGIN IMMEDIATE").Run(); }

void Database::Commit() { Statement(*this, "COMMIT").Run(); }

void Database::Rollback() noexcept
{
    // Autocommit is on when no transaction is open, as after an error that made SQLite roll back
    // by itself; ROLLBACK would then fail.
    if (sqlite3_get_autocommit(db_)) return;
    try {
        Statement(*this, "ROLLBACK").Run();
    } catch (...) {
    }
}

std::int64_t Database::Changes() const { return sqlite3_changes64(db_); }

std::unique_ptr<Cursor> Database::Prepare(std::string_view text) { return std::make_unique<SqliteCursor>(db_, text); }

}  // namespace server::sql
