// The demo generator: the host database answers the screen's branch query,
// the store shows every path, and the same seed gives the same files.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "server/DemoData.h"

using namespace servertest;

namespace {

// The branch query exactly as the screen runs it.
const char* const kBranchQuery =
    "SELECT F.CDFILIAL, F.NMFILIAL, F.CDEMPRESA, F.CDINSCESTA\n"
    "FROM FILIAL F\n"
    "WHERE (F.CDFILIAL = :P_FILIAL OR :P_TFILIAL = 'T')\n"
    "ORDER BY CDFILIAL";

// Binds both parameters and walks the result row by row, joining code and name with a space, so
// row 0001 becomes "0001 Matriz São Paulo". The order comes from the query's ORDER BY, which lets
// the tests compare whole lists by position.
std::vector<std::string> Branches(server::sql::Database& db, const std::string& filial, const std::string& tfilial)
{
    server::sql::Statement st(db, kBranchQuery);
    st.Bind(1, filial).Bind(2, tfilial);  // :P_FILIAL is parameter 1, :P_TFILIAL parameter 2
    std::vector<std::string> out;
    while (st.Step()) out.push_back(st.Text(0) + " " + st.Text(1));
    return out;
}

// Turns a whole store into one string so that two stores can be compared at once. A table t with a
// row ('a', NULL) gives "[t]", then "a|NULL|" on the next line.
std::string Dump(server::Store& store)
{
    std::string out;
    // Tables go by name and rows by rowid, so equal data gives equal text. A table created WITHOUT
    // ROWID would make the inner query fail.
    server::sql::Statement tables(store.Db(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (tables.Step()) {
        const auto name = tables.Text(0);
        out += "[" + name + "]\n";
        server::sql::Statement rows(store.Db(), "SELECT * FROM \"" + name + "\" ORDER BY rowid");
        while (rows.Step()) {
            // NULL is spelled out so that it differs from an empty text, which leaves just the
            // bar.
            for (int c = 0; c < rows.ColumnCount(); ++c) out += (rows.IsNull(c) ? "NULL" : rows.Text(c)) + "|";
            out += "\n";
        }
    }
    return out;
}

// Generates the demo once for the whole suite. The tests share these files, so one that changed
// them would affect the others.
class DemoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        server::GenerateDemo(dir_->File("store.db"), dir_->File("host.db"));
    }
    static void TearDownTestSuite() { delete dir_; }
    // Static because googletest builds a new fixture object for each test, while the files must
    // last across them.
    static TempDir* dir_;
};
TempDir* DemoTest::dir_ = nullptr;

}  // namespace

TEST_F(DemoTest, HostDatabaseAnswersTheBranchQueryInBothModes)
{
    server::sql::Database host(dir_->File("host.db"));
    EXPECT_EQ(Branches(host, "0001", ""), (std::vector<std::string>{"0001 Matriz São Paulo"}));
    // An unknown branch gives an empty list, not an error.
    EXPECT_EQ(Branches(host, "0009", ""), (std::vector<std::string>{}));
    // With 'T' the second half of the OR holds for each row, so the empty branch code does not
    // matter.
    EXPECT_EQ(Branches(host, "", "T"),
              (std::vector<std::string>{"0001 Matriz São Paulo", "0002 Filial Campinas", "0003 Filial Santos",
                                        "0004 Filial Ribeirão Preto", "0005 Filial Sorocaba"}));
}

TEST_F(DemoTest, StoreShowsEveryPathOfTheScreen)
{
    server::Store s(dir_->File("store.db"), server::StoreOpen::Create);
    // Branch 0004 is in the host database but has no row here, which covers a branch without this
    // setup.
    EXPECT_EQ(Count(s, "SELECT COUNT(*) FROM filial_fatur WHERE cdfilial = '0004'"), 0);
    EXPECT_EQ(Count(s, "SELECT COUNT(*) FROM filial_fatur"), 4);
    // These totals are exact: a change of the generator's volume must be made here too.
    EXPECT_EQ(Count(s, "SELECT COUNT(*) FROM cliente"), 320);
    // Branch 0005 exists without a single client, so the empty client list is covered.
    EXPECT_EQ(Count(s, "SELECT COUNT(*) FROM cliente WHERE cdfilial = '0005'"), 0);
    // Each query counts the rows that lead to one path, and one row is enough. In the December
    // query, 46357 is 01/12/2026, counted in days since 30/12/1899.
    const char* const nonZero[] = {
        "SELECT COUNT(*) FROM cliente WHERE cdfilial = '0001' AND idclienprin = 'S'",
        "SELECT COUNT(*) FROM cliente WHERE cdfilial = '0001' AND idclienprin = 'N'",
        // "G": a service with a product without parameters
        "SELECT COUNT(*) FROM cliente c WHERE cdfilial = '0001' AND EXISTS (SELECT 1 FROM servico_cliente s"
        " JOIN produto p USING (cdproduto) WHERE s.cdcliente = c.cdcliente AND p.idparametrizado = 'N')",
        // latest record locked, principal and not
        "SELECT COUNT(*) FROM cliente c WHERE idclienprin = 'S' AND (SELECT idbloqueado FROM ctrl_apurfat r"
        " WHERE r.cdcliente = c.cdcliente ORDER BY nrordem DESC LIMIT 1) = 'S'",
        "SELECT COUNT(*) FROM cliente c WHERE idclienprin = 'N' AND (SELECT idbloqueado FROM ctrl_apurfat r"
        " WHERE r.cdcliente = c.cdcliente ORDER BY nrordem DESC LIMIT 1) = 'S'",
        // open record after two calculations
        "SELECT COUNT(*) FROM cliente c WHERE (SELECT COUNT(*) FROM apuracao a WHERE a.cdcliente = c.cdcliente) = 2"
        " AND EXISTS (SELECT 1 FROM ctrl_apurfat r WHERE r.cdcliente = c.cdcliente AND idbloqueado = 'N')",
        // 0, 1 calculations
        "SELECT COUNT(*) FROM cliente c WHERE cdfilial = '0001' AND NOT EXISTS (SELECT 1 FROM apuracao a WHERE a.cdcliente = c.cdcliente)",
        "SELECT COUNT(*) FROM cliente c WHERE (SELECT COUNT(*) FROM apuracao a WHERE a.cdcliente = c.cdcliente) = 1",
        // invoices with and without supplier registration; J with 14 digits, F with 11
        "SELECT COUNT(*) FROM nota_fiscal WHERE nrinsjurforn = ''",
        "SELECT COUNT(*) FROM nota_fiscal WHERE idtpijurforn = 'J' AND length(nrinsjurforn) = 14",
        "SELECT COUNT(*) FROM nota_fiscal WHERE idtpijurforn = 'F' AND length(nrinsjurforn) = 11",
        // unattached invoices of December for the open periods, attached ones in the calculated ones
        "SELECT COUNT(*) FROM nota_fiscal WHERE nrapfatutnf = '' AND nrinsjurforn <> '' AND dtentrsaid >= 46357",
        "SELECT COUNT(*) FROM nota_fiscal n JOIN apuracao a ON a.nrapuracfat = n.nrapfatutnf",
    };
    // EXPECT instead of ASSERT, so one run names every path that is missing, each by its query.
    for (const char* q : nonZero) EXPECT_GT(Count(s, q), 0) << q;
    // The counterpart of the list above: there a right row had to exist, here no wrong one may. An
    // invoice without supplier registration is never attached to a calculation.
    EXPECT_EQ(Count(s, "SELECT COUNT(*) FROM nota_fiscal WHERE nrinsjurforn = '' AND nrapfatutnf <> ''"), 0);
    EXPECT_EQ(Count(s, "SELECT COUNT(*) FROM nota_fiscal WHERE idtpijurforn = 'J' AND nrinsjurforn <> '' AND length(nrinsjurforn) <> 14"), 0);
    EXPECT_EQ(Count(s, "SELECT COUNT(*) FROM cliente WHERE idtpijurclie = 'F' AND length(nrinsjurclie) <> 11"), 0);
}

TEST_F(DemoTest, TheSameSeedGivesTheSameData)
{
    TempDir other;
    // No seed is passed, as in SetUpTestSuite, so both runs use the default one.
    server::GenerateDemo(other.File("store.db"), other.File("host.db"));
    server::Store a(dir_->File("store.db"), server::StoreOpen::Create), b(other.File("store.db"), server::StoreOpen::Create);
    EXPECT_EQ(Dump(a), Dump(b));
    TempDir third;
    // Another seed must change the data; without this check a generator that ignored its seed
    // would pass.
    server::GenerateDemo(third.File("store.db"), third.File("host.db"), 1);
    server::Store c(third.File("store.db"), server::StoreOpen::Create);
    EXPECT_NE(Dump(a), Dump(c));
}
