// The query plan of every statement the business runs, on a store with
// history: each filter is served by an index, none walks a table that grows
// with the branch's history, and no index is used only by a prefix that
// leaves the period or the number to a scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "TestSupport.h"
#include "server/ApurFat.h"
#include "server/DemoData.h"

using namespace servertest;

namespace {

struct PlanCase {
    const char* statement;          ///< the beginning of one statement's text
    std::vector<const char*> plan;  ///< fragments each found in some line of its plan
    bool mustRun = true;            ///< the scenario below runs it
};

// Tables that grow with the store's clients and history; a SCAN of any of
// them is a fault. (produto, filial_fatur, param_filial and sequencia are
// reference tables of a few rows.)
const char* const kLargeTables[] = {"cliente",   "servico_cliente", "nr_apuracfat", "lanc_nfaf",
                                    "ctrl_apurfat", "nota_fiscal",  "apuracao"};

const std::vector<PlanCase>& Cases()
{
    static const std::vector<PlanCase> cases = {
        // Transactions and pragmas have no plan to check.
        {"BEGIN", {}},
        {"COMMIT", {}},
        {"ROLLBACK", {}, false},
        {"PRAGMA user_version", {}, false},
        // GetClienFilial: the "G" clients from the few unparametrised products, then the list.
        {"SELECT s.cdcliente FROM produto p",
         {"SCAN p", "SEARCH s USING COVERING INDEX servico_produto (cdproduto=?)",
          "SEARCH c USING COVERING INDEX cliente_lista (cdfilial=? AND cdcliente=?)"}},
        {"SELECT cdcliente, nrinsjurclie",
         {"SEARCH cliente USING COVERING INDEX cliente_lista (cdfilial=?)"}},
        {"SELECT cdfilial FROM filial_fatur", {"SEARCH filial_fatur USING COVERING INDEX sqlite_autoindex_filial_fatur_1"}},
        {"SELECT cdempratac FROM param_filial",
         {"SEARCH param_filial USING INDEX sqlite_autoindex_param_filial_1 (cdfilial=?)"}},
        // GetDtApuracao, GetDtApurBloq and the check against the latest calculated period.
        {"SELECT dtiniapurac, dtfimapurac, idbloqueado, nrapuracfat",
         {"SEARCH ctrl_apurfat USING INDEX ctrl_cliente (cdcliente=? AND cdfilialtela=?)"}},
        {"SELECT dtiniapurac, dtfimapurac, idbloqueado, cdfilial",
         {"SEARCH ctrl_apurfat USING INDEX ctrl_cliente (cdcliente=? AND cdfilialtela=?)"}},
        {"SELECT nrapuracfat, dtfimapurac FROM ctrl_apurfat",
         {"SEARCH ctrl_apurfat USING INDEX ctrl_cliente (cdcliente=? AND cdfilialtela=?)"}},
        {"SELECT nrapuracfat FROM ctrl_apurfat WHERE cdcliente", {"SEARCH ctrl_apurfat USING INDEX ctrl_aberto (cdcliente=? AND cdfilialtela=?)"}},
        {"SELECT nrapuracfat, cdfilial, cdcliente",
         {"SEARCH ctrl_apurfat USING INDEX sqlite_autoindex_ctrl_apurfat_1 (nrapuracfat=?)"}},
        {"SELECT dtiniapurac FROM apuracao",
         {"SEARCH apuracao USING COVERING INDEX apuracao_historico (cdcliente=? AND cdfilial=?)"}},
        // GetNotaFiscal: the branch's invoices of the period, in date order.
        {"SELECT cdfiliapfatu, nrapfatutnf, cdfilirece",
         {"SEARCH nota_fiscal USING INDEX nota_periodo (cdfilial=? AND cdempratac=? AND dtentrsaid>? AND dtentrsaid<?)"}},
        // UpNotaFatur and the attachment of a new look at the period.
        // Only the invoices still to attach: nota_periodo restricted to them.
        {"UPDATE nota_fiscal SET cdfiliapfatu = ?6",
         {"SEARCH nota_fiscal USING INDEX nota_livre (cdfilial=? AND cdempratac=? AND dtentrsaid>? AND dtentrsaid<?)"}},
        {"UPDATE nota_fiscal SET cdfiliapfatu = ?5",
         {"SEARCH nota_fiscal USING INDEX nota_livre (cdfilial=? AND cdempratac=? AND dtentrsaid>? AND dtentrsaid<?)"}},
        {"SELECT COUNT(*), COALESCE(SUM(vrnotafisc), 0) FROM nota_fiscal",
         {"SEARCH nota_fiscal USING INDEX nota_apuracao (nrapfatutnf=?)"}},
        // A calculated record's invoices outside its selection are released.
        {"UPDATE nota_fiscal SET cdfiliapfatu = ''",
         {"SEARCH nota_fiscal USING INDEX nota_apuracao (nrapfatutnf=?)"}},
        // The change packet of the invoice tab, row by row on the key.
        {"SELECT cdfiliapfatu, nrapfatutnf, nrmrdpapur",
         {"SEARCH nota_fiscal USING INDEX sqlite_autoindex_nota_fiscal_1 (cdfilirece=? AND nrlanctonf=?)"}},
        {"UPDATE nota_fiscal SET cdfiliapfatu = ?3",
         {"SEARCH nota_fiscal USING INDEX sqlite_autoindex_nota_fiscal_1 (cdfilirece=? AND nrlanctonf=?)"}},
        // The drawn invoice-entry number, and that no calculation used it yet.
        {"SELECT 1 FROM lanc_nfaf",
         {"SEARCH lanc_nfaf USING COVERING INDEX sqlite_autoindex_lanc_nfaf_1 (cdfiliproc=? AND idtipo=? AND "
          "nrlancnfaf=?)"}},
        {"SELECT nrapuracfat FROM apuracao",
         {"SEARCH apuracao USING INDEX apuracao_lancamento (cdfiliproc=? AND nrlancnfaf=?)"}},
        {"SELECT 1 FROM nr_apuracfat",
         {"SEARCH nr_apuracfat USING COVERING INDEX sqlite_autoindex_nr_apuracfat_1 (nrapuracfat=?)"}},
        {"SELECT 1 FROM cliente", {"SEARCH cliente USING COVERING INDEX sqlite_autoindex_cliente_1 (cdcliente=?)"}},
        // Records, calculations and drawn numbers.
        {"INSERT INTO ctrl_apurfat", {"SEARCH ctrl_apurfat USING COVERING INDEX sqlite_autoindex_ctrl_apurfat_2"}},
        {"UPDATE ctrl_apurfat SET dtiniapurac",
         {"SEARCH ctrl_apurfat USING INDEX sqlite_autoindex_ctrl_apurfat_1 (nrapuracfat=?)"}},
        {"UPDATE ctrl_apurfat SET idbloqueado", {"SEARCH ctrl_apurfat USING INDEX sqlite_autoindex_ctrl_apurfat_1 (nrapuracfat=?)"}},
        {"INSERT INTO apuracao", {}},
        {"INSERT INTO sequencia", {}},
        {"INSERT INTO nr_apuracfat", {}},
        {"INSERT INTO lanc_nfaf", {}},
    };
    return cases;
}

std::vector<std::string> PlanOf(server::sql::Database& db, const std::string& text)
{
    std::vector<std::string> lines;
    server::sql::Statement st(db, "EXPLAIN QUERY PLAN " + text);
    while (st.Step()) lines.push_back(st.Text(3));
    return lines;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines) s += "\n    " + l;
    return s;
}

// Runs every business method on a demo store (its history made through the
// business itself) and returns the texts of the statements they ran.
std::vector<std::string> StatementsOfEveryMethod(const std::string& path)
{
    server::Store store(path, server::StoreOpen::Create);
    server::RdmApurFatGM obj(store);
    const auto ok = [](const wire::ServerResult& r) { ASSERT_TRUE(r.ok) << r.message; };
    const double oct1 = server::DemoDate(2026, 10, 1), oct31 = server::DemoDate(2026, 10, 31);
    const double dec1 = server::DemoDate(2026, 12, 1), dec31 = server::DemoDate(2026, 12, 31);
    // Demo clients 6, 12 and 18 of branch 0001 have no record yet.
    const std::string first = "000100006", second = "000100012", third = "000100018";
    ok(obj.GetClienFilial("0001", "0001"));
    ok(obj.GetFiliFatur("0001"));
    ok(obj.GetParamFilial("0001"));
    ok(obj.GetDtApuracao("000100002", "0001"));
    ok(obj.GetDtApurBloq("000100002", "0001"));
    ok(obj.GetApurCliente("000100002", "0001"));
    ok(obj.GetNotaFiscal("0001", "01", oct1, oct31, "", ""));
    const auto open = obj.GetNotaFiscal("0001", "01", 0, 0, "", "");
    ok(open);

    std::string nr = obj.ProPrxApurFat("0001");
    ok(obj.ProInsertCtrlApurFat("0001", nr, first, dec1, dec31, "0001"));
    std::string branch = "0001";
    ok(obj.ProUpdateCtrlApurFat(branch, nr, first, dec1, dec31, "0001"));
    ok(obj.UpNotaFatur("", nr, "0001", "01", dec31, dec1));
    std::string lanc = obj.ProPrxLancNFAF("0001", 3), flag = "N";
    ok(obj.ProApurac_GesMinte("0001", "0001", lanc, first, dec1, dec31, nr, flag));

    std::string nr2 = obj.ProPrxApurFat("0001"), branch2 = "0001";
    ok(obj.ProUpdateCtrlApurFat(branch2, nr2, second, dec1, dec31, "0001"));
    ok(obj.ProApurac_GesDireta("0001", second, dec1, dec31, nr2));

    // The invoice tab attaches one unattached invoice of the branch to a third record.
    std::string nr3 = obj.ProPrxApurFat("0001");
    ok(obj.ProInsertCtrlApurFat("0001", nr3, third, oct1, oct31, "0001"));
    wire::Delta delta;
    delta.columns = open.packet->columns;
    delta.keyColumns = {2, 3};
    for (const auto& row : open.packet->rows) {
        if (std::get<std::string>(row[1]).empty()) {
            wire::DeltaRow r;
            r.original = r.current = row;
            r.current[0] = std::string("0001");
            r.current[1] = nr3;
            r.changed = {0, 1};
            delta.rows.push_back(r);
            break;
        }
    }
    EXPECT_EQ(delta.rows.size(), 1u);
    ok(obj.UpdNotaFiscal(delta));
    return store.Db().CachedTexts();
}

void CheckPlans(const std::string& path)
{
    const auto texts = StatementsOfEveryMethod(path);
    ASSERT_FALSE(texts.empty());
    server::sql::Database explain(path);
    std::map<const PlanCase*, int> seen;
    for (const auto& text : texts) {
        std::vector<const PlanCase*> matches;
        for (const auto& c : Cases())
            if (text.rfind(c.statement, 0) == 0) matches.push_back(&c);
        ASSERT_EQ(matches.size(), 1u) << "no single plan case for: " << text;
        ++seen[matches[0]];
        if (text.rfind("BEGIN", 0) == 0 || text == "COMMIT" || text == "ROLLBACK") continue;
        const auto plan = PlanOf(explain, text);
        for (const auto& line : plan)
            for (const char* table : kLargeTables) {
                const std::string scan = std::string("SCAN ") + table;
                EXPECT_FALSE(line == scan || line.rfind(scan + " ", 0) == 0)
                    << "a scan of " << table << " for: " << text << Joined(plan);
            }
        for (const char* want : matches[0]->plan)
            EXPECT_TRUE(std::any_of(plan.begin(), plan.end(),
                                    [&](const std::string& line) { return line.find(want) != std::string::npos; }))
                << "plan of: " << text << "\n  lacks: " << want << "\n  is:" << Joined(plan);
    }
    for (const auto& c : Cases())
        if (c.mustRun) {
            EXPECT_EQ(seen.count(&c), 1u) << "no statement ran for the plan case: " << c.statement;
        }
}

}  // namespace

TEST(PlanTest, EveryStatementUsesAnIndexForItsFilter)
{
    TempDir dir;
    server::GenerateDemo(dir.File("store.db"), dir.File("host.db"));
    CheckPlans(dir.File("store.db"));
}

// The same once the planner has statistics of the history (ANALYZE), as a
// store whose administrator runs it would have.
TEST(PlanTest, PlansHoldWithStatisticsOfTheHistory)
{
    TempDir dir;
    server::GenerateDemo(dir.File("store.db"), dir.File("host.db"));
    {
        server::sql::Database db(dir.File("store.db"));
        db.Exec("ANALYZE");
    }
    CheckPlans(dir.File("store.db"));
}

// A store made by an earlier version gains the new indexes when it is opened.
TEST(PlanTest, AnOlderStoreIsUpgradedWhenOpened)
{
    TempDir dir;
    { server::Store s(dir.File("store.db"), server::StoreOpen::Create); }
    {
        // What a store of schema version 2 holds.
        server::sql::Database db(dir.File("store.db"));
        db.Exec("DROP INDEX apuracao_lancamento; DROP INDEX nota_livre; DROP INDEX ctrl_relatorio;"
                " DROP INDEX apuracao_historico;"
                " CREATE INDEX apuracao_cliente ON apuracao (cdcliente, cdfilial, nrapuracao);"
                " PRAGMA user_version=2;");
    }
    server::Store s(dir.File("store.db"), server::StoreOpen::Create);
    EXPECT_EQ(s.SchemaVersion(), server::kSchemaVersion);
    EXPECT_EQ(Count(s, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN"
                       " ('apuracao_lancamento', 'nota_livre', 'ctrl_relatorio', 'apuracao_historico')"),
              4);
    EXPECT_EQ(Count(s, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'apuracao_cliente'"), 0);
}
