#include "report/SqliteSource.h"

#include <sqlite3.h>

#include "server/Store.h"

namespace report {

namespace {

Error StoreError(sqlite3* db, const std::string& what)
{
    return Error("Erro ao ler o banco " + what + ": " + (db ? sqlite3_errmsg(db) : "sem memória"));
}

class Statement {
public:
    Statement(sqlite3* db, const std::string& text) : db_(db)
    {
        if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &st_, nullptr) != SQLITE_OK)
            throw StoreError(db, "(consulta)");
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* Get() const { return st_; }
    bool Step()
    {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw StoreError(db_, "(leitura)");
    }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

std::string_view TextOf(sqlite3_stmt* st, int col)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    if (!p) return {};
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(st, col))};
}

int DayOf(sqlite3_stmt* st, int col)
{
    if (sqlite3_column_type(st, col) == SQLITE_NULL) return 0;
    // Stored dates are whole days; a fraction (a time of day) is dropped.
    const double v = sqlite3_column_double(st, col);
    return v < 0 || v > 3e6 ? 0 : static_cast<int>(v);
}

}  // namespace

SqliteSource::SqliteSource(const std::string& path)
{
    // One thread at a time uses the connection (the reader of Produce): no
    // mutex of its own on every call.
    const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const Error e = StoreError(db_, path);
        sqlite3_close(db_);
        db_ = nullptr;
        throw e;
    }
    sqlite3_busy_timeout(db_, 10'000);
    sqlite3_exec(db_, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    int version = -1;
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            version = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    if (version < 1 || version > server::kSchemaVersion) {
        sqlite3_close(db_);
        db_ = nullptr;
        if (version < 1) throw Error("O arquivo " + path + " não é um banco do servidor de apuração.");
        throw Error("O banco " + path + " tem versão " + std::to_string(version) +
                    ", mais nova que a deste programa (" + std::to_string(server::kSchemaVersion) + ").");
    }
}

SqliteSource::~SqliteSource() { sqlite3_close(db_); }

// The rows come from the control records in report order through the index
// ctrl_relatorio (screen branch, period, client, number); the calculation
// and the client's name are looked up by key. Only the conditions of the
// filter's given values are part of the text, so each of them can use an
// index; every value is bound.
std::string SqliteSource::QueryText(const Filter& f)
{
    std::string q =
        "SELECT c.cdfilialtela, c.cdcliente, COALESCE(k.nmrazsocclie, ''), c.nrapuracfat, c.dtiniapurac,"
        " c.dtfimapurac, c.idbloqueado, a.idtipo, a.dtcalculo, a.qtnotas, a.vrnotas, a.vrtaxa, a.vrpercentual,"
        " a.vrtotal, a.nrapuracao IS NOT NULL"
        " FROM ctrl_apurfat c LEFT JOIN apuracao a ON a.nrapuracfat = c.nrapuracfat"
        " LEFT JOIN cliente k ON k.cdcliente = c.cdcliente WHERE TRUE";
    if (!f.branch.empty()) q += " AND c.cdfilialtela = ?1";
    if (!f.client.empty()) q += " AND c.cdcliente = ?2";
    if (!f.control.empty()) q += " AND c.nrapuracfat = ?3";
    if (f.onePeriod) {
        // One page: the records of exactly one period (the store keeps whole
        // days), read in the index's order; the filter's days either select
        // that period or nothing.
        q += f.periodStart ? " AND c.dtiniapurac = ?6" : " AND c.dtiniapurac IS NULL";
        q += f.periodEnd ? " AND c.dtfimapurac = ?7" : " AND c.dtfimapurac IS NULL";
        if ((f.to != 0 && (f.periodStart == 0 || f.periodStart > f.to)) ||
            (f.from != 0 && (f.periodEnd == 0 || f.periodEnd < f.from)))
            q += " AND FALSE";
    } else {
        // A period is selected when it overlaps the filter's days.
        if (f.to != 0) q += " AND c.dtiniapurac < ?4";
        if (f.from != 0) q += " AND c.dtfimapurac >= ?5";
    }
    q += " ORDER BY c.cdfilialtela, c.dtiniapurac, c.dtfimapurac, c.cdcliente, c.nrapuracfat";
    return q;
}

void SqliteSource::BindFilter(sqlite3_stmt* st, const Filter& f)
{
    const auto text = [&](int i, const std::string& v) {
        if (!v.empty()) sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    };
    text(1, f.branch);
    text(2, f.client);
    text(3, f.control);
    if (f.to != 0 && !f.onePeriod) sqlite3_bind_double(st, 4, f.to + 1.0);
    if (f.from != 0 && !f.onePeriod) sqlite3_bind_double(st, 5, static_cast<double>(f.from));
    if (f.onePeriod && f.periodStart) sqlite3_bind_double(st, 6, f.periodStart);
    if (f.onePeriod && f.periodEnd) sqlite3_bind_double(st, 7, f.periodEnd);
}

void SqliteSource::Read(const Filter& filterArg, RowSink& sink)
{
    const Filter f = Checked(filterArg);
    Statement st(db_, QueryText(f));
    BindFilter(st.Get(), f);
    sqlite3_stmt* s = st.Get();
    Row row;
    while (st.Step()) {
        row.branch = TextOf(s, 0);
        row.client = TextOf(s, 1);
        row.clientName = TextOf(s, 2);
        row.control = TextOf(s, 3);
        row.start = DayOf(s, 4);
        row.end = DayOf(s, 5);
        row.recordOpen = TextOf(s, 6) != "S";
        row.calculated = sqlite3_column_int(s, 14) != 0;
        row.kind = TextOf(s, 7);
        row.processedAt = TextOf(s, 8);
        row.invoiceCount = sqlite3_column_int64(s, 9);
        row.invoiceCents = sqlite3_column_int64(s, 10);
        row.feeCents = sqlite3_column_int64(s, 11);
        row.percentCents = sqlite3_column_int64(s, 12);
        row.totalCents = sqlite3_column_int64(s, 13);
        sink.Take(row);
    }
}

}  // namespace report
