// The branch box: checking a code, loading the branch's clients, the search
// button, and that the client list never outlives a change of the code.

#include <string>
#include <vector>

#include "ScreenFixture.h"
#include "host/Application.h"
#include "toolkit/Exceptions.h"

namespace screentest {
namespace {

using standin::Reply;
using Strings = std::vector<std::string>;

class BranchTest : public ScreenTest {
protected:
    // Forgets what opening the screen showed and called.
    void Forget()
    {
        dialogs.Clear();
        server->ClearCalls();
        busy->events.clear();
    }

    // Runs a handler as a user action would (the door catches the abort).
    tk::DoorResult Act(const std::function<void()>& action) { return tk::RunDoor(tk::DoorResult::Done, action); }

    bool BranchBoxFocused() { return form().ActiveControl() == &form().medCdFilial; }
};

// --- Failures of the checking stage ---------------------------------------

struct CheckFailure {
    const char* name;
    std::string typed;
    bool registered;                  // GetFiliFatur answers with a row
    std::string filiFaturFailure;     // when set, GetFiliFatur fails with it
    std::string shownCode;            // the box afterwards
    std::string message;
    Strings calls;
};

const CheckFailure kCheckFailures[] = {
    {"EmptyBox", "", true, "", "", "Filial deve ser informada", {}},
    {"UnknownBranch", "9", true, "", "0009", "Filial não cadastrada", {}},
    {"NotRegisteredForBilling", "0003", false, "", "0003",
     "Filial deve estar cadastrada para o tipo de faturamento mandato.", {"GetFiliFatur(0003)"}},
    {"BillingCheckFails", "2", true, "Filial bloqueada no servidor", "0002", "Filial bloqueada no servidor",
     {"GetFiliFatur(0002)"}},
};

class BranchCheckFailure : public BranchTest, public ::testing::WithParamInterface<CheckFailure> {};

TEST_P(BranchCheckFailure, ShowsItsMessageReturnsTheFocusAndCallsNothingLater)
{
    const CheckFailure& c = GetParam();
    ScriptBranchLoad({ClientRow{}}, c.registered);
    if (!c.filiFaturFailure.empty())
        server->Script("GetFiliFatur", Reply::Failure(c.filiFaturFailure));
    Forget();
    screen::boPrimeira = false;

    ASSERT_EQ(TypeBranch(c.typed), tk::DoorResult::Done);
    EXPECT_EQ(LeaveBranch(), tk::DoorResult::Aborted);

    EXPECT_EQ(Errors(), Strings{c.message});
    EXPECT_TRUE(BranchBoxFocused());
    EXPECT_EQ(server->CallStrings(), c.calls);
    EXPECT_EQ(form().medCdFilial.Text(), c.shownCode);
    EXPECT_EQ(form().edtNmFilial.Text(), "");
    EXPECT_FALSE(form().cdsClienFilial.Active());
    EXPECT_EQ(BusyTranscript(), Strings{});
    EXPECT_TRUE(screen::boPrimeira);
}

INSTANTIATE_TEST_SUITE_P(Table, BranchCheckFailure, ::testing::ValuesIn(kCheckFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed check run by the verify command, while the focus is elsewhere,
// moves the focus back into the box; entering the box closes the list.
TEST_F(BranchTest, FailedCheckFromElsewhereMovesTheFocusIntoTheBox)
{
    ScriptBranchLoad({ClientRow{}});
    ASSERT_EQ(ChooseBranch("0001"), tk::DoorResult::Done);
    ASSERT_TRUE(form().cdsClienFilial.Active());
    ASSERT_EQ(form().ActiveControl(), &form().dbgPadrao);
    server->Script("GetFiliFatur", Reply::WithPacket(FiliFaturPacket(false)));
    Forget();

    EXPECT_EQ(Act([&] { form().sbtVerificarClick(form().sbtApurar); }), tk::DoorResult::Aborted);

    EXPECT_EQ(Errors(), Strings{"Filial deve estar cadastrada para o tipo de faturamento mandato."});
    EXPECT_TRUE(BranchBoxFocused());
    EXPECT_FALSE(form().cdsClienFilial.Active());
    EXPECT_EQ(server->CallStrings(), Strings{"GetFiliFatur(0001)"});
}

// With the branch fixed by the host the box is disabled: a failed check
// shows its message and leaves the focus alone.
TEST_F(ScreenTestClosed, FixedBranchFailedCheckShowsOnlyItsMessage)
{
    host::SetSetting("ModuFili", "S");
    host::SetSetting("FiliProcFat", "0003");
    ScriptBranchLoad(std::vector<ClientRow>{}, false);
    OpenScreen();

    EXPECT_EQ(Errors(), Strings{"Filial deve estar cadastrada para o tipo de faturamento mandato."});
    EXPECT_FALSE(form().medCdFilial.Enabled());
    EXPECT_NE(form().ActiveControl(), &form().medCdFilial);
    EXPECT_FALSE(form().cdsClienFilial.Active());
}

// --- The load -------------------------------------------------------------

TEST_F(BranchTest, ShortCodeIsFittedLookedUpAndSentToTheServer)
{
    host::SetSetting("FiliProc", "0007");
    ScriptBranchLoad(std::vector<ClientRow>{});
    Forget();

    ASSERT_EQ(ChooseBranch("2"), tk::DoorResult::Done);

    EXPECT_EQ(form().medCdFilial.Text(), "0002");
    EXPECT_EQ(form().edtNmFilial.Text(), "Filial Centro");
    EXPECT_EQ(server->CallStrings(), (Strings{"GetFiliFatur(0002)", "GetClienFilial(0002, 0007)"}));
    EXPECT_EQ(Errors(), Strings{});
    EXPECT_TRUE(form().cdsClienFilial.Active());
    EXPECT_EQ(BusyTranscript(), (Strings{"show 6", "hide"}));
    ASSERT_FALSE(busy->events.empty());
    EXPECT_EQ(busy->events.front().form, &host::Application().MainForm());
}

TEST_F(BranchTest, FailedLoadHidesTheBusyIndicatorAndLeavesTheFocus)
{
    ScriptBranchLoad({ClientRow{}});
    ASSERT_EQ(ChooseBranch("0001"), tk::DoorResult::Done);
    server->Script("GetClienFilial", Reply::Failure("Tempo esgotado ao ler os clientes"));
    Forget();

    EXPECT_EQ(Act([&] { form().sbtVerificarClick(form().sbtApurar); }), tk::DoorResult::Aborted);

    EXPECT_EQ(Errors(), Strings{"Tempo esgotado ao ler os clientes"});
    EXPECT_EQ(BusyTranscript(), (Strings{"show 6", "hide"}));
    EXPECT_EQ(form().ActiveControl(), &form().dbgPadrao);
    EXPECT_EQ(form().edtNmFilial.Text(), "Matriz");
}

TEST_F(BranchTest, LostConnectionDuringTheLoadHidesTheBusyIndicator)
{
    ScriptBranchLoad(std::vector<ClientRow>{});
    server->Script("GetClienFilial", Reply::LostConnection());
    Forget();

    EXPECT_EQ(ChooseBranch("0001"), tk::DoorResult::Failed);

    EXPECT_EQ(Errors(), Strings{"Conexão com o servidor perdida durante GetClienFilial."});
    EXPECT_EQ(BusyTranscript(), (Strings{"show 6", "hide"}));
}

TEST_F(BranchTest, EnteringAndLeavingWithoutTypingReloadsAndPreparesAgain)
{
    ScriptBranchLoad({ClientRow{.cdCliente = "000001"}});
    ASSERT_EQ(ChooseBranch("0001"), tk::DoorResult::Done);
    Forget();

    ASSERT_EQ(form().medCdFilial.UserFocus(), tk::DoorResult::Done);
    EXPECT_FALSE(form().cdsClienFilial.Active());
    ASSERT_EQ(LeaveBranch(), tk::DoorResult::Done);

    EXPECT_EQ(server->CallStrings(), (Strings{"GetFiliFatur(0001)", "GetClienFilial(0001, 0001)",
                                              "GetDtApuracao(000001, 0001)", "GetApurCliente(000001, 0001)"}));
    EXPECT_TRUE(form().cdsClienFilial.Active());
}

TEST_F(BranchTest, ChangingTheCodeClearsTheName)
{
    ASSERT_EQ(form().edtNmFilial.Text(), "Matriz");
    ASSERT_EQ(TypeBranch("0002"), tk::DoorResult::Done);
    EXPECT_EQ(form().edtNmFilial.Text(), "");
}

// --- The search button ----------------------------------------------------

TEST_F(BranchTest, SearchOffersEveryBranchAndWritesThePickWithoutLoading)
{
    ScriptBranchLoad(std::vector<ClientRow>{});
    Forget();
    search->answers = {1};

    ASSERT_EQ(form().btpFilial.UserClick(), tk::DoorResult::Done);

    ASSERT_EQ(search->requests.size(), 1u);
    EXPECT_EQ(search->requests[0].title, "Filial");
    EXPECT_EQ(search->requests[0].rows.size(), 3u);
    EXPECT_EQ(form().qryFilial.ParamByName("P_FILIAL").AsString(), "");
    EXPECT_EQ(form().qryFilial.ParamByName("P_TFILIAL").AsString(), "T");
    EXPECT_EQ(form().medCdFilial.Text(), "0002");
    EXPECT_EQ(form().edtNmFilial.Text(), "Filial Centro");
    EXPECT_EQ(server->CallStrings(), Strings{});
    EXPECT_FALSE(form().cdsClienFilial.Active());
    EXPECT_TRUE(BranchBoxFocused());
}

// The search button takes no focus: a pick made while a list is open must
// not leave the list of the old branch under the new code.
TEST_F(BranchTest, PickWithAListOpenClosesItAndCallsNothing)
{
    ScriptBranchLoad({ClientRow{}});
    ASSERT_EQ(ChooseBranch("0001"), tk::DoorResult::Done);
    ASSERT_TRUE(form().cdsClienFilial.Active());
    // As after a mark: the calculate command is on for this list.
    form().sbtApurar.SetEnabled(true);
    form().mnuApurFat.SetEnabled(true);
    Forget();
    search->answers = {1};

    ASSERT_EQ(form().btpFilial.UserClick(), tk::DoorResult::Done);

    EXPECT_FALSE(form().cdsClienFilial.Active());
    EXPECT_FALSE(form().sbtApurar.Enabled());
    EXPECT_FALSE(form().mnuApurFat.Enabled());
    EXPECT_EQ(server->CallStrings(), Strings{});
    EXPECT_EQ(form().medCdFilial.Text(), "0002");
    EXPECT_EQ(form().edtNmFilial.Text(), "Filial Centro");
    EXPECT_TRUE(BranchBoxFocused());

    // The picked branch's clients load when the box is left.
    ASSERT_EQ(LeaveBranch(), tk::DoorResult::Done);
    ASSERT_GE(server->CallStrings().size(), 2u);
    EXPECT_EQ(server->CallStrings()[0], "GetFiliFatur(0002)");
    EXPECT_EQ(server->CallStrings()[1], "GetClienFilial(0002, 0001)");
    EXPECT_TRUE(form().cdsClienFilial.Active());
}

// The list can also be open while the box itself holds the focus (loaded by
// the verify command): focusing the box then changes nothing, and the pick
// must close the list itself.
TEST_F(BranchTest, PickWhileTheBoxHoldsTheFocusClosesTheList)
{
    ScriptBranchLoad({ClientRow{}});
    ASSERT_EQ(form().medCdFilial.UserFocus(), tk::DoorResult::Done);
    ASSERT_EQ(Act([&] { form().sbtVerificarClick(form().sbtApurar); }), tk::DoorResult::Done);
    ASSERT_TRUE(form().cdsClienFilial.Active());
    ASSERT_TRUE(BranchBoxFocused());
    form().sbtApurar.SetEnabled(true);
    form().mnuApurFat.SetEnabled(true);
    Forget();
    search->answers = {2};

    ASSERT_EQ(form().btpFilial.UserClick(), tk::DoorResult::Done);

    EXPECT_FALSE(form().cdsClienFilial.Active());
    EXPECT_FALSE(form().sbtApurar.Enabled());
    EXPECT_FALSE(form().mnuApurFat.Enabled());
    EXPECT_EQ(form().medCdFilial.Text(), "0003");
    EXPECT_EQ(form().edtNmFilial.Text(), "Filial Sem Faturamento");
    EXPECT_EQ(server->CallStrings(), Strings{});
}

TEST_F(BranchTest, CancelledSearchLeavesTheListOpen)
{
    ScriptBranchLoad({ClientRow{}});
    ASSERT_EQ(ChooseBranch("0001"), tk::DoorResult::Done);
    Forget();
    search->answers = {std::nullopt};

    ASSERT_EQ(form().btpFilial.UserClick(), tk::DoorResult::Done);

    EXPECT_TRUE(form().cdsClienFilial.Active());
    EXPECT_EQ(form().medCdFilial.Text(), "0001");
    EXPECT_EQ(form().edtNmFilial.Text(), "Matriz");
    EXPECT_EQ(server->CallStrings(), Strings{});
}

// The invoice tab of a principal client with a control record, shown.
class BranchFromInvoiceTab : public BranchTest {
protected:
    void ShowInvoiceTab()
    {
        BranchScript script;
        script.clients = {ClientRow{.idClienPrin = "S"}};
        script.controlRecords["000001"] = {ControlRow{.dtIniApurac = Dt("01/03/2024"),
                                                      .dtFimApurac = Dt("31/03/2024"), .idBloqueado = "N",
                                                      .nrApuracFat = "0000000050", .cdFilial = "0001"}};
        ScriptBranchLoad(script);
        server->Handle("GetParamFilial", [](const auto&) { return Reply::WithPacket(ParamFilialPacket("01")); });
        server->Handle("GetNotaFiscal", [](const auto&) { return Reply::WithPacket(NotaFiscalPacket({})); });
        server->HandleOthers([](const auto&) { return Reply::Ok(); });
        ASSERT_EQ(ChooseBranch("0001"), tk::DoorResult::Done);
        ASSERT_TRUE(form().tshNotaFiscal.Enabled());
        ASSERT_EQ(form().pgcPadrao.UserSelectTab(form().tshNotaFiscal), tk::DoorResult::Done);
        ASSERT_EQ(form().pgcPadrao.ActivePage(), &form().tshNotaFiscal);
        Forget();
    }
};

TEST_F(BranchFromInvoiceTab, PickClosesTheListAndFocusesTheBox)
{
    ShowInvoiceTab();
    search->answers = {1};

    ASSERT_EQ(form().btpFilial.UserClick(), tk::DoorResult::Done);

    EXPECT_FALSE(form().cdsClienFilial.Active());
    EXPECT_TRUE(BranchBoxFocused());
    EXPECT_EQ(form().medCdFilial.Text(), "0002");
    EXPECT_EQ(server->CallStrings(), Strings{});
}

// Focusing the branch box from the invoice tab enters the filter panel,
// whose enter handler (panFiltroEnter) shows the clients tab again. This
// test depends on that handler.
TEST_F(BranchFromInvoiceTab, PickBringsTheClientsTabBack)
{
    ShowInvoiceTab();
    search->answers = {1};

    ASSERT_EQ(form().btpFilial.UserClick(), tk::DoorResult::Done);

    EXPECT_EQ(form().pgcPadrao.ActivePage(), &form().tshPadrao);
}

}  // namespace
}  // namespace screentest
