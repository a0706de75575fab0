// GravaCtrlApurFat: which client rows get a new control record and which an
// update, what each variant does with the key the server hands back, and
// that a period refused by its checks never leaves a record behind.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ScreenFixture.h"
#include "toolkit/Doors.h"
#include "toolkit/Keys.h"

namespace screentest {
namespace {

using standin::Reply;
using screen::CtrlApurVariant;
using tk::DataSetState;
using tk::DoorResult;
using Strings = std::vector<std::string>;

std::string D(const std::string& ddmmyyyy)
{
    return ddmmyyyy.empty() ? "0" : standin::FormatRecordedValue(wire::Value{Dt(ddmmyyyy)});
}

const std::string kIni = D("01/02/2024");
const std::string kFin = D("29/02/2024");

std::string Update(const std::string& branch, const std::string& number, const std::string& fin = kFin)
{
    return "ProUpdateCtrlApurFat(" + branch + ", " + number + ", 000001, " + kIni + ", " + fin + ", 0001)";
}
std::string Insert(const std::string& number, const std::string& fin = kFin)
{
    return "ProInsertCtrlApurFat(0009, " + number + ", 000001, " + kIni + ", " + fin + ", 0001)";
}

// A client row as it stands after the list preparation.
struct Client {
    std::string mark = "S";
    std::string dtFin = "29/02/2024";
    std::string nr = "";
    std::string cdFilial = "0002";
};

class ControlRecordTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        // The processing branch differs from the screen branch (0001).
        host::SetSetting("FiliProc", "0009");
    }

    // Loads the clients, starting on 01/02/2024. Their latest control record
    // is locked and ends the day before, so the preparation keeps number,
    // branch and final date as given.
    void Load(const std::vector<Client>& clients)
    {
        BranchScript script;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const Client& c = clients[i];
            char code[32];
            std::snprintf(code, sizeof code, "%06zu", i + 1);
            script.clients.push_back(ClientRow{.cdCliente = code,
                                               .dtFinApur = c.dtFin.empty() ? 0 : Dt(c.dtFin),
                                               .idCheckClie = c.mark,
                                               .nrApuracFat = c.nr,
                                               .cdFilial = c.cdFilial});
            script.controlRecords[code] = {ControlRow{.dtFimApurac = Dt("31/01/2024"), .idBloqueado = "S"}};
        }
        LoadScript(script);
    }

    void LoadScript(const BranchScript& script)
    {
        ScriptBranchLoad(script);
        server->Handle("GetDtApurBloq", [](const auto&) { return Reply::WithPacket(DtApurBloqPacket({})); });
        server->Handle("ProUpdateCtrlApurFat", [](const auto&) { return Reply::Ok(); });
        server->Handle("ProInsertCtrlApurFat", [](const auto&) { return Reply::Ok(); });
        ASSERT_EQ(ChooseBranch("0001"), DoorResult::Done);
        server->ClearCalls();
        dialogs.Clear();
    }

    std::string Field(int recNo, const char* name)
    {
        tk::TClientDataSet::DrawRowScope row(form().cdsClienFilial, recNo);
        return form().cdsClienFilial.FieldByName(name).AsString();
    }

    // The run variant, as the calculation run calls it for the current row.
    DoorResult Run(std::string& number)
    {
        return tk::RunDoor(DoorResult::Done, [&] { number = form().GravaCtrlApurFat(CtrlApurVariant::Run); });
    }

    int Count(const std::string& method)
    {
        const Strings names = server->CallNames();
        return static_cast<int>(std::count(names.begin(), names.end(), method));
    }
};

// --- The write-back variant (a client unmarked in the grid) -------------------

struct WriteBackCase {
    const char* name;
    Client client;
    bool boInsere;
    std::optional<Reply> insertReply;
    std::optional<Reply> updateReply;
    DoorResult result;
    Strings calls;
    std::string nrAfter;
    std::string cdFilialAfter;
    Strings errors;
};

void PrintTo(const WriteBackCase& c, std::ostream* os) { *os << c.name; }

const Strings kChecksDraw = {"GetDtApurBloq(000001, 0001)", "ProPrxApurFat(0009)"};

Strings Plus(Strings calls, const std::string& last)
{
    calls.push_back(last);
    return calls;
}

const WriteBackCase kWriteBackCases[] = {
    {"NumberUpdatesTheRecord", {.nr = "0000000042"}, false, {}, {}, DoorResult::Done,
     {Update("0002", "0000000042")}, "0000000042", "0002", {}},
    {"UpdateDropsTheKeyTheServerRewrote", {.nr = "0000000042"}, false, {},
     Reply::Ok().SetRef(0, std::string("0005")).SetRef(1, std::string("0000000999")), DoorResult::Done,
     {Update("0002", "0000000042")}, "0000000042", "0002", {}},
    {"NewRecordsAreNotForcedHere", {.nr = "0000000042"}, true, {}, {}, DoorResult::Done,
     {Update("0002", "0000000042")}, "0000000042", "0002", {}},
    {"BlankNumberInsertsUnderTheProcessingBranch", {.nr = ""}, false, {}, {}, DoorResult::Done,
     Plus(kChecksDraw, Insert("0000000101")), "0000000101", "0009", {}},
    {"NumberOfBlanksInserts", {.nr = "          "}, false, {}, {}, DoorResult::Done,
     Plus(kChecksDraw, Insert("0000000101")), "0000000101", "0009", {}},
    {"InsertKeepsTheNumberTheServerRewrote", {.nr = ""}, false, Reply::Ok().SetRef(1, std::string("0000000777")),
     {}, DoorResult::Done, Plus(kChecksDraw, Insert("0000000101")), "0000000777", "0009", {}},
    {"FailedInsertLeavesTheRowWithoutKey", {.nr = ""}, false, Reply::Failure("Registro de controle duplicado"), {},
     DoorResult::Aborted, Plus(kChecksDraw, Insert("0000000101")), "", "0002", {"Registro de controle duplicado"}},
    {"FailedUpdateLeavesTheRow", {.nr = "0000000042"}, false, {}, Reply::Failure("Controle bloqueado"),
     DoorResult::Aborted, {Update("0002", "0000000042")}, "0000000042", "0002", {"Controle bloqueado"}},
};

class WriteBack : public ControlRecordTest, public ::testing::WithParamInterface<WriteBackCase> {};

TEST_P(WriteBack, BringsTheRecordInLineWithTheRow)
{
    const WriteBackCase& c = GetParam();
    Load({c.client});
    screen::boInsere = c.boInsere;
    if (c.insertReply)
        server->Script("ProInsertCtrlApurFat", *c.insertReply);
    if (c.updateReply)
        server->Script("ProUpdateCtrlApurFat", *c.updateReply);

    EXPECT_EQ(form().dbgPadrao.UserCellClick(1, "IDCHECKCLIE"), c.result);

    EXPECT_EQ(server->CallStrings(), c.calls);
    EXPECT_EQ(Field(1, "NRAPURACFAT"), c.nrAfter);
    EXPECT_EQ(Field(1, "CDFILIAL"), c.cdFilialAfter);
    EXPECT_EQ(Errors(), c.errors);
    // The new mark is saved whatever the server said.
    EXPECT_EQ(Field(1, "IDCHECKCLIE"), "N");
    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_FALSE(screen::boInsert);
    EXPECT_EQ(screen::boInsere, c.boInsere);
}

INSTANTIATE_TEST_SUITE_P(Table, WriteBack, ::testing::ValuesIn(kWriteBackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The run variant -------------------------------------------------------------

struct RunCase {
    const char* name;
    Client client;
    bool boInsere;
    std::optional<Reply> insertReply;
    std::optional<Reply> updateReply;
    Strings calls;
    std::string returned;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

const RunCase kRunCases[] = {
    {"NumberUpdates", {.nr = "0000000042"}, false, {}, {}, {Update("0002", "0000000042")}, "0000000042"},
    {"UpdateReturnsTheNumberTheServerRewrote", {.nr = "0000000042"}, false, {},
     Reply::Ok().SetRef(0, std::string("0005")).SetRef(1, std::string("0000000999")),
     {Update("0002", "0000000042")}, "0000000999"},
    {"ForcedNewRecordDespiteANumber", {.nr = "0000000042"}, true, {}, {},
     {"ProPrxApurFat(0009)", Insert("0000000101")}, "0000000101"},
    {"BlankNumberInserts", {.nr = ""}, false, {}, {}, {"ProPrxApurFat(0009)", Insert("0000000101")}, "0000000101"},
    {"NumberOfBlanksInserts", {.nr = "          "}, false, {}, {}, {"ProPrxApurFat(0009)", Insert("0000000101")},
     "0000000101"},
    {"InsertReturnsTheNumberTheServerRewrote", {.nr = ""}, false, Reply::Ok().SetRef(1, std::string("0000000777")),
     {}, {"ProPrxApurFat(0009)", Insert("0000000101")}, "0000000777"},
    // The run has checked the period itself before.
    {"PeriodIsNotCheckedHere", {.dtFin = "", .nr = ""}, false, {}, {},
     {"ProPrxApurFat(0009)", Insert("0000000101", "0")}, "0000000101"},
};

class RunVariant : public ControlRecordTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunVariant, ReturnsTheNumberAndLeavesTheRow)
{
    const RunCase& c = GetParam();
    Load({c.client});
    screen::boInsere = c.boInsere;
    if (c.insertReply)
        server->Script("ProInsertCtrlApurFat", *c.insertReply);
    if (c.updateReply)
        server->Script("ProUpdateCtrlApurFat", *c.updateReply);

    std::string number;
    ASSERT_EQ(Run(number), DoorResult::Done);

    EXPECT_EQ(number, c.returned);
    EXPECT_EQ(server->CallStrings(), c.calls);
    EXPECT_EQ(Field(1, "NRAPURACFAT"), c.client.nr);
    EXPECT_EQ(Field(1, "CDFILIAL"), c.client.cdFilial);
    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_EQ(Errors(), Strings{});
    EXPECT_EQ(screen::boInsere, c.boInsere);
}

INSTANTIATE_TEST_SUITE_P(Table, RunVariant, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlRecordTest, RunVariantFailureEndsTheActionWithTheServersMessage)
{
    Load({Client{.nr = ""}});
    server->Script("ProInsertCtrlApurFat", Reply::Failure("Sem espaço para o controle"));

    std::string number = "antes";
    EXPECT_EQ(Run(number), DoorResult::Aborted);

    EXPECT_EQ(number, "antes");
    EXPECT_EQ(Errors(), Strings{"Sem espaço para o controle"});
    EXPECT_EQ(Field(1, "NRAPURACFAT"), "");
}

// A principal client without a control record got its number from the
// preparation: both variants update that record, unless the run is told to
// make new ones (here by the other principal client's locked record).
TEST_F(ControlRecordTest, PreparedNumberTakesTheUpdatePathUnlessNewRecordsAreForced)
{
    BranchScript script;
    script.clients = {ClientRow{.cdCliente = "000001", .idCheckClie = "S", .idClienPrin = "S"},
                      ClientRow{.cdCliente = "000002", .idCheckClie = "S", .idClienPrin = "S"}};
    script.controlRecords["000002"] = {ControlRow{.dtIniApurac = Dt("01/02/2024"),
                                                  .dtFimApurac = Dt("29/02/2024"),
                                                  .idBloqueado = "S",
                                                  .nrApuracFat = "0000000050",
                                                  .cdFilial = "0001"}};
    LoadScript(script);
    ASSERT_EQ(Field(1, "NRAPURACFAT"), "0000000101");
    ASSERT_EQ(Field(1, "CDFILIAL"), "0001");
    ASSERT_TRUE(screen::boInsere);
    const std::string update = "ProUpdateCtrlApurFat(0001, 0000000101, 000001, " + D("15/03/2024") + ", " +
                               D("31/03/2024") + ", 0001)";

    std::string number;
    screen::boInsere = false;
    ASSERT_EQ(Run(number), DoorResult::Done);
    EXPECT_EQ(number, "0000000101");
    screen::boInsere = true;
    ASSERT_EQ(Run(number), DoorResult::Done);
    EXPECT_EQ(number, "0000000103");
    ASSERT_EQ(form().dbgPadrao.UserCellClick(1, "IDCHECKCLIE"), DoorResult::Done);

    EXPECT_EQ(server->CallStrings(),
              (Strings{update, "ProPrxApurFat(0009)",
                       "ProInsertCtrlApurFat(0009, 0000000103, 000001, " + D("15/03/2024") + ", " +
                           D("31/03/2024") + ", 0001)",
                       update}));
    // The run's new record lives only in the caller's hands.
    EXPECT_EQ(Field(1, "NRAPURACFAT"), "0000000101");
}

// --- A period refused before the record exists -----------------------------------

// The start lies within the last closed period: the unmark is refused before
// a number is drawn. The row stays saved with its new mark and no key, and
// a later unmark, with the period accepted, makes the one record.
TEST_F(ControlRecordTest, RefusedStartDrawsNothingAndInsertsNothing)
{
    Load({Client{.nr = ""}});
    server->Script("GetDtApurBloq",
                   Reply::WithPacket(DtApurBloqPacket({ControlRow{.dtFimApurac = Dt("01/02/2024")}})));

    EXPECT_EQ(form().dbgPadrao.UserCellClick(1, "IDCHECKCLIE"), DoorResult::Aborted);

    EXPECT_EQ(Errors(),
              Strings{"Data Inicial apuração deve ser maior que a data final do ultimo periodo apurado."});
    EXPECT_EQ(server->CallStrings(), Strings{"GetDtApurBloq(000001, 0001)"});
    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_EQ(Field(1, "IDCHECKCLIE"), "N");
    EXPECT_EQ(Field(1, "NRAPURACFAT"), "");
    EXPECT_EQ(Field(1, "CDFILIAL"), "0002");
    EXPECT_FALSE(form().sbtApurar.Enabled());
    EXPECT_EQ(form().dbgPadrao.SelectedIndex(), 3);  // DTINIAPUR, to be corrected

    ASSERT_EQ(form().dbgPadrao.UserCellClick(1, "IDCHECKCLIE"), DoorResult::Done);  // marked again
    ASSERT_EQ(form().dbgPadrao.UserCellClick(1, "IDCHECKCLIE"), DoorResult::Done);  // and unmarked

    EXPECT_EQ(Count("ProPrxApurFat"), 1);
    EXPECT_EQ(Count("ProInsertCtrlApurFat"), 1);
    EXPECT_EQ(Field(1, "NRAPURACFAT"), "0000000101");
    EXPECT_EQ(Field(1, "CDFILIAL"), "0009");
}

// Without a final date the unmark waits in edit; the refused period makes no
// record, so cancelling loses no key, and the record is made once, when the
// period is complete.
TEST_F(ControlRecordTest, CancelAfterARefusedPeriodLeavesNoOrphanRecord)
{
    Load({Client{.dtFin = "", .nr = ""}});

    EXPECT_EQ(form().dbgPadrao.UserCellClick(1, "IDCHECKCLIE"), DoorResult::Aborted);
    EXPECT_EQ(Errors(), Strings{"Data final da apuração deve ser informada"});
    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Edit);
    EXPECT_EQ(Field(1, "NRAPURACFAT"), "");

    ASSERT_EQ(form().UserKey(tk::VK_ESCAPE), DoorResult::Done);
    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_EQ(Field(1, "IDCHECKCLIE"), "S");
    EXPECT_EQ(Count("ProPrxApurFat"), 0);
    EXPECT_EQ(Count("ProInsertCtrlApurFat"), 0);

    // The user completes the period, then unmarks the client.
    ASSERT_EQ(form().sbtAlterar.UserClick(), DoorResult::Done);
    ASSERT_EQ(form().dbgPadrao.UserEditCell("DTFINAPUR", "29022024"), DoorResult::Done);
    ASSERT_EQ(form().sbtConfirmar.UserClick(), DoorResult::Done);
    ASSERT_EQ(form().cdsClienFilial.State(), DataSetState::Browse);
    ASSERT_EQ(form().dbgPadrao.UserCellClick(1, "IDCHECKCLIE"), DoorResult::Done);

    EXPECT_EQ(Count("ProPrxApurFat"), 1);
    EXPECT_EQ(Count("ProInsertCtrlApurFat"), 1);
    EXPECT_EQ(server->CallStrings().back(), Insert("0000000101"));
    EXPECT_EQ(Field(1, "NRAPURACFAT"), "0000000101");
    EXPECT_EQ(Field(1, "IDCHECKCLIE"), "N");
}

// The space bar while a final date is still in the grid's cell editor: the
// write-back hands the typed text to the row before its checks, so a period
// that ends before it starts is refused with its message, no number is drawn
// and the row stays in edit with the typed date, for the user to correct it.
TEST_F(ControlRecordTest, SpaceChecksTheDateStillInTheCellEditor)
{
    Load({Client{.mark = "N", .nr = ""}});
    ASSERT_EQ(form().sbtAlterar.UserClick(), DoorResult::Done);
    ASSERT_EQ(form().dbgPadrao.UserCellClick(1, "DTFINAPUR"), DoorResult::Done);
    for (char32_t ch : std::u32string(U"01012020"))
        ASSERT_EQ(form().UserChar(ch), DoorResult::Done);
    ASSERT_EQ(Field(1, "DTFINAPUR"), "29/02/2024");  // not committed yet

    EXPECT_EQ(form().UserKey(tk::VK_SPACE), DoorResult::Aborted);

    EXPECT_EQ(Errors(), Strings{"Data inicial apuração deve ser menor ou igual a data final apuração."});
    EXPECT_EQ(Count("ProPrxApurFat"), 0);
    EXPECT_EQ(Count("ProInsertCtrlApurFat"), 0);
    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Edit);
    EXPECT_EQ(DtText(form().cdsClienFilial.FieldByName("DTFINAPUR").AsDateTime()), "01/01/2020");
    EXPECT_EQ(form().cdsClienFilial.FieldByName("NRAPURACFAT").AsString(), "");

    // Corrected, the same key makes the record with the period the row keeps.
    ASSERT_EQ(form().dbgPadrao.UserEditCell("DTFINAPUR", "29022024"), DoorResult::Done);
    dialogs.Clear();
    ASSERT_EQ(form().UserKey(tk::VK_SPACE), DoorResult::Done);
    EXPECT_EQ(Errors(), Strings{});
    EXPECT_EQ(server->CallStrings().back(), Insert("0000000101"));
    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_EQ(Field(1, "DTFINAPUR"), "29/02/2024");
    EXPECT_EQ(Field(1, "NRAPURACFAT"), "0000000101");
}

// When the period passes, its checks run once, before the draw; the save
// that stores the key does not ask the server again.
TEST_F(ControlRecordTest, AcceptedPeriodIsCheckedOnceBeforeTheDraw)
{
    Load({Client{.nr = ""}, Client{.mark = "N"}});

    ASSERT_EQ(form().dbgPadrao.UserCellClick(1, "IDCHECKCLIE"), DoorResult::Done);

    EXPECT_EQ(server->CallStrings(), Plus(kChecksDraw, Insert("0000000101")));
    EXPECT_EQ(form().cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_EQ(form().cdsClienFilial.RecNo(), 1);
    EXPECT_EQ(form().dbgPadrao.SelectedIndex(), 0);
    EXPECT_FALSE(form().dbgPadrao.Options().Contains(tk::GridOption::Editing));
    EXPECT_FALSE(screen::boInsert);
    // Later saves are checked as before.
    ASSERT_EQ(form().sbtAlterar.UserClick(), DoorResult::Done);
    ASSERT_EQ(form().sbtConfirmar.UserClick(), DoorResult::Done);
    EXPECT_EQ(Count("GetDtApurBloq"), 2);
}

}  // namespace
}  // namespace screentest
