// The invoice tab: what showing it loads and calls, the menu items and the
// edit command that follow the page, invoice marks (single, all at once, by
// key), saving every change to the server, the mark column's drawing and the
// supplier registration text.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ScreenFixture.h"
#include "host/Consiste.h"
#include "host/Showavi.h"
#include "toolkit/Canvas.h"
#include "toolkit/DBCtrls.h"
#include "toolkit/Keys.h"

namespace screentest {
namespace {

using standin::Reply;
using Strings = std::vector<std::string>;

// A date as the recorded calls show it.
std::string D(const std::string& ddmmyyyy) { return standin::FormatRecordedValue(wire::Value{Dt(ddmmyyyy)}); }

// One line per delta row: its kind, its key (CDFILIRECE/NRLANCTONF as at the
// last accept) and the new values of the changed columns ("null" for none).
Strings Describe(const wire::Delta& delta)
{
    Strings out;
    for (const wire::DeltaRow& row : delta.rows) {
        std::string line = row.kind == wire::DeltaKind::Modified   ? "modified"
                           : row.kind == wire::DeltaKind::Inserted ? "inserted"
                                                                 : "deleted";
        std::string key;
        for (std::size_t column : delta.keyColumns) {
            const wire::Value& value = row.kind == wire::DeltaKind::Inserted ? row.current.at(column)
                                                                         : row.original.at(column);
            key += (key.empty() ? "" : "/") + standin::FormatRecordedValue(value);
        }
        line += " " + key;
        if (row.kind != wire::DeltaKind::Deleted) {
            line += ":";
            for (std::size_t column : row.changed)
                line += " " + delta.columns.at(column).name + "=" +
                        standin::FormatRecordedValue(row.current.at(column));
        }
        out.push_back(line);
    }
    return out;
}

const std::string kMark = "NRAPFATUTNF";
const std::string D1 = D("01/03/2024");
const std::string D2 = D("31/03/2024");

// A principal client with an unlocked control record for March 2024.
ClientRow Principal(const std::string& code)
{
    return ClientRow{.cdCliente = code, .nmRazSocClie = "Cliente " + code, .idClienPrin = "S"};
}
ControlRow March(const std::string& number)
{
    return ControlRow{.dtIniApurac = Dt("01/03/2024"), .dtFimApurac = Dt("31/03/2024"), .idBloqueado = "N",
                      .nrApuracFat = number, .cdFilial = "0001"};
}

// Three invoices, none marked, each with a supplier registration number.
std::vector<InvoiceRow> ThreeInvoices()
{
    std::vector<InvoiceRow> rows;
    for (int i = 1; i <= 3; ++i)
        rows.push_back(InvoiceRow{.nrLanctoNF = "000000000" + std::to_string(i),
                                  .nrNotaFisc = "100" + std::to_string(i),
                                  .nmRazSocForn = "Fornecedor " + std::to_string(i)});
    return rows;
}

class InvoiceTest : public ScreenTest {
protected:
    // Loads the branch (0001 unless told) with the clients of `script`;
    // every further call the invoice tab makes succeeds, and GetNotaFiscal
    // answers `invoices`.
    void LoadBranch(const BranchScript& script, const std::string& branch = "0001")
    {
        ScriptBranchLoad(script);
        server->Handle("GetParamFilial", [](const auto&) { return Reply::WithPacket(ParamFilialPacket("01")); });
        server->Handle("GetNotaFiscal", [this](const auto&) { return Reply::WithPacket(NotaFiscalPacket(invoices)); });
        server->Handle("GetDtApurBloq", [](const auto&) { return Reply::WithPacket(DtApurBloqPacket({})); });
        for (const char* method : {"ProUpdateCtrlApurFat", "ProInsertCtrlApurFat", "UpNotaFatur", "UpdNotaFiscal"})
            server->Handle(method, [](const auto&) { return Reply::Ok(); });
        ASSERT_EQ(ChooseBranch(branch), tk::DoorResult::Done);
    }

    // Client 000001 with control number 0000000050 and, behind it, client
    // 000002 with 0000000060; both principal.
    void LoadTwoPrincipals()
    {
        BranchScript script;
        script.clients = {Principal("000001"), Principal("000002")};
        script.controlRecords["000001"] = {March("0000000050")};
        script.controlRecords["000002"] = {March("0000000060")};
        LoadBranch(script);
    }

    void ShowInvoiceTab()
    {
        ASSERT_TRUE(form().tshNotaFiscal.Enabled());
        ASSERT_EQ(form().pgcPadrao.UserSelectTab(form().tshNotaFiscal), tk::DoorResult::Done);
        ASSERT_EQ(form().pgcPadrao.ActivePage(), &form().tshNotaFiscal);
    }

    void Forget()
    {
        dialogs.Clear();
        server->ClearCalls();
        busy->events.clear();
    }

    tk::TDBGrid& Grid() { return form().dbgNotaFiscal; }
    tk::TClientDataSet& Invoices() { return form().cdsNotaFiscal; }

    // The value of a field of invoice row `recNo`, read as the grid reads it.
    std::string InvoiceField(int recNo, const std::string& field)
    {
        tk::TClientDataSet::DrawRowScope row(Invoices(), recNo);
        return Invoices().FieldByName(field).AsString();
    }
    Strings Marks()
    {
        Strings out;
        for (int recNo = 1; recNo <= Invoices().RecordCount(); ++recNo)
            out.push_back(InvoiceField(recNo, kMark));
        return out;
    }

    // The deltas of the UpdNotaFiscal calls made, one entry per call.
    std::vector<Strings> SentDeltas() const
    {
        std::vector<Strings> out;
        for (const auto& call : server->Calls())
            if (call.method == "UpdNotaFiscal")
                out.push_back(Describe(*call.delta));
        return out;
    }

    tk::DoorResult PressKey(std::uint16_t key, tk::TShiftState shift = {}) { return form().UserKey(key, shift); }
    // Moves the invoice cursor to a row by a click outside the mark column
    // (which also focuses the grid).
    tk::DoorResult GoToInvoice(int recNo) { return Grid().UserCellClick(recNo, "NMRAZSOCFORN"); }

    std::vector<InvoiceRow> invoices = ThreeInvoices();
};

// --- Showing the invoice tab ----------------------------------------------

TEST_F(InvoiceTest, NoInvoicesMakesTwoCallsAndKeepsTheFirstVisitPending)
{
    invoices = {};
    LoadTwoPrincipals();
    Forget();

    ShowInvoiceTab();

    EXPECT_EQ(server->CallStrings(),
              (Strings{"GetParamFilial(0001)", "GetNotaFiscal(0001, 01, " + D1 + ", " + D2 + ", 0001, 0000000050)"}));
    EXPECT_TRUE(screen::boPrimeira);
    EXPECT_EQ(Invoices().RecordCount(), 0);

    // An empty list: a click, a key and the drawing change nothing.
    EXPECT_EQ(Grid().UserCellClick(1, kMark), tk::DoorResult::Done);
    EXPECT_EQ(PressKey(tk::VK_SPACE), tk::DoorResult::Done);
    tk::TRasterCanvas canvas(Grid().Width(), Grid().Height());
    Grid().PaintTo(canvas);
    EXPECT_EQ(canvas.ImageDraws().size(), 0u);
    EXPECT_EQ(Invoices().State(), tk::DataSetState::Browse);
    EXPECT_EQ(server->CallNames().size(), 2u);
}

TEST_F(InvoiceTest, FirstVisitUpdatesTheRecordPreparesTheInvoicesAndLoadsThemAgain)
{
    LoadTwoPrincipals();
    Forget();

    ShowInvoiceTab();

    const std::string load = "GetNotaFiscal(0001, 01, " + D1 + ", " + D2 + ", 0001, 0000000050)";
    EXPECT_EQ(server->CallStrings(),
              (Strings{"GetParamFilial(0001)", load,
                       "ProUpdateCtrlApurFat(0001, 0000000050, 000001, " + D1 + ", " + D2 + ", 0001)",
                       "UpNotaFatur(0001, 0000000050, 0001, 01, " + D2 + ", " + D1 + ")", load}));
    EXPECT_FALSE(screen::boPrimeira);
    EXPECT_EQ(Invoices().RecordCount(), 3);
    EXPECT_EQ(Errors(), Strings{});
}

TEST_F(InvoiceTest, SecondVisitForTheSameOrAnotherClientDoesNotPrepareAgain)
{
    LoadTwoPrincipals();
    ShowInvoiceTab();
    ASSERT_EQ(form().mnuPadrao.UserClick(), tk::DoorResult::Done);
    ASSERT_EQ(form().dbnPadrao.UserClick(tk::NavigateBtn::Next), tk::DoorResult::Done);
    Forget();

    ShowInvoiceTab();

    const std::string load = "GetNotaFiscal(0001, 01, " + D1 + ", " + D2 + ", 0001, 0000000060)";
    EXPECT_EQ(server->CallStrings(),
              (Strings{"GetParamFilial(0001)", load,
                       "ProUpdateCtrlApurFat(0001, 0000000060, 000002, " + D1 + ", " + D2 + ", 0001)", load}));
}

// A principal client whose record carries no number yet: the record is
// inserted under the processing branch, the row takes the new key and the
// reload asks with it.
class InvoiceTestBlankNumber : public InvoiceTest {
protected:
    void LoadBlankNumber(wire::TDateTime recordEnd)
    {
        host::SetSetting("FiliProc", "0009");
        BranchScript script;
        script.clients = {Principal("000001")};
        ControlRow record = March("");
        record.dtFimApurac = recordEnd;
        script.controlRecords["000001"] = {record};
        LoadBranch(script);
        ASSERT_EQ(form().cdsClienFilial.FieldByName("NRAPURACFAT").AsString(), "");
        Forget();
    }
    std::string RowKey()
    {
        return form().cdsClienFilial.FieldByName("CDFILIAL").AsString() + "/" +
               form().cdsClienFilial.FieldByName("NRAPURACFAT").AsString();
    }
};

TEST_F(InvoiceTestBlankNumber, InsertsTheRecordAndReloadsWithTheNewKey)
{
    LoadBlankNumber(Dt("31/03/2024"));

    ShowInvoiceTab();

    EXPECT_EQ(server->CallStrings(),
              (Strings{"GetParamFilial(0001)", "GetNotaFiscal(0001, 01, " + D1 + ", " + D2 + ", 0001, )",
                       "GetDtApurBloq(000001, 0001)", "ProPrxApurFat(0009)",
                       "ProInsertCtrlApurFat(0009, 0000000101, 000001, " + D1 + ", " + D2 + ", 0001)",
                       "UpNotaFatur(0009, 0000000101, 0001, 01, " + D2 + ", " + D1 + ")",
                       "GetNotaFiscal(0001, 01, " + D1 + ", " + D2 + ", 0009, 0000000101)"}));
    EXPECT_EQ(RowKey(), "0009/0000000101");
    EXPECT_EQ(form().cdsClienFilial.State(), tk::DataSetState::Browse);
    EXPECT_FALSE(screen::boPrimeira);

    ASSERT_EQ(Grid().UserCellClick(1, kMark), tk::DoorResult::Done);
    EXPECT_EQ(SentDeltas(), (std::vector<Strings>{{"modified 0001/0000000001: CDFILIAPFATU=0009 NRAPFATUTNF=0000000101"}}));
}

// The period is checked before a number is drawn: a period that fails ends
// the tab change with its message, and no record exists for it.
TEST_F(InvoiceTestBlankNumber, PeriodThatFailsItsChecksEndsTheChangeBeforeANumberIsDrawn)
{
    LoadBlankNumber(0);

    ASSERT_EQ(form().pgcPadrao.UserSelectTab(form().tshNotaFiscal), tk::DoorResult::Aborted);

    EXPECT_EQ(Errors(), Strings{"Data final da apuração deve ser informada"});
    EXPECT_EQ(server->CallStrings(),
              (Strings{"GetParamFilial(0001)", "GetNotaFiscal(0001, 01, " + D1 + ", 0, 0001, )",
                       "GetDtApurBloq(000001, 0001)"}));
    EXPECT_EQ(form().pgcPadrao.ActivePage(), &form().tshNotaFiscal);
    EXPECT_TRUE(form().mnuNotaFiscal.Checked());
    EXPECT_EQ(RowKey(), "0001/");
    EXPECT_TRUE(screen::boPrimeira);
    EXPECT_EQ(Invoices().RecordCount(), 3);
}

// The list stays the one loaded before the failure, but its client now has
// the new key: marks made on it carry that key.
TEST_F(InvoiceTestBlankNumber, MarksFollowTheNewKeyAlsoWhenThePreparationFails)
{
    LoadBlankNumber(Dt("31/03/2024"));
    server->Script("UpNotaFatur", Reply::Failure("Notas fiscais indisponíveis"));

    ASSERT_EQ(form().pgcPadrao.UserSelectTab(form().tshNotaFiscal), tk::DoorResult::Aborted);
    ASSERT_EQ(Errors(), Strings{"Notas fiscais indisponíveis"});
    ASSERT_EQ(server->CallNames().back(), "UpNotaFatur");
    EXPECT_TRUE(screen::boPrimeira);
    EXPECT_EQ(RowKey(), "0009/0000000101");

    ASSERT_EQ(Grid().UserCellClick(2, kMark), tk::DoorResult::Done);
    EXPECT_EQ(SentDeltas(), (std::vector<Strings>{{"modified 0001/0000000002: CDFILIAPFATU=0009 NRAPFATUTNF=0000000101"}}));
}

// --- Menu items, the edit command and the filter panel ----------------------

struct PageCase {
    const char* name;
    bool toInvoices;  // the item chosen: "&Notas de Compra", else "Clie&ntes"
};
const PageCase kPageCases[] = {{"NotasDeCompra", true}, {"Clientes", false}};

class InvoicePage : public InvoiceTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(InvoicePage, MenuItemShowsItsPageAndTheOtherControlsFollow)
{
    const PageCase& c = GetParam();
    LoadTwoPrincipals();
    if (!c.toInvoices)
        ShowInvoiceTab();
    Forget();

    tk::TMenuItem& item = c.toInvoices ? form().mnuNotaFiscal : form().mnuPadrao;
    ASSERT_EQ(item.UserClick(), tk::DoorResult::Done);

    EXPECT_EQ(form().pgcPadrao.ActivePage(), c.toInvoices ? &form().tshNotaFiscal : &form().tshPadrao);
    EXPECT_EQ(form().mnuNotaFiscal.Checked(), c.toInvoices);
    EXPECT_EQ(form().mnuPadrao.Checked(), !c.toInvoices);
    EXPECT_EQ(form().mnuAlterar.Enabled(), !c.toInvoices);
    EXPECT_EQ(form().sbtAlterar.Enabled(), !c.toInvoices);
    // Going back to the clients loads nothing.
    EXPECT_EQ(server->CallNames().empty(), !c.toInvoices);
}

INSTANTIATE_TEST_SUITE_P(Table, InvoicePage, ::testing::ValuesIn(kPageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InvoiceTest, ClientsItemEnablesTheEditCommandAlsoOnAnEmptyList)
{
    LoadBranch(BranchScript{});
    ASSERT_FALSE(form().mnuAlterar.Enabled());

    ASSERT_EQ(form().mnuPadrao.UserClick(), tk::DoorResult::Done);

    EXPECT_TRUE(form().mnuAlterar.Enabled());
    EXPECT_TRUE(form().sbtAlterar.Enabled());
}

TEST_F(InvoiceTest, FocusingTheBranchBoxBringsTheClientsTabBack)
{
    LoadTwoPrincipals();
    ShowInvoiceTab();
    Forget();

    ASSERT_EQ(form().medCdFilial.UserFocus(), tk::DoorResult::Done);

    EXPECT_EQ(form().pgcPadrao.ActivePage(), &form().tshPadrao);
    EXPECT_TRUE(form().mnuPadrao.Checked());
    EXPECT_FALSE(form().mnuNotaFiscal.Checked());
    EXPECT_EQ(server->CallStrings(), Strings{});
}

// --- Single marks -----------------------------------------------------------

TEST_F(InvoiceTest, ClickOnTheMarkCellMarksThenUnmarksAndSendsEachChange)
{
    invoices[1].nrMrdpApur = "0000007";
    invoices[1].cdFiliApFatu = "0001";
    invoices[1].nrApFatuTNF = "0000000050";
    LoadTwoPrincipals();
    ShowInvoiceTab();
    Forget();

    ASSERT_EQ(Grid().UserCellClick(1, kMark), tk::DoorResult::Done);
    ASSERT_EQ(Grid().UserCellClick(2, kMark), tk::DoorResult::Done);

    EXPECT_EQ(SentDeltas(),
              (std::vector<Strings>{{"modified 0001/0000000001: CDFILIAPFATU=0001 NRAPFATUTNF=0000000050"},
                                    {"modified 0001/0000000002: CDFILIAPFATU=null NRAPFATUTNF=null NRMRDPAPUR=null"}}));
    EXPECT_EQ(Marks(), (Strings{"0000000050", "", ""}));
    EXPECT_EQ(Invoices().ChangeCount(), 0);
    EXPECT_EQ(Invoices().State(), tk::DataSetState::Browse);
}

TEST_F(InvoiceTest, ClickInAnotherColumnChangesNothing)
{
    LoadTwoPrincipals();
    ShowInvoiceTab();
    Forget();

    for (const char* field : {"NRINSJURFORN", "NMRAZSOCFORN", "VRNOTAFISC"})
        ASSERT_EQ(Grid().UserCellClick(2, field), tk::DoorResult::Done);

    EXPECT_EQ(server->CallStrings(), Strings{});
    EXPECT_EQ(Marks(), (Strings{"", "", ""}));
}

struct KeyCase {
    const char* name;
    bool registered;  // the current invoice has a supplier registration number
    std::uint16_t key;
    tk::TShiftState shift;
    Strings marks;    // afterwards
};
const KeyCase kKeyCases[] = {
    {"Space", true, tk::VK_SPACE, {}, {"", "0000000050", ""}},
    {"ShiftSpaceIsSpace", true, tk::VK_SPACE, {tk::ShiftFlag::Shift}, {"", "0000000050", ""}},
    {"CtrlSpaceMarksAll", true, tk::VK_SPACE, {tk::ShiftFlag::Ctrl}, {"0000000050", "0000000050", "0000000050"}},
    {"OtherKey", true, tk::VK_RETURN, {}, {"", "", ""}},
    {"SpaceWithoutRegistration", false, tk::VK_SPACE, {}, {"", "", ""}},
    {"CtrlSpaceWithoutRegistration", false, tk::VK_SPACE, {tk::ShiftFlag::Ctrl}, {"", "", ""}},
};

class InvoiceKey : public InvoiceTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(InvoiceKey, ActsOnlyOnInvoicesWithARegistrationNumber)
{
    const KeyCase& c = GetParam();
    if (!c.registered)
        invoices[1].nrInsJurForn = "";
    LoadTwoPrincipals();
    ShowInvoiceTab();
    ASSERT_EQ(GoToInvoice(2), tk::DoorResult::Done);
    Forget();

    std::uint16_t key = c.key;
    ASSERT_EQ(PressKey(key, c.shift), tk::DoorResult::Done);

    EXPECT_EQ(Marks(), c.marks);
    EXPECT_EQ(Invoices().ChangeCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, InvoiceKey, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The registration number is not looked at by a click: the invoice is marked
// and saved, and the next drawing of its mark cell takes the mark away again.
TEST_F(InvoiceTest, ClickMarksAnInvoiceWithoutRegistrationUntilItsCellIsDrawn)
{
    invoices[0].nrInsJurForn = "";
    LoadTwoPrincipals();
    ShowInvoiceTab();
    Forget();

    ASSERT_EQ(Grid().UserCellClick(1, kMark), tk::DoorResult::Done);
    ASSERT_EQ(SentDeltas(), (std::vector<Strings>{{"modified 0001/0000000001: CDFILIAPFATU=0001 NRAPFATUTNF=0000000050"}}));

    tk::TRasterCanvas canvas(Grid().Width(), Grid().Height());
    Grid().PaintTo(canvas);

    EXPECT_EQ(InvoiceField(1, kMark), "");
    EXPECT_EQ(Invoices().State(), tk::DataSetState::Edit);
    EXPECT_EQ(Invoices().ChangeCount(), 0);
    EXPECT_EQ(canvas.ImagesIn(Grid().CellRect(0, 0)), Strings{});
    EXPECT_EQ(SentDeltas().size(), 1u);
}

// --- The title action -------------------------------------------------------

struct TitleCase {
    const char* name;
    Strings marksBefore;       // NRAPFATUTNF of the three invoices
    Strings marksAfter;
    std::vector<Strings> sent;  // one entry per save that reached the server
};
const TitleCase kTitleCases[] = {
    // Every row is written and sent, also one that holds the mark already:
    // the server hears of each (and finds a row another clerk changed).
    {"FirstUnmarkedMarksEveryInvoice",
     {"", "0000000040", "0000000050"},
     {"0000000050", "0000000050", "0000000050"},
     {{"modified 0001/0000000001: CDFILIAPFATU=0001 NRAPFATUTNF=0000000050"},
      {"modified 0001/0000000002: CDFILIAPFATU=0001 NRAPFATUTNF=0000000050"},
      {"modified 0001/0000000003: CDFILIAPFATU=0001 NRAPFATUTNF=0000000050"}}},
    {"FirstMarkedUnmarksEveryInvoice",
     {"0000000050", "", "0000000040"},
     {"", "", ""},
     {{"modified 0001/0000000001: CDFILIAPFATU=null NRAPFATUTNF=null NRMRDPAPUR=null"},
      {"modified 0001/0000000002: CDFILIAPFATU=null NRAPFATUTNF=null NRMRDPAPUR=null"},
      {"modified 0001/0000000003: CDFILIAPFATU=null NRAPFATUTNF=null NRMRDPAPUR=null"}}},
};

// Run by a click on the mark column's title, or by Ctrl+Space.
class InvoiceTitle : public InvoiceTest, public ::testing::WithParamInterface<std::tuple<TitleCase, bool>> {};

TEST_P(InvoiceTitle, MakesEveryMarkEqualSavingRowByRow)
{
    const auto& [c, byKey] = GetParam();
    for (std::size_t i = 0; i < invoices.size(); ++i) {
        invoices[i].nrApFatuTNF = c.marksBefore[i];
        invoices[i].cdFiliApFatu = c.marksBefore[i].empty() ? "" : "0001";
    }
    LoadTwoPrincipals();
    ShowInvoiceTab();
    ASSERT_EQ(GoToInvoice(2), tk::DoorResult::Done);
    Forget();

    if (byKey)
        ASSERT_EQ(PressKey(tk::VK_SPACE, {tk::ShiftFlag::Ctrl}), tk::DoorResult::Done);
    else
        ASSERT_EQ(Grid().UserTitleClick(kMark), tk::DoorResult::Done);

    EXPECT_EQ(Marks(), c.marksAfter);
    EXPECT_EQ(SentDeltas(), c.sent);
    EXPECT_EQ(BusyTranscript(), (Strings{"show 1 Atualizando controle de apuração de faturamento...", "hide"}));
    EXPECT_EQ(Invoices().RecNo(), 1);
    EXPECT_FALSE(Invoices().ControlsDisabled());
    EXPECT_EQ(Grid().CurrentRow(), 1);
    EXPECT_EQ(Invoices().ChangeCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, InvoiceTitle, ::testing::Combine(::testing::ValuesIn(kTitleCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "ByCtrlSpace" : "ByTitleClick");
                         });

TEST_F(InvoiceTest, TitleOfAnotherColumnChangesNothing)
{
    LoadTwoPrincipals();
    ShowInvoiceTab();
    Forget();

    ASSERT_EQ(Grid().UserTitleClick("NMRAZSOCFORN"), tk::DoorResult::Done);

    EXPECT_EQ(server->CallStrings(), Strings{});
    EXPECT_EQ(BusyTranscript(), Strings{});
    EXPECT_EQ(Marks(), (Strings{"", "", ""}));
}

// A refused save ends the walk at its row: the rows before are saved, the
// row keeps its change pending, the rows after are untouched, and the bound
// controls and the busy indicator are back.
TEST_F(InvoiceTest, TitleActionStopsAtARefusedSaveAndRestoresTheControls)
{
    LoadTwoPrincipals();
    ShowInvoiceTab();
    Forget();
    server->Script("UpdNotaFiscal", Reply::Ok());
    server->Script("UpdNotaFiscal", Reply::Failure("Nota fiscal bloqueada"));

    ASSERT_EQ(Grid().UserTitleClick(kMark), tk::DoorResult::Aborted);

    EXPECT_EQ(Errors(), Strings{"Nota fiscal bloqueada"});
    EXPECT_EQ(Marks(), (Strings{"0000000050", "0000000050", ""}));
    EXPECT_EQ(Invoices().ChangeCount(), 1);
    EXPECT_EQ(Invoices().RecNo(), 2);
    EXPECT_FALSE(Invoices().ControlsDisabled());
    EXPECT_FALSE(host::ShowAviActive());
    EXPECT_EQ(BusyTranscript(), (Strings{"show 1 Atualizando controle de apuração de faturamento...", "hide"}));
    EXPECT_EQ(Grid().CurrentRow(), 2);

    // The next save sends the pending change with its own.
    ASSERT_EQ(Grid().UserCellClick(3, kMark), tk::DoorResult::Done);
    const std::vector<Strings> sent = SentDeltas();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2], (Strings{"modified 0001/0000000002: CDFILIAPFATU=0001 NRAPFATUTNF=0000000050",
                                "modified 0001/0000000003: CDFILIAPFATU=0001 NRAPFATUTNF=0000000050"}));
    EXPECT_EQ(Invoices().ChangeCount(), 0);
}

// --- Saving -------------------------------------------------------------------

TEST_F(InvoiceTest, RefusedSaveStaysPendingAndGoesAgainWithTheNextSave)
{
    LoadTwoPrincipals();
    ShowInvoiceTab();
    Forget();
    server->Script("UpdNotaFiscal", Reply::Failure("Servidor ocupado"));

    ASSERT_EQ(Grid().UserCellClick(1, kMark), tk::DoorResult::Aborted);
    EXPECT_EQ(Errors(), Strings{"Servidor ocupado"});
    EXPECT_EQ(Invoices().ChangeCount(), 1);
    EXPECT_EQ(InvoiceField(1, kMark), "0000000050");
    EXPECT_EQ(Invoices().State(), tk::DataSetState::Browse);

    ASSERT_EQ(Grid().UserCellClick(3, kMark), tk::DoorResult::Done);

    EXPECT_EQ(SentDeltas(),
              (std::vector<Strings>{{"modified 0001/0000000001: CDFILIAPFATU=0001 NRAPFATUTNF=0000000050"},
                                    {"modified 0001/0000000001: CDFILIAPFATU=0001 NRAPFATUTNF=0000000050",
                                     "modified 0001/0000000003: CDFILIAPFATU=0001 NRAPFATUTNF=0000000050"}}));
    EXPECT_EQ(Invoices().ChangeCount(), 0);
}

TEST_F(InvoiceTest, DeletedInvoiceIsSentAtOnce)
{
    LoadTwoPrincipals();
    ShowInvoiceTab();
    ASSERT_EQ(GoToInvoice(2), tk::DoorResult::Done);
    Forget();

    ASSERT_EQ(PressKey(tk::VK_DELETE, {tk::ShiftFlag::Ctrl}), tk::DoorResult::Done);

    EXPECT_EQ(Boxes(), Strings{"confirmation: Excluir registro?"});
    EXPECT_EQ(SentDeltas(), (std::vector<Strings>{{"deleted 0001/0000000002"}}));
    EXPECT_EQ(Invoices().RecordCount(), 2);
    EXPECT_EQ(Invoices().ChangeCount(), 0);
}

// --- Drawing the mark column --------------------------------------------------

class InvoiceDrawing : public InvoiceTest {
protected:
    // 1 marked, 2 unmarked, 3 and 4 marked without a registration number.
    void SetUp() override
    {
        InvoiceTest::SetUp();
        invoices = ThreeInvoices();
        invoices.push_back(InvoiceRow{.nrLanctoNF = "0000000004", .nmRazSocForn = "Fornecedor 4"});
        for (int i : {0, 2, 3}) {
            invoices[i].cdFiliApFatu = "0001";
            invoices[i].nrApFatuTNF = "0000000050";
        }
        invoices[2].nrInsJurForn = "";
        invoices[3].nrInsJurForn = "";
        LoadTwoPrincipals();
        ShowInvoiceTab();
        ASSERT_EQ(GoToInvoice(1), tk::DoorResult::Done);
        Invoices().OnAfterScroll = [this](tk::TClientDataSet&) { ++scrolls; };
        Forget();
    }

    void Paint()
    {
        canvas.emplace(Grid().Width(), Grid().Height());
        Grid().PaintTo(*canvas);
    }
    Strings ImagesOfRow(int recNo) { return canvas->ImagesIn(Grid().CellRect(recNo - 1, 0)); }

    std::optional<tk::TRasterCanvas> canvas;
    int scrolls = 0;
};

TEST_F(InvoiceDrawing, MarkCellsShowTheirBoxesOnTheCellBackground)
{
    Paint();

    EXPECT_EQ(ImagesOfRow(1), Strings{"imgCheck"});
    EXPECT_EQ(ImagesOfRow(2), Strings{"imgUncheck"});
    EXPECT_EQ(ImagesOfRow(3), Strings{});
    EXPECT_EQ(ImagesOfRow(4), Strings{});
    // The box's olive corner takes the cell's background; its frame starts
    // one pixel in, two pixels right of the cell's left edge.
    const tk::TRect cell = Grid().CellRect(1, 0);
    EXPECT_EQ(canvas->Pixel(cell.left + 2, cell.top), canvas->Pixel(cell.left, cell.top));
    EXPECT_EQ(canvas->Pixel(cell.left + 3, cell.top + 1), tk::clGray);
    // Other columns keep the grid's own drawing.
    EXPECT_EQ(canvas->TextIn(Grid().CellRect(1, 2)), "Fornecedor 2");
}

// Drawing takes the mark off an invoice without a registration number as a
// change of the drawn row only: the cursor stays, nothing scrolls, nothing
// is saved yet. A second such row waits while the first is the row in edit.
TEST_F(InvoiceDrawing, InvoiceWithoutRegistrationLosesItsMarkAsAnUnsavedChange)
{
    Paint();

    EXPECT_EQ(Marks(), (Strings{"0000000050", "", "", "0000000050"}));
    EXPECT_EQ(Invoices().State(), tk::DataSetState::Edit);
    EXPECT_EQ(Invoices().EditRecNo(), 3);
    EXPECT_EQ(Invoices().RecNo(), 1);
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(Invoices().ChangeCount(), 0);
    EXPECT_EQ(server->CallStrings(), Strings{});

    Paint();
    EXPECT_EQ(Marks(), (Strings{"0000000050", "", "", "0000000050"}));

    // The next post saves it; then the other row loses its mark.
    ASSERT_EQ(GoToInvoice(2), tk::DoorResult::Done);
    EXPECT_EQ(SentDeltas(), (std::vector<Strings>{{"modified 0001/0000000003: NRAPFATUTNF=null"}}));
    EXPECT_EQ(Invoices().RecNo(), 2);

    Paint();
    EXPECT_EQ(Marks(), (Strings{"0000000050", "", "", ""}));
    EXPECT_EQ(Invoices().EditRecNo(), 4);
}

// No invoice without a registration number shows a mark: not the box, and
// not its control number as text, also while another such invoice holds the
// edit and its own mark waits to be taken off. "Mark all" changes nothing in
// that.
TEST_F(InvoiceDrawing, NoInvoiceWithoutRegistrationShowsAMark)
{
    const auto markCell = [this](int recNo) {
        return canvas->TextIn(Grid().CellRect(recNo - 1, 0)) + "|" +
               (ImagesOfRow(recNo).empty() ? std::string() : ImagesOfRow(recNo).front());
    };
    Paint();
    ASSERT_EQ(Invoices().EditRecNo(), 3);
    EXPECT_EQ(InvoiceField(4, kMark), "0000000050");  // its mark waits for a later paint
    EXPECT_EQ(markCell(3), "|");
    EXPECT_EQ(markCell(4), "|");
    EXPECT_EQ(markCell(1), "|imgCheck");

    ASSERT_EQ(GoToInvoice(2), tk::DoorResult::Done);  // saves row 3
    ASSERT_EQ(Grid().UserTitleClick(kMark), tk::DoorResult::Done);  // the first is marked: unmark all
    ASSERT_EQ(Grid().UserTitleClick(kMark), tk::DoorResult::Done);  // mark all
    ASSERT_EQ(Marks(), (Strings{"0000000050", "0000000050", "0000000050", "0000000050"}));
    for (int pass = 0; pass < 2; ++pass) {
        Paint();
        for (int recNo : {3, 4})
            EXPECT_EQ(markCell(recNo), "|") << "row " << recNo << ", paint " << pass + 1;
        EXPECT_EQ(markCell(2), "|imgCheck");
    }
}

// An invoice without a registration number and without a mark has nothing
// to lose: drawing it leaves the table in browse.
TEST_F(InvoiceTest, DrawingAnUnmarkedInvoiceWithoutRegistrationStartsNoEdit)
{
    invoices[1].nrInsJurForn = "";
    LoadTwoPrincipals();
    ShowInvoiceTab();
    Forget();

    tk::TRasterCanvas canvas(Grid().Width(), Grid().Height());
    Grid().PaintTo(canvas);

    EXPECT_EQ(Invoices().State(), tk::DataSetState::Browse);
    EXPECT_EQ(Invoices().EditRecNo(), 0);
    EXPECT_EQ(canvas.ImagesIn(Grid().CellRect(1, 0)), Strings{});
    EXPECT_EQ(canvas.ImagesIn(Grid().CellRect(0, 0)), Strings{"imgUncheck"});
}

TEST_F(InvoiceDrawing, CancelDropsTheChangeMadeByDrawing)
{
    Paint();
    ASSERT_EQ(Invoices().EditRecNo(), 3);

    ASSERT_EQ(PressKey(tk::VK_ESCAPE), tk::DoorResult::Done);

    EXPECT_EQ(Invoices().State(), tk::DataSetState::Browse);
    EXPECT_EQ(InvoiceField(3, kMark), "0000000050");
    EXPECT_EQ(Invoices().RecNo(), 1);
    EXPECT_EQ(server->CallStrings(), Strings{});
}

// --- The supplier registration text -------------------------------------------

TEST_F(InvoiceTest, RegistrationNumberShowsInTheMaskOfItsOwnType)
{
    struct Row {
        std::string type, stored, shown;
    };
    const std::vector<Row> rows = {
        {"J", "98765432000110", "98.765.432/0001-10"},
        {"F", "12345678909", "123.456.789-09"},
        {"X", "ABC123", "ABC123"},
        {"J", "11222333000181", "11.222.333/0001-81"},
    };
    invoices.clear();
    for (std::size_t i = 0; i < rows.size(); ++i)
        invoices.push_back(InvoiceRow{.nrLanctoNF = "000000000" + std::to_string(i + 1),
                                      .idTpIJurForn = rows[i].type, .nrInsJurForn = rows[i].stored});
    LoadTwoPrincipals();
    ShowInvoiceTab();

    const int column = host::IndiceCol(Grid(), "NRINSJURFORN");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int recNo = static_cast<int>(i) + 1;
        EXPECT_EQ(Grid().CellText(recNo, column), rows[i].shown) << "row " << recNo;
        ASSERT_EQ(GoToInvoice(recNo), tk::DoorResult::Done);
        EXPECT_EQ(host::GridText(Grid(), "NRINSJURFORN", true), rows[i].shown) << "row " << recNo;
    }
}

// --- The list's client --------------------------------------------------------

// The navigator stays usable under the invoice tab. Marks made after moving
// to another client still attach the invoices to the client the list was
// loaded for: its branch and its number. Branch 0002 is on the screen and
// 0001 processes: the first client's record is made when the tab is shown,
// under the processing branch, while the second client keeps the screen
// branch's key, so the two keys differ in both parts.
TEST_F(InvoiceTest, MarksCarryTheKeyOfTheClientTheListWasLoadedFor)
{
    BranchScript script;
    script.clients = {Principal("000001"), Principal("000002")};
    script.controlRecords["000001"] = {March("")};
    script.controlRecords["000002"] = {March("0000000060")};
    LoadBranch(script, "0002");
    ShowInvoiceTab();
    const auto rowKey = [this] {
        return form().cdsClienFilial.FieldByName("CDFILIAL").AsString() + "/" +
               form().cdsClienFilial.FieldByName("NRAPURACFAT").AsString();
    };
    ASSERT_EQ(rowKey(), "0001/0000000101");
    ASSERT_EQ(form().dbnPadrao.UserClick(tk::NavigateBtn::Next), tk::DoorResult::Done);
    ASSERT_EQ(rowKey(), "0002/0000000060");
    ASSERT_EQ(form().pgcPadrao.ActivePage(), &form().tshNotaFiscal);
    Forget();

    ASSERT_EQ(Grid().UserCellClick(1, kMark), tk::DoorResult::Done);
    ASSERT_EQ(Grid().UserTitleClick(kMark), tk::DoorResult::Done);

    const std::string unmarked = ": CDFILIAPFATU=null NRAPFATUTNF=null NRMRDPAPUR=null";
    EXPECT_EQ(SentDeltas(), (std::vector<Strings>{{"modified 0001/0000000001: CDFILIAPFATU=0001 NRAPFATUTNF=0000000101"},
                                                  {"modified 0001/0000000001" + unmarked},
                                                  {"modified 0001/0000000002" + unmarked},
                                                  {"modified 0001/0000000003" + unmarked}}));
    // The title action decided from the first invoice, which was marked.
    EXPECT_EQ(Marks(), (Strings{"", "", ""}));

    ASSERT_EQ(Grid().UserTitleClick(kMark), tk::DoorResult::Done);
    EXPECT_EQ(Marks(), (Strings{"0000000101", "0000000101", "0000000101"}));
    for (int recNo = 1; recNo <= 3; ++recNo)
        EXPECT_EQ(InvoiceField(recNo, "CDFILIAPFATU"), "0001") << "row " << recNo;
}

}  // namespace
}  // namespace screentest

namespace screentest {
namespace {

// The grid writes the invoice amount itself ("Valor da NF" has no draw code
// of the screen's): against the cell's right edge, as numbers go; the
// supplier's name, also the grid's own, stays on the left.
TEST_F(InvoiceTest, TheInvoiceAmountIsWrittenAgainstTheRightEdgeOfItsCell)
{
    LoadTwoPrincipals();
    ShowInvoiceTab();
    ASSERT_GT(Invoices().RecordCount(), 0);
    tk::TRasterCanvas canvas(Grid().Width(), Grid().Height());
    Grid().PaintTo(canvas);
    struct Case {
        const char* field;
        tk::TAlignment alignment;
    };
    for (const Case& c : {Case{"VRNOTAFISC", tk::TAlignment::RightJustify}, Case{"NMRAZSOCFORN", tk::TAlignment::LeftJustify}}) {
        const tk::TColumn* column = Grid().Columns().Find(c.field);
        ASSERT_NE(column, nullptr) << c.field;
        EXPECT_EQ(column->Alignment(), c.alignment) << c.field;
        for (int row = 0; row < Invoices().RecordCount() && row < Grid().VisibleRowCount(); ++row) {
            const tk::TRect cell = Grid().CellRect(row, column->Index());
            const auto runs = canvas.TextRunsIn(cell);
            ASSERT_FALSE(runs.empty()) << c.field << " row " << row;
            const auto& run = runs.back();
            EXPECT_FALSE(run.text.empty()) << c.field << " row " << row;
            if (c.alignment == tk::TAlignment::RightJustify)
                EXPECT_EQ(run.x + canvas.TextWidth(run.text), cell.right - 2) << c.field << " row " << row;
            else
                EXPECT_EQ(run.x, cell.left + 2) << c.field << " row " << row;
        }
    }
}

}  // namespace
}  // namespace screentest
