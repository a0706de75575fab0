#pragma once
// The store's SQL layer, the same for every engine: a connection, its
// prepared statements with bound parameters (the only way SQL meets values in
// the server), and the store's failures sorted by what the caller can do
// about them. SQLite (server/Sqlite.h) and PostgreSQL (server/Postgres.h)
// implement Connection; the business sees only this header.
//
// SQL is written once, with numbered parameters ?1, ?2, ...; a statement whose
// text differs per engine names both (PerDialect). Texts stay in one place
// per statement, next to the code that runs it.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace server::sql {

enum class Dialect { Sqlite, Postgres };

/// A failure reported by the store, with its message.
class Error : public std::runtime_error {
public:
    enum class Kind {
        Failure,      ///< the statement failed; repeating it changes nothing
        Conflict,     ///< serialisation failure, deadlock or a concurrent unique key: the transaction may be repeated
        Unavailable,  ///< the connection to the database is lost or cannot be made; nothing was committed
        InDoubt,      ///< the connection was lost while committing: the transaction may or may not be in the store
        NoAnswer,     ///< the database did not answer in time (nothing was committed); not run again, the wait was the budget
        Busy,         ///< no connection of the server's pool came free in time; nothing was sent
    };
    Error(const std::string& what, int code, Kind kind = Kind::Failure)
        : std::runtime_error(what), code_(code), kind_(kind)
    {
    }
    int Code() const { return code_; }
    Kind GetKind() const { return kind_; }
    /// Whether the whole transaction may be run again.
    bool Transient() const { return kind_ == Kind::Conflict || kind_ == Kind::Unavailable; }

private:
    int code_;
    Kind kind_;
};

/// A statement text per engine, for the few statements that differ.
struct PerDialect {
    std::string_view sqlite;
    std::string_view postgres;
};

/// One prepared statement of a connection. Statement borrows it for one use.
class Cursor {
public:
    virtual ~Cursor() = default;
    virtual void BindText(int index, std::string_view text) = 0;
    virtual void BindInt(int index, std::int64_t value) = 0;
    virtual void BindReal(int index, double value) = 0;
    virtual void BindNull(int index) = 0;
    /// Runs the statement on the first call; true while a row is available.
    virtual bool Step() = 0;
    /// Runs a statement whose rows nobody reads as the transaction's last
    /// before its Commit: an engine may send it and read its answer with
    /// the COMMIT's (one round trip); its error is then thrown by Commit
    /// (or by the next statement, if one comes first).
    virtual void RunLast()
    {
        while (Step()) {
        }
    }
    /// Ready to run again: bindings and result cleared.
    virtual void Reset() = 0;
    virtual int ColumnCount() const = 0;
    virtual bool IsNull(int col) const = 0;
    virtual std::string_view TextView(int col) const = 0;
    virtual std::int64_t Int(int col) const = 0;
    virtual double Real(int col) const = 0;

private:
    friend class Connection;
    bool inUse_ = false;
};

class Connection {
public:
    enum class TxMode {
        Read,   ///< a consistent read of several statements
        Write,  ///< one writer: the engine keeps concurrent writers from interleaving
        Schema,  ///< schema changes under a lock: each statement sees what committed before it
        Counter,  ///< drawing from a counter row: its row lock alone keeps drawers apart
    };

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    virtual ~Connection() = default;

    virtual Dialect Kind() const = 0;
    /// Runs statements without parameters (schema, settings, test data).
    virtual void Exec(const char* sqlText) = 0;
    void Exec(const std::string& sqlText) { Exec(sqlText.c_str()); }

    virtual void Begin(TxMode mode) = 0;
    /// Throws Error (Conflict when the engine refused the commit, InDoubt
    /// when the connection was lost on the way).
    virtual void Commit() = 0;
    virtual void Rollback() noexcept = 0;

    /// A prepared statement of this text, idle until now; compiled once per
    /// connection and text. Give it back with Release.
    Cursor& Acquire(std::string_view text);
    void Release(Cursor& cursor) noexcept;
    /// The texts of the statements compiled and kept by this connection (for
    /// checking their query plans).
    std::vector<std::string> CachedTexts() const;

protected:
    virtual std::unique_ptr<Cursor> Prepare(std::string_view text) = 0;
    /// Called before a statement is handed out, when none is in use: a
    /// connection may reconnect here.
    virtual void BeforeAcquire() {}
    bool AnyInUse() const { return inUse_ > 0; }

private:
    std::map<std::string, std::vector<std::unique_ptr<Cursor>>, std::less<>> cursors_;
    std::size_t cached_ = 0;
    int inUse_ = 0;
};

/// A prepared statement borrowed from its connection for one use.
class Statement {
public:
    Statement(Connection& conn, std::string_view sqlText) : conn_(conn), cursor_(conn.Acquire(sqlText)) {}
    Statement(Connection& conn, const PerDialect& text)
        : Statement(conn, conn.Kind() == Dialect::Postgres ? text.postgres : text.sqlite)
    {
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { conn_.Release(cursor_); }

    /// Binds by 1-based position. Each returns *this to chain.
    Statement& Bind(int index, std::string_view text)
    {
        cursor_.BindText(index, text);
        return *this;
    }
    Statement& Bind(int index, const std::string& text) { return Bind(index, std::string_view(text)); }
    Statement& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
    Statement& Bind(int index, std::int64_t value)
    {
        cursor_.BindInt(index, value);
        return *this;
    }
    Statement& Bind(int index, int value) { return Bind(index, static_cast<std::int64_t>(value)); }
    Statement& Bind(int index, double value)
    {
        cursor_.BindReal(index, value);
        return *this;
    }
    Statement& BindNull(int index)
    {
        cursor_.BindNull(index);
        return *this;
    }
    /// A date: NULL for 0 ("no value"), else the day number.
    Statement& BindDate(int index, double days) { return days == 0.0 ? BindNull(index) : Bind(index, days); }

    /// Steps once: true while a row is available, false when done.
    bool Step() { return cursor_.Step(); }
    /// Steps to completion.
    void Run()
    {
        while (Step()) {
        }
    }
    /// Runs the transaction's last statement, whose rows nobody reads: the
    /// next thing done on the connection must be the transaction's Commit,
    /// which receives its answer with COMMIT's (Cursor::RunLast).
    void RunLast() { cursor_.RunLast(); }
    void Reset() { cursor_.Reset(); }

    int ColumnCount() const { return cursor_.ColumnCount(); }
    bool IsNull(int col) const { return cursor_.IsNull(col); }
    std::string Text(int col) const { return std::string(cursor_.TextView(col)); }
    /// The text of a column without a copy; valid until the next Step or Reset.
    std::string_view TextView(int col) const { return cursor_.TextView(col); }
    std::int64_t Int(int col) const { return cursor_.Int(col); }
    double Real(int col) const { return cursor_.Real(col); }
    /// A date column: 0 for NULL.
    double Date(int col) const { return IsNull(col) ? 0.0 : Real(col); }

private:
    Connection& conn_;
    Cursor& cursor_;
};

}  // namespace server::sql
