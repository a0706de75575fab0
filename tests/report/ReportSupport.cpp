#include "ReportSupport.h"

#include <filesystem>
#include <stdexcept>

#include "server/Sqlite.h"

namespace reporttest {

namespace {
void Ok(const wire::ServerResult& r, const char* what)
{
    if (!r.ok) throw std::runtime_error(std::string(what) + ": " + r.message);
}
}  // namespace

std::string Clerk::Record(const std::string& client, double start, double end, const std::string& branch)
{
    std::string nr = object_.ProPrxApurFat("0001");
    Ok(object_.ProInsertCtrlApurFat("0001", nr, client, start, end, branch), "ProInsertCtrlApurFat");
    return nr;
}

void Clerk::Attach(const std::string& nr, double start, double end, const std::string& branch)
{
    std::string number = nr;
    Ok(object_.UpNotaFatur("0001", number, branch, "01", end, start), "UpNotaFatur");
}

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

Expected Independent(server::Store& store, const std::string& branch)
{
    Expected e;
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
                if (notes.Text(1).empty()) continue;
                ++r.count;
                r.invoiceCents += notes.Int(0);
            }
            if (r.kind == "GD") r.count = r.invoiceCents = 0;
            r.feeCents = 15000;
            // 2 %, half up to the cent.
            r.percentCents = (r.invoiceCents * 2 + 50) / 100;
            r.totalCents = r.feeCents + r.percentCents;
            ++e.calculations;
            e.count += r.count;
            e.invoiceCents += r.invoiceCents;
            e.feeCents += r.feeCents;
            e.percentCents += r.percentCents;
            e.totalCents += r.totalCents;
        }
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

std::string ArtifactDir()
{
    const std::string dir = std::string(APURFAT_REPORT_BUILD_DIR) + "/tests/report/artifacts";
    std::filesystem::create_directories(dir);
    return std::filesystem::absolute(dir).lexically_normal().string();
}

}  // namespace reporttest
