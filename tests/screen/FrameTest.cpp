// The screen's frame: module defaults, the entries, creation, showing,
// activation, closing and the server connection.
#include <gtest/gtest.h>

#include <vector>

#include "host/Application.h"
#include "host/Consiste.h"
#include "host/Settings.h"
#include "tests/screen/ScreenFixture.h"
#include "toolkit/Forms.h"
#include "toolkit/Keys.h"

namespace screentest {
namespace {

using screen::frmApurFatGM;

// Records every cursor change of the application.
class CursorRecorder : public tk::FormObserver {
public:
    // Construction registers and destruction unregisters, so the application never calls back into
    // a recorder that is gone, even when a failed ASSERT leaves the test early. Only changes made
    // during the recorder's lifetime are kept, so declare it just before the step under test.
    CursorRecorder() { host::Application().AddFormObserver(*this); }
    ~CursorRecorder() override { host::Application().RemoveFormObserver(*this); }
    void CursorChanged(tk::TCursor cursor) override { cursors.push_back(cursor); }
    std::vector<tk::TCursor> cursors;
};

// Counts instances in the application's own form list instead of looking at frmApurFatGM, so a
// second instance that the pointer no longer refers to would still be counted. The dynamic_cast
// skips the plain forms that some tests create beside the screen.
int ScreensOpen()
{
    int count = 0;
    for (tk::TForm* f : host::Application().Forms())
        if (dynamic_cast<screen::TfrmApurFatGM*>(f))
            ++count;
    return count;
}

TEST(ModuleState, LoadSetsItsDefaultsAndUnloadReleasesTheStrings)
{
    // Each global starts with a value that differs from the one expected after the load. stParam,
    // for example, goes from "x" to "T" and boPrimeira from false to true, so an assignment
    // dropped from ModuleLoad makes the test fail.
    screen::stParam = "x";
    screen::boIdCriado = true;
    screen::boInsert = true;
    screen::boVerifca = true;
    screen::boPrimeira = false;
    // This value and the two below are seeded for the opposite reason: they must come through
    // ModuleLoad unchanged.
    screen::boInsere = true;
    screen::inChecked = 7;
    screen::stCheck = "S";
    screen::ModuleLoad();
    EXPECT_EQ(screen::stParam, "T");
    EXPECT_FALSE(screen::boIdCriado);
    EXPECT_FALSE(screen::boInsert);
    EXPECT_FALSE(screen::boVerifca);
    EXPECT_TRUE(screen::boPrimeira);
    // Not set at load: they keep what they hold.
    EXPECT_TRUE(screen::boInsere);
    EXPECT_EQ(screen::inChecked, 7);
    EXPECT_EQ(screen::stCheck, "S");
    // Unloading empties both strings, including stCheck, which the load left at "S".
    screen::ModuleUnload();
    EXPECT_EQ(screen::stParam, "");
    EXPECT_EQ(screen::stCheck, "");
    // These globals outlive the test, and ModuleUnload is checked here for the strings only, so
    // the flag and the counter are put back by hand for the tests that follow.
    screen::boInsere = false;
    screen::inChecked = 0;
}

TEST_F(ScreenTest, OpeningCreatesOneConnectedShownActiveScreen)
{
    ASSERT_NE(frmApurFatGM, nullptr);
    EXPECT_TRUE(screen::boIdCriado);
    EXPECT_EQ(ScreensOpen(), 1);
    EXPECT_TRUE(host::Application().Owns(form()));
    EXPECT_TRUE(form().Visible());
    EXPECT_EQ(tk::Screen().ActiveForm(), &form());
    EXPECT_EQ(form().WindowState(), tk::TWindowState::Normal);
    EXPECT_EQ(host::Application().Cursor(), tk::TCursor::Default);

    EXPECT_TRUE(form().netApurFatGM.Connected());
    EXPECT_FALSE(form().netApurFatGM.ThrowException());
    EXPECT_EQ(form().netApurFatGM.Host(), "127.0.0.1");
    EXPECT_EQ(form().netApurFatGM.Port(), 8211);
    // Fatal on purpose: the lines below index connections[0]. The size also shows that opening the
    // screen connects exactly once.
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].host, "127.0.0.1");
    EXPECT_EQ(connections[0].port, 8211);
    EXPECT_TRUE(connections[0].open);

    EXPECT_EQ(form().stLancNFAF, "");
    // Opening with the branch left to the user asks the server nothing.
    EXPECT_EQ(server->CallNames(), std::vector<std::string>{});
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

TEST_F(ScreenTestClosed, EntryShowsTheHourglassWhileCreatingAndTheDefaultCursorAfter)
{
    // Has to exist before OpenScreen, or the hourglass change would be missed. The comparison
    // covers the whole sequence, so an extra, missing or swapped cursor change fails too.
    CursorRecorder recorder;
    OpenScreen();
    EXPECT_EQ(recorder.cursors, (std::vector<tk::TCursor>{tk::TCursor::HourGlass, tk::TCursor::Default}));
}

// Covers the path where the instance already exists: the entry must keep the pointer, restore the
// minimized window and activate it, with the same cursor sequence as a first opening.
TEST_F(ScreenTest, SecondEntryCreatesNoSecondInstanceAndBringsTheWindowBackRestored)
{
    screen::TfrmApurFatGM* first = frmApurFatGM;
    // Another child window comes to the front and ours is minimized.
    tk::TForm& other = host::Application().CreateForm<tk::TForm>();
    other.SetFormStyle(tk::TFormStyle::MDIChild);
    other.Show();
    first->SetWindowState(tk::TWindowState::Minimized);
    // Confirms that the other form really took the activation. Without this, the later ActiveForm
    // check could pass even if the entry activated nothing.
    ASSERT_EQ(tk::Screen().ActiveForm(), &other);

    CursorRecorder recorder;
    screen::IniProc();

    EXPECT_EQ(frmApurFatGM, first);
    EXPECT_EQ(ScreensOpen(), 1);
    EXPECT_EQ(connections.size(), 1u);  // FormCreate did not run again
    EXPECT_EQ(first->WindowState(), tk::TWindowState::Normal);
    EXPECT_EQ(tk::Screen().ActiveForm(), first);
    EXPECT_EQ(recorder.cursors, (std::vector<tk::TCursor>{tk::TCursor::HourGlass, tk::TCursor::Default}));
}

TEST_F(ScreenTest, CriaApurMistaIsTheSameEntry)
{
    screen::TfrmApurFatGM* first = frmApurFatGM;
    // Called with the screen already open, so an unchanged pointer and a count of one show that it
    // reuses the instance just as IniProc does.
    screen::CriaApurMista();
    EXPECT_EQ(frmApurFatGM, first);
    EXPECT_EQ(ScreensOpen(), 1);
}

TEST_F(ScreenTest, ClosingDisconnectsAndReleasesTheScreen)
{
    EXPECT_EQ(CloseScreen(), tk::DoorResult::Done);
    EXPECT_EQ(frmApurFatGM, nullptr);  // released, not dangling
    EXPECT_FALSE(screen::boIdCriado);
    EXPECT_EQ(ScreensOpen(), 0);
    // The fixture's connection records outlive the form, which is why the closed state can still
    // be read after the instance has been released.
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_FALSE(connections[0].open);
}

TEST_F(ScreenTest, CloseThenOpenGivesAFreshInstanceConnectedWithTheCurrentAddress)
{
    // stLancNFAF belongs to the form, so a new instance must start with it empty. The three flags
    // below are module globals that survive the close, so only what creation assigns can change
    // them.
    form().stLancNFAF = "0000000009";
    screen::boPrimeira = false;
    screen::boVerifca = true;
    screen::boInsert = true;
    ASSERT_EQ(CloseScreen(), tk::DoorResult::Done);

    // Changed while no screen exists, so the new address can reach the connection only if creation
    // reads the settings again. The port is stored as the text "9100" and is expected back as the
    // number 9100.
    host::SetSetting("WebURL", "10.1.2.3");
    host::SetSetting("WebPort", "9100");
    OpenScreen();

    ASSERT_NE(frmApurFatGM, nullptr);
    EXPECT_EQ(ScreensOpen(), 1);
    EXPECT_TRUE(screen::boIdCriado);
    EXPECT_EQ(form().stLancNFAF, "");
    // Creation resets these two only.
    EXPECT_TRUE(screen::boPrimeira);
    EXPECT_FALSE(screen::boVerifca);
    EXPECT_TRUE(screen::boInsert);
    // Creation leaves this flag as it was, so the test clears it to keep true from leaking into
    // later tests.
    screen::boInsert = false;

    // Index 0 is the connection of the closed screen and index 1 that of the new one: reopening
    // adds a record and does not reuse the old one.
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_FALSE(connections[0].open);
    EXPECT_EQ(connections[1].host, "10.1.2.3");
    EXPECT_EQ(connections[1].port, 9100);
    EXPECT_TRUE(connections[1].open);
    EXPECT_EQ(form().netApurFatGM.Host(), "10.1.2.3");
    EXPECT_EQ(form().netApurFatGM.Port(), 9100);
}

TEST_F(ScreenTest, ClosingFromTheMenuAndTheToolbarReleasesToo)
{
    EXPECT_EQ(form().mnuSair.UserClick(), tk::DoorResult::Done);
    EXPECT_EQ(frmApurFatGM, nullptr);
    // The menu click released the form and its controls, so a new screen is needed before the
    // toolbar button can be clicked.
    OpenScreen();
    EXPECT_EQ(form().sbtFechar.UserClick(), tk::DoorResult::Done);
    EXPECT_EQ(frmApurFatGM, nullptr);
    EXPECT_FALSE(screen::boIdCriado);
}

TEST_F(ScreenTest, WithTheBranchLeftToTheUserTheBranchControlsAreOnAndTheNameIsShown)
{
    EXPECT_TRUE(form().lblFilial.Enabled());
    EXPECT_TRUE(form().medCdFilial.Enabled());
    EXPECT_TRUE(form().btpFilial.Enabled());
    EXPECT_EQ(form().medCdFilial.Text(), "0001");
    EXPECT_EQ(form().edtNmFilial.Text(), "Matriz");
    EXPECT_FALSE(form().cdsClienFilial.Active());
    // With no server call recorded and the client dataset closed, the name "Matriz" must have been
    // found without the server.
    EXPECT_EQ(server->CallNames(), std::vector<std::string>{});
    // The branch box holds the focus.
    EXPECT_EQ(form().ActiveControl(), &form().medCdFilial);
}

// One default branch: filiProcFat is both the setting written and the text expected in the box,
// and an empty shownName stands for a branch that is not found. The name becomes part of the
// test's name, so it must be unique and free of spaces and punctuation.
struct DefaultBranchCase {
    const char* name;
    const char* filiProcFat;
    const char* shownName;
};

// Builds on the closed fixture because the setting has to be written before the screen opens.
class DefaultBranchTest : public ScreenTestClosed, public ::testing::WithParamInterface<DefaultBranchCase> {};

TEST_P(DefaultBranchTest, ShowFillsTheBranchBoxAndItsName)
{
    host::SetSetting("FiliProcFat", GetParam().filiProcFat);
    OpenScreen();
    EXPECT_EQ(form().medCdFilial.Text(), GetParam().filiProcFat);
    EXPECT_EQ(form().edtNmFilial.Text(), GetParam().shownName);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});  // an unknown branch shows no message
    EXPECT_EQ(server->CallNames(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Branches, DefaultBranchTest,
                         ::testing::Values(DefaultBranchCase{"Matriz", "0001", "Matriz"},
                                           DefaultBranchCase{"Centro", "0002", "Filial Centro"},
                                           DefaultBranchCase{"NoBilling", "0003", "Filial Sem Faturamento"},
                                           DefaultBranchCase{"Unknown", "0009", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenTestClosed, WithTheBranchFixedTheBranchControlsAreOffAndShowFillsNoName)
{
    // No branch load is scripted in this test, and the name stays empty. With the load scripted,
    // the same branch 0002 shows "Filial Centro", so a fixed branch gets its name from the load
    // and not from showing the form.
    host::SetSetting("ModuFili", "S");
    host::SetSetting("FiliProcFat", "0002");
    OpenScreen();
    EXPECT_FALSE(form().lblFilial.Enabled());
    EXPECT_FALSE(form().medCdFilial.Enabled());
    EXPECT_FALSE(form().btpFilial.Enabled());
    EXPECT_EQ(form().medCdFilial.Text(), "0002");
    EXPECT_EQ(form().edtNmFilial.Text(), "");
}

TEST_F(ScreenTestClosed, WithTheBranchFixedTheFirstActivationLoadsTheBranchsClients)
{
    host::SetSetting("ModuFili", "S");
    host::SetSetting("FiliProcFat", "0002");
    // Scripted before OpenScreen because the load already runs during the activation that opening
    // causes.
    ScriptBranchLoad({ClientRow{}});
    OpenScreen();
    // at(0) throws when no call was recorded, so a load that never ran fails the test instead of
    // reading past the end of the list.
    EXPECT_EQ(server->Calls().at(0).ToString(), "GetFiliFatur(0002)");
    EXPECT_TRUE(form().cdsClienFilial.Active());
    EXPECT_EQ(form().cdsClienFilial.RecordCount(), 1);
    EXPECT_EQ(form().edtNmFilial.Text(), "Filial Centro");
}

TEST_F(ScreenTestClosed, WithTheBranchFixedEveryActivationLoadsAgainWhileTheListIsEmpty)
{
    host::SetSetting("ModuFili", "S");
    host::SetSetting("FiliProcFat", "0002");
    // The type is spelled out because ScriptBranchLoad also takes a BranchScript, and bare braces
    // would not show which is meant.
    ScriptBranchLoad(std::vector<ClientRow>{});
    OpenScreen();
    // Counts one request by name across all calls recorded so far, so the expected totals are
    // cumulative: 1 after opening, 2 after the next activation.
    auto loads = [&] {
        int n = 0;
        for (const auto& name : server->CallNames())
            n += name == "GetClienFilial";
        return n;
    };
    EXPECT_EQ(loads(), 1);
    // Showing another form takes the activation away, so that ActivateForm below is a real change
    // of window.
    tk::TForm& other = host::Application().CreateForm<tk::TForm>();
    other.Show();
    EXPECT_EQ(host::Application().ActivateForm(form()), tk::DoorResult::Done);
    EXPECT_EQ(loads(), 2);
}

TEST_F(ScreenTestClosed, AFailedAutomaticLoadEndsTheActivationOnlyAndTheNextActivationTriesAgain)
{
    host::SetSetting("ModuFili", "S");
    host::SetSetting("FiliProcFat", "0002");
    // With false as the second argument, the load ends in the registration message expected below.
    ScriptBranchLoad({ClientRow{}}, false);
    EXPECT_NO_THROW(OpenScreen());
    ASSERT_NE(frmApurFatGM, nullptr);
    EXPECT_TRUE(form().Visible());
    EXPECT_EQ(Errors(), std::vector<std::string>{"Filial deve estar cadastrada para o tipo de faturamento mandato."});

    tk::TForm& other = host::Application().CreateForm<tk::TForm>();
    other.Show();
    host::Application().ActivateForm(form());
    // The list of errors is cumulative, so a size of two means that the second activation tried
    // once more and failed again.
    EXPECT_EQ(Errors().size(), 2u);
}

TEST_F(ScreenTestClosed, AFailureWhileShowingPropagatesOutOfTheEntryWithTheDefaultCursorBack)
{
    // The directory does not exist, so the database cannot be opened and the error arises while
    // the screen is opening. Unlike the failed load above, this one must reach the caller.
    host::SetSetting("HostDatabase", "/nonexistent/dir/host.db");
    CursorRecorder recorder;
    EXPECT_THROW(OpenScreen(), tk::Exception);
    EXPECT_EQ(host::Application().Cursor(), tk::TCursor::Default);
    EXPECT_EQ(recorder.cursors.back(), tk::TCursor::Default);
}

TEST_F(ScreenTest, ANewScreenHasTheInvoiceTabAndTheCalculateCommandOff)
{
    EXPECT_FALSE(form().tshNotaFiscal.Enabled());
    EXPECT_TRUE(form().tshNotaFiscal.TabVisible());
    EXPECT_FALSE(form().mnuNotaFiscal.Enabled());
    EXPECT_TRUE(form().mnuNotaFiscal.Visible());
    EXPECT_FALSE(form().sbtApurar.Enabled());
    EXPECT_FALSE(form().mnuApurFat.Enabled());
    // The tab is visible but disabled, so the attempt is reported as ignored and the first page
    // stays active.
    EXPECT_EQ(form().pgcPadrao.UserSelectTab(form().tshNotaFiscal), tk::DoorResult::IgnoredDisabled);
    EXPECT_EQ(form().pgcPadrao.ActivePage(), &form().tshPadrao);
    // Tagged fields: typing into their grid cells is refused.
    EXPECT_EQ(form().cdsClienFilial.FieldByName("NRINSJURCLIE").Tag(), 1);
    EXPECT_EQ(form().cdsClienFilial.FieldByName("NMRAZSOCCLIE").Tag(), 1);
}

TEST_F(ScreenTest, CtrlRRunsTheCalculateItemOnlyWhileItIsEnabled)
{
    int runs = 0;
    // Replaces the item's handler with a counter, so the shortcut can be observed without running
    // a calculation. The same key is sent twice and only Enabled changes in between.
    form().mnuApurFat.OnClick = [&](tk::TObject&) { ++runs; };
    form().UserKey('R', {tk::ShiftFlag::Ctrl});
    EXPECT_EQ(runs, 0);
    form().mnuApurFat.SetEnabled(true);
    form().UserKey('R', {tk::ShiftFlag::Ctrl});
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace screentest
