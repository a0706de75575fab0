#pragma once
// The SQLite engine behind the store's SQL layer (server/Sql.h): a connection
// to one database file. Also used on its own for the host database the demo
// writes.

#include <cstdint>
#include <string>
#include <string_view>

#include "server/Sql.h"

struct sqlite3;

namespace server::sql {

class Database : public Connection {
public:
    /// Opens the database file; `create`: creating it when missing, else a
    /// missing file is an error.
    explicit Database(const std::string& path, bool create = true);
    ~Database() override;

    Dialect Kind() const override { return Dialect::Sqlite; }
    using Connection::Exec;
    void Exec(const char* sqlText) override;
    /// BEGIN (read) or BEGIN IMMEDIATE (write: takes the file's write lock).
    void Begin(TxMode mode) override;
    void Commit() override;
    void Rollback() noexcept override;

    sqlite3* Handle() const { return db_; }
    std::int64_t Changes() const;

protected:
    std::unique_ptr<Cursor> Prepare(std::string_view text) override;

private:
    sqlite3* db_ = nullptr;
};

}  // namespace server::sql
