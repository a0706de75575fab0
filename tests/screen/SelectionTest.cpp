// Client marks: a single row by click or space bar, every row by the mark
// column's title or Ctrl+Space, what each change saves and sends to the
// server, the calculate command, and the bookkeeping of a cancelled change.

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "ScreenFixture.h"
#include "host/Consiste.h"
#include "toolkit/Keys.h"

namespace screentest {
namespace {

using standin::Reply;
using tk::DataSetState;
using tk::DoorResult;
using Strings = std::vector<std::string>;

const char* const kClienInv = "Produtos não parametrizados para os serviços do cliente.";

// A date as the recording server writes it into a call string.
std::string D(const std::string& ddmmyyyy)
{
    return ddmmyyyy.empty() ? "0" : standin::FormatRecordedValue(wire::Value{Dt(ddmmyyyy)});
}

// A client row as the tests want it to stand after the list preparation.
struct Client {
    std::string mark = "N";
    std::string dtIni = "01/02/2024";
    std::string dtFin = "29/02/2024";
    std::string nr = "";
    std::string cdFilial = "0002";
};

std::string CodeOf(std::size_t index)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%06zu", index + 1);
    return buffer;
}

class SelectionTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        // The processing branch differs from the screen branch (0001).
        host::SetSetting("FiliProc", "0009");
    }

    // Loads the clients through the branch box. Each client's latest control
    // record is locked and ends the day before its start, so the preparation
    // keeps the row's number, branch and final date as given.
    void Load(const std::vector<Client>& clients)
    {
        BranchScript script;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const Client& c = clients[i];
            const std::string code = CodeOf(i);
            script.clients.push_back(ClientRow{.cdCliente = code,
                                               .nmRazSocClie = "Cliente " + code,
                                               .dtFinApur = c.dtFin.empty() ? 0 : Dt(c.dtFin),
                                               .idCheckClie = c.mark,
                                               .nrApuracFat = c.nr,
                                               .cdFilial = c.cdFilial});
            script.controlRecords[code] = {ControlRow{.dtFimApurac = Dt(c.dtIni) - 1, .idBloqueado = "S"}};
        }
        ScriptBranchLoad(script);
        server->Handle("GetDtApurBloq", [](const auto&) { return Reply::WithPacket(DtApurBloqPacket({})); });
        server->Handle("ProUpdateCtrlApurFat", [](const auto&) { return Reply::Ok(); });
        server->Handle("ProInsertCtrlApurFat", [](const auto&) { return Reply::Ok(); });
        ASSERT_EQ(ChooseBranch("0001"), DoorResult::Done);
        ASSERT_EQ(form().cdsClienFilial.RecordCount(), static_cast<int>(clients.size()));
        server->ClearCalls();
        dialogs.Clear();
    }

    // A field of a row, read where it stands (the row in edit shows its
    // edited values) without moving the cursor.
    std::string Field(int recNo, const char* name)
    {
        tk::TClientDataSet::DrawRowScope row(form().cdsClienFilial, recNo);
        return form().cdsClienFilial.FieldByName(name).AsString();
    }
    Strings Marks()
    {
        Strings marks;
        for (int r = 1; r <= form().cdsClienFilial.RecordCount(); ++r)
            marks.push_back(Field(r, "IDCHECKCLIE"));
        return marks;
    }

    bool Apurar()
    {
        EXPECT_EQ(form().mnuApurFat.Enabled(), form().sbtApurar.Enabled());
        return form().sbtApurar.Enabled();
    }
    bool Editing() { return form().dbgPadrao.Options().Contains(tk::GridOption::Editing); }
    int Column(const char* field) { return host::IndiceCol(form().dbgPadrao, field); }

    DoorResult ClickMark(int recNo) { return form().dbgPadrao.UserCellClick(recNo, "IDCHECKCLIE"); }
    DoorResult Key(std::uint16_t key, tk::TShiftState shift = {}) { return form().UserKey(key, shift); }
};

// --- One row ----------------------------------------------------------------

enum class Trigger { Click, Space, ShiftSpace, EditCommandThenClick };

struct MarkCase {
    const char* name;
    Client client;
    Trigger trigger;
    DoorResult result;
    std::string markAfter;
    DataSetState stateAfter;
    Strings calls;
    bool apurar;
    std::string nrAfter;
    std::string cdFilialAfter;
    Strings errors;
    const char* selectedField;  // the grid's column afterwards
    bool editing;
};

void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

const std::string kUpdate42 = "ProUpdateCtrlApurFat(0002, 0000000042, 000001, " + D("01/02/2024") + ", " +
                              D("29/02/2024") + ", 0001)";
const Strings kInsertCalls = {"GetDtApurBloq(000001, 0001)", "ProPrxApurFat(0009)",
                              "ProInsertCtrlApurFat(0009, 0000000101, 000001, " + D("01/02/2024") + ", " +
                                  D("29/02/2024") + ", 0001)"};

const MarkCase kMarkCases[] = {
    {"UnmarkedWithFinalDateBecomesMarkedAndSaved", {.mark = "N", .nr = "0000000042"}, Trigger::Click,
     DoorResult::Done, "S", DataSetState::Browse, {}, true, "0000000042", "0002", {}, "IDCHECKCLIE", false},
    {"BlankMarkBecomesMarked", {.mark = " "}, Trigger::Click, DoorResult::Done, "S", DataSetState::Browse, {}, true,
     "", "0002", {}, "IDCHECKCLIE", false},
    {"EmptyMarkBecomesMarked", {.mark = ""}, Trigger::Space, DoorResult::Done, "S", DataSetState::Browse, {}, true,
     "", "0002", {}, "IDCHECKCLIE", false},
    {"MarkedWithNumberUpdatesItsRecord", {.mark = "S", .nr = "0000000042"}, Trigger::Click, DoorResult::Done, "N",
     DataSetState::Browse, {kUpdate42}, false, "0000000042", "0002", {}, "IDCHECKCLIE", false},
    {"SpaceBarActsAsTheClick", {.mark = "S", .nr = "0000000042"}, Trigger::Space, DoorResult::Done, "N",
     DataSetState::Browse, {kUpdate42}, false, "0000000042", "0002", {}, "IDCHECKCLIE", false},
    {"ShiftSpaceActsAsTheSpaceBar", {.mark = "S", .nr = "0000000042"}, Trigger::ShiftSpace, DoorResult::Done, "N",
     DataSetState::Browse, {kUpdate42}, false, "0000000042", "0002", {}, "IDCHECKCLIE", false},
    {"MarkedWithoutNumberInsertsARecordAndKeepsItsKey", {.mark = "S", .nr = ""}, Trigger::Click, DoorResult::Done,
     "N", DataSetState::Browse, kInsertCalls, false, "0000000101", "0009", {}, "IDCHECKCLIE", false},
    {"NumberOfBlanksCountsAsNone", {.mark = "S", .nr = "          "}, Trigger::Click, DoorResult::Done, "N",
     DataSetState::Browse, kInsertCalls, false, "0000000101", "0009", {}, "IDCHECKCLIE", false},
    {"UnmarkedWithoutFinalDateWaitsForIt", {.mark = "N", .dtFin = ""}, Trigger::Click, DoorResult::Done, "S",
     DataSetState::Edit, {}, true, "", "0002", {}, "DTFINAPUR", true},
    {"MarkedWithoutFinalDateUpdatesWithAnEmptyEnd", {.mark = "S", .dtFin = "", .nr = "0000000042"}, Trigger::Click,
     DoorResult::Done, "N", DataSetState::Edit,
     {"ProUpdateCtrlApurFat(0002, 0000000042, 000001, " + D("01/02/2024") + ", 0, 0001)"}, false, "0000000042",
     "0002", {}, "DTFINAPUR", true},
    // The period is checked before a record is made: without a final date
    // no number is drawn and nothing is inserted.
    {"MarkedWithoutFinalDateOrNumberDrawsNothing", {.mark = "S", .dtFin = "", .nr = ""}, Trigger::Click,
     DoorResult::Aborted, "N", DataSetState::Edit, {"GetDtApurBloq(000001, 0001)"}, false, "", "0002",
     {"Data final da apuração deve ser informada"}, "DTFINAPUR", true},
    {"ClientThatCannotBeMarkedIsRefused", {.mark = "G", .nr = "0000000042"}, Trigger::Click, DoorResult::Aborted, "G",
     DataSetState::Browse, {}, false, "0000000042", "0002", {kClienInv}, "IDCHECKCLIE", false},
    {"ClientThatCannotBeMarkedIsRefusedByTheSpaceBar", {.mark = "G"}, Trigger::Space, DoorResult::Aborted, "G",
     DataSetState::Browse, {}, false, "", "0002", {kClienInv}, "IDCHECKCLIE", false},
    // A row being edited keeps its mark, yet an unmarked one still gets its
    // record written.
    {"RowInEditKeepsItsMarkAndUpdatesItsRecord", {.mark = "N", .nr = "0000000042"}, Trigger::EditCommandThenClick,
     DoorResult::Done, "N", DataSetState::Edit, {kUpdate42}, false, "0000000042", "0002", {}, "IDCHECKCLIE", false},
    {"MarkedRowInEditKeepsItsMarkAndCallsNothing", {.mark = "S", .nr = "0000000042"},
     Trigger::EditCommandThenClick, DoorResult::Done, "S", DataSetState::Edit, {}, false, "0000000042", "0002", {},
     "IDCHECKCLIE", false},
};

class SingleMark : public SelectionTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(SingleMark, ChangesSavesAndWritesTheControlRecord)
{
    const MarkCase& c = GetParam();
    Load({c.client, Client{.mark = "N"}});
    ASSERT_EQ(form().cdsClienFilial.RecNo(), 1);
    ASSERT_EQ(form().ActiveControl(), &form().dbgPadrao);
    ASSERT_FALSE(Apurar());

    DoorResult result = DoorResult::Done;
    switch (c.trigger) {
    case Trigger::Click:
        result = ClickMark(1);
        break;
    case Trigger::Space:
        result = Key(tk::VK_SPACE);
        break;
    case Trigger::ShiftSpace:
        result = Key(tk::VK_SPACE, {tk::ShiftFlag::Shift});
        break;
    case Trigger::EditCommandThenClick:
        ASSERT_EQ(form().sbtAlterar.UserClick(), DoorResult::Done);
        ASSERT_EQ(form().cdsClienFilial.State(), DataSetState::Edit);
        result = ClickMark(1);
        break;
    }

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Field(1, "IDCHECKCLIE"), c.markAfter);
    EXPECT_EQ(form().cdsClienFilial.State(), c.stateAfter);
    EXPECT_EQ(server->CallStrings(), c.calls);
    EXPECT_EQ(Apurar(), c.apurar);
    EXPECT_EQ(Field(1, "NRAPURACFAT"), c.nrAfter);
    EXPECT_EQ(Field(1, "CDFILIAL"), c.cdFilialAfter);
    EXPECT_EQ(Errors(), c.errors);
    EXPECT_EQ(form().dbgPadrao.SelectedIndex(), Column(c.selectedField));
    EXPECT_EQ(Editing(), c.editing);
    // What lies around a toggle is given back, whatever happened.
    EXPECT_FALSE(screen::boInsert);
    EXPECT_FALSE(form().cdsClienFilial.ControlsDisabled());
    EXPECT_EQ(screen::inChecked, 1);
    EXPECT_EQ(Field(2, "IDCHECKCLIE"), "N");
}

INSTANTIATE_TEST_SUITE_P(Table, SingleMark, ::testing::ValuesIn(kMarkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A toggle's own save skips the period checks: no server call for a marked
// row, even where the start lies within the last locked period.
TEST_F(SelectionTest, MarkingSavesWithoutThePeriodChecks)
{
    Load({Client{.mark = "N", .dtIni = "01/02/2024", .dtFin = "01/01/2024"}});
    server->Script("GetDtApurBloq", Reply::WithPacket(DtApurBloqPacket({ControlRow{.dtFimApurac = Dt("01/03/2024")}})));

    ASSERT_EQ(ClickMark(1), DoorResult::Done);

    EXPECT_EQ(Marks(), Strings{"S"});
    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_EQ(server->CallStrings(), Strings{});
    EXPECT_EQ(Errors(), Strings{});
}

// The save inside a toggle is silent to the data source; the toggle then
// runs the command-enabling rule itself. A principal client without a
// control number keeps no invoice tab (the move onto the row enabled it).
TEST_F(SelectionTest, ToggleRunsTheCommandEnablingRule)
{
    BranchScript script;
    script.clients = {ClientRow{.cdCliente = "000001", .idCheckClie = "N", .idClienPrin = "S"}};
    script.controlRecords["000001"] = {
        ControlRow{.dtIniApurac = Dt("01/02/2024"), .dtFimApurac = Dt("29/02/2024"), .idBloqueado = "N"}};
    ScriptBranchLoad(script);
    ASSERT_EQ(ChooseBranch("0001"), DoorResult::Done);
    ASSERT_EQ(Field(1, "NRAPURACFAT"), "");
    ASSERT_TRUE(form().tshNotaFiscal.Enabled());
    server->ClearCalls();

    ASSERT_EQ(ClickMark(1), DoorResult::Done);

    EXPECT_EQ(Marks(), Strings{"S"});
    EXPECT_FALSE(form().tshNotaFiscal.Enabled());
    EXPECT_FALSE(form().mnuNotaFiscal.Enabled());
    EXPECT_TRUE(form().sbtAlterar.Enabled());
    EXPECT_EQ(server->CallStrings(), Strings{});
}

TEST_F(SelectionTest, ClickOnAnotherColumnChangesNothingAndDoesNotRepaint)
{
    Load({Client{.mark = "S", .nr = "0000000042"}});
    ASSERT_EQ(form().dbgPadrao.UserCellClick(1, "NMRAZSOCCLIE"), DoorResult::Done);
    const int paints = form().PaintCount();

    ASSERT_EQ(form().dbgPadrao.UserCellClick(1, "NMRAZSOCCLIE"), DoorResult::Done);

    EXPECT_EQ(form().PaintCount(), paints);
    EXPECT_EQ(Marks(), Strings{"S"});
    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_EQ(server->CallStrings(), Strings{});
}

TEST_F(SelectionTest, CommandFollowsTheLatestChangeNotTheMarkedRows)
{
    Load({Client{.mark = "N"}, Client{.mark = "N", .nr = "0000000042"}});

    ASSERT_EQ(ClickMark(1), DoorResult::Done);
    EXPECT_TRUE(Apurar());
    ASSERT_EQ(ClickMark(2), DoorResult::Done);
    EXPECT_TRUE(Apurar());
    ASSERT_EQ(ClickMark(2), DoorResult::Done);

    EXPECT_EQ(Marks(), (Strings{"S", "N"}));
    EXPECT_FALSE(Apurar());
}

// The final date typed after a toggle is saved with the period checks.
TEST_F(SelectionTest, FinalDateTypedAfterTheToggleIsSavedWithTheChecks)
{
    Load({Client{.mark = "N", .dtFin = ""}, Client{.mark = "N"}});
    ASSERT_EQ(ClickMark(1), DoorResult::Done);
    ASSERT_EQ(form().cdsClienFilial.State(), DataSetState::Edit);

    ASSERT_EQ(form().dbgPadrao.UserEditCell("DTFINAPUR", "29022024"), DoorResult::Done);
    ASSERT_EQ(Key(tk::VK_DOWN), DoorResult::Done);

    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_EQ(form().cdsClienFilial.RecNo(), 2);
    EXPECT_EQ(Field(1, "IDCHECKCLIE"), "S");
    EXPECT_EQ(Field(1, "DTFINAPUR"), "29/02/2024");
    EXPECT_EQ(server->CallStrings(), Strings{"GetDtApurBloq(000001, 0001)"});
    EXPECT_EQ(form().dbgPadrao.SelectedIndex(), 0);
    EXPECT_FALSE(Editing());
    EXPECT_TRUE(Apurar());
}

// --- No list, no rows ---------------------------------------------------------

class SelectionTestClosed : public SelectionTest {
protected:
    bool AutoOpen() const override { return false; }
};

// With the branch fixed by the host and its load refused, the grid can take
// the focus while no list is open.
TEST_F(SelectionTestClosed, BeforeAnyListNothingChangesAndNothingIsCalled)
{
    host::SetSetting("ModuFili", "S");
    host::SetSetting("FiliProcFat", "0003");
    BranchScript unregistered;
    unregistered.registered = false;
    ScriptBranchLoad(unregistered);
    OpenScreen();
    ASSERT_FALSE(form().cdsClienFilial.Active());
    server->ClearCalls();
    dialogs.Clear();

    ASSERT_EQ(form().dbgPadrao.UserCellClick(1, "IDCHECKCLIE"), DoorResult::Done);
    ASSERT_EQ(form().ActiveControl(), &form().dbgPadrao);
    EXPECT_EQ(Key(tk::VK_SPACE), DoorResult::Done);
    EXPECT_EQ(Key(tk::VK_SPACE, {tk::ShiftFlag::Ctrl}), DoorResult::Done);
    EXPECT_EQ(form().dbgPadrao.UserTitleClick("IDCHECKCLIE"), DoorResult::Done);

    EXPECT_FALSE(form().cdsClienFilial.Active());
    EXPECT_EQ(server->CallStrings(), Strings{});
    EXPECT_EQ(Boxes(), Strings{});
    EXPECT_FALSE(Apurar());
    EXPECT_TRUE(static_cast<bool>(form().cdsClienFilial.OnBeforePost));
}

// A toggle on an empty list would add a row: refused without a word.
TEST_F(SelectionTest, EmptyListRefusesTheToggleSilently)
{
    Load({});

    EXPECT_EQ(ClickMark(1), DoorResult::Aborted);
    EXPECT_EQ(Key(tk::VK_SPACE), DoorResult::Aborted);
    EXPECT_EQ(Key(tk::VK_SPACE, {tk::ShiftFlag::Ctrl}), DoorResult::Done);

    EXPECT_EQ(form().cdsClienFilial.RecordCount(), 0);
    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_FALSE(form().cdsClienFilial.ControlsDisabled());
    EXPECT_FALSE(screen::boInsert);
    EXPECT_EQ(server->CallStrings(), Strings{});
    EXPECT_EQ(Boxes(), Strings{});
}

// Rows are only loaded: the grid's insert key and the move down past the
// last row are refused silently, also with editing on.
TEST_F(SelectionTest, NoRowCanBeAdded)
{
    Load({Client{.mark = "N"}});
    ASSERT_EQ(form().dbgPadrao.UserCellClick(1, "DTINIAPUR"), DoorResult::Done);
    ASSERT_TRUE(Editing());

    EXPECT_EQ(Key(tk::VK_INSERT), DoorResult::Aborted);
    EXPECT_EQ(Key(tk::VK_DOWN), DoorResult::Aborted);

    EXPECT_EQ(form().cdsClienFilial.RecordCount(), 1);
    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_EQ(Boxes(), Strings{});
    EXPECT_EQ(server->CallStrings(), Strings{});
}

// --- Every row ----------------------------------------------------------------

struct TitleCase {
    const char* name;
    Strings before;
    Strings after;
    bool apurar;
};

void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

const TitleCase kTitleCases[] = {
    {"MarkedUnmarkedBlank", {"S", "N", " "}, {"N", "S", "S"}, true},
    {"LastChangeUnmarks", {"N", "", "S"}, {"S", "S", "N"}, false},
    {"OneRow", {"N"}, {"S"}, true},
};

class TitleAction : public SelectionTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(TitleAction, InvertsEveryRowWithoutChecksOrServer)
{
    const TitleCase& c = GetParam();
    std::vector<Client> clients;
    for (const std::string& mark : c.before)
        clients.push_back(Client{.mark = mark, .dtFin = ""});  // no final date: the checks would refuse
    Load(clients);
    ASSERT_EQ(form().dbgPadrao.UserCellClick(static_cast<int>(clients.size()), "DTINIAPUR"), DoorResult::Done);

    ASSERT_EQ(form().dbgPadrao.UserTitleClick("IDCHECKCLIE"), DoorResult::Done);

    EXPECT_EQ(Marks(), c.after);
    EXPECT_EQ(Apurar(), c.apurar);
    EXPECT_EQ(server->CallStrings(), Strings{});
    EXPECT_EQ(Boxes(), Strings{});
    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_EQ(form().cdsClienFilial.RecNo(), 1);
    EXPECT_EQ(form().dbgPadrao.SelectedIndex(), 0);
    EXPECT_FALSE(Editing());
    EXPECT_TRUE(static_cast<bool>(form().cdsClienFilial.OnBeforePost));
}

INSTANTIATE_TEST_SUITE_P(Table, TitleAction, ::testing::ValuesIn(kTitleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelectionTest, CtrlSpaceInvertsEveryRowAsTheTitleDoes)
{
    Load({Client{.mark = "S"}, Client{.mark = "N"}, Client{.mark = " "}});
    ASSERT_EQ(form().dbgPadrao.UserCellClick(2, "NMRAZSOCCLIE"), DoorResult::Done);

    ASSERT_EQ(Key(tk::VK_SPACE, {tk::ShiftFlag::Ctrl}), DoorResult::Done);

    EXPECT_EQ(Marks(), (Strings{"N", "S", "S"}));
    EXPECT_TRUE(Apurar());
    EXPECT_EQ(server->CallStrings(), Strings{});
    EXPECT_EQ(form().cdsClienFilial.RecNo(), 1);
}

TEST_F(SelectionTest, TitleOfAnotherColumnDoesNothing)
{
    Load({Client{.mark = "S"}, Client{.mark = "N"}});

    ASSERT_EQ(form().dbgPadrao.UserTitleClick("NMRAZSOCCLIE"), DoorResult::Done);

    EXPECT_EQ(Marks(), (Strings{"S", "N"}));
    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_FALSE(Apurar());
}

// A client that cannot be marked stops the walk on its row: the rows before
// it keep their saved, inverted marks, the rows after it are untouched, and
// the period checks are back for the next save.
TEST_F(SelectionTest, TitleActionStopsAtAClientThatCannotBeMarked)
{
    Load({Client{.mark = "S"}, Client{.mark = "N"}, Client{.mark = "G"}, Client{.mark = "S"}, Client{.mark = "N"}});

    EXPECT_EQ(form().dbgPadrao.UserTitleClick("IDCHECKCLIE"), DoorResult::Aborted);

    EXPECT_EQ(Errors(), Strings{kClienInv});
    EXPECT_EQ(Marks(), (Strings{"N", "S", "G", "S", "N"}));
    EXPECT_EQ(form().cdsClienFilial.RecNo(), 3);
    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_TRUE(Apurar());
    EXPECT_EQ(server->CallStrings(), Strings{});

    // The next save is checked again.
    ASSERT_EQ(form().sbtAlterar.UserClick(), DoorResult::Done);
    ASSERT_EQ(form().sbtConfirmar.UserClick(), DoorResult::Done);
    EXPECT_EQ(server->CallStrings(), Strings{"GetDtApurBloq(000003, 0001)"});
}

// A row left in edit by a toggle without a final date is saved, unchecked,
// when the walk starts.
TEST_F(SelectionTest, TitleActionSavesARowLeftWaitingForItsFinalDate)
{
    Load({Client{.mark = "N", .dtFin = ""}, Client{.mark = "N"}});
    ASSERT_EQ(ClickMark(1), DoorResult::Done);
    ASSERT_EQ(form().cdsClienFilial.State(), DataSetState::Edit);

    ASSERT_EQ(form().dbgPadrao.UserTitleClick("IDCHECKCLIE"), DoorResult::Done);

    EXPECT_EQ(Marks(), (Strings{"N", "S"}));
    EXPECT_EQ(Field(1, "DTFINAPUR"), "");
    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_EQ(server->CallStrings(), Strings{});
    EXPECT_EQ(Errors(), Strings{});
}

// --- Cancelling -----------------------------------------------------------------

enum class CancelBy { EscapeKey, CancelCommand };

struct CancelCase {
    const char* name;
    Client client;
    bool toggleFirst;  // else the edit command opens the row
    CancelBy by;
    std::string markAfter;
    int inCheckedAfter;
    bool apurar;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

const CancelCase kCancelCases[] = {
    {"UndoneMarkingLowersTheCountAndDisables", {.mark = "N", .dtFin = ""}, true, CancelBy::EscapeKey, "N", 0, false},
    {"UndoneMarkingByTheCancelCommand", {.mark = "N", .dtFin = ""}, true, CancelBy::CancelCommand, "N", 0, false},
    {"UndoneMarkingOfABlankMark", {.mark = " ", .dtFin = ""}, true, CancelBy::EscapeKey, " ", 0, false},
    {"UndoneUnmarkingEnables", {.mark = "S", .dtFin = "", .nr = "0000000042"}, true, CancelBy::EscapeKey, "S", 1,
     true},
    {"CancelOfAnEditWithoutMarkChange", {.mark = "S"}, false, CancelBy::CancelCommand, "S", 1, false},
    {"CancelOfAnEditOfAnEmptyMark", {.mark = ""}, false, CancelBy::EscapeKey, "", 1, false},
};

class CancelBookkeeping : public SelectionTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelBookkeeping, RestoresTheMarkAndPutsTheCommandInLine)
{
    const CancelCase& c = GetParam();
    Load({c.client});
    if (c.toggleFirst)
        ASSERT_EQ(ClickMark(1), DoorResult::Done);
    else
        ASSERT_EQ(form().sbtAlterar.UserClick(), DoorResult::Done);
    ASSERT_EQ(form().cdsClienFilial.State(), DataSetState::Edit);
    ASSERT_EQ(form().dbgPadrao.UserFocus(), DoorResult::Done);

    if (c.by == CancelBy::EscapeKey)
        ASSERT_EQ(Key(tk::VK_ESCAPE), DoorResult::Done);
    else
        ASSERT_EQ(form().sbtCancelar.UserClick(), DoorResult::Done);

    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_EQ(Marks(), Strings{c.markAfter});
    EXPECT_EQ(screen::inChecked, c.inCheckedAfter);
    EXPECT_EQ(Apurar(), c.apurar);
    EXPECT_EQ(screen::stCheck, "");
    EXPECT_EQ(form().dbgPadrao.SelectedIndex(), 0);
    EXPECT_FALSE(Editing());
}

INSTANTIATE_TEST_SUITE_P(Table, CancelBookkeeping, ::testing::ValuesIn(kCancelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// inChecked only ever goes down, once per undone marking.
TEST_F(SelectionTest, EveryUndoneMarkingLowersTheCountAgain)
{
    Load({Client{.mark = "N", .dtFin = ""}});
    for (int expected : {0, -1}) {
        ASSERT_EQ(ClickMark(1), DoorResult::Done);
        ASSERT_EQ(Key(tk::VK_ESCAPE), DoorResult::Done);
        EXPECT_EQ(screen::inChecked, expected);
    }
    EXPECT_EQ(Marks(), Strings{"N"});
}

// The mark's own text is always empty: it shows only as an image.
TEST_F(SelectionTest, MarkHasNoText)
{
    Load({Client{.mark = "S"}});
    tk::TField& mark = form().cdsClienFilial.FieldByName("IDCHECKCLIE");
    EXPECT_EQ(mark.DisplayText(), "");
    EXPECT_EQ(mark.Text(), "");
    EXPECT_EQ(mark.AsString(), "S");
    EXPECT_EQ(host::GridText(form().dbgPadrao, "IDCHECKCLIE", true), "");
}

}  // namespace
}  // namespace screentest
