// The screen's tables, fields, index, data sources and branch query,
// checked against tables of the expected declarations, written out by hand.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/ADOIBQuery.h"
#include "tests/screen/ScreenFixture.h"
#include "wire/Methods.h"

namespace screentest {
namespace {

using wire::FieldKind;

// Shared by the branch-code expectations of the tables and of the branch query, so a change here
// changes what all of them demand.
constexpr const char* kBranchMask = ">aaaa;0; ";
// Expected on the two period dates of the client table. The date columns of the invoice table are
// listed without a mask, so they must have none.
constexpr const char* kDateMask = "!99/99/9999;1;_";

// What the screen declares of a field of its own, beyond the column the
// server sends (its name, kind and size come from the method table; the
// test below checks them).
struct Own {
    const char* label = "";  // "" : none of its own (the label is the field name)
    bool visible = true;
    int displayWidth = 0;    // 0 : none of its own (the toolkit's default)
    const char* editMask = "";
    const char* displayFormat = "";
    bool readOnly = false;
    bool required = false;
    int tag = 0;
};

// A table's fields as the screen has them once created: `others` for every
// field `own` does not list.
void ExpectDeclared(tk::TClientDataSet& table, Own others, const std::map<std::string, Own>& own)
{
    // The loop below walks the table's own fields, so an expected name the table lacks would never
    // be looked up there. This line reports it instead.
    for (const auto& [name, declared] : own) EXPECT_NE(table.FindField(name), nullptr) << table.Name() << "." << name;
    for (int i = 0; i < table.FieldCount(); ++i) {
        tk::TField& f = table.Field(i);
        SCOPED_TRACE(table.Name() + "." + f.FieldName());
        const auto it = own.find(f.FieldName());
        // A listed field takes its whole row from `own`; nothing is merged in from `others`. In
        // the client table `others` is hidden, but NRINSJURCLIE's row sets just label and tag, so
        // it gets the default visible = true and must be shown.
        const Own& row = it == own.end() ? others : it->second;
        // The field's own index has to agree with its position in the table, so a field moved away
        // from its declared place fails here.
        EXPECT_EQ(f.Index(), i);
        // The first character decides: an empty label means the field name itself must be what is
        // displayed.
        EXPECT_EQ(f.DisplayLabel(), *row.label ? row.label : f.FieldName());
        EXPECT_EQ(f.Visible(), row.visible);
        // With 0 the width is not compared, because the toolkit's default is not written down
        // here.
        if (row.displayWidth) {
            EXPECT_EQ(f.DisplayWidth(), row.displayWidth);
        }
        // Unlike the width, the remaining properties are compared for each field. An empty mask or
        // format, or a flag left at its default, therefore demands that the screen sets none.
        EXPECT_EQ(f.EditMask(), row.editMask);
        EXPECT_EQ(f.DisplayFormat(), row.displayFormat);
        EXPECT_EQ(f.ReadOnly(), row.readOnly);
        EXPECT_EQ(f.Required(), row.required);
        EXPECT_EQ(f.Tag(), row.tag);
    }
}

// The hidden form of a branch code. The two control record tables show theirs, so they spell out
// width and mask without this constant.
const Own kBranchCode{.visible = false, .displayWidth = 6, .editMask = kBranchMask};

TEST_F(ScreenTest, TheClientTable)
{
    // Fields outside the list must be hidden. Four of the five listed ones become visible through
    // the default in Own, while CDFILIAL is listed for its mask and width and stays hidden.
    ExpectDeclared(form().cdsClienFilial, {.visible = false},
                   {{"NRINSJURCLIE", {.label = "Inscrição", .tag = 1}},
                    {"NMRAZSOCCLIE", {.label = "Razão Social", .tag = 1}},
                    {"DTINIAPUR", {.label = "Data Inic. Apuração", .editMask = kDateMask}},
                    {"DTFINAPUR", {.label = "Data Final Apuração", .editMask = kDateMask}},
                    {"CDFILIAL", kBranchCode}});
}

TEST_F(ScreenTest, TheInvoiceTable)
{
    // The empty braces of NRAPFATUTNF are not a no-op: they give it Own's defaults, so it must be
    // visible under its plain field name. Without that entry it would fall to `others` and be
    // expected hidden.
    ExpectDeclared(form().cdsNotaFiscal, {.visible = false},
                   {{"CDFILIAPFATU", kBranchCode},
                    {"NRAPFATUTNF", {}},
                    {"CDFILIRECE", kBranchCode},
                    {"NRLANCTONF", {.label = "Lançamento"}},
                    {"DTENTRSAID", {.label = "Data Entrada"}},
                    {"DTEMISSAO", {.label = "Data Emissão"}},
                    {"CDSERIEENTR", {.label = "Série"}},
                    {"NRNOTAFISC", {.label = "Nº da NF"}},
                    {"VRNOTAFISC", {.label = "Valor da NF", .displayFormat = "#,##0.00"}},
                    {"CDFILIAL", kBranchCode},
                    {"NRINSJURFORN", {.label = "Inscrição"}},
                    {"NMRAZSOCFORN", {.label = "Razão Social"}}});
}

TEST_F(ScreenTest, TheControlRecordTable)
{
    // Here `others` is all defaults: visible, writable, no mask and no label. The branch code
    // differs by width and mask alone.
    ExpectDeclared(form().cdsDtApuracao, {}, {{"CDFILIAL", {.displayWidth = 6, .editMask = kBranchMask}}});
}

TEST_F(ScreenTest, TheLockedControlRecordTable)
{
    // readOnly is repeated for CDFILIAL because its row replaces `others` entirely; left out, the
    // test would demand a writable field.
    ExpectDeclared(form().cdsDtApurBloq, {.readOnly = true},
                   {{"CDFILIAL", {.displayWidth = 6, .editMask = kBranchMask, .readOnly = true}}});
}

// With an empty list each field is held to `others`, here the plain defaults.
TEST_F(ScreenTest, TheHistoryTable) { ExpectDeclared(form().cdsApurCliente, {}, {}); }
// Same pattern as the history table, but each field must be read-only.
TEST_F(ScreenTest, TheBranchParameterTable) { ExpectDeclared(form().cdsParamFilial, {.readOnly = true}, {}); }

// The branch query's fields come from the host database, not the server.
TEST_F(ScreenTest, TheBranchQueryFields)
{
    // Compared by position, in the same order as the SELECT list that TheBranchQuery expects.
    const std::pair<const char*, int> columns[] = {{"CDFILIAL", 4}, {"NMFILIAL", 30}, {"CDEMPRESA", 2}, {"CDINSCESTA", 16}};
    auto& q = form().qryFilial;
    // An assertion that stops the test, so that the loop never asks for a field beyond the last
    // one.
    ASSERT_EQ(q.FieldCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(q.Field(i).FieldName(), columns[i].first);
        EXPECT_EQ(q.Field(i).Kind(), FieldKind::String);
        EXPECT_EQ(q.Field(i).Size(), columns[i].second);
    }
    // CDEMPRESA and CDINSCESTA are not listed, so they must be hidden. CDFILIAL is the one field
    // in this file expected to be required.
    ExpectDeclared(q, {.visible = false},
                   {{"CDFILIAL", {.label = "Código", .displayWidth = 6, .editMask = kBranchMask, .required = true}},
                    {"NMFILIAL", {.label = "Nome"}}});
}

// The contract seen from the screen: each table a "Get" fills declares, in
// order, the columns the method table says the server sends (name, kind,
// size), so a packet of the server's always loads into it.
TEST_F(ScreenTest, EachTableAMethodFillsDeclaresThatMethodsReplyColumns)
{
    using M = wire::Method;
    // cdsFiliFatur and cdsDespesa are left out because they declare no fields, so there is nothing
    // to set against a method's columns.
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
        // Comparing whole vectors covers order and number as well: an extra, missing or swapped
        // column fails just as a wrong size does.
        EXPECT_EQ(declared, wire::ReplyColumns(method));
    }
}

TEST_F(ScreenTest, TablesWithoutDeclaredFieldsAndTheirNames)
{
    // A table without declared fields can still be loaded: EveryPacketBuilderFitsItsTable puts
    // packets into cdsFiliFatur.
    EXPECT_EQ(form().cdsFiliFatur.FieldCount(), 0);
    EXPECT_EQ(form().cdsDespesa.FieldCount(), 0);
    EXPECT_EQ(form().cdsParamFilial.ProviderName(), "dspParamFilial");
    // No branch has been chosen at this point, so the loop sees the tables as the opened screen
    // leaves them.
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
    // Addresses are compared, so each source must point at the form's own table.
    EXPECT_EQ(form().dtsPadrao.DataSet(), &form().cdsClienFilial);
    EXPECT_EQ(form().dtsNotaFiscal.DataSet(), &form().cdsNotaFiscal);
    EXPECT_EQ(form().dtsFilial.DataSet(), &form().qryFilial);
}

TEST_F(ScreenTest, TheBranchQuery)
{
    const host::TSQLLines& sql = form().qryFilial.SQL();
    // Stops the test on a wrong count, since the lines below are read by index.
    ASSERT_EQ(sql.Count(), 4);
    EXPECT_EQ(sql[0], "SELECT F.CDFILIAL, F.NMFILIAL, F.CDEMPRESA, F.CDINSCESTA");
    EXPECT_EQ(sql[1], "FROM FILIAL F");
    // With P_TFILIAL = 'T' the second half is true for every row, so the query lists all branches
    // whatever P_FILIAL holds. With another value only the branch whose code equals P_FILIAL comes
    // back.
    EXPECT_EQ(sql[2], "WHERE (F.CDFILIAL = :P_FILIAL OR :P_TFILIAL = 'T')");
    EXPECT_EQ(sql[3], "ORDER BY CDFILIAL");
    // The names are expected in the order in which the statement mentions them.
    EXPECT_EQ(form().qryFilial.ParamNames(), (std::vector<std::string>{"P_FILIAL", "P_TFILIAL"}));
    EXPECT_EQ(&form().qryFilial.Connection(), &host::dtmDBGeral().adcGeral);
}

TEST_F(ScreenTest, TheBranchQueryListsEveryBranchInCodeOrderInItsListMode)
{
    auto& q = form().qryFilial;
    // Closed before the parameters change, so that Open runs the statement with the new values.
    q.Close();
    q.ParamByName("P_FILIAL").SetAsString("");
    q.ParamByName("P_TFILIAL").SetAsString("T");
    q.Open();
    std::vector<std::string> rows;
    for (q.First(); !q.Eof(); q.Next())
        rows.push_back(q.FieldByName("CDFILIAL").AsString() + " " + q.FieldByName("NMFILIAL").AsString());
    // The codes are in ascending order, as the ORDER BY asks. The rows come from the host database
    // the fixture provides, so a change to its branches changes this list.
    EXPECT_EQ(rows, (std::vector<std::string>{"0001 Matriz", "0002 Filial Centro", "0003 Filial Sem Faturamento"}));
}

TEST_F(ScreenTest, TheClientIndexPutsPrincipalClientsFirst)
{
    EXPECT_EQ(form().cdsClienFilial.IndexName(), "cdsClienFilialIndex1");
    ClientRow a, b, c;
    // The three rows are sent as A, B, C and only B is principal. Arrival order would give A, B,
    // C, and an ascending sort on the flag would give A, C, B because "N" comes before "S". Only
    // an index that puts "S" first yields B, A, C.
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
    // Becomes part of the test's name, so it must be unique and hold nothing but letters, digits
    // and underscores.
    const char* name;
    // A function rather than a reference: the cases are built before a form exists, so the table
    // is picked from the running test's form.
    std::function<tk::TClientDataSet&(screen::TfrmApurFatGM&)> table;
    // Called in the test body, so the packet is built when the test runs and not when the cases
    // are registered.
    std::function<wire::DataPacket()> packet;
};

wire::DataPacket Without(wire::DataPacket p, const std::string& column)
{
    // The result is dereferenced at once, so the column must be one the packet has.
    const std::size_t i = *p.ColumnIndex(column);
    p.columns.erase(p.columns.begin() + static_cast<std::ptrdiff_t>(i));
    // The cell at the same position goes too. Removing only the header would leave each row one
    // cell too long and shift the later values under the wrong columns.
    for (auto& row : p.rows)
        row.erase(row.begin() + static_cast<std::ptrdiff_t>(i));
    return p;
}

class MissingColumnTest : public ScreenTest, public ::testing::WithParamInterface<MissingColumnCase> {};

TEST_P(MissingColumnTest, IsRefused)
{
    tk::TClientDataSet& table = GetParam().table(form());
    EXPECT_THROW(table.LoadFromPacket(GetParam().packet()), tk::EDatabaseError);
    // The table was closed before the load, so staying closed means the failed load left nothing
    // half opened.
    EXPECT_FALSE(table.Active());
}

// Each of the six tables with declared fields loses a column, the client table in two separate
// cases. cdsFiliFatur and cdsDespesa have no case: without declared fields, no column can be
// missing.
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
    // Loads and returns the record count, so each line below proves both that the packet fits and
    // that all its rows arrived.
    auto loads = [](tk::TClientDataSet& t, const wire::DataPacket& p) {
        t.LoadFromPacket(p);
        return t.RecordCount();
    };
    EXPECT_EQ(loads(form().cdsDtApuracao, DtApuracaoPacket({ControlRow{}})), 1);
    EXPECT_EQ(loads(form().cdsDtApurBloq, DtApurBloqPacket({ControlRow{}, ControlRow{}})), 2);
    EXPECT_EQ(loads(form().cdsApurCliente, ApurClientePacket(3)), 3);
    EXPECT_EQ(loads(form().cdsParamFilial, ParamFilialPacket("01")), 1);
    // The builder's argument must end up in this column.
    EXPECT_EQ(form().cdsParamFilial.FieldByName("CDEMPRATAC").AsString(), "01");
    EXPECT_EQ(loads(form().cdsFiliFatur, FiliFaturPacket(true)), 1);
    // Loaded into the table that just held one row: a count of 0 shows that a load replaces the
    // rows and does not add to them.
    EXPECT_EQ(loads(form().cdsFiliFatur, FiliFaturPacket(false)), 0);
    EXPECT_EQ(loads(form().cdsNotaFiscal, NotaFiscalPacket({InvoiceRow{}})), 1);
}

TEST_F(ScreenTest, TheInvoiceAmountShowsWithGroupingAndTwoDecimals)
{
    InvoiceRow row;
    row.vrNotaFisc = 1234.5;
    form().cdsNotaFiscal.LoadFromPacket(NotaFiscalPacket({row}));
    // In the format "#,##0.00" the comma stands for grouping and the point for decimals; the
    // characters actually shown are the regional ones. So 1234.5 gets its thousands separator and
    // a padded second decimal: "1.234,50".
    EXPECT_EQ(form().cdsNotaFiscal.FieldByName("VRNOTAFISC").DisplayText(), "1.234,50");
}

}  // namespace
}  // namespace screentest
