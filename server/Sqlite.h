#pragma once
// A thin RAII layer over SQLite: a connection and prepared statements with
// bound parameters (the only way SQL meets values in the server).

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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

private:
    friend class Statement;
    sqlite3* db_ = nullptr;
    /// Prepared statements not in use, by their text: a Statement takes one
    /// from here and gives it back reset, so each text is compiled once per connection.
    std::multimap<std::string, sqlite3_stmt*, std::less<>> idle_;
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
    std::string text_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace server::sql
