/*
 * Runs SQL lookups against the host's SQLite file and turns each result into an in-memory table. A
 * query scans its text for :NAME parameters, gets a handle from its connection (which opens or
 * reopens the configured file on demand), binds the values, plans a kind and size for each column,
 * and copies the rows into a packet that the dataset then loads. The connection objects live in
 * one process-wide data module, and queries without a connection of their own share its handle, so
 * a transaction begun there also covers their reads. Failures are raised as tk::Exception before
 * anything has been loaded.
 */
#include "host/ADOIBQuery.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "host/Consiste.h"
#include "host/Settings.h"
#include "toolkit/DateTime.h"
#include "toolkit/Exceptions.h"
#include "toolkit/Format.h"

namespace host {

namespace {

// Folds only ASCII letters, whatever the locale; other bytes must match exactly. The four-iterator
// std::equal also compares lengths, so a prefix never matches a longer name.
bool SameName(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        return up(x) == up(y);
    });
}

// A digit cannot start a name, so the colon in a text such as 12:30 does not begin a parameter.
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

struct StatementDeleter {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The kind of a result column the query has no declared field for, from
// the column's declared type in the database.
wire::FieldKind KindFromDeclType(const char* declType, int& size)
{
    // SQLite reports no declared type for an expression such as COUNT(*); the null pointer becomes
    // an empty text, which ends as a String of size 0.
    size = 0;
    std::string type = declType ? declType : "";
    std::transform(type.begin(), type.end(), type.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    // atoi stops at the first non-digit: VARCHAR(40) gives 40 and NUMERIC(10,2) gives 10.
    if (const auto open = type.find('('); open != std::string::npos)
        size = std::atoi(type.c_str() + open + 1);
    // The tests look for a substring of the upper-cased type, so INTEGER, SMALLINT and bigint all
    // match here. The first match wins, which makes the order of the tests significant.
    if (type.find("INT") != std::string::npos)
        return wire::FieldKind::Integer;
    if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
        type.find("DOUB") != std::string::npos || type.find("NUMERIC") != std::string::npos ||
        type.find("DECIMAL") != std::string::npos)
        return wire::FieldKind::Float;
    if (type.find("DATE") != std::string::npos || type.find("TIME") != std::string::npos)
        return wire::FieldKind::DateTime;
    return wire::FieldKind::String;
}

std::string ColumnText(sqlite3_stmt* stmt, int col)
{
    // The text must be fetched before its length: sqlite3_column_text may convert the value, and
    // sqlite3_column_bytes then counts the bytes of the converted form. A null pointer yields an
    // empty text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))) : std::string();
}

// Dates may be stored as day numbers, as "dd/mm/yyyy" or as ISO "yyyy-mm-dd".
wire::Value DateValue(sqlite3_stmt* stmt, int col)
{
    // The storage type is checked before ColumnText runs, because SQLite leaves the reported type
    // undefined once a value has been converted to text.
    if (sqlite3_column_type(stmt, col) == SQLITE_INTEGER || sqlite3_column_type(stmt, col) == SQLITE_FLOAT)
        return sqlite3_column_double(stmt, col);
    const std::string text = ColumnText(stmt, col);
    if (const auto value = TryStrToDate(text))
        return *value;
    int y = 0;
    unsigned m = 0, d = 0;
    wire::TDateTime value = 0;
    // The text counts as a date only when all three numbers are read and TryEncodeDate accepts
    // them; otherwise the error below quotes the stored text.
    if (std::sscanf(text.c_str(), "%d-%u-%u", &y, &m, &d) == 3 && tk::TryEncodeDate(y, m, d, value))
        return value;
    throw tk::Exception("banco do host: '" + text + "' não é uma data");
}

wire::Value ColumnValue(sqlite3_stmt* stmt, int col, wire::FieldKind kind)
{
    // NULL is handled before the kind, since SQLite's numeric getters return 0 for NULL and an
    // absent value would turn into a real zero.
    if (sqlite3_column_type(stmt, col) == SQLITE_NULL)
        return wire::Value{};
    switch (kind) {
    case wire::FieldKind::Integer:
        return static_cast<std::int64_t>(sqlite3_column_int64(stmt, col));
    case wire::FieldKind::Float:
        return sqlite3_column_double(stmt, col);
    case wire::FieldKind::Boolean:
        return sqlite3_column_int64(stmt, col) != 0;
    case wire::FieldKind::DateTime:
        return DateValue(stmt, col);
    case wire::FieldKind::String:
    case wire::FieldKind::FixedString:
        break;
    }
    return ColumnText(stmt, col);
}

}  // namespace

// Connection objects.

THostConnection::THostConnection(std::string name) : name_(std::move(name)) {}

THostConnection::~THostConnection() { Close(); }

void THostConnection::Open()
{
    // The setting is read on every call, so a changed path takes effect at the next Handle(),
    // while an unchanged one keeps the open handle.
    const std::string wanted = HostDatabase();
    if (db_ && wanted == file_)
        return;
    // The old file is closed before the new one is tried, so a failed open leaves the connection
    // closed instead of still answering from the previous file.
    Close();
    if (wanted.empty())
        throw tk::Exception("banco do host: nenhum arquivo configurado (HostDatabase)");
    // A FIFO or device would hold the screen: only a regular file is opened.
    struct stat st{};
    // A failing stat, as for a missing file, falls through on purpose: the read-only open below
    // does not create files and reports the reason itself.
    if (::stat(wanted.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw tk::Exception("banco do host '" + wanted + "' não é um arquivo comum");
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(wanted.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message belongs to that
        // handle, so it is copied before the handle is closed.
        const std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw tk::Exception("banco do host '" + wanted + "' não pôde ser aberto: " + reason);
    }
    // Waits up to 5000 ms for another process's lock before a statement fails as busy.
    sqlite3_busy_timeout(db, 5000);
    db_ = db;
    file_ = wanted;
}

void THostConnection::Close()
{
    if (db_)
        sqlite3_close(db_);
    db_ = nullptr;
    file_.clear();
}

sqlite3* THostConnection::Handle()
{
    Open();
    return db_;
}

namespace {
void Exec(THostConnection& connection, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(connection.Handle(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // SQLite allocates the message, so it is copied and freed before the exception leaves.
        const std::string reason = error ? error : "unknown error";
        sqlite3_free(error);
        throw tk::Exception("banco do host: " + reason);
    }
}
}  // namespace

void THostTransaction::StartTransaction()
{
    if (active_)
        throw tk::Exception("transaction " + name_ + " is already active");
    // The flag is set only after BEGIN succeeds; if Exec raises, the object still counts as
    // inactive and may be started again.
    Exec(database_.Connection(), "BEGIN");
    active_ = true;
}

void THostTransaction::Commit()
{
    if (!active_)
        return;
    active_ = false;
    Exec(database_.Connection(), "COMMIT");
}

void THostTransaction::Rollback()
{
    if (!active_)
        return;
    active_ = false;
    Exec(database_.Connection(), "ROLLBACK");
}

// Each object keeps a reference to the one before it, so the members must stay declared in this
// order.
TdtmDBGeral::TdtmDBGeral() : adcGeral("adcGeral"), dtbGeral("dtbGeral", adcGeral), ibtGeral("ibtGeral", dtbGeral) {}

TdtmDBGeral& dtmDBGeral()
{
    // Built on the first call. Construction opens no file; that waits until something asks the
    // connection for its handle.
    static TdtmDBGeral module;
    return module;
}

// Parameters and text.

std::string TParam::AsString() const
{
    if (const auto* s = std::get_if<std::string>(&value_))
        return *s;
    if (const auto* i = std::get_if<std::int64_t>(&value_))
        return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value_))
        return tk::FloatToStr(*d, tk::DefaultFormatSettings());
    if (const auto* b = std::get_if<bool>(&value_))
        return *b ? "True" : "False";
    return "";
}

std::string TSQLLines::Text() const
{
    // Lines are joined without a trailing newline. The separators matter to the SQL, because a
    // "--" comment ends at the next one.
    std::string text;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += lines_[i];
    }
    return text;
}

void TSQLLines::SetText(std::string_view text)
{
    lines_.clear();
    // Accepts both LF and CRLF: "a\r\nb" gives two lines. A final line end adds no empty line, so
    // "a\n" gives one, while blank lines in the middle are kept.
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string line(text.substr(0, end));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines_.push_back(std::move(line));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

namespace detail {

// Walks the text once, stepping over quoted text and both comment styles so that a colon inside
// them is not taken for a parameter. An unterminated quote or block comment consumes the rest of
// the text.
std::vector<std::string> ScanParamNames(std::string_view sql)
{
    std::vector<std::string> names;
    std::size_t i = 0;
    // Enters with i on the opening quote and leaves it just past the closing one. In 'it''s :X'
    // the doubled quote does not end the text, so :X is skipped.
    const auto skipQuoted = [&](char quote) {
        for (++i; i < sql.size(); ++i) {
            if (sql[i] == quote) {
                if (i + 1 < sql.size() && sql[i + 1] == quote) {
                    ++i;  // doubled quote inside the text
                    continue;
                }
                ++i;
                return;
            }
        }
    };
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            skipQuoted(c);
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const auto end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const auto end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else if (c == ':' && i + 1 < sql.size() && IsNameStart(sql[i + 1]) && (i == 0 || sql[i - 1] != ':')) {
            std::size_t end = i + 1;
            while (end < sql.size() && IsNameChar(sql[end]))
                ++end;
            std::string name(sql.substr(i + 1, end - i - 1));
            // The first spelling is kept: ":P_A OR :p_a" yields the single name P_A.
            if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, name); }))
                names.push_back(std::move(name));
            i = end;
        } else {
            ++i;
        }
    }
    return names;
}

}  // namespace detail

// The query.

TADOIBQuery::TADOIBQuery(std::string name, THostConnection* connection)
    : tk::TClientDataSet(std::move(name)), connection_(connection)
{
}

THostConnection& TADOIBQuery::Connection() const
{
    // Looked up at each use, so the shared data module is not created merely by constructing a
    // query.
    return connection_ ? *connection_ : dtmDBGeral().adcGeral;
}

void TADOIBQuery::SyncParams()
{
    const std::string text = sql_.Text();
    // The scanned_ flag tells an empty text that was already scanned from one that never was.
    if (scanned_ && text == scannedText_)
        return;
    std::vector<TParam> params;
    for (auto& name : detail::ScanParamNames(text)) {
        // Carries over the whole old parameter, value and assigned state included, when its name
        // is still in the text; names that have gone lose their values.
        const auto old = std::find_if(params_.begin(), params_.end(),
                                      [&](const TParam& p) { return SameName(p.Name(), name); });
        params.push_back(old != params_.end() ? *old : TParam(name));
    }
    // Replaces the vector, so a TParam reference obtained earlier must not be used after the text
    // has changed and been scanned again.
    params_ = std::move(params);
    scannedText_ = text;
    scanned_ = true;
}

std::vector<std::string> TADOIBQuery::ParamNames()
{
    SyncParams();
    std::vector<std::string> names;
    for (const auto& p : params_)
        names.push_back(p.Name());
    return names;
}

TParam& TADOIBQuery::ParamByName(std::string_view name)
{
    SyncParams();
    for (auto& p : params_)
        if (SameName(p.Name(), name))
            return p;
    throw tk::Exception("query " + Name() + ": no parameter '" + std::string(name) + "'");
}

namespace {

// Binds every parameter the statement names: SQLite gives one index to
// every use of the same name; each is bound from our parameter of that name.
void BindParams(TADOIBQuery& query, sqlite3* db, sqlite3_stmt* stmt, const std::string& where)
{
    // SQLite numbers parameters from 1. It treats :P_A and :p_a as two parameters, but ParamByName
    // ignores case, so both receive the same value.
    for (int index = 1; index <= sqlite3_bind_parameter_count(stmt); ++index) {
        const char* sqlName = sqlite3_bind_parameter_name(stmt, index);
        if (!sqlName || sqlName[0] != ':')
            throw tk::Exception(where + "only :NAME parameters are supported");
        const TParam& param = query.ParamByName(sqlName + 1);
        // Unassigned differs from null: SetNull counts as a value and reaches the bind_null branch
        // below.
        if (!param.Assigned())
            throw tk::Exception(where + "parameter '" + param.Name() + "' has no value");
        int rc = SQLITE_OK;
        const wire::Value& v = param.Value();
        if (const auto* s = std::get_if<std::string>(&v))
            rc = sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        else if (const auto* i = std::get_if<std::int64_t>(&v))
            rc = sqlite3_bind_int64(stmt, index, *i);
        else if (const auto* d = std::get_if<double>(&v))
            rc = sqlite3_bind_double(stmt, index, *d);
        else if (const auto* b = std::get_if<bool>(&v))
            rc = sqlite3_bind_int(stmt, index, *b ? 1 : 0);
        else
            rc = sqlite3_bind_null(stmt, index);
        if (rc != SQLITE_OK)
            throw tk::Exception(where + sqlite3_errmsg(db));
    }
}

// How each column of the result loads: its kind and size (the query's
// field's, when it declares one), and what a text longer than its field
// does. A shown text other than the key (a name) is cut for display; any
// other (a code) is a clear error, since a cut code would name another row.
struct ColumnPlan {
    enum class Overlong { Allowed, Cut, Refused };
    std::string name;
    wire::FieldKind kind;
    int size;
    Overlong overlong;

    // Fits a text of the column to its field's size in characters.
    void Fit(wire::Value& v) const
    {
        auto* text = std::get_if<std::string>(&v);
        const auto most = static_cast<std::size_t>(size);
        // A character takes at least one byte, so a text with no more bytes than the limit fits
        // without being counted.
        if (!text || overlong == Overlong::Allowed || text->size() <= most)
            return;
        // Characters, not bytes: find where the size-th character ends.
        std::size_t chars = 0, end = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are taken with it. With size
        // 3, "ação" (6 bytes) stops at byte 5 and is cut to "açã"; with size 4, end reaches 6 and
        // the text stays whole.
        while (end < text->size() && chars < most) {
            ++end;
            while (end < text->size() && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80)
                ++end;
            ++chars;
        }
        if (end >= text->size())
            return;
        if (overlong == Overlong::Refused)
            throw tk::Exception("O banco do host tem na coluna " + name + " o valor \"" + *text + "\", maior que os " +
                                std::to_string(most) + " caracteres do campo.");
        text->resize(end);
    }
};

std::vector<ColumnPlan> PlanColumns(TADOIBQuery& query, sqlite3_stmt* stmt)
{
    std::vector<ColumnPlan> plan;
    const int columnCount = sqlite3_column_count(stmt);
    for (int col = 0; col < columnCount; ++col) {
        // Without a declared field a text is never cut or refused, even if the database type gives
        // a size.
        ColumnPlan c{sqlite3_column_name(stmt, col), wire::FieldKind::String, 0, ColumnPlan::Overlong::Allowed};
        c.kind = KindFromDeclType(sqlite3_column_decltype(stmt, col), c.size);
        if (tk::TField* field = query.FindField(c.name)) {
            c.kind = field->Kind();
            c.size = field->Size();
            // The query's first field plays the key here: it is refused when too long even if
            // visible, as is any hidden field. A size of 0 sets no limit.
            if ((c.kind == wire::FieldKind::String || c.kind == wire::FieldKind::FixedString) && c.size > 0)
                c.overlong = field->Visible() && field != &query.Field(0) ? ColumnPlan::Overlong::Cut
                                                                          : ColumnPlan::Overlong::Refused;
        }
        plan.push_back(std::move(c));
    }
    return plan;
}

}  // namespace

void TADOIBQuery::Open()
{
    // An active query is not run again; to apply new text or parameter values, call Close() first.
    if (Active())
        return;
    SyncParams();
    sqlite3* db = Connection().Handle();
    const std::string where = "query " + Name() + ": ";

    sqlite3_stmt* raw = nullptr;
    // Prepares exactly the text just scanned. The null tail argument means that only the first
    // statement is compiled.
    if (sqlite3_prepare_v2(db, scannedText_.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        throw tk::Exception(where + sqlite3_errmsg(db));
    }
    Statement stmt(raw);
    // An empty or comment-only text prepares successfully but gives a null statement.
    if (!stmt)
        throw tk::Exception(where + "the text holds no statement");
    BindParams(*this, db, stmt.get(), where);

    // Planned before the first step, so a result without rows still gets its columns.
    const std::vector<ColumnPlan> plan = PlanColumns(*this, stmt.get());
    wire::DataPacket packet;
    for (const ColumnPlan& c : plan)
        packet.AddColumn(c.name, c.kind, c.size);
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE)
            break;
        // Raising here, or from ColumnValue or Fit, discards the partial packet, and the Statement
        // owner finalizes the statement.
        if (rc != SQLITE_ROW)
            throw tk::Exception(where + sqlite3_errmsg(db));
        std::vector<wire::Value> row;
        row.reserve(plan.size());
        for (std::size_t col = 0; col < plan.size(); ++col) {
            row.push_back(ColumnValue(stmt.get(), static_cast<int>(col), plan[col].kind));
            plan[col].Fit(row.back());
        }
        packet.AddRow(std::move(row));
    }
    // Finalized before loading, because loading fires the open and scroll events: a handler may
    // use the same connection, and SQLite refuses to close a handle that still has statements.
    stmt.reset();
    LoadFromPacket(packet);
}

}  // namespace host
