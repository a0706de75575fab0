// Period preparation: what the two passes over a freshly loaded client list
// write into every row and which server calls they make, by what the server
// holds for each client.

#include <algorithm>
#include <string>
#include <vector>

#include "ScreenFixture.h"

namespace screentest {
namespace {

using standin::Reply;
using Strings = std::vector<std::string>;

enum class Record { None, Locked, Unlocked };

// What the server holds for the client, and what the row shows afterwards.
struct Prepared {
    const char* code;
    Record record;
    int history;  // earlier calculations
    bool principal;
    // Expected, after both passes.
    const char* idBloqData;
    const char* dtIniApur;
    const char* dtFinApur;
    const char* nrApuracFat;
    const char* cdFilial;
    Strings calls1;  // first pass
    Strings calls2;  // second pass
};

// Every list row is delivered with DTFINAPUR 30/06/2024, NRAPURACFAT
// "0000000009" and CDFILIAL "0009", so that "as delivered" shows. The
// processing date is 15/03/2024, the branch 0001. A locked record covers
// January 2024, an unlocked one February 2024 (number 0000000060).
// ProPrxApurFat draws 0000000101, 0000000102, ... in the order of the walk.
const Prepared kPrepared[] = {
    // Non-principal clients: the first pass only.
    {"N-NONE-0", Record::None, 0, false, "N", "15/03/2024", "30/06/2024", "0000000009", "0001",
     {"GetDtApuracao(N-NONE-0, 0001)", "GetApurCliente(N-NONE-0, 0001)"}, {}},
    {"N-NONE-1", Record::None, 1, false, "N", "15/03/2024", "30/06/2024", "0000000009", "0001",
     {"GetDtApuracao(N-NONE-1, 0001)", "GetApurCliente(N-NONE-1, 0001)"}, {}},
    {"N-NONE-2", Record::None, 2, false, "S", "15/03/2024", "30/06/2024", "0000000009", "0001",
     {"GetDtApuracao(N-NONE-2, 0001)", "GetApurCliente(N-NONE-2, 0001)"}, {}},
    {"N-LOCK-0", Record::Locked, 0, false, "S", "01/02/2024", "30/06/2024", "0000000009", "0009",
     {"GetDtApuracao(N-LOCK-0, 0001)"}, {}},
    {"N-LOCK-2", Record::Locked, 2, false, "S", "01/02/2024", "30/06/2024", "0000000009", "0009",
     {"GetDtApuracao(N-LOCK-2, 0001)"}, {}},
    {"N-OPEN-0", Record::Unlocked, 0, false, "N", "01/02/2024", "29/02/2024", "0000000060", "0001",
     {"GetDtApuracao(N-OPEN-0, 0001)", "GetApurCliente(N-OPEN-0, 0001)"}, {}},
    {"N-OPEN-1", Record::Unlocked, 1, false, "N", "01/02/2024", "29/02/2024", "0000000060", "0001",
     {"GetDtApuracao(N-OPEN-1, 0001)", "GetApurCliente(N-OPEN-1, 0001)"}, {}},
    {"N-OPEN-2", Record::Unlocked, 2, false, "S", "01/02/2024", "29/02/2024", "0000000060", "0001",
     {"GetDtApuracao(N-OPEN-2, 0001)", "GetApurCliente(N-OPEN-2, 0001)"}, {}},
    // Principal clients: the second pass visits them again.
    {"P-NONE-0", Record::None, 0, true, "N", "15/03/2024", "31/03/2024", "0000000101", "0001",
     {"GetDtApuracao(P-NONE-0, 0001)", "GetApurCliente(P-NONE-0, 0001)"},
     {"GetDtApuracao(P-NONE-0, 0001)", "ProPrxApurFat(0001)"}},
    {"P-NONE-2", Record::None, 2, true, "S", "15/03/2024", "31/03/2024", "0000000102", "0001",
     {"GetDtApuracao(P-NONE-2, 0001)", "GetApurCliente(P-NONE-2, 0001)"},
     {"GetDtApuracao(P-NONE-2, 0001)", "ProPrxApurFat(0001)"}},
    {"P-LOCK-1", Record::Locked, 1, true, "S", "01/02/2024", "30/06/2024", "0000000103", "0001",
     {"GetDtApuracao(P-LOCK-1, 0001)"}, {"GetDtApuracao(P-LOCK-1, 0001)", "ProPrxApurFat(0001)"}},
    {"P-OPEN-1", Record::Unlocked, 1, true, "N", "01/02/2024", "29/02/2024", "0000000060", "0001",
     {"GetDtApuracao(P-OPEN-1, 0001)", "GetApurCliente(P-OPEN-1, 0001)"}, {"GetDtApuracao(P-OPEN-1, 0001)"}},
};

ControlRow RecordOf(Record record)
{
    if (record == Record::Locked)
        return ControlRow{.dtIniApurac = Dt("01/01/2024"), .dtFimApurac = Dt("31/01/2024"), .idBloqueado = "S",
                          .nrApuracFat = "0000000050", .cdFilial = "0001"};
    return ControlRow{.dtIniApurac = Dt("01/02/2024"), .dtFimApurac = Dt("29/02/2024"), .idBloqueado = "N",
                      .nrApuracFat = "0000000060", .cdFilial = "0001"};
}

ClientRow Delivered(const std::string& code, bool principal)
{
    return ClientRow{.cdCliente = code, .dtFinApur = Dt("30/06/2024"), .idBloqData = "N",
                     .nrApuracFat = "0000000009", .idClienPrin = principal ? "S" : "N", .cdFilial = "0009"};
}

// The list as the server delivers it: principal and other clients mixed,
// so that the index (principal first) decides the order of the walk.
BranchScript ScriptOf(const std::vector<const Prepared*>& cases)
{
    BranchScript script;
    std::vector<const Prepared*> others, principals;
    for (const Prepared* c : cases)
        (c->principal ? principals : others).push_back(c);
    for (std::size_t i = 0; i < std::max(others.size(), principals.size()); ++i) {
        if (i < others.size())
            script.clients.push_back(Delivered(others[i]->code, false));
        if (i < principals.size())
            script.clients.push_back(Delivered(principals[i]->code, true));
    }
    for (const Prepared* c : cases) {
        if (c->record != Record::None)
            script.controlRecords[c->code] = {RecordOf(c->record)};
        script.history[c->code] = c->history;
    }
    return script;
}

class PeriodsTest : public ScreenTest {
protected:
    void Load(const BranchScript& script)
    {
        ScriptBranchLoad(script);
        dialogs.Clear();
        ASSERT_EQ(ChooseBranch("0001"), tk::DoorResult::Done);
        ASSERT_EQ(Errors(), Strings{});
    }

    std::string Text(const char* field) { return form().cdsClienFilial.FieldByName(field).AsString(); }
    std::string Date(const char* field) { return DtText(form().cdsClienFilial.FieldByName(field).AsDateTime()); }

    // The preparation's calls, after the branch checks and the list load.
    Strings PreparationCalls()
    {
        Strings calls = server->CallStrings();
        EXPECT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0], "GetFiliFatur(0001)");
        EXPECT_EQ(calls[1], "GetClienFilial(0001, " + host::FiliProc() + ")");
        return Strings(calls.begin() + 2, calls.end());
    }
};

TEST_F(PeriodsTest, EveryServerStateGivesItsRowAndItsCallsInIndexOrder)
{
    std::vector<const Prepared*> cases;
    for (const Prepared& c : kPrepared)
        cases.push_back(&c);
    Load(ScriptOf(cases));

    // The walk's order: principal clients first, each group in list order.
    std::vector<const Prepared*> walk;
    for (const Prepared& c : kPrepared)
        if (c.principal)
            walk.push_back(&c);
    for (const Prepared& c : kPrepared)
        if (!c.principal)
            walk.push_back(&c);

    Strings expected;
    for (const Prepared* c : walk)
        expected.insert(expected.end(), c->calls1.begin(), c->calls1.end());
    for (const Prepared* c : walk)
        expected.insert(expected.end(), c->calls2.begin(), c->calls2.end());
    EXPECT_EQ(PreparationCalls(), expected);

    auto& cds = form().cdsClienFilial;
    ASSERT_EQ(cds.RecordCount(), static_cast<int>(walk.size()));
    for (int recNo = 1; recNo <= cds.RecordCount(); ++recNo) {
        cds.SetRecNo(recNo);
        const Prepared& c = *walk[static_cast<std::size_t>(recNo - 1)];
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Text("CDCLIENTE"), c.code);
        EXPECT_EQ(Text("IDBLOQDATA"), c.idBloqData);
        EXPECT_EQ(Date("DTINIAPUR"), c.dtIniApur);
        EXPECT_EQ(Date("DTFINAPUR"), c.dtFinApur);
        EXPECT_EQ(Text("NRAPURACFAT"), c.nrApuracFat);
        EXPECT_EQ(Text("CDFILIAL"), c.cdFilial);
    }
    EXPECT_TRUE(screen::boInsere);
}

TEST_F(PeriodsTest, EndsOnTheFirstRowWithEverythingGivenBack)
{
    screen::inChecked = 0;
    form().sbtApurar.SetEnabled(true);
    form().mnuApurFat.SetEnabled(true);
    Load(ScriptOf({&kPrepared[0], &kPrepared[8]}));

    auto& cds = form().cdsClienFilial;
    EXPECT_EQ(cds.State(), tk::DataSetState::Browse);
    EXPECT_EQ(cds.RecNo(), 1);
    EXPECT_FALSE(cds.ControlsDisabled());
    EXPECT_FALSE(screen::boInsert);
    EXPECT_EQ(screen::inChecked, 1);
    EXPECT_FALSE(form().sbtApurar.Enabled());
    EXPECT_FALSE(form().mnuApurFat.Enabled());
    EXPECT_EQ(BusyTranscript().back(), "hide");
}

// Only a locked record of a principal client is renumbered into a new one.
TEST_F(PeriodsTest, RenumberingOnlyForALockedPrincipalRecord)
{
    screen::boInsere = true;
    Load(ScriptOf({&kPrepared[3], &kPrepared[8], &kPrepared[11]}));
    EXPECT_FALSE(screen::boInsere);
}

TEST_F(PeriodsTest, EmptyListCallsNothing)
{
    screen::inChecked = 0;
    Load(BranchScript{});
    EXPECT_EQ(PreparationCalls(), Strings{});
    EXPECT_TRUE(form().cdsClienFilial.IsEmpty());
    EXPECT_EQ(screen::inChecked, 1);
    EXPECT_FALSE(form().sbtApurar.Enabled());
    EXPECT_FALSE(form().mnuApurFat.Enabled());
}

TEST_F(PeriodsTest, InvoiceTabFollowsThePrincipalFlagOfTheCurrentRow)
{
    Load(ScriptOf({&kPrepared[0], &kPrepared[8]}));
    ASSERT_EQ(Text("IDCLIENPRIN"), "S");
    EXPECT_TRUE(form().tshNotaFiscal.Enabled());
    EXPECT_TRUE(form().mnuNotaFiscal.Enabled());

    ASSERT_EQ(form().dbgPadrao.UserCellClick(2, "NMRAZSOCCLIE"), tk::DoorResult::Done);
    ASSERT_EQ(Text("IDCLIENPRIN"), "N");
    EXPECT_FALSE(form().tshNotaFiscal.Enabled());
    EXPECT_FALSE(form().mnuNotaFiscal.Enabled());
}

TEST_F(PeriodsTest, ListWithoutPrincipalClientsStartsWithoutTheInvoiceTab)
{
    Load(ScriptOf({&kPrepared[0], &kPrepared[1]}));
    EXPECT_FALSE(form().tshNotaFiscal.Enabled());
    EXPECT_FALSE(form().mnuNotaFiscal.Enabled());
}

TEST_F(PeriodsTest, ProcessingBranchDrawsTheNumbersNotTheBoxBranch)
{
    host::SetSetting("FiliProc", "0007");
    Load(ScriptOf({&kPrepared[8]}));
    const Strings calls = PreparationCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "ProPrxApurFat(0007)");
    EXPECT_EQ(Text("CDFILIAL"), "0001");
}

// A failure inside the preparation ends the load; the rows saved so far
// keep their values, and the bound controls, boInsert and the busy
// indicator come back.
TEST_F(PeriodsTest, FailureEndsThePreparationAndGivesEverythingBack)
{
    BranchScript script = ScriptOf({&kPrepared[0], &kPrepared[1]});
    ScriptBranchLoad(script);
    server->Script("GetApurCliente", Reply::WithPacket(ApurClientePacket(0)));
    server->Script("GetApurCliente", Reply::Failure("Histórico indisponível"));
    dialogs.Clear();
    busy->events.clear();

    EXPECT_EQ(ChooseBranch("0001"), tk::DoorResult::Aborted);

    EXPECT_EQ(Errors(), Strings{"Histórico indisponível"});
    EXPECT_EQ(PreparationCalls(), (Strings{"GetDtApuracao(N-NONE-0, 0001)", "GetApurCliente(N-NONE-0, 0001)",
                                           "GetDtApuracao(N-NONE-1, 0001)", "GetApurCliente(N-NONE-1, 0001)"}));
    auto& cds = form().cdsClienFilial;
    EXPECT_FALSE(cds.ControlsDisabled());
    EXPECT_FALSE(screen::boInsert);
    EXPECT_EQ(BusyTranscript(), (Strings{"show 6", "hide"}));
    ASSERT_TRUE(cds.Active());
    cds.Cancel();
    cds.First();
    EXPECT_EQ(Text("IDBLOQDATA"), "N");
    EXPECT_EQ(Date("DTINIAPUR"), "15/03/2024");
    EXPECT_EQ(Text("CDFILIAL"), "0001");
    cds.Next();
    EXPECT_EQ(Text("CDFILIAL"), "0009");
}

}  // namespace
}  // namespace screentest
