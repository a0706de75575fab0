/*
 * Runs the query of SqliteSource on a PostgreSQL store and hands the rows to a sink. Read and Plan
 * start alike: the filter goes through Checked, Connect runs unless the connection is in order,
 * and BoundQuery prepares the statement with its parameters. A failure while connecting or reading
 * goes through Drop, so the connection kept for the next report is not left halfway through a
 * transaction. Calls to libpq pass through Pq(), which loads the library on first use. Built
 * without APURFAT_WITH_POSTGRES, the class can still be constructed, but Read and Plan throw.
 */
#include "report/PostgresSource.h"

#include "report/SqliteSource.h"
#include "server/Postgres.h"
#include "server/Store.h"

#ifdef APURFAT_WITH_POSTGRES
#include <dlfcn.h>
#include <libpq-fe.h>

#include <type_traits>

#include <cstdlib>
#include <cstring>
#include <memory>
#endif

namespace report {

#ifdef APURFAT_WITH_POSTGRES

namespace {

// libpq is loaded when a PostgreSQL store is first read: a report of a
// SQLite file does not map it (nor the libraries it needs, some megabytes
// of memory).
struct Libpq {
    // decltype does not evaluate its operand, so these take their types from libpq-fe.h without
    // making the program link to libpq.
    decltype(&::PQclear) PQclear;
    decltype(&::PQconnectdbParams) PQconnectdbParams;
    decltype(&::PQerrorMessage) PQerrorMessage;
    decltype(&::PQexec) PQexec;
    decltype(&::PQexecParams) PQexecParams;
    decltype(&::PQfinish) PQfinish;
    decltype(&::PQgetisnull) PQgetisnull;
    decltype(&::PQgetlength) PQgetlength;
    decltype(&::PQgetvalue) PQgetvalue;
    decltype(&::PQntuples) PQntuples;
    decltype(&::PQresultErrorMessage) PQresultErrorMessage;
    decltype(&::PQresultStatus) PQresultStatus;
    decltype(&::PQstatus) PQstatus;
};

const Libpq& Pq()
{
    // Runs once, even with several threads calling. The outcome is kept, failure included: the
    // throw stands outside the initializer, so a library that did not load is not tried again
    // until the program restarts.
    static const Libpq* loaded = [] () -> const Libpq* {
        void* lib = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return nullptr;
        static Libpq pq;
        bool complete = true;
        const auto load = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            // A single missing symbol makes the whole library count as not loaded, so callers need
            // not test each pointer.
            complete = complete && fn != nullptr;
        };
        load(pq.PQclear, "PQclear");
        load(pq.PQconnectdbParams, "PQconnectdbParams");
        load(pq.PQerrorMessage, "PQerrorMessage");
        load(pq.PQexec, "PQexec");
        load(pq.PQexecParams, "PQexecParams");
        load(pq.PQfinish, "PQfinish");
        load(pq.PQgetisnull, "PQgetisnull");
        load(pq.PQgetlength, "PQgetlength");
        load(pq.PQgetvalue, "PQgetvalue");
        load(pq.PQntuples, "PQntuples");
        load(pq.PQresultErrorMessage, "PQresultErrorMessage");
        load(pq.PQresultStatus, "PQresultStatus");
        load(pq.PQstatus, "PQstatus");
        return complete ? &pq : nullptr;
    }();
    if (!loaded) throw Error("Não foi possível carregar a biblioteca do PostgreSQL (libpq.so.5): instale o pacote libpq5.");
    return *loaded;
}

// libpq ends its messages with a line break, which would otherwise land in the middle of the
// report's own error text. Null gives an empty string.
std::string Trimmed(const char* text)
{
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Owns one PGresult; a copy would clear it twice. Pointers and views from PQgetvalue die with it.
// PQclear accepts null, and a result may be cleared after its connection is closed, which happens
// when an error calls Drop first.
struct Result {
    PGresult* r;
    ~Result() { Pq().PQclear(r); }
};

// The statement of the file source in PostgreSQL's parameter form, and the
// values of the filter as text, with their types (text or float8).
struct Bound {
    std::string text;
    std::vector<std::string> values;
    // These point into the strings of `values`. Moving a Bound keeps them valid, as the vector's
    // storage moves along; a copy would still point at the original's strings.
    std::vector<const char*> pointers;
    std::vector<Oid> types;
};

Bound BoundQuery(const Filter& f, const std::string& prefix)
{
    std::vector<bool> used;
    Bound b;
    // PostgresText fills `used`, whose size decides below how many parameters are sent.
    b.text = prefix + server::sql::PostgresText(SqliteSource::QueryText(f), used);
    constexpr Oid kText = 25, kFloat8 = 701;
    const auto number = [](double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", v);
        return std::string(buf);
    };
    // The order is that of the query's parameter numbers, and `types` must follow it. Day numbers
    // go as text with one decimal: a `to` of 46000 is sent as "46001.0".
    b.values = {f.branch,           f.client,           f.control, number(f.to + 1.0), number(f.from),
                number(f.periodStart), number(f.periodEnd)};
    b.types = {kText, kText, kText, kFloat8, kFloat8, kFloat8, kFloat8};
    // Only the parameters the text names are sent.
    b.values.resize(used.size());
    b.types.resize(used.size());
    // Taken only after the resize: strings that moved would leave the earlier pointers dangling.
    for (const auto& v : b.values) b.pointers.push_back(v.c_str());
    return b;
}

int DayOf(const PGresult* r, int row, int col)
{
    if (Pq().PQgetisnull(r, row, col)) return 0;
    // Stored dates are whole days; a fraction (a time of day) is dropped.
    const double v = std::strtod(Pq().PQgetvalue(r, row, col), nullptr);
    return v < 0 || v > 3e6 ? 0 : static_cast<int>(v);
}

std::int64_t IntOf(const PGresult* r, int row, int col)
{
    return Pq().PQgetisnull(r, row, col) ? 0 : std::strtoll(Pq().PQgetvalue(r, row, col), nullptr, 10);
}

// A view into the result, not a copy, valid until that result is cleared. For a null column libpq
// gives an empty value of length 0, so the view is empty.
std::string_view TextOf(const PGresult* r, int row, int col)
{
    return {Pq().PQgetvalue(r, row, col), static_cast<std::size_t>(Pq().PQgetlength(r, row, col))};
}

}  // namespace

PostgresSource::PostgresSource(std::string spec) : spec_(std::move(spec)) {}

PostgresSource::~PostgresSource() { Drop(); }

void PostgresSource::Drop()
{
    if (conn_) Pq().PQfinish(conn_);
    conn_ = nullptr;
}

void PostgresSource::Connect()
{
    Drop();
    // With just the scheme there is no address to pass on: the null key ends the list early, and
    // libpq takes host, database and user from its environment variables and defaults.
    const bool envOnly = spec_ == "postgresql:" || spec_ == "postgres:";
    const char* keys[] = {"connect_timeout", "fallback_application_name", envOnly ? nullptr : "dbname", nullptr};
    const char* values[] = {"10", "apurfat-report", envOnly ? nullptr : spec_.c_str(), nullptr};
    // The final 1 lets "dbname" hold a whole connection address. It comes after the timeout, and
    // libpq keeps the last value of a repeated setting, so a connect_timeout in the address wins
    // over the 10 seconds.
    conn_ = Pq().PQconnectdbParams(keys, values, 1);
    if (!conn_ || Pq().PQstatus(conn_) != CONNECTION_OK) {
        // Copied before Drop, because PQfinish frees the connection's message.
        const std::string why = conn_ ? Trimmed(Pq().PQerrorMessage(conn_)) : "sem memória";
        Drop();
        throw Error("Não foi possível conectar ao PostgreSQL " + server::sql::SafePostgresAddress(spec_) + ": " + why);
    }
    Result version{Pq().PQexec(conn_, "SELECT max(versao) FROM esquema_versao")};
    // max() over an empty table still returns one row, with a null in it, so the null test refuses
    // that case just as a missing table is refused.
    if (Pq().PQresultStatus(version.r) != PGRES_TUPLES_OK || Pq().PQntuples(version.r) != 1 || Pq().PQgetisnull(version.r, 0, 0)) {
        Drop();
        throw Error("O banco " + server::sql::SafePostgresAddress(spec_) + " não é um banco do servidor de apuração.");
    }
    const int v = std::atoi(Pq().PQgetvalue(version.r, 0, 0));
    // Only a newer schema is refused; an equal or older one is read.
    if (v > server::kSchemaVersion) {
        Drop();
        throw Error("O banco " + server::sql::SafePostgresAddress(spec_) + " tem versão " + std::to_string(v) +
                    ", mais nova que a deste programa (" + std::to_string(server::kSchemaVersion) + ").");
    }
}

void PostgresSource::Read(const Filter& filterArg, RowSink& sink)
{
    const Filter f = Checked(filterArg);
    if (!conn_ || Pq().PQstatus(conn_) != CONNECTION_OK) Connect();
    const auto fail = [&](const PGresult* r, const char* what) {
        // The message is copied before Drop closes the connection. The result's own text is
        // preferred, with the connection's as fallback when there is no result or its text is
        // empty.
        std::string message = Trimmed(r ? Pq().PQresultErrorMessage(r) : Pq().PQerrorMessage(conn_));
        if (message.empty()) message = Trimmed(Pq().PQerrorMessage(conn_));
        Drop();  // whatever state it is in, the next report connects again
        return Error(std::string("Erro ao ler o banco (") + what + "): " + message);
    };
    const auto exec = [&](const char* sqlText, const char* what) {
        Result r{Pq().PQexec(conn_, sqlText)};
        if (Pq().PQresultStatus(r.r) != PGRES_COMMAND_OK) throw fail(r.r, what);
    };
    // One snapshot for the whole report; read-only, so a standby serves it.
    exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", "início");
    const Bound q = BoundQuery(f, "DECLARE relatorio NO SCROLL CURSOR FOR ");
    {
        // The last 0 asks for results as text, which the number parsing and the comparisons with
        // "S" and "t" below rely on.
        Result r{Pq().PQexecParams(conn_, q.text.c_str(), static_cast<int>(q.pointers.size()), q.types.data(),
                              q.pointers.data(), nullptr, nullptr, 0)};
        if (Pq().PQresultStatus(r.r) != PGRES_COMMAND_OK) throw fail(r.r, "consulta");
    }
    const std::string fetch = "FETCH " + std::to_string(kBatch) + " FROM relatorio";
    Row row;
    for (;;) {
        Result r{Pq().PQexec(conn_, fetch.c_str())};
        if (Pq().PQresultStatus(r.r) != PGRES_TUPLES_OK) throw fail(r.r, "leitura");
        const int n = Pq().PQntuples(r.r);
        for (int i = 0; i < n; ++i) {
            const PGresult* p = r.r;
            // The column numbers follow the select list of SqliteSource::QueryText and must change
            // with it. The texts are views into this batch's result, so a sink that keeps a row
            // must copy them, as Produce's Pipe does.
            row.branch = TextOf(p, i, 0);
            row.client = TextOf(p, i, 1);
            row.clientName = TextOf(p, i, 2);
            row.control = TextOf(p, i, 3);
            row.start = DayOf(p, i, 4);
            row.end = DayOf(p, i, 5);
            row.recordOpen = TextOf(p, i, 6) != "S";
            // PostgreSQL writes a true boolean as "t" in text form.
            row.calculated = TextOf(p, i, 14) == "t";
            row.kind = TextOf(p, i, 7);
            row.processedAt = TextOf(p, i, 8);
            row.invoiceCount = IntOf(p, i, 9);
            row.invoiceCents = IntOf(p, i, 10);
            row.feeCents = IntOf(p, i, 11);
            row.percentCents = IntOf(p, i, 12);
            row.totalCents = IntOf(p, i, 13);
            try {
                sink.Take(row);
            } catch (...) {
                // The sink may stop halfway, as Pipe does when the writers fail. Closing the
                // connection ends the open transaction and its cursor, so the next Read starts
                // afresh.
                Drop();
                throw;
            }
        }
        // A short batch means the cursor is exhausted: 2500 rows take three fetches. Exactly 2000
        // also take three, the last one empty.
        if (n < kBatch) break;
    }
    // Closes the cursor and releases the snapshot, so the connection can be kept and the next Read
    // can declare the same cursor name.
    exec("COMMIT", "fim");
}

std::string PostgresSource::Plan(const Filter& filterArg)
{
    const Filter f = Checked(filterArg);
    if (!conn_ || Pq().PQstatus(conn_) != CONNECTION_OK) Connect();
    // The DECLARE is explained rather than the bare query because PostgreSQL may plan a cursor
    // differently, favouring a quick first row.
    const Bound q = BoundQuery(f, "EXPLAIN DECLARE relatorio NO SCROLL CURSOR FOR ");
    Result r{Pq().PQexecParams(conn_, q.text.c_str(), static_cast<int>(q.pointers.size()), q.types.data(), q.pointers.data(),
                          nullptr, nullptr, 0)};
    if (Pq().PQresultStatus(r.r) != PGRES_TUPLES_OK) {
        const std::string message = Trimmed(Pq().PQresultErrorMessage(r.r));
        Drop();
        throw Error("Erro ao ler o plano: " + message);
    }
    std::string plan;
    // EXPLAIN returns one row per line of the plan.
    for (int i = 0; i < Pq().PQntuples(r.r); ++i) plan += std::string(Pq().PQgetvalue(r.r, i, 0)) + "\n";
    return plan;
}

#else

// The members are defined in this build too, so callers compile unchanged and learn of the missing
// support only when they read.
PostgresSource::PostgresSource(std::string spec) : spec_(std::move(spec)) {}
PostgresSource::~PostgresSource() = default;
void PostgresSource::Connect() {}
void PostgresSource::Drop() {}
void PostgresSource::Read(const Filter&, RowSink&)
{
    throw Error("Este programa foi compilado sem suporte ao PostgreSQL.");
}
std::string PostgresSource::Plan(const Filter&) { throw Error("Este programa foi compilado sem suporte ao PostgreSQL."); }

#endif

}  // namespace report
