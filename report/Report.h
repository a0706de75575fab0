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
//     std::ofstream csv("relatorio.csv");
//     report::WriteCsv(store, filter, csv);
//
// The HTML report is an index page (the overview, the charts, a link to each
// page) and one page per branch and period (HtmlWriter); the workbook has a
// summary sheet and a sheet per branch (XlsxWriter, report/Xlsx.cpp).
//
// Money is integer cents everywhere; dates are day numbers (days since
// 30/12/1899, 0 = none) and are written dd/mm/yyyy.

#include <cstdint>
#include <functional>
#include <map>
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
    /// Only the records of exactly this period (one page of the HTML
    /// report): start and end day numbers, 0 = a record without that date.
    bool onePeriod = false;
    int periodStart = 0, periodEnd = 0;
};

/// What every output shows beside the rows.
struct Context {
    Filter filter;
    std::string generatedAt;  ///< local time, dd/mm/yyyy hh:mm
    /// Names of the screen branches (from the host's registration), by code;
    /// a branch missing here is shown by its code alone.
    std::map<std::string, std::string, std::less<>> branchNames;
};

/// The local time now as dd/mm/yyyy hh:mm.
std::string NowText();

/// Checks the lengths and the period of a filter (trailing blanks of the
/// codes are dropped, as the store keeps codes); throws Error.
Filter Checked(Filter filter);

/// A local time to the minute: its day number and the minute of that day;
/// {0, 0}: none.
struct LocalTime {
    int day = 0;
    int minute = 0;
};

/// One control record of the filter, with its calculation when it has one.
/// The views are valid only during the call that hands the row over.
struct Row {
    std::string_view branch;      ///< screen branch of the record
    std::string_view client;
    std::string_view clientName;
    std::string_view control;     ///< control number
    std::string_view kind;        ///< "GM", "GD", or empty without a calculation
    std::string_view processedAt; ///< calculation time, UTC ISO 8601 (empty without one)
    LocalTime calculatedAt;       ///< the same in local time, as writers receive it (a source leaves it)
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

/// A writer of one output: Begin, every row, End. The rows a writer takes
/// are clean text (valid UTF-8 without control characters, see CleanText).
class Writer : public RowSink {
public:
    virtual void Begin(const Context& context) = 0;
    virtual void End() = 0;
};

/// One page of the HTML report: a branch, a period, and the part of the
/// period's rows (1, 2, ...: a period holds at most kRowsPerPage rows a page).
struct PageKey {
    std::string branch;
    int start = 0, end = 0;  ///< the period (day numbers, 0 = none)
    int part = 1;
};
constexpr int kRowsPerPage = 2000;

/// Where the pages of the HTML report go.
class PageSet {
public:
    virtual ~PageSet() = default;
    /// The stream of a new page; valid until the next Open or Close.
    virtual std::ostream& Open(const PageKey& page) = 0;
    /// The page is complete.
    virtual void Close() = 0;
};

/// The HTML report. `index` (may be null: no index) receives the index
/// page at the end; `pages` (may be null: no pages) every page, or only the
/// part `onlyPart` when it is not 0. `pageLink` gives the address of a page
/// as the index links to it; `indexLink` the address of the index as every
/// page links back to it.
struct HtmlOptions {
    std::ostream* index = nullptr;
    PageSet* pages = nullptr;
    int onlyPart = 0;
    std::function<std::string(const PageKey&)> pageLink;
    std::string indexLink;
};
std::unique_ptr<Writer> HtmlWriter(HtmlOptions options);
/// Writers of the CSV and the summary, to a stream the caller owns.
std::unique_ptr<Writer> CsvWriter(std::ostream& out);
std::unique_ptr<Writer> SummaryWriter(std::ostream& out);
/// The workbook (.xlsx) written to `path`, streamed (constant memory).
std::unique_ptr<Writer> XlsxWriter(const std::string& path);

/// One pass over the source feeding every writer.
void Produce(Source& source, const Context& context, const std::vector<Writer*>& writers);
/// The same, with the filter alone (generated now, no branch names).
void Produce(Source& source, const Filter& filter, const std::vector<Writer*>& writers);

void WriteCsv(Source& source, const Filter& filter, std::ostream& out);
void WriteSummary(Source& source, const Filter& filter, std::ostream& out);

/// The answer to an HTTP GET.
struct HttpReply {
    int status = 200;
    std::string contentType;
    std::string body;
    /// When set, the body is what this writes to `out` instead of `body`,
    /// as the rows are read (a large report is never whole in memory); it
    /// throws Error when the report cannot be made, and reads the Source
    /// given to HandleHttp, which must outlive it.
    std::function<void(std::ostream& out)> write{};
};

/// Answers GET `path`?`query` (the query without its "?", still
/// percent-encoded). `/relatorio` serves the index page of the filter, or,
/// with `filial` and `periodo` (dd/mm/yyyy-dd/mm/yyyy, a side empty for a
/// record without that date) the page of that branch and period (`parte`:
/// which part, 1 when not given); `/relatorio.csv` the CSV; filter
/// parameters: filial (required for the CSV), de, ate (dd/mm/yyyy),
/// cliente, controle. An unknown, repeated, malformed or too long parameter
/// is answered 400 with a message; another path 404. The index, the CSV
/// and the workbook are written by the reply's `write`; a page, whose
/// existence is known only once read, is in `body`.
HttpReply HandleHttp(std::string_view path, std::string_view query, Source& source);

// ---- formatting, shared by the writers and their tests ----------------

/// 123456 → "1.234,56"; -5 → "-0,05".
std::string Money(std::int64_t cents);
/// A day number as dd/mm/yyyy; "" for 0.
std::string DateText(int day);
/// The same, appended to `out`.
void AppendMoney(std::string& out, std::int64_t cents);
void AppendDate(std::string& out, int day);
/// 25000 → "25.000".
std::string Count(std::int64_t n);
void AppendCount(std::string& out, std::int64_t n);
/// dd/mm/yyyy → day number; throws Error naming `what` when it is no date.
int ParseDate(std::string_view text, const char* what);
/// The local calendar day of a UTC ISO 8601 time ("2026-12-01T08:00:00.000Z");
/// 0 when the text is no such time.
int LocalDay(std::string_view utcTimestamp);
/// The local time of a UTC ISO 8601 time, to the minute; {0, 0} when the
/// text is no such time.
LocalTime LocalDateTime(std::string_view utcTimestamp);
/// dd/mm/yyyy hh:mm; "" when day is 0.
void AppendDateTime(std::string& out, LocalTime t);
/// `text` as valid UTF-8 without control characters: each invalid byte
/// becomes U+FFFD, a tab or line break a blank, another control character
/// (C0, DEL, C1) U+FFFD. Returns `text` itself when it is clean, else the
/// cleaned copy held in `scratch`.
std::string_view CleanText(std::string_view text, std::string& scratch);
/// "Mista", "Direta" for a calculation's kind.
std::string_view KindText(std::string_view kind);
/// "Apurado", "Apurado, controle em aberto" or "Controle em aberto (não apurado)".
std::string_view StatusText(const Row& row);
/// The filter as the outputs show it ("filial 0001; período 01/11/2026 a 30/11/2026").
std::string FilterText(const Filter& filter);
/// Text escaped for HTML and SVG text and attribute values.
void AppendEscaped(std::string& out, std::string_view text);

}  // namespace report
