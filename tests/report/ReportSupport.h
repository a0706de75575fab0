#pragma once
// Stores for the report tests, written by the server's own business
// methods, and the sums a report must show, computed from the store's raw
// rows (invoices and records) without the report's code.

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "report/Report.h"
#include "server/ApurFat.h"
#include "server/Store.h"

namespace reporttest {

/// Business steps of a test store (processing branch 0001).
class Clerk {
public:
    explicit Clerk(server::Store& store) : object_(store) {}
    server::RdmApurFatGM& Object() { return object_; }
    /// The calculation time written from now on (UTC ISO 8601).
    void At(const std::string& timestamp)
    {
        object_.Now = [timestamp] { return timestamp; };
    }
    /// Draws a number and writes an open record of the client's period.
    std::string Record(const std::string& client, double start, double end, const std::string& branch = "0001");
    /// Attaches the period's free invoices to the record (the invoice tab's selection).
    void Attach(const std::string& nr, double start, double end, const std::string& branch = "0001");
    /// Mixed management with the given flag ("S": the selected invoices, "N": a new look at the period).
    void Mixed(const std::string& client, double start, double end, std::string nr, const std::string& flag,
               const std::string& branch = "0001");
    void Direct(const std::string& client, double start, double end, std::string nr, const std::string& branch = "0001");

private:
    server::RdmApurFatGM object_;
};

/// What one report row must show.
struct ExpectedRow {
    std::string branch, client, control, kind;
    bool calculated = false, open = false;
    std::int64_t count = 0, invoiceCents = 0, feeCents = 0, percentCents = 0, totalCents = 0;
};

inline bool operator==(const ExpectedRow& a, const ExpectedRow& b)
{
    return a.branch == b.branch && a.client == b.client && a.control == b.control && a.kind == b.kind &&
           a.calculated == b.calculated && a.open == b.open && a.count == b.count &&
           a.invoiceCents == b.invoiceCents && a.feeCents == b.feeCents && a.percentCents == b.percentCents &&
           a.totalCents == b.totalCents;
}

inline void PrintTo(const ExpectedRow& r, std::ostream* os)
{
    *os << r.branch << "/" << r.client << "/" << r.control << " " << r.kind << (r.calculated ? " apurado" : "")
        << (r.open ? " aberto" : "") << " n=" << r.count << " notas=" << r.invoiceCents << " taxa=" << r.feeCents
        << " pct=" << r.percentCents << " total=" << r.totalCents;
}

struct Expected {
    std::vector<ExpectedRow> rows;  ///< in no particular order
    std::int64_t calculations = 0, open = 0, count = 0, invoiceCents = 0, feeCents = 0, percentCents = 0,
                 totalCents = 0;
};

/// The rows and sums of a branch (empty: all), from the store's records and
/// invoices: the counted invoices are those attached to a calculated record
/// that have a supplier registration number; the fee is 150,00 per
/// calculation; the percentage is 2 % of a mixed calculation's invoices,
/// half up to the cent.
Expected Independent(server::Store& store, const std::string& branch = "");

/// The rows a source hands over for a filter, copied.
std::vector<ExpectedRow> ReportRows(report::Source& source, const report::Filter& filter);

/// Adds a client of branch 0001 with the given name (clients come from the
/// host's registration, outside the business methods).
void AddClient(server::Store& store, const std::string& code, const std::string& name, bool principal);

/// A store filled straight by SQL (on either engine), fast enough for
/// thousands of calculations: `branches` screen branches ("0001", ...),
/// each with `clients` clients calculated (direct management) in each of
/// `months` months of 2026 (a record per client and month, locked), the
/// client's total 150,00 plus its number in cents, calculated on the 2nd of
/// the next month at 12:00 UTC. Clients are named "Cliente N".
void FillCalculations(server::Store& store, int branches, int months, int clients);

/// The pages of an HTML report kept in memory, by file name, in order.
class MemoryPages : public report::PageSet {
public:
    std::ostream& Open(const report::PageKey& page) override;
    void Close() override;
    std::vector<std::pair<report::PageKey, std::string>> pages;

private:
    std::ostringstream current_;
};

/// The HTML writer's options for an index in `index` and pages in `pages`,
/// linked by their keys ("pagina:BRANCH:START:END:PART").
report::HtmlOptions MemoryHtml(std::ostream& index, MemoryPages& pages);

/// A directory under the build tree for artifacts that outlive the test.
std::string ArtifactDir();

}  // namespace reporttest
