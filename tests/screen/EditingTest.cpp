// Editing a client's period in the clients grid: the edit command, the
// typed dates, the checks on every save and on the confirm command, and the
// registration number's display.

#include <optional>
#include <string>
#include <vector>

#include "ScreenFixture.h"
#include "host/Consiste.h"

namespace screentest {
namespace {

using standin::Reply;
using Strings = std::vector<std::string>;

// The tests compare these texts whole, as the complete list of errors shown, so a second message
// or a changed letter fails them.
const char* const kStartMissing = "Data Inicial deve ser informada.";
const char* const kStartInClosedPeriod =
    "Data Inicial apuração deve ser maior que a data final do ultimo periodo apurado.";
const char* const kEndMissing = "Data final da apuração deve ser informada";
const char* const kEndBeforeStart = "Data inicial apuração deve ser menor ou igual a data final apuração.";
// The confirm command words a missing start differently from the save's own check (kStartMissing),
// so the text alone tells which of the two stopped the user. A missing end has one text for both;
// there the number of server calls tells them apart.
const char* const kConfirmStartMissing = "Data inic. apuração deve ser informada.";

// Shared steps of the editing tests: LoadClients brings the screen to a loaded list with clean
// logs, ScriptBlocked decides what the locked-period request answers, and the helpers below read
// back what the user's action caused. The answer must be scripted before the save that asks for
// it.
class EditingTest : public ScreenTest {
protected:
    // Two clients without control records: after the preparation both
    // periods run from 15/03/2024 (the processing date) to 30/06/2024.
    void LoadClients(std::vector<ClientRow> rows = {})
    {
        // The second client is needed by the cases that save by moving: they click on row 2. Tests
        // that pass their own rows get just those.
        if (rows.empty())
            rows = {ClientRow{.cdCliente = "000001", .dtFinApur = Dt("30/06/2024")},
                    ClientRow{.cdCliente = "000002", .dtFinApur = Dt("30/06/2024")}};
        ScriptBranchLoad(rows);
        ASSERT_EQ(ChooseBranch("0001"), tk::DoorResult::Done);
        // Forgets the calls made by the loading, so that later counts and call lists hold only
        // what the edit caused. The dialogs are cleared for the same reason.
        server->ClearCalls();
        dialogs.Clear();
    }

    // GetDtApurBloq answers with a record ending on `end`, or with no row.
    void ScriptBlocked(std::optional<std::string> end)
    {
        std::vector<ControlRow> rows;
        // Only the end date varies between cases, as it is the date the start is checked against;
        // the other values are fixed.
        if (end)
            rows.push_back(ControlRow{.dtIniApurac = Dt("01/01/2024"), .dtFimApurac = Dt(*end), .idBloqueado = "S",
                                      .nrApuracFat = "0000000050", .cdFilial = "0001"});
        // Built here and copied into the handler, which runs later, when this function's locals
        // are gone.
        const wire::DataPacket packet = DtApurBloqPacket(rows);
        server->Handle("GetDtApurBloq", [packet](const auto&) { return Reply::WithPacket(packet); });
    }

    // Counts this one method and ignores others, so it also works in a test that has not cleared
    // the calls of the loading.
    int BlockedCalls() const
    {
        int n = 0;
        for (const auto& call : server->Calls())
            n += call.method == "GetDtApurBloq";
        return n;
    }

    // Gives "" when the grid has no selected column, so a comparison fails cleanly instead of
    // reading through a null pointer.
    std::string SelectedField()
    {
        const tk::TColumn* column = form().dbgPadrao.SelectedColumn();
        return column ? column->FieldName() : "";
    }

    std::string Date(const char* field) { return DtText(form().cdsClienFilial.FieldByName(field).AsDateTime()); }
};

// --- The checks on a save -------------------------------------------------

enum class Save { Confirm, MoveToNextRow };

// For the typed dates, no value means the cell is not touched and keeps the loaded date, while ""
// means the user empties it. A case that types just a start therefore still ends on 30/06/2024.
struct PeriodCase {
    const char* name;
    std::optional<std::string> start;       // typed into DTINIAPUR ("" empties it)
    std::optional<std::string> end;         // typed into DTFINAPUR
    std::optional<std::string> blockedEnd;  // GetDtApurBloq's DTFIMAPURAC; none: no row
    Save save;
    std::string message;                    // "" when the save passes
    std::string column;                     // selected after a failure
    int blockedCalls;                       // GetDtApurBloq calls made
};

// The call counts pin the order of the checks. On a save, an empty start stops before the server
// is asked (0), but an empty end or an end before the start is found after it (1). On a confirm
// those same mistakes cost 0 calls, because the command checks first. The boundary of the locked
// period is strict: with its end on 01/02/2024, a start on 01/02 fails and one on 02/02 passes.
const PeriodCase kPeriodCases[] = {
    // The end not before the start.
    {"EndBeforeStart", "25/01/2024", "24/01/2024", std::nullopt, Save::MoveToNextRow, kEndBeforeStart, "DTINIAPUR", 1},
    {"EndOnTheStartDay", "25/01/2024", "25/01/2024", std::nullopt, Save::MoveToNextRow, "", "", 1},
    {"EndAfterStart", "25/01/2024", "05/02/2024", std::nullopt, Save::MoveToNextRow, "", "", 1},
    // The start strictly after the end of the last locked period.
    {"StartOnTheClosedEnd", "01/02/2024", std::nullopt, "01/02/2024", Save::MoveToNextRow, kStartInClosedPeriod,
     "DTINIAPUR", 1},
    {"StartTheDayAfterTheClosedEnd", "02/02/2024", std::nullopt, "01/02/2024", Save::MoveToNextRow, "", "", 1},
    {"NoClosedPeriod", "01/01/1990", std::nullopt, std::nullopt, Save::MoveToNextRow, "", "", 1},
    // Both dates present.
    {"StartEmpty", "", std::nullopt, std::nullopt, Save::MoveToNextRow, kStartMissing, "DTINIAPUR", 0},
    {"EndEmpty", std::nullopt, "", std::nullopt, Save::MoveToNextRow, kEndMissing, "DTFINAPUR", 1},
    // The confirm command's own checks come first and call no server.
    {"ConfirmStartEmpty", "", std::nullopt, std::nullopt, Save::Confirm, kConfirmStartMissing, "DTINIAPUR", 0},
    {"ConfirmEndEmpty", std::nullopt, "", std::nullopt, Save::Confirm, kEndMissing, "DTFINAPUR", 0},
    {"ConfirmEndBeforeStart", "25/01/2024", "24/01/2024", std::nullopt, Save::Confirm, kEndBeforeStart, "DTINIAPUR",
     0},
    {"ConfirmStartOnTheClosedEnd", "01/02/2024", std::nullopt, "01/02/2024", Save::Confirm, kStartInClosedPeriod,
     "DTINIAPUR", 1},
    // A confirm that passes asks the server once, during the save.
    {"ConfirmPasses", "25/01/2024", "05/02/2024", "24/01/2024", Save::Confirm, "", "", 1},
};

class PeriodChecks : public EditingTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(PeriodChecks, SaveShowsTheFirstFailureAndSelectsItsColumn)
{
    const PeriodCase& c = GetParam();
    LoadClients();
    ScriptBlocked(c.blockedEnd);
    auto& grid = form().dbgPadrao;

    // The row has to be in edit state before the cells accept typed dates.
    ASSERT_EQ(form().mnuAlterar.UserClick(), tk::DoorResult::Done);
    if (c.start) {
        ASSERT_EQ(grid.UserEditCell("DTINIAPUR", *c.start), tk::DoorResult::Done);
    }
    if (c.end) {
        ASSERT_EQ(grid.UserEditCell("DTFINAPUR", *c.end), tk::DoorResult::Done);
    }
    // Away from the date columns, so that a failure visibly selects one.
    grid.SetSelectedIndex(host::IndiceCol(grid, "NMRAZSOCCLIE"));

    // Both ways lead to the same save. Clicking another row makes the grid leave the current
    // record, which first has to be saved, so a failed check must also stop the move.
    const tk::DoorResult saved = c.save == Save::Confirm ? form().mnuConfirmar.UserClick()
                                                         : grid.UserCellClick(2, "NMRAZSOCCLIE");

    EXPECT_EQ(BlockedCalls(), c.blockedCalls);
    if (c.message.empty()) {
        EXPECT_EQ(saved, tk::DoorResult::Done);
        EXPECT_EQ(Errors(), Strings{});
        // Back in browse state: the row was really saved, not just left without a message.
        EXPECT_EQ(form().cdsClienFilial.State(), tk::DataSetState::Browse);
    } else {
        EXPECT_EQ(saved, tk::DoorResult::Aborted);
        EXPECT_EQ(Errors(), Strings{c.message});
        EXPECT_EQ(SelectedField(), c.column);
        // After a failure the row stays in edit, so the user can correct the dates typed so far.
        EXPECT_EQ(form().cdsClienFilial.State(), tk::DataSetState::Edit);
        // Still on the first client, even when the click asked for row 2.
        EXPECT_EQ(form().cdsClienFilial.RecNo(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PeriodChecks, ::testing::ValuesIn(kPeriodCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditingTest, LockedPeriodCheckSendsTheRowsClientAndTheBoxBranch)
{
    LoadClients();
    ScriptBlocked(std::nullopt);
    ASSERT_EQ(form().mnuAlterar.UserClick(), tk::DoorResult::Done);
    ASSERT_EQ(form().dbgPadrao.UserEditCell("DTINIAPUR", "20/03/2024"), tk::DoorResult::Done);
    ASSERT_EQ(form().mnuConfirmar.UserClick(), tk::DoorResult::Done);
    // The whole log is compared: exactly one call, with the code of the edited row and the branch
    // chosen in the box.
    EXPECT_EQ(server->CallStrings(), Strings{"GetDtApurBloq(000001, 0001)"});
    EXPECT_EQ(Date("DTINIAPUR"), "20/03/2024");
}

TEST_F(EditingTest, ServerFailureOfTheLockedPeriodCheckSelectsTheStartColumn)
{
    LoadClients();
    server->Handle("GetDtApurBloq", [](const auto&) { return Reply::Failure("Controle indisponível"); });
    ASSERT_EQ(form().mnuAlterar.UserClick(), tk::DoorResult::Done);
    // The selection starts on the other date column, so finding DTINIAPUR selected afterwards can
    // only come from the failure.
    form().dbgPadrao.SetSelectedIndex(host::IndiceCol(form().dbgPadrao, "DTFINAPUR"));

    // The loaded period, 15/03/2024 to 30/06/2024, passes the command's own checks, so what aborts
    // here is the request made during the save.
    EXPECT_EQ(form().mnuConfirmar.UserClick(), tk::DoorResult::Aborted);

    EXPECT_EQ(Errors(), Strings{"Controle indisponível"});
    EXPECT_EQ(SelectedField(), "DTINIAPUR");
    EXPECT_EQ(form().cdsClienFilial.State(), tk::DataSetState::Edit);
}

// The end-not-before-start check reads the column texts as dates and
// compares whole dates: a time of day on the start (a locked period's end + 1
// keeps it) decides nothing, so an end on the same date passes.
TEST_F(EditingTest, StartWithATimeOfDayPassesTheEndBeforeStartCheckOnTheSameDate)
{
    BranchScript script;
    script.clients = {ClientRow{.cdCliente = "000001"}};
    // The start is noon of 29/02/2024 (0.5 is half a day) and the end is the same day at midnight.
    // Compared with their times, the start would be later than the end; compared as dates, they
    // are equal. The record is unlocked, so the screen takes its period over for the row.
    script.controlRecords["000001"] = {ControlRow{.dtIniApurac = Dt("29/02/2024") + 0.5,
                                                  .dtFimApurac = Dt("29/02/2024"), .idBloqueado = "N",
                                                  .nrApuracFat = "0000000060", .cdFilial = "0001"}};
    ScriptBranchLoad(script);
    ASSERT_EQ(ChooseBranch("0001"), tk::DoorResult::Done);
    // Makes sure the time really shows in the column text; otherwise the test would pass without
    // trying the case.
    ASSERT_EQ(host::GridText(form().dbgPadrao, "DTINIAPUR", false), "29/02/2024 12:00:00");
    ScriptBlocked(std::nullopt);
    server->ClearCalls();
    dialogs.Clear();
    ASSERT_EQ(form().mnuAlterar.UserClick(), tk::DoorResult::Done);

    EXPECT_EQ(form().mnuConfirmar.UserClick(), tk::DoorResult::Done);

    EXPECT_EQ(Errors(), Strings{});
    EXPECT_EQ(form().cdsClienFilial.State(), tk::DataSetState::Browse);
    // The one call shows that the confirm got past its own checks and went on to the save.
    EXPECT_EQ(server->CallStrings(), Strings{"GetDtApurBloq(000001, 0001)"});
}

// A column text that is no date cannot be shown to be in order: the
// end-not-before-start check fails, it never passes.
TEST_F(EditingTest, StartTextThatIsNoDateFailsTheEndBeforeStartCheck)
{
    LoadClients();
    // Replaces just the text. The stored start is still 15/03/2024, a valid date before the end,
    // so a check that read the field's value would pass.
    form().cdsClienFilial.FieldByName("DTINIAPUR").OnGetText = [](tk::TField&, std::string& text, bool) {
        text = "sem data";
    };
    ASSERT_EQ(form().mnuAlterar.UserClick(), tk::DoorResult::Done);

    EXPECT_EQ(form().mnuConfirmar.UserClick(), tk::DoorResult::Aborted);

    EXPECT_EQ(Errors(), Strings{kEndBeforeStart});
    EXPECT_EQ(SelectedField(), "DTINIAPUR");
    // No call: the command's own check stopped it before any save began.
    EXPECT_EQ(server->CallStrings(), Strings{});
}

// The confirm button takes no focus: the end date still in the grid's cell
// editor is what its checks and the save see.
TEST_F(EditingTest, ConfirmTakesTheDateStillInTheCellEditor)
{
    LoadClients({ClientRow{.cdCliente = "000001"}});  // its period has no end yet
    ScriptBlocked(std::nullopt);
    ASSERT_EQ(form().mnuAlterar.UserClick(), tk::DoorResult::Done);
    // Puts the cell editor on the first row's end date, so the typed characters go there.
    ASSERT_EQ(form().dbgPadrao.UserCellClick(1, "DTFINAPUR"), tk::DoorResult::Done);
    // Only the digits are typed; the slashes come from the column's date mask, which makes
    // 31072024 read 31/07/2024.
    for (char32_t ch : std::u32string(U"31072024"))
        ASSERT_EQ(form().UserChar(ch), tk::DoorResult::Done);
    ASSERT_TRUE(form().cdsClienFilial.FieldByName("DTFINAPUR").IsNull());  // not committed yet

    EXPECT_EQ(form().sbtConfirmar.UserClick(), tk::DoorResult::Done);

    EXPECT_EQ(Errors(), Strings{});
    EXPECT_EQ(form().cdsClienFilial.State(), tk::DataSetState::Browse);
    EXPECT_EQ(Date("DTFINAPUR"), "31/07/2024");
}

// The preparation's own saves are never checked.
TEST_F(EditingTest, PreparationSavesAreNotChecked)
{
    ScriptBranchLoad({ClientRow{.cdCliente = "000001"}});
    ASSERT_EQ(ChooseBranch("0001"), tk::DoorResult::Done);
    // The calls of the loading are not cleared here, so a check run during the preparation would
    // be counted.
    EXPECT_EQ(BlockedCalls(), 0);
    EXPECT_EQ(Errors(), Strings{});
}

TEST_F(EditingTest, CancelDiscardsTypedDatesWithoutAnyCheck)
{
    LoadClients();
    ASSERT_EQ(form().mnuAlterar.UserClick(), tk::DoorResult::Done);
    // Before the start of 15/03/2024, so any save check would refuse it. The cancel going through
    // without a message shows that none ran.
    ASSERT_EQ(form().dbgPadrao.UserEditCell("DTFINAPUR", "01/01/2000"), tk::DoorResult::Done);

    ASSERT_EQ(form().mnuCancelar.UserClick(), tk::DoorResult::Done);

    EXPECT_EQ(form().cdsClienFilial.State(), tk::DataSetState::Browse);
    // The end loaded by LoadClients is back.
    EXPECT_EQ(Date("DTFINAPUR"), "30/06/2024");
    EXPECT_EQ(server->CallStrings(), Strings{});
    EXPECT_EQ(Errors(), Strings{});
}

// --- The edit command -----------------------------------------------------

struct EditStart {
    const char* name;
    int history;  // earlier calculations: 2 or more lock the start
    // The flag the preparation is expected to set on the row: "S" when the start is locked.
    const char* idBloqData;
    const char* column;
};

// The two sides of the limit: with two earlier calculations the start is locked and editing begins
// on the end date, with one it begins on the start.
const EditStart kEditStarts[] = {
    {"StartLocked", 2, "S", "DTFINAPUR"},
    {"StartFree", 1, "N", "DTINIAPUR"},
};

class EditCommand : public EditingTest, public ::testing::WithParamInterface<EditStart> {};

TEST_P(EditCommand, StartsOnTheDateTheUserMayChange)
{
    const EditStart& c = GetParam();
    BranchScript script;
    script.clients = {ClientRow{.cdCliente = "000001"}};
    script.history["000001"] = c.history;
    ScriptBranchLoad(script);
    ASSERT_EQ(ChooseBranch("0001"), tk::DoorResult::Done);
    // Checked first, so a wrong flag from the preparation is not mistaken for a fault of the edit
    // command.
    ASSERT_EQ(form().cdsClienFilial.FieldByName("IDBLOQDATA").AsString(), c.idBloqData);
    // Switched off by hand, so that finding it on afterwards proves that the command itself turns
    // it on.
    form().dbgPadrao.SetOption(tk::GridOption::Editing, false);

    ASSERT_EQ(form().sbtAlterar.UserClick(), tk::DoorResult::Done);

    EXPECT_EQ(form().cdsClienFilial.State(), tk::DataSetState::Edit);
    EXPECT_TRUE(form().dbgPadrao.Options().Contains(tk::GridOption::Editing));
    EXPECT_EQ(SelectedField(), c.column);
}

INSTANTIATE_TEST_SUITE_P(Table, EditCommand, ::testing::ValuesIn(kEditStarts),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Typed dates ----------------------------------------------------------

TEST_F(EditingTest, TypedDateIsStoredAsADate)
{
    LoadClients();
    ASSERT_EQ(form().mnuAlterar.UserClick(), tk::DoorResult::Done);
    ASSERT_EQ(form().dbgPadrao.UserEditCell("DTFINAPUR", "05/02/2025"), tk::DoorResult::Done);
    // Compared as a date value, not as text, so the display format plays no part.
    EXPECT_EQ(form().cdsClienFilial.FieldByName("DTFINAPUR").AsDateTime(), Dt("05/02/2025"));
}

TEST_F(EditingTest, ImpossibleTypedDateIsRefusedAndChangesNothing)
{
    LoadClients();
    ASSERT_EQ(form().mnuAlterar.UserClick(), tk::DoorResult::Done);

    // The digits fit the mask, but February has no 31st day. The result is Failed, not the Aborted
    // that a refused save gives: here the conversion raises the error.
    EXPECT_EQ(form().dbgPadrao.UserEditCell("DTINIAPUR", "31/02/2024"), tk::DoorResult::Failed);

    EXPECT_EQ(Errors(), Strings{"'31/02/2024' não é uma data válida"});
    EXPECT_EQ(Date("DTINIAPUR"), "15/03/2024");
}

// --- The registration number ----------------------------------------------

struct Registration {
    const char* name;
    // Decides the form of the number; the stored text carries no marks of its own.
    const char* type;
    const char* stored;
    const char* shown;
};

// Type "J" groups fourteen digits as 2.3.3/4-2, type "F" eleven digits as 3.3.3-2. Any other type,
// such as "E" here, shows the stored text unchanged.
const Registration kRegistrations[] = {
    {"Company", "J", "12345678000195", "12.345.678/0001-95"},
    {"Person", "F", "12345678909", "123.456.789-09"},
    {"OtherType", "E", "ABC123", "ABC123"},
};

class RegistrationNumber : public EditingTest, public ::testing::WithParamInterface<Registration> {};

TEST_P(RegistrationNumber, ShownAndOfferedInTheFormOfItsType)
{
    const Registration& c = GetParam();
    LoadClients({ClientRow{.cdCliente = "000001", .nrInsJurClie = c.stored, .idTpIJurClie = c.type}});
    tk::TField& field = form().cdsClienFilial.FieldByName("NRINSJURCLIE");
    // The text for display and the text offered for editing are asked for separately and must
    // agree; the two grid readings below must give the same again.
    EXPECT_EQ(field.DisplayText(), c.shown);
    EXPECT_EQ(field.Text(), c.shown);
    EXPECT_EQ(host::GridText(form().dbgPadrao, "NRINSJURCLIE", false), c.shown);
    EXPECT_EQ(form().dbgPadrao.CellText(1, host::IndiceCol(form().dbgPadrao, "NRINSJURCLIE")), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Table, RegistrationNumber, ::testing::ValuesIn(kRegistrations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace screentest
