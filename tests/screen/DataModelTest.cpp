// The screen's tables, fields, index, data sources and branch query,
// checked against tables of the expected declarations, written out by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/ADOIBQuery.h"
#include "tests/screen/ScreenFixture.h"
#include "wire/Methods.h"

namespace screentest {
namespace {

using wire::FieldKind;

constexpr const char* kBranchMask = ">aaaa;0; ";
constexpr const char* kDateMask = "!99/99/9999;1;_";

struct FieldRow {
    const char* name;
    FieldKind kind;
    int size;
    const char* label;  // "" : none of its own (the label is the field name)
    bool visible;
    int displayWidth;   // 0 : none of its own (the toolkit's default)
    const char* editMask;
    const char* displayFormat;
    bool readOnly;
    bool required;
    int tag;
};

// As the screen has them once created.
const std::vector<FieldRow> kClienFilial = {
    {"CDCLIENTE", FieldKind::String, 21, "", false, 0, "", "", false, false, 0},
    {"NRINSJURCLIE", FieldKind::String, 20, "Inscrição", true, 0, "", "", false, false, 1},
    {"NMRAZSOCCLIE", FieldKind::String, 50, "Razão Social", true, 0, "", "", false, false, 1},
    {"DTINIAPUR", FieldKind::DateTime, 0, "Data Inic. Apuração", true, 0, kDateMask, "", false, false, 0},
    {"DTFINAPUR", FieldKind::DateTime, 0, "Data Final Apuração", true, 0, kDateMask, "", false, false, 0},
    {"IDCHECKCLIE", FieldKind::FixedString, 1, "", false, 0, "", "", false, false, 0},
    {"IDTPIJURCLIE", FieldKind::String, 1, "", false, 0, "", "", false, false, 0},
    {"IDBLOQDATA", FieldKind::FixedString, 1, "", false, 0, "", "", false, false, 0},
    {"NRAPURACFAT", FieldKind::FixedString, 10, "", false, 0, "", "", false, false, 0},
    {"IDCLIENPRIN", FieldKind::String, 1, "", false, 0, "", "", false, false, 0},
    {"CDFILIAL", FieldKind::FixedString, 4, "", false, 6, kBranchMask, "", false, false, 0},
};

const std::vector<FieldRow> kNotaFiscal = {
    {"CDFILIAPFATU", FieldKind::String, 4, "", false, 6, kBranchMask, "", false, false, 0},
    {"NRAPFATUTNF", FieldKind::String, 10, "", true, 0, "", "", false, false, 0},
    {"CDFILIRECE", FieldKind::String, 4, "", false, 6, kBranchMask, "", false, false, 0},
    {"NRLANCTONF", FieldKind::String, 10, "Lançamento", true, 0, "", "", false, false, 0},
    {"DTENTRSAID", FieldKind::DateTime, 0, "Data Entrada", true, 0, "", "", false, false, 0},
    {"DTEMISSAO", FieldKind::DateTime, 0, "Data Emissão", true, 0, "", "", false, false, 0},
    {"CDSERIEENTR", FieldKind::String, 5, "Série", true, 0, "", "", false, false, 0},
    {"NRNOTAFISC", FieldKind::String, 10, "Nº da NF", true, 0, "", "", false, false, 0},
    {"VRNOTAFISC", FieldKind::Float, 0, "Valor da NF", true, 0, "", "#,##0.00", false, false, 0},
    {"CDFILIAL", FieldKind::String, 4, "", false, 6, kBranchMask, "", false, false, 0},
    {"IDTPIJURFORN", FieldKind::String, 1, "", false, 0, "", "", false, false, 0},
    {"NRINSJURFORN", FieldKind::String, 20, "Inscrição", true, 0, "", "", false, false, 0},
    {"NMRAZSOCFORN", FieldKind::String, 40, "Razão Social", true, 0, "", "", false, false, 0},
    {"NRMRDPAPUR", FieldKind::String, 7, "", false, 0, "", "", false, false, 0},
};

const std::vector<FieldRow> kDtApuracao = {
    {"DTINIAPURAC", FieldKind::DateTime, 0, "", true, 0, "", "", false, false, 0},
    {"DTFIMAPURAC", FieldKind::DateTime, 0, "", true, 0, "", "", false, false, 0},
    {"IDBLOQUEADO", FieldKind::String, 1, "", true, 0, "", "", false, false, 0},
    {"NRAPURACFAT", FieldKind::String, 10, "", true, 0, "", "", false, false, 0},
    {"CDFILIAL", FieldKind::String, 4, "", true, 6, kBranchMask, "", false, false, 0},
};

const std::vector<FieldRow> kDtApurBloq = {
    {"DTINIAPURAC", FieldKind::DateTime, 0, "", true, 0, "", "", true, false, 0},
    {"DTFIMAPURAC", FieldKind::DateTime, 0, "", true, 0, "", "", true, false, 0},
    {"IDBLOQUEADO", FieldKind::String, 1, "", true, 0, "", "", true, false, 0},
    {"CDFILIAL", FieldKind::String, 4, "", true, 6, kBranchMask, "", true, false, 0},
    {"NRAPURACFAT", FieldKind::String, 10, "", true, 0, "", "", true, false, 0},
};

const std::vector<FieldRow> kApurCliente = {
    {"DTINIAPURAC", FieldKind::DateTime, 0, "", true, 0, "", "", false, false, 0},
};

const std::vector<FieldRow> kParamFilial = {
    {"CDEMPRATAC", FieldKind::String, 2, "", true, 0, "", "", true, false, 0},
};

const std::vector<FieldRow> kQryFilial = {
    {"CDFILIAL", FieldKind::String, 4, "Código", true, 6, kBranchMask, "", false, true, 0},
    {"NMFILIAL", FieldKind::String, 30, "Nome", true, 0, "", "", false, false, 0},
    {"CDEMPRESA", FieldKind::String, 2, "", false, 0, "", "", false, false, 0},
    {"CDINSCESTA", FieldKind::String, 16, "", false, 0, "", "", false, false, 0},
};

void ExpectFields(tk::TClientDataSet& table, const std::vector<FieldRow>& rows)
{
    ASSERT_EQ(table.FieldCount(), static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FieldRow& row = rows[i];
        SCOPED_TRACE(table.Name() + "." + row.name);
        tk::TField& f = table.Field(static_cast<int>(i));
        EXPECT_EQ(f.FieldName(), row.name);
        EXPECT_EQ(f.Index(), static_cast<int>(i));
        EXPECT_EQ(f.Kind(), row.kind);
        EXPECT_EQ(f.Size(), row.size);
        EXPECT_EQ(f.FixedLength(), row.kind == FieldKind::FixedString);
        EXPECT_EQ(f.DisplayLabel(), *row.label ? row.label : row.name);
        EXPECT_EQ(f.Visible(), row.visible);
        if (row.displayWidth) {
            EXPECT_EQ(f.DisplayWidth(), row.displayWidth);
        }
        EXPECT_EQ(f.EditMask(), row.editMask);
        EXPECT_EQ(f.DisplayFormat(), row.displayFormat);
        EXPECT_EQ(f.ReadOnly(), row.readOnly);
        EXPECT_EQ(f.Required(), row.required);
        EXPECT_EQ(f.Tag(), row.tag);
    }
}

TEST_F(ScreenTest, TheClientTable) { ExpectFields(form().cdsClienFilial, kClienFilial); }
TEST_F(ScreenTest, TheInvoiceTable) { ExpectFields(form().cdsNotaFiscal, kNotaFiscal); }
TEST_F(ScreenTest, TheControlRecordTable) { ExpectFields(form().cdsDtApuracao, kDtApuracao); }
TEST_F(ScreenTest, TheLockedControlRecordTable) { ExpectFields(form().cdsDtApurBloq, kDtApurBloq); }
TEST_F(ScreenTest, TheHistoryTable) { ExpectFields(form().cdsApurCliente, kApurCliente); }
TEST_F(ScreenTest, TheBranchParameterTable) { ExpectFields(form().cdsParamFilial, kParamFilial); }
TEST_F(ScreenTest, TheBranchQueryFields) { ExpectFields(form().qryFilial, kQryFilial); }

// The contract seen from the screen: each table a "Get" fills declares, in
// order, the columns the method table says the server sends (name, kind,
// size), so a packet of the server's always loads into it.
TEST_F(ScreenTest, EachTableAMethodFillsDeclaresThatMethodsReplyColumns)
{
    using M = wire::Method;
    const std::pair<tk::TClientDataSet*, M> filled[] = {
        {&form().cdsClienFilial, M::GetClienFilial}, {&form().cdsNotaFiscal, M::GetNotaFiscal},
        {&form().cdsDtApuracao, M::GetDtApuracao},   {&form().cdsDtApurBloq, M::GetDtApurBloq},
        {&form().cdsApurCliente, M::GetApurCliente}, {&form().cdsParamFilial, M::GetParamFilial},
    };
    for (const auto& [table, method] : filled) {
        SCOPED_TRACE(table->Name());
        std::vector<wire::PacketColumn> declared;
        for (int i = 0; i < table->FieldCount(); ++i)
            declared.push_back({table->Field(i).FieldName(), table->Field(i).Kind(), table->Field(i).Size()});
        EXPECT_EQ(declared, wire::ReplyColumns(method));
    }
}

TEST_F(ScreenTest, TablesWithoutDeclaredFieldsAndTheirNames)
{
    EXPECT_EQ(form().cdsFiliFatur.FieldCount(), 0);
    EXPECT_EQ(form().cdsDespesa.FieldCount(), 0);
    EXPECT_EQ(form().cdsParamFilial.ProviderName(), "dspParamFilial");
    for (tk::TClientDataSet* table :
         {&form().cdsClienFilial, &form().cdsNotaFiscal, &form().cdsDtApuracao, &form().cdsDtApurBloq,
          &form().cdsApurCliente, &form().cdsParamFilial, &form().cdsFiliFatur, &form().cdsDespesa}) {
        SCOPED_TRACE(table->Name());
        EXPECT_FALSE(table->Active());  // every table starts closed
        EXPECT_TRUE(table->IsEmpty());
    }
    EXPECT_EQ(form().cdsClienFilial.Name(), "cdsClienFilial");
    EXPECT_EQ(form().cdsDespesa.Name(), "cdsDespesa");
}

TEST_F(ScreenTest, TheDataSources)
{
    EXPECT_EQ(form().dtsPadrao.DataSet(), &form().cdsClienFilial);
    EXPECT_EQ(form().dtsNotaFiscal.DataSet(), &form().cdsNotaFiscal);
    EXPECT_EQ(form().dtsFilial.DataSet(), &form().qryFilial);
}

TEST_F(ScreenTest, TheBranchQuery)
{
    const host::TSQLLines& sql = form().qryFilial.SQL();
    ASSERT_EQ(sql.Count(), 4);
    EXPECT_EQ(sql[0], "SELECT F.CDFILIAL, F.NMFILIAL, F.CDEMPRESA, F.CDINSCESTA");
    EXPECT_EQ(sql[1], "FROM FILIAL F");
    EXPECT_EQ(sql[2], "WHERE (F.CDFILIAL = :P_FILIAL OR :P_TFILIAL = 'T')");
    EXPECT_EQ(sql[3], "ORDER BY CDFILIAL");
    EXPECT_EQ(form().qryFilial.ParamNames(), (std::vector<std::string>{"P_FILIAL", "P_TFILIAL"}));
    EXPECT_EQ(&form().qryFilial.Connection(), &host::dtmDBGeral().adcGeral);
}

TEST_F(ScreenTest, TheBranchQueryListsEveryBranchInCodeOrderInItsListMode)
{
    auto& q = form().qryFilial;
    q.Close();
    q.ParamByName("P_FILIAL").SetAsString("");
    q.ParamByName("P_TFILIAL").SetAsString("T");
    q.Open();
    std::vector<std::string> rows;
    for (q.First(); !q.Eof(); q.Next())
        rows.push_back(q.FieldByName("CDFILIAL").AsString() + " " + q.FieldByName("NMFILIAL").AsString());
    EXPECT_EQ(rows, (std::vector<std::string>{"0001 Matriz", "0002 Filial Centro", "0003 Filial Sem Faturamento"}));
}

TEST_F(ScreenTest, TheClientIndexPutsPrincipalClientsFirst)
{
    EXPECT_EQ(form().cdsClienFilial.IndexName(), "cdsClienFilialIndex1");
    ClientRow a, b, c;
    a.cdCliente = "A";
    a.idClienPrin = "N";
    b.cdCliente = "B";
    b.idClienPrin = "S";
    c.cdCliente = "C";
    c.idClienPrin = "N";
    ScriptBranchLoad({a, b, c});
    ASSERT_EQ(ChooseBranch("0001"), tk::DoorResult::Done);
    auto& t = form().cdsClienFilial;
    ASSERT_EQ(t.RecordCount(), 3);
    std::vector<std::string> order;
    for (t.First(); !t.Eof(); t.Next())
        order.push_back(t.FieldByName("CDCLIENTE").AsString());
    EXPECT_EQ(order, (std::vector<std::string>{"B", "A", "C"}));
}

// A packet without one declared column of its table cannot be loaded: the
// load fails and the table stays as it was.
struct MissingColumnCase {
    const char* name;
    std::function<tk::TClientDataSet&(screen::TfrmApurFatGM&)> table;
    std::function<wire::DataPacket()> packet;
};

wire::DataPacket Without(wire::DataPacket p, const std::string& column)
{
    const std::size_t i = *p.ColumnIndex(column);
    p.columns.erase(p.columns.begin() + static_cast<std::ptrdiff_t>(i));
    for (auto& row : p.rows)
        row.erase(row.begin() + static_cast<std::ptrdiff_t>(i));
    return p;
}

class MissingColumnTest : public ScreenTest, public ::testing::WithParamInterface<MissingColumnCase> {};

TEST_P(MissingColumnTest, IsRefused)
{
    tk::TClientDataSet& table = GetParam().table(form());
    EXPECT_THROW(table.LoadFromPacket(GetParam().packet()), tk::EDatabaseError);
    EXPECT_FALSE(table.Active());
}

INSTANTIATE_TEST_SUITE_P(
    Tables, MissingColumnTest,
    ::testing::Values(
        MissingColumnCase{"ClienFilialWithoutCDFILIAL",
                          [](screen::TfrmApurFatGM& f) -> tk::TClientDataSet& { return f.cdsClienFilial; },
                          [] { return Without(ClienFilialPacket({ClientRow{}}), "CDFILIAL"); }},
        MissingColumnCase{"ClienFilialWithoutIDCHECKCLIE",
                          [](screen::TfrmApurFatGM& f) -> tk::TClientDataSet& { return f.cdsClienFilial; },
                          [] { return Without(ClienFilialPacket({ClientRow{}}), "IDCHECKCLIE"); }},
        MissingColumnCase{"NotaFiscalWithoutNRMRDPAPUR",
                          [](screen::TfrmApurFatGM& f) -> tk::TClientDataSet& { return f.cdsNotaFiscal; },
                          [] { return Without(NotaFiscalPacket({InvoiceRow{}}), "NRMRDPAPUR"); }},
        MissingColumnCase{"DtApuracaoWithoutNRAPURACFAT",
                          [](screen::TfrmApurFatGM& f) -> tk::TClientDataSet& { return f.cdsDtApuracao; },
                          [] { return Without(DtApuracaoPacket({ControlRow{}}), "NRAPURACFAT"); }},
        MissingColumnCase{"DtApurBloqWithoutDTFIMAPURAC",
                          [](screen::TfrmApurFatGM& f) -> tk::TClientDataSet& { return f.cdsDtApurBloq; },
                          [] { return Without(DtApurBloqPacket({ControlRow{}}), "DTFIMAPURAC"); }},
        MissingColumnCase{"ApurClienteWithoutDTINIAPURAC",
                          [](screen::TfrmApurFatGM& f) -> tk::TClientDataSet& { return f.cdsApurCliente; },
                          [] { return Without(ApurClientePacket(2), "DTINIAPURAC"); }},
        MissingColumnCase{"ParamFilialWithoutCDEMPRATAC",
                          [](screen::TfrmApurFatGM& f) -> tk::TClientDataSet& { return f.cdsParamFilial; },
                          [] { return Without(ParamFilialPacket("01"), "CDEMPRATAC"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenTest, EveryPacketBuilderFitsItsTable)
{
    auto loads = [](tk::TClientDataSet& t, const wire::DataPacket& p) {
        t.LoadFromPacket(p);
        return t.RecordCount();
    };
    EXPECT_EQ(loads(form().cdsDtApuracao, DtApuracaoPacket({ControlRow{}})), 1);
    EXPECT_EQ(loads(form().cdsDtApurBloq, DtApurBloqPacket({ControlRow{}, ControlRow{}})), 2);
    EXPECT_EQ(loads(form().cdsApurCliente, ApurClientePacket(3)), 3);
    EXPECT_EQ(loads(form().cdsParamFilial, ParamFilialPacket("01")), 1);
    EXPECT_EQ(form().cdsParamFilial.FieldByName("CDEMPRATAC").AsString(), "01");
    EXPECT_EQ(loads(form().cdsFiliFatur, FiliFaturPacket(true)), 1);
    EXPECT_EQ(loads(form().cdsFiliFatur, FiliFaturPacket(false)), 0);
    EXPECT_EQ(loads(form().cdsNotaFiscal, NotaFiscalPacket({InvoiceRow{}})), 1);
}

TEST_F(ScreenTest, TheInvoiceAmountShowsWithGroupingAndTwoDecimals)
{
    InvoiceRow row;
    row.vrNotaFisc = 1234.5;
    form().cdsNotaFiscal.LoadFromPacket(NotaFiscalPacket({row}));
    EXPECT_EQ(form().cdsNotaFiscal.FieldByName("VRNOTAFISC").DisplayText(), "1.234,50");
}

}  // namespace
}  // namespace screentest
