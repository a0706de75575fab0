#include "server/Postgres.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstring>
#include <vector>

namespace server::sql {

namespace {

std::string Trimmed(const char* message)
{
    std::string s = message ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// What the caller can do about a failed statement, from its SQLSTATE.
Error::Kind KindOf(const char* state)
{
    if (!state) return Error::Kind::Failure;
    const std::string_view s(state);
    // serialization_failure, deadlock_detected, unique_violation (a
    // concurrent insert of the same key: the business check, run again,
    // sees it and refuses clearly).
    if (s == "40001" || s == "40P01" || s == "23505") return Error::Kind::Conflict;
    // connection exceptions, admin/crash shutdown, cannot connect now.
    if (s.rfind("08", 0) == 0 || s == "57P01" || s == "57P02" || s == "57P03") return Error::Kind::Unavailable;
    return Error::Kind::Failure;
}

void IgnoreNotice(void*, const char*) {}

class PgConnection;

class PgCursor final : public Cursor {
public:
    PgCursor(PgConnection& conn, std::string_view text);
    ~PgCursor() override
    {
        if (result_) PQclear(result_);
    }

    void BindText(int i, std::string_view text) override
    {
        Slot(i).assign(text.data(), text.size());
        null_[i - 1] = 0;
    }
    void BindInt(int i, std::int64_t v) override
    {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        Slot(i).assign(buf, r.ptr);
        null_[i - 1] = 0;
    }
    void BindReal(int i, double v) override
    {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back the same
        Slot(i).assign(buf, r.ptr);
        null_[i - 1] = 0;
    }
    void BindNull(int i) override
    {
        Slot(i).clear();
        null_[i - 1] = 1;
    }

    bool Step() override;
    void Reset() override
    {
        if (result_) PQclear(result_);
        result_ = nullptr;
        row_ = -1;
        rows_ = 0;
        for (auto& n : null_) n = 1;
    }
    int ColumnCount() const override { return result_ ? PQnfields(result_) : 0; }
    bool IsNull(int c) const override { return PQgetisnull(result_, row_, c) != 0; }
    std::string_view TextView(int c) const override
    {
        return {PQgetvalue(result_, row_, c), static_cast<std::size_t>(PQgetlength(result_, row_, c))};
    }
    std::int64_t Int(int c) const override
    {
        const auto t = TextView(c);
        if (t == "t") return 1;
        if (t == "f") return 0;
        std::int64_t v = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        if (r.ptr != t.data() + t.size()) return static_cast<std::int64_t>(Real(c));  // "12.0", a numeric
        return v;
    }
    double Real(int c) const override
    {
        const auto t = TextView(c);
        double v = 0;
        std::from_chars(t.data(), t.data() + t.size(), v);
        return v;
    }

private:
    std::string& Slot(int i)
    {
        if (i < 1 || i > static_cast<int>(values_.size()))
            throw Error("parâmetro ?" + std::to_string(i) + " inexistente no comando", 0);
        return values_[static_cast<std::size_t>(i) - 1];
    }

    PgConnection& conn_;
    std::string text_;  ///< with $N parameters
    std::string name_;
    std::uint64_t preparedIn_ = 0;  ///< the connection generation it was prepared on (0 = not yet)
    std::vector<std::string> values_;
    std::vector<char> null_;
    std::vector<const char*> ptrs_;
    std::vector<Oid> types_;
    PGresult* result_ = nullptr;
    int row_ = -1;
    int rows_ = 0;
};

class PgConnection final : public Connection {
public:
    explicit PgConnection(std::string address) : address_(std::move(address))
    {
        // A connection libpq could not make is still its to free, and a
        // constructor that throws runs no destructor.
        try {
            Connect();
        } catch (...) {
            if (conn_) PQfinish(conn_);
            throw;
        }
    }
    ~PgConnection() override
    {
        if (conn_) PQfinish(conn_);
    }

    Dialect Kind() const override { return Dialect::Postgres; }
    using Connection::Exec;

    void Exec(const char* sqlText) override
    {
        if (!inTransaction_) EnsureConnected();
        PGresult* r = PQexec(conn_, sqlText);
        Check(r, "erro no banco de dados");
        PQclear(r);
    }

    void Begin(TxMode mode) override
    {
        EnsureConnected();
        // A counter is drawn under READ COMMITTED: the upsert waits for the
        // row's lock and then increments the latest value, where a
        // serialisable transaction would fail on every concurrent draw.
        Exec(mode == TxMode::Write  ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
             : mode == TxMode::Read ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"
                                    : "BEGIN ISOLATION LEVEL READ COMMITTED");
        inTransaction_ = true;
    }

    void Commit() override
    {
        inTransaction_ = false;
        PGresult* r = PQexec(conn_, "COMMIT");
        Check(r, "erro ao confirmar a transação", true);
        // COMMIT of a transaction that had failed answers ROLLBACK.
        const bool rolledBack = std::strcmp(PQcmdStatus(r), "ROLLBACK") == 0;
        PQclear(r);
        if (rolledBack) throw Error("a transação foi desfeita pelo banco de dados", 0, Error::Kind::Conflict);
    }

    void Rollback() noexcept override
    {
        if (!inTransaction_) return;
        inTransaction_ = false;
        if (broken_ || PQstatus(conn_) != CONNECTION_OK) return;  // the server rolled it back when the connection went
        PGresult* r = PQexec(conn_, "ROLLBACK");
        PQclear(r);
    }

    /// Throws for a failed result (and frees it); returns it otherwise.
    PGresult* Check(PGresult* r, const char* what, bool committing = false)
    {
        const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) return r;
        std::string message = Trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
        if (message.empty()) message = Trimmed(PQerrorMessage(conn_));
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        auto kind = KindOf(state);
        // An error of libpq itself (no SQLSTATE) is the connection's: the
        // server went away, even when libpq has not marked it yet.
        if (!state || PQstatus(conn_) != CONNECTION_OK || kind == Error::Kind::Unavailable) {
            broken_ = true;
            inTransaction_ = false;
            kind = committing ? Error::Kind::InDoubt : Error::Kind::Unavailable;
        }
        if (r) PQclear(r);
        throw Error(std::string(what) + ": " + message, 0, kind);
    }

    PGconn* Handle() { return conn_; }
    std::uint64_t Generation() const { return generation_; }
    std::string NextName() { return "s" + std::to_string(++nextName_); }

protected:
    std::unique_ptr<Cursor> Prepare(std::string_view text) override { return std::make_unique<PgCursor>(*this, text); }
    void BeforeAcquire() override
    {
        if (!inTransaction_) EnsureConnected();
    }

private:
    void Connect()
    {
        if (conn_) PQfinish(conn_);
        // An address of "postgresql:" alone leaves everything to the PG* variables.
        const bool envOnly = address_ == "postgresql:" || address_ == "postgres:";
        const char* keys[] = {"connect_timeout", "fallback_application_name", envOnly ? nullptr : "dbname", nullptr};
        const char* values[] = {"10", "apurfat-server", envOnly ? nullptr : address_.c_str(), nullptr};
        conn_ = PQconnectdbParams(keys, values, 1);
        if (!conn_) throw Error("sem memória para a conexão com o PostgreSQL", 0, Error::Kind::Unavailable);
        if (PQstatus(conn_) != CONNECTION_OK)
            throw Error("não foi possível conectar ao PostgreSQL " + SafePostgresAddress(address_) + ": " +
                            Trimmed(PQerrorMessage(conn_)),
                        0, Error::Kind::Unavailable);
        PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
        ++generation_;
        broken_ = false;
        inTransaction_ = false;
        // Index scans rather than sequential ones even on small tables: a
        // sequential scan takes a predicate lock on the whole table, and
        // serialisable writers on different clients would then fail each
        // other for nothing.
        PGresult* r = PQexec(conn_, "SET client_min_messages = warning; SET enable_seqscan = off");
        Check(r, "erro ao preparar a conexão");
        PQclear(r);
    }

    void EnsureConnected()
    {
        if (broken_ || PQstatus(conn_) != CONNECTION_OK) Connect();
    }

    std::string address_;
    PGconn* conn_ = nullptr;
    std::uint64_t generation_ = 0;  ///< counts connections: a statement prepared on an older one is prepared again
    std::uint64_t nextName_ = 0;
    bool inTransaction_ = false;
    bool broken_ = false;  ///< a statement failed as the connection went: connect again before the next
};

PgCursor::PgCursor(PgConnection& conn, std::string_view text) : conn_(conn)
{
    std::vector<bool> used;
    text_ = PostgresText(text, used);
    values_.resize(used.size());
    null_.assign(used.size(), 1);
    // A parameter the text does not name gets a type of its own: text.
    constexpr Oid kText = 25;
    for (bool u : used) types_.push_back(u ? 0 : kText);
}

bool PgCursor::Step()
{
    if (!result_) {
        PGconn* pg = conn_.Handle();
        if (preparedIn_ != conn_.Generation()) {
            name_ = conn_.NextName();
            PQclear(conn_.Check(PQprepare(pg, name_.c_str(), text_.c_str(), static_cast<int>(values_.size()), types_.data()),
                                "SQL inválido"));
            preparedIn_ = conn_.Generation();
        }
        ptrs_.resize(values_.size());
        for (std::size_t i = 0; i < values_.size(); ++i) ptrs_[i] = null_[i] ? nullptr : values_[i].c_str();
        result_ = conn_.Check(PQexecPrepared(pg, name_.c_str(), static_cast<int>(ptrs_.size()), ptrs_.data(), nullptr,
                                             nullptr, 0),
                              "erro no banco de dados");
        PGresult* r = result_;
        rows_ = PQntuples(r);
        row_ = -1;
    }
    if (row_ + 1 >= rows_) {
        row_ = rows_;
        return false;
    }
    ++row_;
    return true;
}

}  // namespace

bool PostgresAvailable() { return true; }

std::unique_ptr<Connection> OpenPostgres(const std::string& address) { return std::make_unique<PgConnection>(address); }

}  // namespace server::sql
