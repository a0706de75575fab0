// Command enabling: the save and row commands, the navigator, the invoice
// tab and the branch filter panel follow the state of the client table.

#include <string>
#include <vector>

#include "ScreenFixture.h"

namespace screentest {
namespace {

using Strings = std::vector<std::string>;

// The browse states differ in two things the invoice tab depends on: whether the current client is
// a principal one, and whether its row has a calculation number.
enum class TableState { Closed, BrowseEmpty, BrowsePrincipalWithNumber, BrowsePrincipalNoNumber,
                        BrowseOtherWithNumber, Edit, Insert };

// Each flag stands for a group of controls that must agree: a menu item counts together with its
// button, and `invoices` covers both the tab and its menu item.
struct Expected {
    bool save;
    bool row;
    bool navigator;
    bool invoices;
    bool panel;  // when the branch is not fixed
};

struct EnablingCase {
    const char* name;
    TableState state;
    // True when the host fixes the branch; the list then loads on activation and the user does not
    // choose.
    bool moduFili;
    Expected expected;
};

// The resulting states, with the branch free and with the branch fixed by
// the host (then the panel keeps what the show handler set).
const EnablingCase kCases[] = {
    {"Closed", TableState::Closed, false, {false, false, false, false, true}},
    {"BrowseEmpty", TableState::BrowseEmpty, false, {false, false, true, false, true}},
    {"BrowsePrincipalWithNumber", TableState::BrowsePrincipalWithNumber, false, {false, true, true, true, true}},
    {"BrowsePrincipalNoNumber", TableState::BrowsePrincipalNoNumber, false, {false, true, true, false, true}},
    {"BrowseOtherWithNumber", TableState::BrowseOtherWithNumber, false, {false, true, true, false, true}},
    {"Edit", TableState::Edit, false, {true, false, false, false, false}},
    {"Insert", TableState::Insert, false, {true, false, false, false, true}},
    {"FixedClosed", TableState::Closed, true, {false, false, false, false, false}},
    {"FixedBrowseEmpty", TableState::BrowseEmpty, true, {false, false, true, false, false}},
    {"FixedBrowsePrincipalWithNumber", TableState::BrowsePrincipalWithNumber, true, {false, true, true, true, false}},
    {"FixedBrowsePrincipalNoNumber", TableState::BrowsePrincipalNoNumber, true, {false, true, true, false, false}},
    {"FixedBrowseOtherWithNumber", TableState::BrowseOtherWithNumber, true, {false, true, true, false, false}},
    {"FixedEdit", TableState::Edit, true, {true, false, false, false, false}},
    {"FixedInsert", TableState::Insert, true, {true, false, false, false, false}},
};

// Starts with the screen closed, because the setting and the server script must be in place before
// it opens. Reach does this and brings the table into the wanted state; Scramble and
// ExpectCommands then work on the same groups of controls, one setting them wrong, the other
// checking them.
class EnablingTest : public ScreenTestClosed {
protected:
    // The one list of panel controls, used to scramble, to take snapshots and to check, so a
    // control added here is covered in all three.
    std::vector<tk::TControl*> PanelControls()
    {
        auto& f = form();
        return {&f.lblFilial, &f.medCdFilial, &f.btpFilial, &f.edtNmFilial, &f.imgGray, &f.imgUncheck, &f.imgCheck};
    }

    std::vector<bool> PanelStates()
    {
        std::vector<bool> states;
        for (tk::TControl* c : PanelControls())
            states.push_back(c->Enabled());
        return states;
    }

    // Opens the screen and brings the client table into the state.
    void Reach(TableState state, bool moduFili)
    {
        // Set before OpenScreen, since the opening and activation of the screen already depend on
        // it.
        host::SetSetting("ModuFili", moduFili ? "S" : "N");
        BranchScript script;
        // With a fixed branch the activation tries to load in any case; an unregistered branch is
        // what leaves the table closed. With a free branch it stays closed because none is chosen.
        script.registered = state != TableState::Closed;
        // BrowseEmpty uses a registered branch without clients, so the table opens with no rows.
        const bool withRows = state != TableState::Closed && state != TableState::BrowseEmpty;
        if (withRows) {
            const bool principal = state != TableState::BrowseOtherWithNumber;
            script.clients = {ClientRow{.cdCliente = "000001", .idClienPrin = principal ? "S" : "N"}};
            // An unlocked record gives the row its number (none: an empty one).
            const std::string number = state == TableState::BrowsePrincipalNoNumber ? "" : "0000000060";
            script.controlRecords["000001"] = {ControlRow{.dtIniApurac = Dt("01/03/2024"),
                                                          .dtFimApurac = Dt("31/03/2024"), .idBloqueado = "N",
                                                          .nrApuracFat = number, .cdFilial = "0001"}};
        }
        PrepareNextServer();
        ScriptBranchLoad(script);
        OpenScreen();  // with the branch fixed, the activation loads the list
        // With a fixed branch the list is already loaded by now, so choosing one is needed only
        // when it is free.
        if (!moduFili && state != TableState::Closed) {
            ASSERT_EQ(ChooseBranch("0001"), tk::DoorResult::Done);
        }
        auto& cds = form().cdsClienFilial;
        if (state == TableState::Edit) {
            ASSERT_EQ(form().mnuAlterar.UserClick(), tk::DoorResult::Done);
        } else if (state == TableState::Insert) {
            // The screen refuses every insert; lift that refusal to reach
            // the state the rule must still answer for.
            cds.OnBeforeInsert = nullptr;
            // Called on the table directly, since there is no user command for it here.
            cds.Insert();
        }
    }

    // Every control the rule sets, set the wrong way round first, so that
    // only the rule can make them right.
    void Scramble(const Expected& e, bool panelToo)
    {
        auto& f = form();
        for (tk::TMenuItem* item : f.SaveCommandItems()) {
            item->SetEnabled(!e.save);
            // The button is set apart from its menu item, so a rule that forgets one of the two is
            // caught.
            f.ButtonOf(*item)->SetEnabled(!e.save);
        }
        for (tk::TMenuItem* item : f.RowCommandItems()) {
            item->SetEnabled(!e.row);
            f.ButtonOf(*item)->SetEnabled(!e.row);
        }
        f.dbnPadrao.SetEnabled(!e.navigator);
        f.tshNotaFiscal.SetEnabled(!e.invoices);
        f.mnuNotaFiscal.SetEnabled(!e.invoices);
        // Left alone when the branch is fixed: the rule does not touch the panel then, so a
        // scrambled value would never be put right.
        if (panelToo)
            for (tk::TControl* c : PanelControls())
                c->SetEnabled(!e.panel);
    }

    // Leaves the panel to the caller, because what is expected of it depends on whether the branch
    // is fixed.
    void ExpectCommands(const Expected& e)
    {
        auto& f = form();
        for (tk::TMenuItem* item : f.SaveCommandItems()) {
            EXPECT_EQ(item->Enabled(), e.save) << item->Name();
            EXPECT_EQ(f.ButtonOf(*item)->Enabled(), e.save) << item->Name();
        }
        for (tk::TMenuItem* item : f.RowCommandItems()) {
            EXPECT_EQ(item->Enabled(), e.row) << item->Name();
            EXPECT_EQ(f.ButtonOf(*item)->Enabled(), e.row) << item->Name();
        }
        EXPECT_EQ(f.dbnPadrao.Enabled(), e.navigator);
        EXPECT_EQ(f.tshNotaFiscal.Enabled(), e.invoices);
        EXPECT_EQ(f.mnuNotaFiscal.Enabled(), e.invoices);
    }
};

class EnablingRule : public EnablingTest, public ::testing::WithParamInterface<EnablingCase> {};

TEST_P(EnablingRule, SetsEveryControlFromTheTableState)
{
    const EnablingCase& c = GetParam();
    Reach(c.state, c.moduFili);
    // Taken after the table has reached its state and before the handler runs, as the reference
    // for the fixed branch.
    const std::vector<bool> panelBefore = PanelStates();
    Scramble(c.expected, !c.moduFili);

    // Called directly, so that the outcome comes from this one run and not from the state changes
    // made on the way.
    form().dtsPadraoStateChange(form().dtsPadrao);

    ExpectCommands(c.expected);
    if (c.moduFili) {
        // With a fixed branch the rule must change nothing in the panel. The three checks below
        // add that its label, code box and button are in fact off, which an unchanged snapshot
        // alone would not show.
        EXPECT_EQ(PanelStates(), panelBefore);
        EXPECT_FALSE(form().lblFilial.Enabled());
        EXPECT_FALSE(form().medCdFilial.Enabled());
        EXPECT_FALSE(form().btpFilial.Enabled());
    } else {
        for (tk::TControl* control : PanelControls())
            EXPECT_EQ(control->Enabled(), c.expected.panel) << control->Name();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EnablingRule, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same states reached by the user, the rule running on the table's own
// state changes.

TEST_F(EnablingTest, TheEditCommandIsOffWhileTheListIsClosedFromTheStart)
{
    // Opened without Reach, so no branch has been chosen and no list loaded.
    OpenScreen();
    EXPECT_FALSE(form().cdsClienFilial.Active());
    EXPECT_FALSE(form().mnuAlterar.Enabled());
    EXPECT_FALSE(form().sbtAlterar.Enabled());
    // Going back to the clients tab with the list closed keeps it off.
    ASSERT_EQ(form().mnuPadrao.UserClick(), tk::DoorResult::Done);
    // The tab change must not turn the command on by itself.
    EXPECT_FALSE(form().mnuAlterar.Enabled());
    EXPECT_FALSE(form().sbtAlterar.Enabled());
}

TEST_F(EnablingTest, EnteringTheBranchBoxTurnsTheListCommandsOff)
{
    Reach(TableState::BrowsePrincipalWithNumber, false);
    // Checked first, so that the change below can only come from entering the box.
    ExpectCommands({false, true, true, true, true});

    ASSERT_EQ(form().medCdFilial.UserFocus(), tk::DoorResult::Done);

    // The same set as the Closed case of the table: all list commands off, the panel still usable
    // so that a branch can be typed.
    ExpectCommands({false, false, false, false, true});
    for (tk::TControl* control : PanelControls())
        EXPECT_TRUE(control->Enabled()) << control->Name();
}

TEST_F(EnablingTest, EditCommandThenConfirmOrCancelTurnsThemBack)
{
    for (const bool confirm : {true, false}) {
        SCOPED_TRACE(confirm ? "confirm" : "cancel");
        // The first pass leaves the screen open, and Reach opens it again, so it has to be closed
        // in between.
        if (!confirm) {
            ASSERT_EQ(CloseScreen(), tk::DoorResult::Done);
        }
        Reach(TableState::BrowseOtherWithNumber, false);
        // Needed by the confirm pass, whose save asks for the last locked period; an empty packet
        // means there is none. Set after Reach, which prepares a new server.
        server->Handle("GetDtApurBloq", [](const auto&) {
            return standin::Reply::WithPacket(DtApurBloqPacket({}));
        });

        ASSERT_EQ(form().sbtAlterar.UserClick(), tk::DoorResult::Done);
        // The Edit case of the table, with the panel off as well so the branch cannot change under
        // an open edit.
        ExpectCommands({true, false, false, false, false});
        for (tk::TControl* control : PanelControls())
            EXPECT_FALSE(control->Enabled()) << control->Name();

        ASSERT_EQ((confirm ? form().sbtConfirmar : form().sbtCancelar).UserClick(), tk::DoorResult::Done);
        EXPECT_EQ(Errors(), Strings{});
        // Confirm and cancel must both lead back to the set for a client that is not principal,
        // which is why the invoices stay off.
        ExpectCommands({false, true, true, false, true});
        for (tk::TControl* control : PanelControls())
            EXPECT_TRUE(control->Enabled()) << control->Name();
    }
}

}  // namespace
}  // namespace screentest
