#pragma once
// A thin RAII layer over SQLite: a connection and prepared statements with
// bound parameters (the only way SQL meets values in the server).

#include <cstdint>
#include <unordered_map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace server::sql {

/// A failure reported by SQLite, with its message.
class Error : public std::runtime_error {
public:
    Error(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

class Database {
public:
    /// Opens (creating when missing) the database file.
    explicit Database(const std::string& path);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    /// Runs statements without parameters (schema, pragmas, transactions).
    void Exec(const char* sqlText);
    sqlite3* Handle() const { return db_; }
    std::int64_t Changes() const;

    /// The texts of the statements compiled and kept by this connection (for
    /// checking their query plans).
    std::vector<std::string> CachedTexts() const;

private:
    friend class Statement;
    struct Cached {
        sqlite3_stmt* stmt = nullptr;
        bool busy = false;
    };
    sqlite3* db_ = nullptr;
    /// Prepared statements by their text (the key views the statement's own
    /// copy, sqlite3_sql): a Statement borrows one and gives it back reset, so
    /// each text is compiled once per connection and a call allocates nothing
    /// to find it. A text already borrowed (the same statement nested) is
    /// compiled afresh and finalized after use.
    std::unordered_map<std::string_view, Cached> cache_;
};

class Statement {
public:
    Statement(Database& db, std::string_view sqlText);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    /// Binds by 1-based position. Each returns *this to chain.
    Statement& Bind(int index, std::string_view text);
    Statement& Bind(int index, std::int64_t value);
    Statement& Bind(int index, int value) { return Bind(index, static_cast<std::int64_t>(value)); }
    Statement& Bind(int index, double value);
    Statement& BindNull(int index);
    /// A date: NULL for 0 ("no value"), else the day number.
    Statement& BindDate(int index, double days);

    /// Steps once: true while a row is available, false when done.
    bool Step();
    /// Steps to completion, expecting no row.
    void Run();
    void Reset();

    int ColumnCount() const;
    bool IsNull(int col) const;
    std::string Text(int col) const;
    /// The text of a column without a copy; valid until the next Step or Reset.
    std::string_view TextView(int col) const;
    std::int64_t Int(int col) const;
    double Real(int col) const;
    /// A date column: 0 for NULL.
    double Date(int col) const { return IsNull(col) ? 0.0 : Real(col); }

private:
    Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
    Database::Cached* cached_ = nullptr;  ///< its cache entry; null when compiled for this use only
};

}  // namespace server::sql
