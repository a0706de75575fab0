#include "server/Postgres.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace server::sql {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex gOptionsMutex;
PostgresOptions gOptions;
std::atomic<bool> gAborted{false};

PostgresOptions CurrentOptions()
{
    std::lock_guard lock(gOptionsMutex);
    return gOptions;
}

// Waits until `fd` is ready for `events` or `deadline` passes, in short
// slices so that AbortPostgresWaits() is seen: 1 ready (or failed: libpq
// reads the failure), 0 the deadline passed, -1 aborted.
int WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        if (gAborted) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 0;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (r > 0 || (r < 0 && errno != EINTR)) return 1;
    }
}

std::string Seconds(int ms)
{
    const int tenths = (ms + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "," + std::to_string(tenths % 10) : "") + " s";
}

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
    // statement_timeout, lock_timeout: the database did not finish in time.
    if (s == "57014" || s == "55P03") return Error::Kind::NoAnswer;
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
    void RunLast() override;
    void Reset() override
    {
        if (result_) PQclear(result_);
        result_ = nullptr;
        ranLast_ = false;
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
    bool ranLast_ = false;  ///< sent by RunLast: its answer is the connection's to read
    int row_ = -1;
    int rows_ = 0;
};

class PgConnection final : public Connection {
public:
    explicit PgConnection(std::string address) : address_(std::move(address))
    {
        const auto options = CurrentOptions();
        timeoutMs_ = std::max(100, options.timeoutMs);
        // The database gives up a little before the server stops waiting, so
        // that its own answer (and its rollback) usually comes first.
        serverTimeoutMs_ = std::max(50, timeoutMs_ - std::min(500, timeoutMs_ / 5));
        keepPrepared_ = !options.transactionPooler;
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
        Settle();
        if (!inTransaction_) EnsureConnected();
        if (!pendingBegin_.empty()) {
            const std::string text = std::move(pendingBegin_) + "; " + Settings() + "; " + sqlText;
            pendingBegin_.clear();
            PQclear(Check(Exchange([&] { return PQsendQuery(conn_, text.c_str()); }), "erro no banco de dados"));
            return;
        }
        PQclear(Check(Exchange([&] { return PQsendQuery(conn_, sqlText); }), "erro no banco de dados"));
    }

    /// The transaction's own settings, as one statement.
    std::string Settings() const
    {
        // A migration may rebuild indexes of large tables, and servers starting
        // together wait for the one migrating: no statement or lock limit.
        const std::string ms = std::to_string(schema_ ? 0 : serverTimeoutMs_);
        return "SELECT set_config('enable_seqscan', 'off', true), set_config('statement_timeout', '" + ms +
               "', true), set_config('lock_timeout', '" + ms + "', true)";
    }

    bool BeginPending() const { return !pendingBegin_.empty(); }

    /// The transaction's BEGIN and settings, then what `send` sends, in one
    /// pipeline and one round trip; the result of the first failed
    /// statement, else of the last.
    PGresult* Pipelined(const std::function<int()>& send)
    {
        Settle();
        if (!Enqueue(send)) return nullptr;
        return Collect(false);
    }

    /// Enters pipeline mode and sends the transaction's BEGIN and settings
    /// when they are still to go, then what `send` sends, without waiting;
    /// false when libpq could not (its error is the connection's).
    bool Enqueue(const std::function<int()>& send)
    {
        const std::string begin = std::move(pendingBegin_);
        pendingBegin_.clear();
        if (!PQenterPipelineMode(conn_)) return false;
        if (!begin.empty()) {
            const std::string settings = Settings();
            if (!PQsendQueryParams(conn_, begin.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) ||
                !PQsendQueryParams(conn_, settings.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
                return false;
        }
        return send() != 0;
    }

    /// Ends the pipeline (a sync) and reads its results within the
    /// timeout: the first failed one, else the last; `failedLast` tells
    /// whether the failed one was the pipeline's last statement. A database
    /// that does not answer in time throws Error (NoAnswer, or InDoubt while
    /// `committing`), and the connection is dropped.
    PGresult* Collect(bool committing, bool* failedLast = nullptr)
    {
        if (!PQpipelineSync(conn_)) return nullptr;
        const auto deadline = Clock::now() + std::chrono::milliseconds(AnswerMs());
        PGresult *failed = nullptr, *last = nullptr;
        int count = 0, failedAt = -1;
        bool synced = false;
        for (;;) {
            while (PQisBusy(conn_)) {
                const int w = WaitFor(PQsocket(conn_), POLLIN, deadline);
                if (w <= 0) {
                    if (failed) PQclear(failed);
                    if (last) PQclear(last);
                    Abandon();
                    throw Error(std::string("o banco de dados não respondeu (") +
                                    (w < 0 ? "o servidor está parando" : "sem resposta em " + Seconds(AnswerMs())) + ")",
                                0, committing ? Error::Kind::InDoubt : Error::Kind::NoAnswer);
                }
                if (!PQconsumeInput(conn_)) break;
            }
            PGresult* r = PQgetResult(conn_);
            if (!r) {
                if (PQstatus(conn_) == CONNECTION_BAD) break;
                continue;  // the end of one statement's results
            }
            const auto st = PQresultStatus(r);
            if (st == PGRES_PIPELINE_SYNC) {
                PQclear(r);
                synced = true;
                break;
            }
            ++count;
            if (st == PGRES_PIPELINE_ABORTED) {
                PQclear(r);
            } else if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY) {
                if (failed) {
                    PQclear(r);
                } else {
                    failed = r;
                    failedAt = count;
                }
                if (PQstatus(conn_) == CONNECTION_BAD) break;
            } else {
                if (last) PQclear(last);
                last = r;
            }
        }
        if (!synced && !failed) {
            // The connection went before the end: the last answer read is
            // not the last statement's, and says nothing of it.
            if (last) PQclear(last);
            broken_ = true;
            return nullptr;
        }
        if (PQstatus(conn_) == CONNECTION_OK) PQexitPipelineMode(conn_);
        if (failedLast) *failedLast = failed && failedAt == count;
        if (failed) {
            if (last) PQclear(last);
            return failed;
        }
        return last;
    }

    /// Sends what `send` sends as the transaction's last statement, its
    /// answer left to Commit (or to whatever comes next: Settle).
    void Defer(const std::function<int()>& send)
    {
        Settle();
        if (!Enqueue(send)) PQclear(Check(nullptr, "erro no banco de dados"));
        deferred_ = true;
    }

    /// Reads the answer of a statement sent by Defer, when there is one:
    /// its error is thrown here.
    void Settle()
    {
        if (!deferred_) return;
        deferred_ = false;
        PQclear(Check(Collect(false), "erro no banco de dados"));
    }

    void Begin(TxMode mode) override
    {
        EnsureConnected();
        // A counter is drawn under READ COMMITTED: the upsert waits for the
        // row's lock and then increments the latest value, where a
        // serialisable transaction would fail on every concurrent draw.
        // The settings are the transaction's own (SET LOCAL), never the
        // session's, so a pooler may hand the session to someone else
        // between transactions. Index scans rather than sequential ones
        // even on small tables: a sequential scan takes a predicate lock on
        // the whole table, and serialisable writers on different clients
        // would then fail each other for nothing.
        const char* begin = mode == TxMode::Write  ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                            : mode == TxMode::Read ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"
                                                   : "BEGIN ISOLATION LEVEL READ COMMITTED";
        // Sent with the transaction's first statement, in one round trip
        // (pipeline mode); a transaction that runs none sends nothing.
        pendingBegin_ = begin;
        schema_ = mode == TxMode::Schema;
        inTransaction_ = true;
    }

    void Commit() override
    {
        inTransaction_ = false;
        struct EndSchema {
            bool& flag;
            ~EndSchema() { flag = false; }
        } endSchema{schema_};
        if (!pendingBegin_.empty()) {
            pendingBegin_.clear();
            return;
        }
        PGresult* r = nullptr;
        if (deferred_) {
            // The last statement's answer and COMMIT's, in one round trip.
            deferred_ = false;
            bool commitFailed = false;
            PGresult* got = PQsendQueryParams(conn_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0)
                                ? Collect(true, &commitFailed)
                                : nullptr;
            const auto st = got ? PQresultStatus(got) : PGRES_FATAL_ERROR;
            // A statement's own error (the database said why, and is still
            // there): COMMIT never ran. Any other failure may have come
            // after it did: in doubt.
            if (got && !commitFailed && st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY &&
                PQresultErrorField(got, PG_DIAG_SQLSTATE) && PQstatus(conn_) == CONNECTION_OK) {
                // The statement failed, so COMMIT never ran: the
                // transaction is still open, failed, and is rolled back.
                inTransaction_ = true;
                Rollback();
                PQclear(Check(got, "erro no banco de dados"));
            }
            r = Check(got, "erro ao confirmar a transação", true);
        } else {
            r = Check(Exchange([&] { return PQsendQuery(conn_, "COMMIT"); }, true), "erro ao confirmar a transação",
                      true);
        }
        // COMMIT of a transaction that had failed answers ROLLBACK.
        const bool rolledBack = std::strcmp(PQcmdStatus(r), "ROLLBACK") == 0;
        PQclear(r);
        if (rolledBack) throw Error("a transação foi desfeita pelo banco de dados", 0, Error::Kind::Conflict);
    }

    void Rollback() noexcept override
    {
        if (!inTransaction_) return;
        inTransaction_ = false;
        struct EndSchema {
            bool& flag;
            ~EndSchema() { flag = false; }
        } endSchema{schema_};
        if (!pendingBegin_.empty()) {
            pendingBegin_.clear();
            return;
        }
        if (broken_ || PQstatus(conn_) != CONNECTION_OK) return;  // the server rolled it back when the connection went
        try {
            if (deferred_) {
                // The last statement's answer, whatever it is, goes first.
                deferred_ = false;
                if (PGresult* r = Collect(false)) PQclear(r);
                if (broken_ || PQstatus(conn_) != CONNECTION_OK) return;
            }
            PQclear(Check(Exchange([&] { return PQsendQuery(conn_, "ROLLBACK"); }), "erro ao desfazer a transação"));
        } catch (const Error&) {
            // The connection is marked broken: the server rolls back when it goes.
        }
    }

    /// Sends with `send` and collects every result within the timeout: the
    /// first failed one, else the last. A database that does not answer in
    /// time throws Error (NoAnswer, or InDoubt while `committing`), and the
    /// connection is dropped: the next use connects again.
    PGresult* Exchange(const std::function<int()>& send, bool committing = false)
    {
        Settle();
        if (!send()) return nullptr;  // Check reads the connection's error
        const auto deadline = Clock::now() + std::chrono::milliseconds(AnswerMs());
        PGresult* kept = nullptr;
        const auto failed = [](PGresult* r) {
            const auto st = PQresultStatus(r);
            return st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY;
        };
        for (;;) {
            while (PQisBusy(conn_)) {
                const int w = WaitFor(PQsocket(conn_), POLLIN, deadline);
                if (w <= 0) {
                    if (kept) PQclear(kept);
                    Abandon();
                    const std::string why = w < 0 ? "o servidor está parando" : "sem resposta em " + Seconds(AnswerMs());
                    throw Error("o banco de dados não respondeu (" + why + ")", 0,
                                committing ? Error::Kind::InDoubt : Error::Kind::NoAnswer);
                }
                if (!PQconsumeInput(conn_)) break;
            }
            PGresult* r = PQgetResult(conn_);
            if (!r) break;
            if (kept && failed(kept)) {
                PQclear(r);
            } else {
                if (kept) PQclear(kept);
                kept = r;
            }
            if (PQstatus(conn_) == CONNECTION_BAD) break;
        }
        return kept;
    }

    /// The store's own errors, and one for a connection given up on.
    void Abandon()
    {
        // Shut down, not closed: libpq still owns the descriptor.
        if (conn_ && PQsocket(conn_) >= 0) ::shutdown(PQsocket(conn_), SHUT_RDWR);
        broken_ = true;
        inTransaction_ = false;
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
    /// Whether statements are prepared once per connection (false behind a
    /// pooler in transaction mode: each runs as an unnamed statement).
    bool KeepsPrepared() const { return keepPrepared_; }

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
        conn_ = nullptr;
        // An address of "postgresql:" alone leaves everything to the PG* variables.
        const bool envOnly = address_ == "postgresql:" || address_ == "postgres:";
        // Keepalives and tcp_user_timeout find a peer gone silent on TCP;
        // the address given may set its own values (it comes last).
        const std::string userTimeout = std::to_string(timeoutMs_);
        const std::string connectTimeout = std::to_string(std::max(2, (timeoutMs_ + 999) / 1000));
        const char* keys[] = {"connect_timeout", "fallback_application_name", "keepalives", "keepalives_idle",
                              "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                              envOnly ? nullptr : "dbname", nullptr};
        const char* values[] = {connectTimeout.c_str(), "apurfat-server", "1", "10", "2", "3", userTimeout.c_str(),
                                envOnly ? nullptr : address_.c_str(), nullptr};
        conn_ = PQconnectStartParams(keys, values, 1);
        if (!conn_) throw Error("sem memória para a conexão com o PostgreSQL", 0, Error::Kind::Unavailable);
        const auto refused = [&] {
            return Error("não foi possível conectar ao PostgreSQL " + SafePostgresAddress(address_) + ": " +
                             Trimmed(PQerrorMessage(conn_)),
                         0, Error::Kind::Unavailable);
        };
        if (PQstatus(conn_) == CONNECTION_BAD) throw refused();
        // The whole connection (TCP, TLS, authentication) within the timeout.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
        for (PostgresPollingStatusType st = PGRES_POLLING_WRITING; st != PGRES_POLLING_OK;) {
            if (st == PGRES_POLLING_FAILED) throw refused();
            const int w = WaitFor(PQsocket(conn_), st == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
            if (w <= 0)
                throw Error("o PostgreSQL " + SafePostgresAddress(address_) + " não respondeu ao conectar (" +
                                (w < 0 ? std::string("o servidor está parando") : "sem resposta em " + Seconds(timeoutMs_)) +
                                ")",
                            0, Error::Kind::NoAnswer);
            st = PQconnectPoll(conn_);
        }
        PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
        ++generation_;
        broken_ = false;
        deferred_ = false;
        inTransaction_ = false;
        schema_ = false;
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
    /// The longest wait for one answer: a migration's statements get longer.
    int AnswerMs() const { return schema_ ? std::max(timeoutMs_, kSchemaTimeoutMs) : timeoutMs_; }
    static constexpr int kSchemaTimeoutMs = 30 * 60'000;
    bool schema_ = false;  ///< in a schema transaction
    int timeoutMs_ = 5000;  ///< the longest wait for one answer of the database
    int serverTimeoutMs_ = 4500;  ///< statement_timeout and lock_timeout
    bool keepPrepared_ = true;
    std::string pendingBegin_;  ///< a BEGIN not sent yet: it goes with the next statement
    bool deferred_ = false;  ///< a statement sent in a pipeline not yet synced (RunLast): Commit reads its answer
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
    if (ranLast_) return false;
    if (!result_) {
        PGconn* pg = conn_.Handle();
        ptrs_.resize(values_.size());
        for (std::size_t i = 0; i < values_.size(); ++i) ptrs_[i] = null_[i] ? nullptr : values_[i].c_str();
        const int n = static_cast<int>(ptrs_.size());
        if (conn_.BeginPending()) {
            // The transaction's first statement: BEGIN goes with it.
            const bool prepare = conn_.KeepsPrepared() && preparedIn_ != conn_.Generation();
            if (prepare) name_ = conn_.NextName();
            result_ = conn_.Check(conn_.Pipelined([&] {
                                      if (!conn_.KeepsPrepared())
                                          return PQsendQueryParams(pg, text_.c_str(), n, types_.data(), ptrs_.data(),
                                                                   nullptr, nullptr, 0);
                                      if (prepare && !PQsendPrepare(pg, name_.c_str(), text_.c_str(), n, types_.data()))
                                          return 0;
                                      return PQsendQueryPrepared(pg, name_.c_str(), n, ptrs_.data(), nullptr, nullptr, 0);
                                  }),
                                  "erro no banco de dados");
            if (prepare) preparedIn_ = conn_.Generation();
        } else if (!conn_.KeepsPrepared()) {
            // Parse, bind and run in one message, unnamed: nothing outlives it.
            result_ = conn_.Check(conn_.Exchange([&] {
                                      return PQsendQueryParams(pg, text_.c_str(), n, types_.data(), ptrs_.data(), nullptr,
                                                               nullptr, 0);
                                  }),
                                  "erro no banco de dados");
        } else {
            if (preparedIn_ != conn_.Generation()) {
                name_ = conn_.NextName();
                PQclear(conn_.Check(conn_.Exchange([&] {
                                        return PQsendPrepare(pg, name_.c_str(), text_.c_str(), n, types_.data());
                                    }),
                                    "SQL inválido"));
                preparedIn_ = conn_.Generation();
            }
            result_ = conn_.Check(conn_.Exchange([&] {
                                      return PQsendQueryPrepared(pg, name_.c_str(), n, ptrs_.data(), nullptr, nullptr, 0);
                                  }),
                                  "erro no banco de dados");
        }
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

void PgCursor::RunLast()
{
    // Sent ahead only when prepared already (or never prepared): a
    // statement prepared in a pipeline whose answer is read later would
    // count as prepared even if it failed.
    if (result_ || ranLast_ || (conn_.KeepsPrepared() && preparedIn_ != conn_.Generation())) {
        while (Step()) {
        }
        return;
    }
    PGconn* pg = conn_.Handle();
    ptrs_.resize(values_.size());
    for (std::size_t i = 0; i < values_.size(); ++i) ptrs_[i] = null_[i] ? nullptr : values_[i].c_str();
    const int n = static_cast<int>(ptrs_.size());
    conn_.Defer([&] {
        if (!conn_.KeepsPrepared())
            return PQsendQueryParams(pg, text_.c_str(), n, types_.data(), ptrs_.data(), nullptr, nullptr, 0);
        return PQsendQueryPrepared(pg, name_.c_str(), n, ptrs_.data(), nullptr, nullptr, 0);
    });
    ranLast_ = true;
}

}  // namespace

bool PostgresAvailable() { return true; }

void SetPostgresOptions(const PostgresOptions& options)
{
    std::lock_guard lock(gOptionsMutex);
    gOptions = options;
}

PostgresOptions GetPostgresOptions() { return CurrentOptions(); }

void AbortPostgresWaits() { gAborted = true; }

std::unique_ptr<Connection> OpenPostgres(const std::string& address) { return std::make_unique<PgConnection>(address); }

}  // namespace server::sql
