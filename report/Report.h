#pragma once
// The report of the calculations: what each calculation run wrote to the
// store, for the clerk's supervisor, as a self-contained HTML page (tables
// and inline SVG charts), as CSV for a spreadsheet and as a plain text
// summary.
//
// A Source streams the rows of a Filter in report order (branch, period,
// client, control number); writers take them one at a time and keep only
// what is bounded by branches, clients and days, never the rows:
//
//     report::SqliteSource store("var/store.db");
//     report::Filter filter;
//     filter.branch = "0001";
//     std::ofstream html("relatorio.html");
//     report::WriteHtml(store, filter, html);
//
// Money is integer cents everywhere; dates are day numbers (days since
// 30/12/1899, 0 = none) and are written dd/mm/yyyy.

#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace report {

/// A report request that cannot be served (bad filter, unreadable store),
/// with a message for the person who asked.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Which rows a report holds. Empty texts and 0 days select everything.
struct Filter {
    std::string branch;   ///< screen branch (up to 4 characters)
    std::string client;   ///< client code (up to 21)
    std::string control;  ///< control number (up to 10)
    int from = 0;         ///< first day of the period (day number), 0 = open
    int to = 0;           ///< last day of the period (day number), 0 = open
};

/// Checks the lengths and the period of a filter (trailing blanks of the
/// codes are dropped, as the store keeps codes); throws Error.
Filter Checked(Filter filter);

/// One control record of the filter, with its calculation when it has one.
/// The views are valid only during the call that hands the row over.
struct Row {
    std::string_view branch;      ///< screen branch of the record
    std::string_view client;
    std::string_view clientName;
    std::string_view control;     ///< control number
    std::string_view kind;        ///< "GM", "GD", or empty without a calculation
    std::string_view processedAt; ///< calculation time, UTC ISO 8601 (empty without one)
    int start = 0, end = 0;       ///< the record's period (day numbers, 0 = none)
    bool calculated = false;      ///< a calculation row exists
    bool recordOpen = false;      ///< the control record is not locked
    std::int64_t invoiceCount = 0;
    std::int64_t invoiceCents = 0;
    std::int64_t feeCents = 0;
    std::int64_t percentCents = 0;
    std::int64_t totalCents = 0;
};

/// Receives the rows of one pass.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void Take(const Row& row) = 0;
};

/// Where rows come from: a store, read-only.
class Source {
public:
    virtual ~Source() = default;
    /// Hands every row of the filter to `sink`, in report order: branch,
    /// period start, period end, client, control number. Throws Error.
    virtual void Read(const Filter& filter, RowSink& sink) = 0;
};

/// A writer of one output: Begin, every row, End.
class Writer : public RowSink {
public:
    virtual void Begin(const Filter& filter) = 0;
    virtual void End() = 0;
};

/// Writers of the three outputs, to a stream the caller owns.
std::unique_ptr<Writer> HtmlWriter(std::ostream& out);
std::unique_ptr<Writer> CsvWriter(std::ostream& out);
std::unique_ptr<Writer> SummaryWriter(std::ostream& out);

/// One pass over the source feeding every writer.
void Produce(Source& source, const Filter& filter, const std::vector<Writer*>& writers);

void WriteHtml(Source& source, const Filter& filter, std::ostream& out);
void WriteCsv(Source& source, const Filter& filter, std::ostream& out);
void WriteSummary(Source& source, const Filter& filter, std::ostream& out);

/// The answer to an HTTP GET.
struct HttpReply {
    int status = 200;
    std::string contentType;
    std::string body;
};

/// Answers GET `path`?`query` (the query without its "?", still
/// percent-encoded). `/relatorio` serves the HTML page, `/relatorio.csv`
/// the CSV; parameters: filial (required), de, ate (dd/mm/yyyy), cliente,
/// controle. An unknown, repeated, malformed or too long parameter is
/// answered 400 with a message; another path 404.
HttpReply HandleHttp(std::string_view path, std::string_view query, Source& source);

// ---- formatting, shared by the writers and their tests ----------------

/// 123456 → "1.234,56"; -5 → "-0,05".
std::string Money(std::int64_t cents);
/// A day number as dd/mm/yyyy; "" for 0.
std::string DateText(int day);
/// The same, appended to `out`.
void AppendMoney(std::string& out, std::int64_t cents);
void AppendDate(std::string& out, int day);
/// dd/mm/yyyy → day number; throws Error naming `what` when it is no date.
int ParseDate(std::string_view text, const char* what);
/// The local calendar day of a UTC ISO 8601 time ("2026-12-01T08:00:00.000Z");
/// 0 when the text is no such time.
int LocalDay(std::string_view utcTimestamp);
/// Text escaped for HTML and SVG text and attribute values.
void AppendEscaped(std::string& out, std::string_view text);

}  // namespace report
