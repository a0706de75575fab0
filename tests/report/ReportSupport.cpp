/*
 * Fills stores for the report tests and works out what a report on them should show. Clerk goes
 * through the server object's own calls, while AddClient and FillCalculations insert rows by SQL.
 * Independent recomputes the figures from the tables, and ReportRows collects what a report source
 * delivers; both give ExpectedRow, so the two can be compared. MemoryPages and MemoryHtml keep the
 * HTML pages in memory instead of in files.
 */
#include "ReportSupport.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "server/DemoData.h"
#include "server/Sqlite.h"

namespace reporttest {

namespace {
// Turns a refused call into an exception, so that a test stops at the failed step instead of going
// on with a half-filled store.
void Ok(const wire::ServerResult& r, const char* what)
{
    if (!r.ok) throw std::runtime_error(std::string(what) + ": " + r.message);
}
}  // namespace

// Reserves a number first and then inserts the control record under it. The number returned is
// what Attach, Mixed and Direct take as nr.
std::string Clerk::Record(const std::string& client, double start, double end, const std::string& branch)
{
    std::string nr = object_.ProPrxApurFat("0001");
    Ok(object_.ProInsertCtrlApurFat("0001", nr, client, start, end, branch), "ProInsertCtrlApurFat");
    return nr;
}

void Clerk::Attach(const std::string& nr, double start, double end, const std::string& branch)
{
    std::string number = nr;
    // The end of the period goes before its start here, the reverse of the other calls.
    Ok(object_.UpNotaFatur("0001", number, branch, "01", end, start), "UpNotaFatur");
}

// nr and the flag are copies, so whatever the call writes back into them is dropped.
void Clerk::Mixed(const std::string& client, double start, double end, std::string nr, const std::string& flag,
                  const std::string& branch)
{
    std::string lanc = object_.ProPrxLancNFAF("0001", 3), f = flag;
    Ok(object_.ProApurac_GesMinte(branch, "0001", lanc, client, start, end, nr, f), "ProApurac_GesMinte");
}

void Clerk::Direct(const std::string& client, double start, double end, std::string nr, const std::string& branch)
{
    Ok(object_.ProApurac_GesDireta(branch, client, start, end, nr), "ProApurac_GesDireta");
}

// An empty branch selects the records of all branches. The query has no ORDER BY, so a comparison
// must not rely on the order of the rows.
Expected Independent(server::Store& store, const std::string& branch)
{
    Expected e;
    // The subquery yields NULL for a record without a calculation, which is how such records are
    // told apart below.
    server::sql::Statement recs(store.Db(),
                                "SELECT c.nrapuracfat, c.cdfilialtela, c.cdcliente, c.idbloqueado,"
                                " (SELECT idtipo FROM apuracao a WHERE a.nrapuracfat = c.nrapuracfat)"
                                " FROM ctrl_apurfat c WHERE ?1 = '' OR c.cdfilialtela = ?1");
    recs.Bind(1, branch);
    while (recs.Step()) {
        ExpectedRow r;
        r.control = recs.Text(0);
        r.branch = recs.Text(1);
        r.client = recs.Text(2);
        r.open = recs.Text(3) != "S";
        r.calculated = !recs.IsNull(4);
        r.kind = r.calculated ? recs.Text(4) : "";
        if (r.calculated) {
            server::sql::Statement notes(store.Db(),
                                         "SELECT vrnotafisc, nrinsjurforn FROM nota_fiscal WHERE nrapfatutnf = ?1");
            notes.Bind(1, r.control);
            while (notes.Step()) {
                // A note without a registration number adds neither to the count nor to the sum.
                if (notes.Text(1).empty()) continue;
                ++r.count;
                r.invoiceCents += notes.Int(0);
            }
            // Cleared after the loop and before the percentage, so a GD calculation ends with a
            // percentage of 0 and a total of the fee alone, 15000.
            if (r.kind == "GD") r.count = r.invoiceCents = 0;
            r.feeCents = 15000;
            // 2 %, half up to the cent.
            r.percentCents = (r.invoiceCents * 2 + 50) / 100;
            // Invoices of 1225 cents give (2450 + 50) / 100 = 25 and a total of 15025; 1224 cents
            // give 24.
            r.totalCents = r.feeCents + r.percentCents;
            ++e.calculations;
            e.count += r.count;
            e.invoiceCents += r.invoiceCents;
            e.feeCents += r.feeCents;
            e.percentCents += r.percentCents;
            e.totalCents += r.totalCents;
        }
        // Stands outside the block above, so open records count whether calculated or not.
        if (r.open) ++e.open;
        e.rows.push_back(r);
    }
    return e;
}

std::vector<ExpectedRow> ReportRows(report::Source& source, const report::Filter& filter)
{
    struct Collect : report::RowSink {
        std::vector<ExpectedRow> rows;
        void Take(const report::Row& r) override
        {
            // Filled by position: the values must keep the order of ExpectedRow's fields. The
            // texts are copied, so the rows stand on their own after Read returns.
            rows.push_back({std::string(r.branch), std::string(r.client), std::string(r.control), std::string(r.kind),
                            r.calculated, r.recordOpen, r.invoiceCount, r.invoiceCents, r.feeCents, r.percentCents,
                            r.totalCents});
        }
    } sink;
    source.Read(filter, sink);
    return sink.rows;
}

void AddClient(server::Store& store, const std::string& code, const std::string& name, bool principal)
{
    server::sql::Statement ins(store.Db(),
                               "INSERT INTO cliente (cdcliente, cdfilial, nrinsjurclie, nmrazsocclie, idtpijurclie,"
                               " idclienprin) VALUES (?1, '0001', '11222333000181', ?2, 'J', ?3)");
    ins.Bind(1, code).Bind(2, name).Bind(3, std::string_view(principal ? "S" : "N")).Run();
}

// Writes branches × months × clients calculations in one transaction. Numbers and client codes
// start again at 1 on each call, so a second call on the same store would repeat them.
void FillCalculations(server::Store& store, int branches, int months, int clients)
{
    auto& db = store.Db();
    server::WriteTransaction tx(store);
    server::sql::Statement cli(db,
                               "INSERT INTO cliente (cdcliente, cdfilial, nrinsjurclie, nmrazsocclie, idtpijurclie,"
                               " idclienprin) VALUES (?1, ?2, '11222333000181', ?3, 'J', 'N')");
    server::sql::Statement number(db, "INSERT INTO nr_apuracfat (nrapuracfat, cdfiliproc, dtreserva) VALUES (?1, ?2, '')");
    server::sql::Statement ctrl(db,
                                "INSERT INTO ctrl_apurfat (nrapuracfat, cdfilial, cdcliente, cdfilialtela, dtiniapurac,"
                                " dtfimapurac, idbloqueado, nrordem) VALUES (?1, ?2, ?3, ?2, ?4, ?5, 'S', ?6)");
    server::sql::Statement calc(db,
                                "INSERT INTO apuracao (nrapuracfat, idtipo, cdcliente, cdfilial, cdfiliproc, dtiniapurac,"
                                " dtfimapurac, qtnotas, vrnotas, vrtaxa, vrpercentual, vrtotal, dtcalculo)"
                                " VALUES (?1, 'GD', ?2, ?3, ?3, ?4, ?5, 0, 0, 15000, ?6, ?7, ?8)");
    const auto pad = [](int v, int w) {
        std::string s = std::to_string(v);
        // pad(7, 4) gives "0007". A longer number stays whole: max keeps the difference from going
        // negative and becoming a huge unsigned length.
        return std::string(static_cast<std::size_t>(std::max(0, w - static_cast<int>(s.size()))), '0') + s;
    };
    std::int64_t order = 0;
    for (int b = 1; b <= branches; ++b) {
        const std::string branch = pad(b, 4);
        for (int c = 1; c <= clients; ++c) {
            cli.Bind(1, branch + pad(c, 5)).Bind(2, branch).Bind(3, "Cliente " + std::to_string(c)).Run();
            cli.Reset();
        }
        for (int m = 1; m <= months; ++m) {
            const double start = server::DemoDate(2026, static_cast<unsigned>(m), 1);
            // The last day is the first of the next month less one: month 12 gives 1 January 2027
            // less a day. months must not exceed 12, since the start always stays in 2026.
            const double end = server::DemoDate(2026 + m / 12, static_cast<unsigned>(m % 12 + 1), 1) - 1;
            const std::string at = std::to_string(2026 + m / 12) + "-" + pad(m % 12 + 1, 2) + "-02T12:00:00.000Z";
            for (int c = 1; c <= clients; ++c) {
                const std::string nr = pad(static_cast<int>(++order), 10), client = branch + pad(c, 5);
                number.Bind(1, nr).Bind(2, branch).Run();
                number.Reset();
                ctrl.Bind(1, nr).Bind(2, branch).Bind(3, client).Bind(4, start).Bind(5, end).Bind(6, order).Run();
                ctrl.Reset();
                calc.Bind(1, nr).Bind(2, client).Bind(3, branch).Bind(4, start).Bind(5, end);
                // Client 7 gets a percentage of 7 and a total of 15007, so clients differ in their
                // amounts. Independent would compute 0 for these GD rows, so its figures don't
                // match this store.
                calc.Bind(6, static_cast<std::int64_t>(c)).Bind(7, static_cast<std::int64_t>(15000 + c)).Bind(8, at).Run();
                calc.Reset();
            }
        }
    }
    tx.Commit();
}

// All pages share one stream, so each must be closed before the next is opened; its text stays
// empty until then.
std::ostream& MemoryPages::Open(const report::PageKey& page)
{
    current_.str("");
    pages.emplace_back(page, "");
    return current_;
}

void MemoryPages::Close() { pages.back().second = current_.str(); }

// The options keep pointers to index and pages, so both must outlive them.
report::HtmlOptions MemoryHtml(std::ostream& index, MemoryPages& pages)
{
    report::HtmlOptions options;
    options.index = &index;
    options.pages = &pages;
    options.pageLink = [](const report::PageKey& k) {
        return "pagina:" + k.branch + ":" + std::to_string(k.start) + ":" + std::to_string(k.end) + ":" +
               std::to_string(k.part);
    };
    options.indexLink = "indice";
    return options;
}

std::string ArtifactDir()
{
    const std::string dir = std::string(APURFAT_REPORT_BUILD_DIR) + "/tests/report/artifacts";
    std::filesystem::create_directories(dir);
    // Absolute, so the path still holds if the working directory changes.
    return std::filesystem::absolute(dir).lexically_normal().string();
}

}  // namespace reporttest
