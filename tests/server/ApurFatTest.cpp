// The business methods against a temporary store, asserting the rows they leave.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "TestSupport.h"
#include "server/ApurFat.h"
#include "wire/Methods.h"

using namespace servertest;
using wire::ServerResult;

namespace {

class ApurFatTest : public ::testing::TestWithParam<Backend> {
protected:
    ApurFatTest() : store_(FreshStoreAddress(GetParam(), dir_)), obj_(store_)
    {
        SeedFixture(store_);
        obj_.Now = [] { return std::string("2026-12-01T10:00:00.000Z"); };
    }

    // A drawn number turned into an open record of C1 for branch 0001.
    std::string OpenRecord(const std::string& client = "C1", double start = Day(2026, 11, 1), double end = Day(2026, 11, 30))
    {
        std::string nr = obj_.ProPrxApurFat("0001");
        const auto r = obj_.ProInsertCtrlApurFat("0001", nr, client, start, end, "0001");
        EXPECT_TRUE(r.ok) << r.message;
        return nr;
    }
    std::string Attachment(const std::string& lanc)
    {
        return Scalar(store_, "SELECT cdfiliapfatu || '|' || nrapfatutnf FROM nota_fiscal WHERE nrlanctonf = ?1", {lanc});
    }

    TempDir dir_;
    server::Store store_;
    server::RdmApurFatGM obj_;
};

void ExpectFailure(const ServerResult& r, const std::string& message)
{
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, message);
}

std::string Str(const wire::Value& v) { return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "<not text>"; }

}  // namespace

TEST(SchemaTest, MigrationsSetUserVersionAndAreIdempotent)
{
    TempDir dir;
    {
        server::Store s(dir.File("s.db"), server::StoreOpen::Create);
        EXPECT_EQ(s.SchemaVersion(), server::kSchemaVersion);
        EXPECT_EQ(Scalar(s, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(Count(s, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 11);
    }
    server::Store again(dir.File("s.db"), server::StoreOpen::Create);
    EXPECT_EQ(again.SchemaVersion(), server::kSchemaVersion);
}

// Opening a store already up to date takes no write lock: a writer holding
// the file does not hold up a new connection.
TEST(SchemaTest, AnUpToDateStoreOpensWhileAnotherConnectionWrites)
{
    TempDir dir;
    { server::Store first(dir.File("s.db"), server::StoreOpen::Create); }
    server::sql::Database writer(dir.File("s.db"));
    writer.Exec("BEGIN IMMEDIATE; INSERT INTO filial_fatur VALUES ('0007')");
    server::Store s(dir.File("s.db"), server::StoreOpen::Create);
    EXPECT_EQ(s.SchemaVersion(), server::kSchemaVersion);
    EXPECT_EQ(Count(s, "SELECT COUNT(*) FROM filial_fatur"), 0);  // the writer's row is not committed yet
    writer.Exec("COMMIT");
    EXPECT_EQ(Count(s, "SELECT COUNT(*) FROM filial_fatur"), 1);
}

TEST(SchemaTest, NewerStoreIsRefused)
{
    TempDir dir;
    {
        server::Store s(dir.File("s.db"), server::StoreOpen::Create);
        s.Db().Exec("PRAGMA user_version=99");
    }
    try {
        server::Store s(dir.File("s.db"), server::StoreOpen::Create);
        FAIL() << "opened a newer store";
    } catch (const server::sql::Error& e) {
        const std::string expected =
            "tem versão 99, mais nova que a deste servidor (" + std::to_string(server::kSchemaVersion) + ")";
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
}

TEST(SchemaTest, VersionOneStoreGetsTheCoveringClientIndex)
{
    TempDir dir;
    {
        // The indexes of a store written by the first schema.
        server::Store s(dir.File("s.db"), server::StoreOpen::Create);
        s.Db().Exec("DROP INDEX cliente_lista; CREATE INDEX cliente_filial ON cliente (cdfilial, cdcliente);"
                    " DROP INDEX apuracao_lancamento; DROP INDEX nota_livre; DROP INDEX ctrl_relatorio;"
                    " DROP INDEX apuracao_historico;"
                    " CREATE INDEX apuracao_cliente ON apuracao (cdcliente, cdfilial, nrapuracao);"
                    " PRAGMA user_version=1");
    }
    server::Store s(dir.File("s.db"), server::StoreOpen::Create);
    EXPECT_EQ(s.SchemaVersion(), server::kSchemaVersion);
    EXPECT_EQ(Count(s, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'cliente_filial'"), 0);
    server::sql::Statement plan(s.Db(), "EXPLAIN QUERY PLAN SELECT cdcliente, nrinsjurclie, nmrazsocclie, idtpijurclie,"
                                        " idclienprin FROM cliente WHERE cdfilial = ?1 ORDER BY cdcliente");
    ASSERT_TRUE(plan.Step());
    EXPECT_EQ(plan.Text(3), "SEARCH cliente USING COVERING INDEX cliente_lista (cdfilial=?)");
    EXPECT_FALSE(plan.Step());  // no sort step
}

TEST_P(ApurFatTest, ClientListCarriesEveryDeclaredColumnAndTheMarks)
{
    const auto r = obj_.GetClienFilial("0001", "0001");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.packet->columns, wire::ReplyColumns(wire::Method::GetClienFilial));
    ASSERT_EQ(r.packet->rows.size(), 3u);
    const auto& c3 = r.packet->rows[2];
    EXPECT_EQ(Str(c3[0]), "C3");
    EXPECT_EQ(Str(c3[2]), "Mercantil Beta S.A.");
    EXPECT_TRUE(wire::IsNull(c3[3]));
    EXPECT_TRUE(wire::IsNull(c3[4]));
    EXPECT_EQ(Str(c3[5]), "G");
    EXPECT_EQ(Str(r.packet->rows[0][5]), "N");
    EXPECT_EQ(Str(c3[8]), "");
    EXPECT_EQ(Str(c3[9]), "S");
    EXPECT_EQ(Str(c3[10]), "");
    EXPECT_EQ(Str(r.packet->rows[1][9]), "N");
}

TEST_P(ApurFatTest, GMarkFollowsTheServicesOfEveryClient)
{
    // Two products without parameters, a client with both, a client of another branch with one.
    store_.Db().Exec("INSERT INTO produto VALUES ('P3', 'Produto 3', 'N');"
                     "INSERT INTO servico_cliente VALUES ('C1', 'P3'), ('C3', 'P3');"
                     "INSERT INTO cliente VALUES ('C0', '0002', '1', 'Outra filial', 'J', 'N');"
                     "INSERT INTO servico_cliente VALUES ('C0', 'P2');");
    const auto list = obj_.GetClienFilial("0001", "0001");
    std::string marks;
    for (const auto& row : list.packet->rows) marks += Str(row[0]) + Str(row[5]) + " ";
    EXPECT_EQ(marks, "C1G C2N C3G ");
    EXPECT_EQ(Str(obj_.GetClienFilial("0002", "0001").packet->rows.at(0)[5]), "G");
    store_.Db().Exec("UPDATE produto SET idparametrizado = 'S'");
    EXPECT_EQ(Str(obj_.GetClienFilial("0001", "0001").packet->rows.at(2)[5]), "N");
}

TEST_P(ApurFatTest, EncodedListsDecodeToTheInProcessPackets)
{
    // The dispatcher sends the big lists encoded while they are read.
    struct Case {
        const char* name;
        wire::ServerResult built;
        server::EncodedResult encoded;
    } cases[] = {
        {"clients", obj_.GetClienFilial("0001", "0001"), *obj_.GetClienFilialEncoded("0001", "0001")},
        {"no clients", obj_.GetClienFilial("0099", "0001"), *obj_.GetClienFilialEncoded("0099", "0001")},
        {"invoices", obj_.GetNotaFiscal("0001", "01", 0, 0, "", ""), *obj_.GetNotaFiscalEncoded("0001", "01", 0, 0, "", "")},
        {"refused", obj_.GetClienFilial("", "0001"), *obj_.GetClienFilialEncoded("", "0001")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.encoded.ok, c.built.ok);
        EXPECT_EQ(c.encoded.message, c.built.message);
        if (!c.built.ok) continue;
        EXPECT_EQ(c.encoded.packet.rows, c.built.packet->rows.size());
        EXPECT_EQ(protocol::DecodePacket(c.encoded.packet.bytes), *c.built.packet);
    }
}

TEST_P(ApurFatTest, ScratchPacketsHaveTheirColumnsInOrder)
{
    using M = wire::Method;
    struct Case {
        M method;
        ServerResult result;
    };
    const Case cases[] = {
        {M::GetDtApuracao, obj_.GetDtApuracao("C1", "0001")},
        {M::GetDtApurBloq, obj_.GetDtApurBloq("C1", "0001")},
        {M::GetApurCliente, obj_.GetApurCliente("C1", "0001")},
        {M::GetParamFilial, obj_.GetParamFilial("0001")},
        {M::GetFiliFatur, obj_.GetFiliFatur("0001")},
        {M::GetNotaFiscal, obj_.GetNotaFiscal("0001", "01", 0, 0, "", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(wire::Spec(c.method).name));
        ASSERT_TRUE(c.result.ok) << c.result.message;
        ASSERT_TRUE(c.result.packet.has_value());
        EXPECT_EQ(c.result.packet->columns, wire::ReplyColumns(c.method));
    }
}

TEST_P(ApurFatTest, BillingRegistrationAndParametersPerBranch)
{
    EXPECT_EQ(obj_.GetFiliFatur("0001").packet->rows.size(), 1u);
    EXPECT_EQ(obj_.GetFiliFatur("0009").packet->rows.size(), 0u);
    EXPECT_EQ(obj_.GetFiliFatur("0001 ").packet->rows.size(), 1u);  // trailing blanks ignored
    const auto p = obj_.GetParamFilial("0002");
    ASSERT_EQ(p.packet->rows.size(), 1u);
    EXPECT_EQ(Str(p.packet->rows[0][0]), "02");
    EXPECT_EQ(obj_.GetParamFilial("0009").packet->rows.size(), 0u);
}

TEST_P(ApurFatTest, BadArgumentsAreRefusedWithAClearMessage)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        ServerResult result;
        const char* message;
    } cases[] = {
        {"empty branch", obj_.GetFiliFatur(""), "Parâmetro \"filial\" deve ser informado."},
        {"long branch", obj_.GetFiliFatur("00001"), "Parâmetro \"filial\" inválido: excede 4 caracteres."},
        {"long client", obj_.GetDtApuracao(std::string(22, 'X'), "0001"),
         "Parâmetro \"cliente\" inválido: excede 21 caracteres."},
        {"negative date", obj_.GetNotaFiscal("0001", "01", -1, 0, "", ""),
         "Parâmetro \"data inicial\" inválido: data fora do intervalo."},
        {"NaN date", obj_.GetNotaFiscal("0001", "01", 0, nan, "", ""),
         "Parâmetro \"data final\" inválido: data fora do intervalo."},
        {"year 10000", obj_.GetNotaFiscal("0001", "01", 0, Day(9999, 12, 31) + 1, "", ""),
         "Parâmetro \"data final\" inválido: data fora do intervalo."},
        {"long CDEMPRATAC", obj_.GetNotaFiscal("0001", "011", 0, 0, "", ""),
         "Parâmetro \"CDEMPRATAC\" inválido: excede 2 caracteres."},
        {"NUL in text", obj_.GetParamFilial(std::string("00\0" "1", 4)),
         "Parâmetro \"filial\" inválido: contém caractere nulo."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectFailure(c.result, c.message);
    }
    // Four accented characters are four characters, not eight bytes.
    EXPECT_TRUE(obj_.GetFiliFatur("ÇÃÕÉ").ok);
}

TEST_P(ApurFatTest, ControlNumbersComeFromOneSequenceAndAreRecorded)
{
    EXPECT_EQ(obj_.ProPrxApurFat("0001"), "0000000001");
    EXPECT_EQ(obj_.ProPrxApurFat("0002"), "0000000002");
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM nr_apuracfat"), 2);
    EXPECT_EQ(Scalar(store_, "SELECT cdfiliproc FROM nr_apuracfat WHERE nrapuracfat = '0000000002'"), "0002");
    try {
        obj_.ProPrxApurFat("");
        FAIL();
    } catch (const wire::ServerError& e) {
        EXPECT_STREQ(e.what(), "Parâmetro \"filial de processamento\" deve ser informado.");
    }
}

TEST_P(ApurFatTest, InsertCreatesTheRecordWithBothBranches)
{
    std::string nr = obj_.ProPrxApurFat("0001");
    ASSERT_TRUE(obj_.ProInsertCtrlApurFat("0001", nr, "C1", Day(2026, 12, 1), 0, "0002").ok);
    EXPECT_EQ(nr, "0000000001");
    EXPECT_EQ(Scalar(store_,
                     "SELECT cdfilial || '|' || cdcliente || '|' || cdfilialtela || '|' || idbloqueado || '|' ||"
                     " CAST(dtiniapurac AS INTEGER) || '|' || COALESCE(CAST(CAST(dtfimapurac AS INTEGER) AS TEXT), 'NULL') FROM ctrl_apurfat"),
              "0001|C1|0002|N|" + std::to_string(static_cast<int>(Day(2026, 12, 1))) + "|NULL");
}

TEST_P(ApurFatTest, InsertWithAnOpenRecordUpdatesItAndHandsBackItsNumber)
{
    const std::string first = OpenRecord();
    std::string second = obj_.ProPrxApurFat("0001");
    ASSERT_TRUE(obj_.ProInsertCtrlApurFat("0001", second, "C1", Day(2026, 11, 2), Day(2026, 11, 29), "0001").ok);
    EXPECT_EQ(second, first);
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM ctrl_apurfat"), 1);
    EXPECT_EQ(Scalar(store_, "SELECT CAST(dtfimapurac AS INTEGER) FROM ctrl_apurfat"),
              std::to_string(static_cast<int>(Day(2026, 11, 29))));
}

TEST_P(ApurFatTest, InsertRefusals)
{
    const std::string used = OpenRecord("C2");
    std::string notDrawn = "0000000777", usedNr = used;
    ExpectFailure(obj_.ProInsertCtrlApurFat("0001", notDrawn, "C1", 0, 0, "0001"),
                  "O número de controle de apuração 0000000777 não foi reservado.");
    ExpectFailure(obj_.ProInsertCtrlApurFat("0001", usedNr, "C1", 0, 0, "0001"),
                  "O número de controle de apuração 0000000001 já está em uso.");
    std::string nr = obj_.ProPrxApurFat("0001");
    ExpectFailure(obj_.ProInsertCtrlApurFat("0001", nr, "C99", 0, 0, "0001"), "Cliente C99 não cadastrado.");
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM ctrl_apurfat"), 1);
}

TEST_P(ApurFatTest, UpdateMakesARecordOfAReservedNumber)
{
    std::string branch = "0001", nr = obj_.ProPrxApurFat("0001");
    ASSERT_TRUE(obj_.ProUpdateCtrlApurFat(branch, nr, "C1", Day(2026, 12, 1), Day(2026, 12, 31), "0001").ok);
    EXPECT_EQ(Scalar(store_, "SELECT cdfilial || cdcliente || cdfilialtela || idbloqueado FROM ctrl_apurfat WHERE nrapuracfat = ?1", {nr}),
              "0001C10001N");
}

TEST_P(ApurFatTest, UpdateFindsTheRecordByNumberAloneAndKeepsItsKey)
{
    const std::string nr = OpenRecord();  // control branch 0001
    std::string branch = "0002", number = nr + "";
    number.resize(12, ' ');
    ASSERT_TRUE(obj_.ProUpdateCtrlApurFat(branch, number, "C1", Day(2026, 11, 5), Day(2026, 11, 25), "0001").ok);
    EXPECT_EQ(branch, "0001");
    EXPECT_EQ(number, nr);
    EXPECT_EQ(Scalar(store_, "SELECT cdfilial || '|' || CAST(dtiniapurac AS INTEGER) FROM ctrl_apurfat"),
              "0001|" + std::to_string(static_cast<int>(Day(2026, 11, 5))));
}

TEST_P(ApurFatTest, UpdateRefusals)
{
    const std::string c1 = OpenRecord("C1");
    {
        std::string b = "0001", n = c1;
        ExpectFailure(obj_.ProUpdateCtrlApurFat(b, n, "C2", 0, 0, "0001"),
                      "O número de controle de apuração 0000000001 pertence a outro cliente.");
    }
    {
        // Another clerk's preparation drew a second number for C1 who has an open record now.
        std::string b = "0001", n = obj_.ProPrxApurFat("0001");
        ExpectFailure(obj_.ProUpdateCtrlApurFat(b, n, "C1", 0, 0, "0001"),
                      "O cliente C1 já possui o controle de apuração 0000000001 em aberto nesta filial, gravado por "
                      "outro usuário. Carregue a filial novamente.");
    }
    {
        std::string b = "0001", n = "0000000555";
        ExpectFailure(obj_.ProUpdateCtrlApurFat(b, n, "C1", 0, 0, "0001"),
                      "O número de controle de apuração 0000000555 não foi reservado.");
    }
    std::string nr = c1;
    ASSERT_TRUE(obj_.ProApurac_GesDireta("0001", "C1", Day(2026, 11, 1), Day(2026, 11, 30), nr).ok);
    {
        std::string b = "0001", n = c1;
        ExpectFailure(obj_.ProUpdateCtrlApurFat(b, n, "C1", Day(2026, 12, 1), 0, "0001"),
                      "O período do controle de apuração 0000000001 já foi apurado. Carregue a filial novamente.");
        EXPECT_EQ(b, "0001");
    }
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM ctrl_apurfat"), 1);
    EXPECT_EQ(Scalar(store_, "SELECT CAST(dtfimapurac AS INTEGER) FROM ctrl_apurfat"),
              std::to_string(static_cast<int>(Day(2026, 11, 30))));
}

// A control record's period never ends before it starts, whichever method
// would write it: the refusal names both dates and the record keeps the
// period it had. The same day, a time of day on the start, and an open end
// pass.
TEST_P(ApurFatTest, ARecordPeriodThatEndsBeforeItStartsIsRefused)
{
    const std::string open = OpenRecord("C1", Day(2026, 11, 1), Day(2026, 11, 30));
    const std::string kRefused =
        "Data final da apuração (01/01/2020) deve ser maior ou igual à data inicial (01/11/2026).";
    struct Case {
        const char* name;
        std::function<ServerResult(double start, double end)> call;
    } methods[] = {
        {"insert of a new record",
         [&](double start, double end) {
             std::string nr = obj_.ProPrxApurFat("0001");
             return obj_.ProInsertCtrlApurFat("0001", nr, "C2", start, end, "0001");
         }},
        {"insert into the open record",
         [&](double start, double end) {
             std::string nr = obj_.ProPrxApurFat("0001");
             return obj_.ProInsertCtrlApurFat("0001", nr, "C1", start, end, "0001");
         }},
        {"update of the open record",
         [&](double start, double end) {
             std::string branch = "0001", nr = open;
             return obj_.ProUpdateCtrlApurFat(branch, nr, "C1", start, end, "0001");
         }},
        {"update making a record of a drawn number",
         [&](double start, double end) {
             std::string branch = "0001", nr = obj_.ProPrxApurFat("0001");
             return obj_.ProUpdateCtrlApurFat(branch, nr, "C2", start, end, "0002");
         }},
    };
    for (const auto& m : methods) {
        SCOPED_TRACE(m.name);
        const auto records = Count(store_, "SELECT COUNT(*) FROM ctrl_apurfat");
        ExpectFailure(m.call(Day(2026, 11, 1), Day(2020, 1, 1)), kRefused);
        ExpectFailure(m.call(Day(2026, 11, 1) + 0.5, Day(2020, 1, 1) + 0.9), kRefused);
        EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM ctrl_apurfat"), records);
        EXPECT_EQ(Scalar(store_, "SELECT CAST(dtiniapurac AS INTEGER) || '-' || CAST(dtfimapurac AS INTEGER)"
                                 " FROM ctrl_apurfat WHERE nrapuracfat = ?1",
                         {open}),
                  std::to_string(static_cast<int>(Day(2026, 11, 1))) + "-" +
                      std::to_string(static_cast<int>(Day(2026, 11, 30))));
    }
    // One day long, with the start late in the day, and an open end.
    std::string branch = "0001", nr = open;
    EXPECT_TRUE(obj_.ProUpdateCtrlApurFat(branch, nr, "C1", Day(2026, 11, 1) + 0.75, Day(2026, 11, 1), "0001").ok);
    EXPECT_TRUE(obj_.ProUpdateCtrlApurFat(branch, nr, "C1", Day(2026, 11, 1), 0, "0001").ok);
    nr = obj_.ProPrxApurFat("0001");
    EXPECT_TRUE(obj_.ProInsertCtrlApurFat("0001", nr, "C2", Day(2026, 11, 1), Day(2026, 11, 1), "0001").ok);
}

TEST_P(ApurFatTest, LatestRecordLatestLockedAndHistory)
{
    EXPECT_EQ(obj_.GetDtApuracao("C1", "0001").packet->rows.size(), 0u);
    std::string nr = OpenRecord("C1", Day(2026, 10, 1), Day(2026, 10, 31));
    ASSERT_TRUE(obj_.ProApurac_GesDireta("0001", "C1", Day(2026, 10, 1), Day(2026, 10, 31), nr).ok);
    const std::string open = OpenRecord("C1", Day(2026, 11, 1), Day(2026, 11, 30));

    const auto cur = obj_.GetDtApuracao("C1", "0001");
    ASSERT_EQ(cur.packet->rows.size(), 1u);
    EXPECT_EQ(std::get<double>(cur.packet->rows[0][0]), Day(2026, 11, 1));
    EXPECT_EQ(Str(cur.packet->rows[0][2]), "N");
    EXPECT_EQ(Str(cur.packet->rows[0][3]), open);
    EXPECT_EQ(Str(cur.packet->rows[0][4]), "0001");

    const auto locked = obj_.GetDtApurBloq("C1", "0001");
    ASSERT_EQ(locked.packet->rows.size(), 1u);
    EXPECT_EQ(std::get<double>(locked.packet->rows[0][1]), Day(2026, 10, 31));
    EXPECT_EQ(Str(locked.packet->rows[0][2]), "S");
    EXPECT_EQ(Str(locked.packet->rows[0][4]), nr);

    EXPECT_EQ(obj_.GetApurCliente("C1", "0001").packet->rows.size(), 1u);
    EXPECT_EQ(obj_.GetApurCliente("C1", "0002").packet->rows.size(), 0u);  // per screen branch
    EXPECT_EQ(obj_.GetDtApuracao("C1", "0002").packet->rows.size(), 0u);
}

TEST_P(ApurFatTest, InvoiceEntryNumbersHaveASequencePerBranchAndKind)
{
    EXPECT_EQ(obj_.ProPrxLancNFAF("0001", 3), "0000000001");
    EXPECT_EQ(obj_.ProPrxLancNFAF("0001", 3), "0000000002");
    EXPECT_EQ(obj_.ProPrxLancNFAF("0002", 3), "0000000001");
    EXPECT_EQ(obj_.ProPrxLancNFAF("0001", 4), "0000000001");
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM lanc_nfaf"), 4);
    EXPECT_EQ(obj_.ProPrxApurFat("0001"), "0000000001");  // its own sequence
    try {
        obj_.ProPrxLancNFAF("0001", 0);
        FAIL();
    } catch (const wire::ServerError& e) {
        EXPECT_STREQ(e.what(), "Parâmetro \"tipo\" inválido: deve estar entre 1 e 99.");
    }
}

TEST_P(ApurFatTest, InvoiceListFollowsPeriodCompanyAndAttachment)
{
    const auto lancs = [&](double start, double end, const std::string& nr) {
        std::string out;
        const auto result = obj_.GetNotaFiscal("0001", "01", start, end, "0001", nr);
        for (const auto& row : result.packet->rows)
            out += Str(row[3]) + " ";
        return out;
    };
    EXPECT_EQ(lancs(Day(2026, 11, 1), Day(2026, 11, 30), ""), "L1 L2 L3 ");
    EXPECT_EQ(lancs(Day(2026, 11, 1), 0, ""), "L1 L2 L3 L4 ");  // no end: no upper bound
    EXPECT_EQ(lancs(0, Day(2026, 11, 5), ""), "L1 ");
    const std::string mine = OpenRecord("C1"), other = OpenRecord("C3");
    store_.Db().Exec("UPDATE nota_fiscal SET nrapfatutnf = '0000000002' WHERE nrlanctonf = 'L2'");
    store_.Db().Exec("UPDATE nota_fiscal SET nrapfatutnf = '0000000001' WHERE nrlanctonf = 'L1'");
    EXPECT_EQ(lancs(Day(2026, 11, 1), Day(2026, 11, 30), mine), "L1 L3 ");
    EXPECT_EQ(lancs(Day(2026, 11, 1), Day(2026, 11, 30), mine + "   "), "L1 L3 ");
    EXPECT_EQ(lancs(Day(2026, 11, 1), Day(2026, 11, 30), ""), "L3 ");
    const auto row = obj_.GetNotaFiscal("0001", "01", Day(2026, 11, 10), Day(2026, 11, 10), "", other).packet->rows.at(0);
    EXPECT_EQ(std::get<double>(row[8]), 250.50);
    EXPECT_EQ(Str(row[10]), "F");
    EXPECT_EQ(Str(row[11]), "12345678909");
}

TEST_P(ApurFatTest, UpNotaFaturAttachesThePeriodsUnattachedInvoicesWithSupplier)
{
    std::string nr = OpenRecord();
    store_.Db().Exec("UPDATE nota_fiscal SET nrapfatutnf = '0000000099' WHERE nrlanctonf = 'L2'");
    // The screen may send the row's branch, which is not the record's.
    ASSERT_TRUE(obj_.UpNotaFatur("0002", nr, "0001", "01", Day(2026, 11, 30), Day(2026, 11, 1)).ok);
    EXPECT_EQ(Attachment("L1"), "0002|" + nr);
    EXPECT_EQ(Attachment("L2"), "|0000000099");  // another record's stays
    EXPECT_EQ(Attachment("L3"), "|");            // no supplier registration
    EXPECT_EQ(Attachment("L4"), "|");            // outside the period
    EXPECT_EQ(Attachment("L5"), "|");            // another company
    std::string missing = "0000000404";
    ExpectFailure(obj_.UpNotaFatur("0001", missing, "0001", "01", 0, 0), "Controle de apuração 0000000404 não encontrado.");
    ASSERT_TRUE(obj_.ProApurac_GesDireta("0001", "C1", Day(2026, 11, 1), Day(2026, 11, 30), nr).ok);
    ExpectFailure(obj_.UpNotaFatur("0001", nr, "0001", "01", 0, 0),
                  "O período do controle de apuração 0000000001 já foi apurado. Carregue a filial novamente.");
}

TEST_P(ApurFatTest, MixedCalculationWithSelectedInvoicesCountsOnlyTheAttached)
{
    std::string nr = OpenRecord();
    store_.Db().Exec("UPDATE nota_fiscal SET nrapfatutnf = '0000000001' WHERE nrlanctonf IN ('L2', 'L3')");
    std::string lanc = obj_.ProPrxLancNFAF("0001", 3), flag = "S";
    ASSERT_TRUE(obj_.ProApurac_GesMinte("0001", "0001", lanc, "C1", Day(2026, 11, 1), Day(2026, 11, 30), nr, flag).ok);
    // L3 has no supplier registration: it never counts. 2 % of 250,50 = 5,01.
    EXPECT_EQ(Scalar(store_,
                     "SELECT idtipo || '|' || qtnotas || '|' || vrnotas || '|' || vrtaxa || '|' || vrpercentual || '|' ||"
                     " vrtotal || '|' || nrlancnfaf || '|' || idselecionadas FROM apuracao"),
              "GM|1|25050|15000|501|15501|0000000001|S");
    EXPECT_EQ(Attachment("L1"), "|");
    EXPECT_EQ(Scalar(store_, "SELECT idbloqueado FROM ctrl_apurfat"), "S");
}

TEST_P(ApurFatTest, MixedCalculationWithNewLookAttachesThePeriodButNeverAnothersInvoices)
{
    std::string nr = OpenRecord();
    const std::string other = OpenRecord("C3");
    store_.Db().Exec("UPDATE nota_fiscal SET nrapfatutnf = '0000000002' WHERE nrlanctonf = 'L2'");
    std::string lanc = obj_.ProPrxLancNFAF("0001", 3), flag = "N";
    ASSERT_TRUE(obj_.ProApurac_GesMinte("0001", "0001", lanc, "C1", Day(2026, 11, 1), Day(2026, 11, 30), nr, flag).ok);
    EXPECT_EQ(Scalar(store_, "SELECT qtnotas || '|' || vrnotas || '|' || vrtotal FROM apuracao"), "1|10000|15200");
    EXPECT_EQ(Attachment("L1"), "0001|" + nr);
    EXPECT_EQ(Attachment("L2"), "|" + other);
    EXPECT_EQ(Attachment("L3"), "|");
}

TEST_P(ApurFatTest, CalculationIsNeverDoneTwiceAndChecksItsArguments)
{
    std::string nr = OpenRecord();
    std::string lanc = obj_.ProPrxLancNFAF("0001", 3), flag = "S";
    const double s = Day(2026, 11, 1), e = Day(2026, 11, 30);
    struct Case {
        const char* name;
        ServerResult result;
        const char* message;
    } refused[] = {
        {"flag", [&] { std::string f = "X"; return obj_.ProApurac_GesMinte("0001", "0001", lanc, "C1", s, e, nr, f); }(),
         "Parâmetro \"notas selecionadas\" inválido: deve ser \"S\" ou \"N\"."},
        {"no start", obj_.ProApurac_GesDireta("0001", "C1", 0, e, nr), "Data inicial da apuração deve ser informada."},
        {"no end", obj_.ProApurac_GesDireta("0001", "C1", s, 0, nr), "Data final da apuração deve ser informada."},
        {"end before start", obj_.ProApurac_GesDireta("0001", "C1", e, s, nr),
         "Data final da apuração deve ser maior ou igual à data inicial."},
        {"other client", obj_.ProApurac_GesDireta("0001", "C2", s, e, nr),
         "O número de controle de apuração 0000000001 pertence a outro cliente."},
        {"lanc not drawn", [&] { std::string l = "0000000050"; return obj_.ProApurac_GesMinte("0001", "0001", l, "C1", s, e, nr, flag); }(),
         "O número de lançamento 0000000050 não foi reservado."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ExpectFailure(c.result, c.message);
    }
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM apuracao"), 0);
    ASSERT_TRUE(obj_.ProApurac_GesDireta("0001", "C1", s, e, nr).ok);
    EXPECT_EQ(Scalar(store_, "SELECT idtipo || '|' || vrtotal FROM apuracao"), "GD|15000");
    ExpectFailure(obj_.ProApurac_GesDireta("0001", "C1", s, e, nr),
                  "A apuração do controle de apuração 0000000001 já foi realizada.");
    ExpectFailure(obj_.ProApurac_GesMinte("0001", "0001", lanc, "C1", s, e, nr, flag),
                  "A apuração do controle de apuração 0000000001 já foi realizada.");
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM apuracao"), 1);
}

// A clerk who loaded the list before another clerk calculated the client
// must not write or calculate a period that repeats the calculated one.
TEST_P(ApurFatTest, APeriodStartingOnOrBeforeTheLatestLockedEndIsRefused)
{
    std::string calculated = OpenRecord("C1", Day(2026, 10, 1), Day(2026, 10, 31));
    ASSERT_TRUE(obj_.ProApurac_GesDireta("0001", "C1", Day(2026, 10, 1), Day(2026, 10, 31), calculated).ok);
    calculated = OpenRecord("C1", Day(2026, 11, 1), Day(2026, 11, 30));  // 0000000002, the latest locked
    ASSERT_TRUE(obj_.ProApurac_GesDireta("0001", "C1", Day(2026, 11, 1), Day(2026, 11, 30), calculated).ok);
    ASSERT_EQ(calculated, "0000000002");
    // C2 has a locked record and an open one after it.
    std::string c2Locked = OpenRecord("C2", Day(2026, 10, 1), Day(2026, 10, 31));
    ASSERT_TRUE(obj_.ProApurac_GesDireta("0001", "C2", Day(2026, 10, 1), Day(2026, 10, 31), c2Locked).ok);
    const std::string c2Open = OpenRecord("C2", Day(2026, 11, 1), Day(2026, 11, 30));
    const auto records = Count(store_, "SELECT COUNT(*) FROM ctrl_apurfat");
    const auto calculations = Count(store_, "SELECT COUNT(*) FROM apuracao");

    const char* const kC1Nov30 = "O período a partir de 30/11/2026 já foi apurado para o cliente C1 (apuração 0000000002). "
                                 "Carregue a filial novamente.";
    struct Case {
        const char* name;
        std::function<ServerResult()> call;
        std::string message;
    } refused[] = {
        {"insert on the locked end",
         [&] {
             std::string nr = obj_.ProPrxApurFat("0001");
             return obj_.ProInsertCtrlApurFat("0001", nr, "C1", Day(2026, 11, 30), Day(2026, 12, 31), "0001");
         },
         kC1Nov30},
        {"insert on the locked end, late in the day",
         [&] {
             std::string nr = obj_.ProPrxApurFat("0001");
             return obj_.ProInsertCtrlApurFat("0001", nr, "C1", Day(2026, 11, 30) + 0.75, Day(2026, 12, 31), "0001");
         },
         kC1Nov30},
        {"insert inside the locked period, code with trailing blanks",
         [&] {
             std::string nr = obj_.ProPrxApurFat("0001");
             return obj_.ProInsertCtrlApurFat("0001", nr, "C1   ", Day(2026, 11, 1), Day(2026, 11, 30), "0001 ");
         },
         "O período a partir de 01/11/2026 já foi apurado para o cliente C1 (apuração 0000000002). "
         "Carregue a filial novamente."},
        {"insert into the open record",
         [&] {
             std::string nr = obj_.ProPrxApurFat("0001");
             return obj_.ProInsertCtrlApurFat("0001", nr, "C2", Day(2026, 10, 15), Day(2026, 11, 30), "0001");
         },
         "O período a partir de 15/10/2026 já foi apurado para o cliente C2 (apuração " + c2Locked +
             "). Carregue a filial novamente."},
        {"update creating a record",
         [&] {
             std::string branch = "0001", nr = obj_.ProPrxApurFat("0001");
             return obj_.ProUpdateCtrlApurFat(branch, nr, "C1", Day(2026, 11, 30), Day(2026, 12, 31), "0001");
         },
         kC1Nov30},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ExpectFailure(c.call(), c.message);
    }
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM ctrl_apurfat"), records);
    EXPECT_EQ(Scalar(store_, "SELECT CAST(dtiniapurac AS INTEGER) FROM ctrl_apurfat WHERE nrapuracfat = ?1", {c2Open}),
              std::to_string(static_cast<int>(Day(2026, 11, 1))));

    // An open record moved back over the locked period (its own update is
    // not checked) is refused by both calculations.
    {
        std::string branch = "0001", nr = c2Open;
        ASSERT_TRUE(obj_.ProUpdateCtrlApurFat(branch, nr, "C2", Day(2026, 10, 31), Day(2026, 11, 30), "0001").ok);
    }
    const std::string c2Oct31 = "O período a partir de 31/10/2026 já foi apurado para o cliente C2 (apuração " +
                                c2Locked + "). Carregue a filial novamente.";
    {
        std::string nr = c2Open;
        ExpectFailure(obj_.ProApurac_GesDireta("0001", "C2", Day(2026, 10, 31), Day(2026, 11, 30), nr), c2Oct31);
        std::string lanc = obj_.ProPrxLancNFAF("0001", 3), flag = "N";
        ExpectFailure(obj_.ProApurac_GesMinte("0001", "0001", lanc, "C2", Day(2026, 10, 31), Day(2026, 11, 30), nr, flag),
                      c2Oct31);
    }
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM apuracao"), calculations);
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM nota_fiscal WHERE nrapfatutnf = ?1", {c2Open}), 0);

    // The day after the locked end, another screen branch, a period without
    // a start (checked when calculated): accepted.
    {
        std::string nr = c2Open;
        ASSERT_TRUE(obj_.ProApurac_GesDireta("0001", "C2", Day(2026, 11, 1), Day(2026, 11, 30), nr).ok);
    }
    std::string nr = obj_.ProPrxApurFat("0001");
    EXPECT_TRUE(obj_.ProInsertCtrlApurFat("0001", nr, "C1", Day(2026, 12, 1), Day(2026, 12, 31), "0001").ok);
    nr = obj_.ProPrxApurFat("0001");
    EXPECT_TRUE(obj_.ProInsertCtrlApurFat("0001", nr, "C1", Day(2026, 11, 1), Day(2026, 11, 30), "0002").ok);
    nr = obj_.ProPrxApurFat("0001");
    std::string branch = "0001";
    EXPECT_TRUE(obj_.ProUpdateCtrlApurFat(branch, nr, "C2", 0, 0, "0001").ok);
    ExpectFailure(obj_.ProApurac_GesDireta("0001", "C2", Day(2026, 11, 15), Day(2026, 11, 30), nr),
                  "O período a partir de 15/11/2026 já foi apurado para o cliente C2 (apuração " + c2Open +
                      "). Carregue a filial novamente.");
}

TEST(PercentOfTest, RoundsHalfAwayFromZeroInCents)
{
    struct Case {
        std::int64_t total, bp, expected;
    } cases[] = {{25050, 200, 501}, {10000, 200, 200}, {24975, 200, 500}, {24974, 200, 499},
                 {-24975, 200, -500}, {0, 200, 0}, {1, 5000, 1}, {999999999999, 200, 20000000000}};
    for (const auto& c : cases) EXPECT_EQ(server::PercentOf(c.total, c.bp), c.expected) << c.total;
}

TEST_P(ApurFatTest, TextsMustBeCodesAndPeriodDatesLieBetween1900And9998)
{
    struct Case {
        const char* name;
        ServerResult result;
        const char* message;
    } cases[] = {
        {"malformed UTF-8", obj_.GetFiliFatur("\xC3\x28"), "Parâmetro \"filial\" inválido: texto UTF-8 malformado."},
        {"a surrogate", obj_.GetFiliFatur("\xED\xA0\x80"), "Parâmetro \"filial\" inválido: texto UTF-8 malformado."},
        {"a control character", obj_.GetDtApuracao("C\x01", "0001"),
         "Parâmetro \"cliente\" inválido: só admite letras e dígitos."},
        {"punctuation", obj_.GetDtApuracao("C-1", "0001"), "Parâmetro \"cliente\" inválido: só admite letras e dígitos."},
        {"an inner blank", obj_.GetParamFilial("00 1"), "Parâmetro \"filial\" inválido: só admite letras e dígitos."},
        {"the last day of 9999", obj_.GetNotaFiscal("0001", "01", 0, Day(9999, 12, 31), "", ""),
         "Parâmetro \"data final\" inválido: a data deve estar entre 01/01/1900 e 31/12/9998."},
        {"the first day of 9999", obj_.GetNotaFiscal("0001", "01", Day(9999, 1, 1), 0, "", ""),
         "Parâmetro \"data inicial\" inválido: a data deve estar entre 01/01/1900 e 31/12/9998."},
        {"the last day of 1899", obj_.GetNotaFiscal("0001", "01", Day(1899, 12, 31), 0, "", ""),
         "Parâmetro \"data inicial\" inválido: a data deve estar entre 01/01/1900 e 31/12/9998."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectFailure(c.result, c.message);
    }
    // The bounds themselves are periods.
    EXPECT_TRUE(obj_.GetNotaFiscal("0001", "01", Day(1900, 1, 1), Day(9998, 12, 31), "", "").ok);
    std::string nr = obj_.ProPrxApurFat("0001");
    ASSERT_TRUE(obj_.ProInsertCtrlApurFat("0001", nr, "C2", Day(9998, 12, 1), Day(9998, 12, 31), "0001").ok);
    ExpectFailure(obj_.ProInsertCtrlApurFat("0001", nr, "C2", Day(9998, 12, 1), Day(9999, 12, 31), "0001"),
                  "Parâmetro \"data final\" inválido: a data deve estar entre 01/01/1900 e 31/12/9998.");
    // Nothing refused reached the store.
    EXPECT_EQ(Scalar(store_, "SELECT CAST(dtfimapurac AS INTEGER) FROM ctrl_apurfat WHERE nrapuracfat = ?1", {nr}),
              std::to_string(static_cast<long>(Day(9998, 12, 31))));
}

TEST_P(ApurFatTest, AControlRecordIsWorkedOnFromItsOwnBranchOnly)
{
    std::string nr = obj_.ProPrxApurFat("0001");
    ASSERT_TRUE(obj_.ProInsertCtrlApurFat("0001", nr, "C2", Day(2026, 11, 1), Day(2026, 11, 30), "0001").ok);
    const std::string refused = "O controle de apuração " + nr + " pertence à filial 0001, não à filial 0002.";
    std::string ctrlBranch = "0001", number = nr, lanc = obj_.ProPrxLancNFAF("0001", 1), flag = "N";
    ExpectFailure(obj_.ProUpdateCtrlApurFat(ctrlBranch, number, "C2", Day(2026, 11, 1), Day(2026, 11, 29), "0002"),
                  refused.c_str());
    ExpectFailure(obj_.UpNotaFatur("0001", number, "0002", "02", Day(2026, 11, 30), Day(2026, 11, 1)), refused.c_str());
    ExpectFailure(obj_.ProApurac_GesMinte("0002", "0001", lanc, "C2", Day(2026, 11, 1), Day(2026, 11, 30), number, flag),
                  refused.c_str());
    ExpectFailure(obj_.ProApurac_GesDireta("0002", "C2", Day(2026, 11, 1), Day(2026, 11, 30), number), refused.c_str());
    EXPECT_EQ(Scalar(store_, "SELECT idbloqueado FROM ctrl_apurfat WHERE nrapuracfat = ?1", {nr}), "N");
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM nota_fiscal WHERE nrapfatutnf <> ''"), 0);
    // From its own branch it goes on as before.
    EXPECT_TRUE(obj_.ProApurac_GesDireta("0001", "C2", Day(2026, 11, 1), Day(2026, 11, 30), number).ok);
}

INSTANTIATE_TEST_SUITE_P(Stores, ApurFatTest, ::testing::ValuesIn(Backends()),
                         [](const auto& info) { return BackendName(info.param); });

// Conflicts that follow a lost database tell the clerk the database was
// unavailable, not that other clerks conflicted; a wait the database did not
// answer is never run again.
TEST(StoreRetriesTest, ConflictsAfterALostDatabaseEndAsUnavailableAndNoAnswerIsNotRepeated)
{
    using Kind = server::sql::Error::Kind;
    int attempts = 0;
    try {
        server::WithRetries([&]() -> int {
            ++attempts;
            throw server::sql::Error("x", 0, attempts == 1 ? Kind::Unavailable : Kind::Conflict);
        });
    } catch (const server::sql::Error& e) {
        EXPECT_EQ(e.GetKind(), Kind::Unavailable);
    }
    EXPECT_EQ(attempts, server::kStoreAttempts);
    attempts = 0;
    try {
        server::WithRetries([&]() -> int {
            ++attempts;
            throw server::sql::Error("x", 0, Kind::NoAnswer);
        });
    } catch (const server::sql::Error& e) {
        EXPECT_EQ(e.GetKind(), Kind::NoAnswer);
    }
    EXPECT_EQ(attempts, 1);
}
