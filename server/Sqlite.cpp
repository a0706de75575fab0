#include "server/Sqlite.h"

#include <sqlite3.h>

namespace server::sql {

namespace {
[[noreturn]] void Fail(sqlite3* db, int rc, const char* what)
{
    throw Error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)), rc);
}
}  // namespace

Database::Database(const std::string& path)
{
    const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw Error("não foi possível abrir o banco " + path + ": " + msg, rc);
    }
    sqlite3_extended_result_codes(db_, 1);
}

Database::~Database()
{
    for (auto& [text, entry] : cache_) sqlite3_finalize(entry.stmt);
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

std::int64_t Database::Changes() const { return sqlite3_changes64(db_); }

std::vector<std::string> Database::CachedTexts() const
{
    std::vector<std::string> texts;
    for (const auto& [text, entry] : cache_) texts.emplace_back(text);
    return texts;
}

namespace {
constexpr std::size_t kMaxCached = 256;
}

Statement::Statement(Database& db, std::string_view sqlText) : db_(db)
{
    const auto it = db.cache_.find(sqlText);
    if (it != db.cache_.end() && !it->second.busy) {
        stmt_ = it->second.stmt;
        cached_ = &it->second;
        cached_->busy = true;
        return;
    }
    const int rc = sqlite3_prepare_v3(db.Handle(), sqlText.data(), static_cast<int>(sqlText.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (rc != SQLITE_OK) Fail(db.Handle(), rc, "SQL inválido");
    if (it != db.cache_.end() || db.cache_.size() >= kMaxCached || !stmt_) return;
    // The key is the statement's own text, alive as long as the statement.
    const std::string_view own = sqlite3_sql(stmt_);
    if (own != sqlText) return;
    cached_ = &db.cache_.emplace(own, Database::Cached{stmt_, true}).first->second;
}

Statement::~Statement()
{
    if (!stmt_) return;
    if (cached_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        cached_->busy = false;
    } else {
        sqlite3_finalize(stmt_);
    }
}

Statement& Statement::Bind(int i, std::string_view text)
{
    const int rc = sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) Fail(db_.Handle(), rc, "bind");
    return *this;
}

Statement& Statement::Bind(int i, std::int64_t v)
{
    const int rc = sqlite3_bind_int64(stmt_, i, v);
    if (rc != SQLITE_OK) Fail(db_.Handle(), rc, "bind");
    return *this;
}

Statement& Statement::Bind(int i, double v)
{
    const int rc = sqlite3_bind_double(stmt_, i, v);
    if (rc != SQLITE_OK) Fail(db_.Handle(), rc, "bind");
    return *this;
}

Statement& Statement::BindNull(int i)
{
    const int rc = sqlite3_bind_null(stmt_, i);
    if (rc != SQLITE_OK) Fail(db_.Handle(), rc, "bind");
    return *this;
}

Statement& Statement::BindDate(int i, double days) { return days == 0.0 ? BindNull(i) : Bind(i, days); }

bool Statement::Step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(db_.Handle(), rc, "erro no banco de dados");
}

void Statement::Run()
{
    while (Step()) {
    }
}

void Statement::Reset()
{
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

bool Statement::IsNull(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }

std::string Statement::Text(int c) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c))) : std::string();
}

std::string_view Statement::TextView(int c) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c))) : std::string_view();
}

std::int64_t Statement::Int(int c) const { return sqlite3_column_int64(stmt_, c); }
double Statement::Real(int c) const { return sqlite3_column_double(stmt_, c); }

}  // namespace server::sql
