// The user doors: focus order across containers, gates for hidden and
// disabled controls, key routing, failures caught at the door.

#include <gtest/gtest.h>

#include "ControlSupport.h"
#include "toolkit/Exceptions.h"

using namespace tk;
using ctltest::TestForm;

namespace {

// Gives each test a fresh form that is already shown, with medCdFilial focused and the event log
// empty. DialogFixture supplies `dialogs`, whose History() lets the tests look at message boxes
// after the fact.
class DoorTest : public ::testing::Test, public ctltest::DialogFixture {
protected:
    void SetUp() override
    {
        form.Show();
        // Discards the enter entries that Show() logged. Without this, every exact log comparison
        // below would begin with "enter panFiltro", "enter medCdFilial".
        form.Take();
    }
    TestForm form;
};

// Uses a plain TEST with its own form, because the fixture would already have called Show() before
// OnActivate could be set.
TEST(DoorFirstFocus, ShowingEntersTheDesignedActiveControlFromTheTop)
{
    TestForm form;
    // Writes to the form's own log, so the comparison also fixes the activation ahead of the first
    // enter event.
    form.OnActivate = [&](TObject&) { form.log.push_back("activate"); };
    form.Show();
    EXPECT_EQ(form.Take(), (std::vector<std::string>{"activate", "enter panFiltro", "enter medCdFilial"}));
    EXPECT_EQ(form.ActiveControl(), &form.medCdFilial);
}

// Both edits sit in panFiltro, so the panel is neither left nor entered and must not appear in the
// log.
TEST_F(DoorTest, FocusWithinOneContainerFiresOnlyTheControlsOwnEvents)
{
    EXPECT_EQ(form.edtNmFilial.UserFocus(), DoorResult::Done);
    EXPECT_EQ(form.Take(), (std::vector<std::string>{"exit medCdFilial", "enter edtNmFilial"}));
}

// Exits run from the control outwards up to the last container the two controls do not share, then
// enters run from the outermost new container inwards. The way back must mirror this exactly.
TEST_F(DoorTest, FocusAcrossContainersExitsUpAndEntersDown)
{
    EXPECT_EQ(form.dbgPadrao.UserFocus(), DoorResult::Done);
    EXPECT_EQ(form.Take(), (std::vector<std::string>{"exit medCdFilial", "exit panFiltro", "enter pgcPadrao",
                                                     "enter tshPadrao", "enter panDbgPadrao", "enter dbgPadrao"}));
    EXPECT_EQ(form.medCdFilial.UserFocus(), DoorResult::Done);
    EXPECT_EQ(form.Take(), (std::vector<std::string>{"exit dbgPadrao", "exit panDbgPadrao", "exit tshPadrao",
                                                     "exit pgcPadrao", "enter panFiltro", "enter medCdFilial"}));
}

TEST_F(DoorTest, AnAbortInAnExitHandlerKeepsTheFocusAndIsQuiet)
{
    // Assigning OnExit replaces whatever handler was there, so this one logs the entry itself
    // before it aborts.
    form.medCdFilial.OnExit = [&](TObject&) {
        form.log.push_back("exit medCdFilial");
        Abort();
    };
    EXPECT_EQ(form.dbgPadrao.UserFocus(), DoorResult::Aborted);
    // There is no "exit panFiltro": the abort ends the chain at its first step, before any
    // container is left or entered.
    EXPECT_EQ(form.Take(), (std::vector<std::string>{"exit medCdFilial"}));
    EXPECT_EQ(form.ActiveControl(), &form.medCdFilial);
    EXPECT_TRUE(dialogs.History().empty());
}

TEST_F(DoorTest, AnyOtherFailureIsShownInAnErrorBox)
{
    // The exception must not escape UserFocus; the door turns it into DoorResult::Failed, and its
    // what() text becomes the text of the box.
    form.edtNmFilial.OnEnter = [](TObject&) { throw std::runtime_error("Conexão perdida"); };
    EXPECT_EQ(form.edtNmFilial.UserFocus(), DoorResult::Failed);
    // ASSERT rather than EXPECT, since the next lines index element 0 and must not run on an empty
    // history.
    ASSERT_EQ(dialogs.History().size(), 1u);
    EXPECT_EQ(dialogs.History()[0].request.kind, DialogKind::Error);
    EXPECT_EQ(dialogs.History()[0].request.text, "Conexão perdida");
}

// Neither the click on sbtApurar nor the two boxes it opens may disturb the focus: no exit or
// enter is logged and medCdFilial stays active.
TEST_F(DoorTest, AMessageBoxIsNoFocusChange)
{
    form.sbtApurar.OnClick = [](TObject&) {
        ShowInformationBox("Apuração concluída");
        AskQuestion("Somente notas selecionadas?", {"Sim", "Não"});
    };
    EXPECT_EQ(form.sbtApurar.UserClick(), DoorResult::Done);
    EXPECT_TRUE(form.Take().empty());
    EXPECT_EQ(form.ActiveControl(), &form.medCdFilial);
    EXPECT_EQ(dialogs.History().size(), 2u);
}

// One way of closing the gate and the result every door must then give. setUp is a plain function
// pointer, so its lambdas cannot capture and get the form as an argument.
struct GateCase {
    const char* name;
    void (*setUp)(TestForm&);
    DoorResult expected;
};

class DoorGateTest : public DoorTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(DoorGateTest, AHiddenOrDisabledControlIgnoresItsDoors)
{
    GetParam().setUp(form);
    form.Take();  // hiding the focused control's panel takes the focus away
    // Read after setUp, because the gate itself may have moved the focus. The test only demands
    // that the doors leave it where it is now.
    TWinControl* focused = form.ActiveControl();
    int clicks = 0;
    form.sbtApurar.OnClick = [&](TObject&) { ++clicks; };
    std::string typed;
    // Copies the box's text on a change, so typing that slipped through the gate would leave
    // "Matriz" in `typed`.
    form.edtNmFilial.OnChange = [&](TObject&) { typed = form.edtNmFilial.Text(); };

    EXPECT_EQ(form.sbtApurar.UserClick(), GetParam().expected);
    EXPECT_EQ(form.edtNmFilial.UserType("Matriz"), GetParam().expected);
    EXPECT_EQ(form.edtNmFilial.UserFocus(), GetParam().expected);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(typed, "");
    EXPECT_TRUE(form.Take().empty());
    EXPECT_EQ(form.ActiveControl(), focused);
}

INSTANTIATE_TEST_SUITE_P(Gates, DoorGateTest,
    ::testing::Values(
        GateCase{"ParentDisabled", [](TestForm& f) {
            f.panFiltro.SetEnabled(false);
            // Enabling a sibling inside the disabled panel must not open the gate for the two
            // controls under test, which are blocked through their parent.
            f.medCdFilial.SetEnabled(true);
        }, DoorResult::IgnoredDisabled},
        GateCase{"ParentHidden", [](TestForm& f) { f.panFiltro.SetVisible(false); }, DoorResult::IgnoredHidden},
        GateCase{"ControlsDisabled", [](TestForm& f) {
            f.sbtApurar.SetEnabled(false);
            f.edtNmFilial.SetEnabled(false);
        }, DoorResult::IgnoredDisabled}),
    [](const auto& info) { return std::string(info.param.name); });

// edtNota sits on tshNotaFiscal, which is not the page shown at first. Nothing sets the edit
// invisible; switching the page alone changes the answer from IgnoredHidden to Done.
TEST_F(DoorTest, ControlsOnAnInactivePageAreHidden)
{
    EXPECT_EQ(form.edtNota.UserFocus(), DoorResult::IgnoredHidden);
    form.pgcPadrao.SetActivePage(&form.tshNotaFiscal);
    EXPECT_EQ(form.edtNota.UserFocus(), DoorResult::Done);
}

TEST_F(DoorTest, KeyGoesToShortcutsThenKeyDownThenKeyPress)
{
    std::vector<std::string> order;
    form.mnuApurFat.OnClick = [&](TObject&) { order.push_back("menu"); };
    // The key is the 16-bit key code, not a character: 'R' arrives as 82 with or without Shift.
    form.medCdFilial.OnKeyDown = [&](TObject&, std::uint16_t& key, TShiftState) {
        order.push_back("keydown " + std::to_string(key));
    };
    form.medCdFilial.OnKeyPress = [&](TObject&, char32_t& key) {
        order.push_back("keypress " + std::string(1, static_cast<char>(key)));
    };
    // Ctrl+R is the shortcut of mnuApurFat. The menu consumes the key, so neither OnKeyDown nor
    // OnKeyPress of the focused box runs.
    EXPECT_EQ(form.UserKey('R', {ShiftFlag::Ctrl}), DoorResult::Done);
    EXPECT_EQ(order, (std::vector<std::string>{"menu"}));
    order.clear();
    EXPECT_EQ(form.UserKey('R'), DoorResult::Done);
    // Without Shift, key code 82 yields the character 'r'. OnKeyPress sees it before the mask
    // turns it into "R".
    EXPECT_EQ(order, (std::vector<std::string>{"keydown 82", "keypress r"}));
    EXPECT_EQ(form.medCdFilial.Text(), "R");  // the mask forces upper case
}

// Tries the shortcut with the item disabled, then with only its parent disabled. Either one blocks
// it, and a direct UserClick on the item obeys the parent too.
TEST_F(DoorTest, ADisabledItemOrParentIgnoresItsShortcut)
{
    int clicks = 0;
    int keyDowns = 0;
    form.mnuApurFat.OnClick = [&](TObject&) { ++clicks; };
    form.medCdFilial.OnKeyDown = [&](TObject&, std::uint16_t&, TShiftState) { ++keyDowns; };
    form.mnuApurFat.SetEnabled(false);
    form.UserKey('R', {ShiftFlag::Ctrl});
    form.mnuApurFat.SetEnabled(true);
    form.mnuManutencao.SetEnabled(false);
    form.UserKey('R', {ShiftFlag::Ctrl});
    EXPECT_EQ(form.mnuApurFat.UserClick(), DoorResult::IgnoredDisabled);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(keyDowns, 2);  // an ignored shortcut goes on to the focused control
    // With both enabled the same click gets through, which shows that the zero count above came
    // from the gate and not from a handler that was never wired.
    form.mnuManutencao.SetEnabled(true);
    EXPECT_EQ(form.mnuApurFat.UserClick(), DoorResult::Done);
    EXPECT_EQ(clicks, 1);
}

TEST_F(DoorTest, KeyPressCanDiscardTheCharacter)
{
    // The character is passed by reference, and setting it to 0 drops it. The handler sees it
    // before upper-casing, so it compares with the lower-case 'x'.
    form.medCdFilial.OnKeyPress = [](TObject&, char32_t& key) {
        if (key == U'x')
            key = 0;
    };
    form.medCdFilial.UserType("axb1c");
    EXPECT_EQ(form.medCdFilial.Text(), "AB1C");
}

TEST_F(DoorTest, MaskedEditTypesThroughItsMask)
{
    std::vector<std::string> changes;
    form.medCdFilial.OnChange = [&](TObject&) { changes.push_back(form.medCdFilial.Text()); };
    // The mask refuses '-', and by the time 'x' arrives all four places are taken. UserType still
    // returns Done.
    EXPECT_EQ(form.medCdFilial.UserType("ab-12x"), DoorResult::Done);
    EXPECT_EQ(form.medCdFilial.Text(), "AB12");
    EXPECT_EQ(form.medCdFilial.EditText(), "AB12");
    // One change for each accepted character and none for the two refused ones.
    EXPECT_EQ(changes, (std::vector<std::string>{"A", "AB", "AB1", "AB12"}));
    changes.clear();
    form.medCdFilial.UserType("7");  // selects all first: the new text replaces the old
    EXPECT_EQ(form.medCdFilial.Text(), "7");
    // EditText fills the mask's four places with its blank character, here a space, while Text
    // leaves the blanks out.
    EXPECT_EQ(form.medCdFilial.EditText(), "7   ");
    form.medCdFilial.UserType("");
    EXPECT_EQ(form.medCdFilial.Text(), "");
    EXPECT_EQ(changes, (std::vector<std::string>{"7", ""}));
}

// Text must stay in step with the mask whether the change comes from code, typing, Backspace or a
// new mask.
TEST_F(DoorTest, MaskedEditTextFollowsEveryChange)
{
    TMaskEdit& box = form.medCdFilial;
    box.SetText("ab");
    EXPECT_EQ(box.Text(), "AB");
    box.UserType("ab12");
    EXPECT_EQ(form.UserKey(VK_BACK), DoorResult::Done);
    EXPECT_EQ(box.Text(), "AB1");
    box.UserType("a-");  // the refused character leaves the text as typed so far
    EXPECT_EQ(box.Text(), "A");
    box.SetEditMask(">aa;0; ");
    // A two-place mask keeps what fits, so "xyz9" becomes "XY". Widening the mask to four places
    // afterwards keeps those characters and pads only EditText.
    box.SetText("xyz9");
    EXPECT_EQ(box.Text(), "XY");
    EXPECT_EQ(box.EditText(), "XY");
    box.SetEditMask(">aaaa;0; ");
    EXPECT_EQ(box.Text(), "XY");
    EXPECT_EQ(box.EditText(), "XY  ");
}

// The tab order is medCdFilial, edtNmFilial, dbgPadrao. UserTab() goes forward and UserTab(false)
// goes backward.
TEST_F(DoorTest, TabFollowsTheTabOrderAcrossContainers)
{
    EXPECT_EQ(form.UserTab(), DoorResult::Done);
    EXPECT_EQ(form.ActiveControl(), &form.edtNmFilial);
    EXPECT_EQ(form.UserTab(), DoorResult::Done);
    EXPECT_EQ(form.ActiveControl(), &form.dbgPadrao);  // the panels and pages take no stop
    // A grid with the Tabs option keeps Tab for its columns; Ctrl+Tab leaves it.
    EXPECT_EQ(form.UserTab(false), DoorResult::Done);
    // The grid consumed the Tab, so the door reports Done although the focus did not move.
    EXPECT_EQ(form.ActiveControl(), &form.dbgPadrao);
    EXPECT_EQ(form.UserKey(VK_TAB, {ShiftFlag::Ctrl, ShiftFlag::Shift}), DoorResult::Done);
    EXPECT_EQ(form.ActiveControl(), &form.edtNmFilial);
    form.UserTab();
    form.edtNmFilial.SetEnabled(false);
    // With the option off the grid no longer keeps Tab, so the backward step can leave it.
    form.dbgPadrao.SetOption(GridOption::Tabs, false);
    form.UserTab(false);  // the disabled edit is skipped
    EXPECT_EQ(form.ActiveControl(), &form.medCdFilial);
}

// OnChange belongs to the user's choice of a tab: switching the page from code is silent, and a
// disabled page leaves both the page and the count alone.
TEST_F(DoorTest, PickingATabFiresChangeButSetActivePageDoesNot)
{
    int changes = 0;
    form.pgcPadrao.OnChange = [&](TObject&) { ++changes; };
    form.pgcPadrao.SetActivePage(&form.tshNotaFiscal);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(form.pgcPadrao.UserSelectTab(form.tshPadrao), DoorResult::Done);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(form.pgcPadrao.ActivePage(), &form.tshPadrao);
    form.tshNotaFiscal.SetEnabled(false);
    EXPECT_EQ(form.pgcPadrao.UserSelectTab(form.tshNotaFiscal), DoorResult::IgnoredDisabled);
    EXPECT_EQ(form.pgcPadrao.ActivePage(), &form.tshPadrao);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(form.ActiveControl(), &form.medCdFilial);  // a tab takes no focus
}

TEST_F(DoorTest, CloseActionDecidesWhatHappensToTheForm)
{
    form.SetFormStyle(TFormStyle::MDIChild);
    // An empty handler leaves the proposed close action untouched, so this shows the default for
    // an MDI child.
    form.OnClose = [](TObject&, TCloseAction&) {};
    form.UserClose();
    EXPECT_EQ(form.WindowState(), TWindowState::Minimized);  // an MDI child minimises by default
    form.OnClose = [](TObject&, TCloseAction& action) { action = TCloseAction::caNone; };
    form.UserClose();
    EXPECT_TRUE(form.Visible());

    // Collects the forms announced as released, to check that caFree reports this form exactly
    // once.
    struct Owner : FormObserver {
        std::vector<TForm*> released;
        void FormReleased(TForm& f) override { released.push_back(&f); }
    } owner;
    Screen().AddFormObserver(owner);
    form.OnClose = [](TObject&, TCloseAction& action) { action = TCloseAction::caFree; };
    EXPECT_EQ(form.UserClose(), DoorResult::Done);
    // The observer is a local variable, so it is taken off the screen object before it goes out of
    // scope.
    Screen().RemoveFormObserver(owner);
    EXPECT_FALSE(form.Visible());
    // caFree hides the form, marks it released and tells the observers, but the object stays
    // alive: it is a member of the fixture and is still read here.
    EXPECT_TRUE(form.Released());
    EXPECT_EQ(owner.released, (std::vector<TForm*>{&form}));
}

TEST_F(DoorTest, ActivationMovesBetweenForms)
{
    TestForm other;
    std::vector<std::string> order;
    form.OnDeactivate = [&](TObject&) { order.push_back("deactivate first"); };
    other.OnActivate = [&](TObject&) { order.push_back("activate second"); };
    form.OnActivate = [&](TObject&) { order.push_back("activate first"); };
    other.Show();
    EXPECT_EQ(Screen().ActiveForm(), &other);
    EXPECT_EQ(form.UserActivate(), DoorResult::Done);
    // The second switch adds only "activate first", because `other` has no OnDeactivate handler.
    EXPECT_EQ(order, (std::vector<std::string>{"deactivate first", "activate second", "activate first"}));
    EXPECT_TRUE(form.Take().empty());  // switching windows fires no enter or exit
}

TEST(Shortcuts, TextOfShortcuts)
{
    // The Ctrl flag is 16384 and the key code of 'R' is 82, which together make 16466.
    EXPECT_EQ(ShortCut('R', {ShiftFlag::Ctrl}), 16466);
    EXPECT_EQ(ShortCutToText(16466), "Ctrl+R");
    EXPECT_EQ(TextToShortCut("Ctrl+R"), 16466);
    EXPECT_EQ(ShortCutToText(ShortCut(VK_F2, {ShiftFlag::Shift})), "Shift+F2");
    EXPECT_EQ(ShortCutToText(0), "");
    EXPECT_EQ(KeyFromName("down"), std::optional<std::uint16_t>(VK_DOWN));
    EXPECT_EQ(CharForKey('A', {}), std::optional<char32_t>(U'a'));
    // A key held with Ctrl yields no character, whereas plain 'A' yields the lower-case letter.
    EXPECT_EQ(CharForKey('A', {ShiftFlag::Ctrl}), std::nullopt);
}

TEST(MenuItems, CaptionsAcceleratorsAndInsertion)
{
    TMenuItem root(nullptr, "root"), a(nullptr, "a"), b(nullptr, "b"), sep(nullptr, "N2");
    // '&' marks the letter after it as the accelerator and is left out of the displayed caption.
    // The accelerator is reported in upper case.
    a.SetCaption("Clie&ntes");
    sep.SetCaption("-");
    root.Add(a);
    root.Insert(0, b);
    // The list grows from [a] to [b, a] to [b, sep, a]; an insertion pushes the item at that index
    // and those after it one place down.
    root.Insert(1, sep);
    EXPECT_EQ(root.IndexOf(b), 0);
    EXPECT_EQ(root.IndexOf(sep), 1);
    EXPECT_EQ(root.IndexOf(a), 2);
    EXPECT_EQ(a.DisplayCaption(), "Clientes");
    EXPECT_EQ(a.Accelerator(), U'N');
    EXPECT_TRUE(sep.IsSeparator());
}

}  // namespace

// Text entry in a date box as a clerk does it: the caret comes from a click
// or from entering by Tab (which selects everything), typing overwrites the
// character at the caret or replaces the selection, Backspace clears the
// character left of the caret, and the model announces every caret move.
struct CaretCase {
    const char* name;
    int clickAt;          ///< -1: entered by Tab
    const char* keys;     ///< characters; '<' Left, '>' Right, '^' Home, '$' End, '#' Backspace
    const char* shown;    ///< edit text afterwards
    int caret;
    int selLength;
};

// Positions count the literals: in "15/03/2024" the slashes are at 2 and 5. Typing '0' with the
// caret at 2 therefore lands at 3, and Backspace at 3 steps over the slash and clears position 1.
// Only the mask is checked, not the date, so month 83 is accepted.
const CaretCase kCaretCases[] = {
    {"ClickInTheMonthThenTypeOverwrites", 3, "04", "15/04/2024", 5, 0},
    {"ClickBeforeALiteralTypesPastIt", 2, "07", "15/07/2024", 5, 0},
    {"TypingAtTheEndOfAFullBoxIsRefused", 10, "1", "15/03/2024", 10, 0},
    {"TabSelectsAllAndTypingReplacesIt", -1, "2", "2_/__/____", 1, 0},
    {"TabThenEightDigitsFillTheBox", -1, "20112026", "20/11/2026", 10, 0},
    {"TabSelectsEverything", -1, "", "15/03/2024", 10, 10},
    {"BackspaceClearsTheCharacterLeftOfTheCaret", 4, "#", "15/_3/2024", 3, 0},
    {"BackspaceSkipsTheLiteralLeftOfTheCaret", 3, "#", "1_/03/2024", 1, 0},
    {"LeftEndsTheSelectionAtItsStart", -1, "<9", "95/03/2024", 1, 0},
    {"RightEndsTheSelectionAtItsEnd", -1, ">#", "15/03/202_", 9, 0},
    {"ArrowsMoveTheCaretOneCharacter", 5, "<<<8", "15/83/2024", 4, 0},
    {"HomeAndEnd", 5, "^1$#", "15/03/202_", 9, 0},
    {"ARefusedCharacterKeepsTheSelection", -1, "x", "15/03/2024", 10, 10},
};

TEST_F(DoorTest, AClickPastTheTypedCharactersOfAMaskedEditLandsRightAfterThem)
{
    TMaskEdit& box = form.medCdFilial;
    // The "1" in the mask keeps the literals in Text, and "_" is the character shown for an empty
    // place.
    box.SetEditMask("!99/99/9999;1;_");
    box.SetText("15/03/    ");
    ASSERT_EQ(box.EditText(), "15/03/____");
    box.UserClickAt(9);
    // The last typed digit is at index 4, so the caret goes to 5, in front of the slash. A click
    // at 1, among typed characters, is taken as it is.
    EXPECT_EQ(box.CaretPos(), 5);
    box.UserClickAt(1);
    EXPECT_EQ(box.CaretPos(), 1);
    box.SetText("");
    box.UserClickAt(4);
    // With nothing typed, a click anywhere leads to the first place.
    EXPECT_EQ(box.CaretPos(), 0);
    form.UserChar(U'3');
    EXPECT_EQ(box.EditText(), "3_/__/____");
}

class CaretInADateBox : public DoorTest, public ::testing::WithParamInterface<CaretCase> {};

TEST_P(CaretInADateBox, IsWhereTheClerkPutIt)
{
    const CaretCase& c = GetParam();
    TMaskEdit& box = form.medCdFilial;
    box.SetEditMask("!99/99/9999;1;_");
    box.SetText("15/03/2024");
    ASSERT_EQ(box.EditText(), "15/03/2024");
    // The box already has the focus after SetUp. Moving it away first makes the Tab or click below
    // a real entry.
    form.edtNmFilial.UserFocus();
    if (c.clickAt < 0) {
        // Backward, because medCdFilial comes just before edtNmFilial in the tab order.
        ASSERT_EQ(form.UserTab(false), DoorResult::Done);
    } else {
        ASSERT_EQ(box.UserClickAt(c.clickAt), DoorResult::Done);
    }
    ASSERT_EQ(form.ActiveControl(), &box);
    int selections = 0;
    struct Counter : ControlObserver {
        int& count;
        explicit Counter(int& n) : count(n) {}
        // Adds one only for a Selection change; other properties add zero.
        void ControlChanged(TComponent&, Property p) override { count += p == Property::Selection; }
    } counter{selections};
    // Attached after the entry, so only moves caused by the keys are counted.
    box.AddObserver(counter);
    for (const char* k = c.keys; *k; ++k) {
        switch (*k) {
        case '<': form.UserKey(VK_LEFT); break;
        case '>': form.UserKey(VK_RIGHT); break;
        case '^': form.UserKey(VK_HOME); break;
        case '$': form.UserKey(VK_END); break;
        case '#': form.UserKey(VK_BACK); break;
        default: form.UserChar(static_cast<char32_t>(*k)); break;
        }
    }
    box.RemoveObserver(counter);
    EXPECT_EQ(box.EditText(), c.shown);
    EXPECT_EQ(box.CaretPos(), c.caret);
    EXPECT_EQ(box.SelLength(), c.selLength);
    // The caret never moves unannounced: a view draws it from the model.
    if (c.caret != (c.clickAt < 0 ? 10 : c.clickAt)) {
        EXPECT_GT(selections, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CaretInADateBox, ::testing::ValuesIn(kCaretCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl+A selects the whole text; Shift+Right, Shift+End and Shift+Home
// select from the caret; a typed character then replaces the selection.
TEST_F(DoorTest, CtrlAAndShiftKeysSelectInAnEdit)
{
    TEdit& edit = form.edtNmFilial;
    edit.SetText("Matriz");
    struct Case {
        const char* name;
        int caret;
        std::uint16_t key;
        TShiftState shift;
        int selStart, selLength;
    };
    // "Matriz" has six characters. Shift+Home from 4 selects leftwards, so the selection starts at
    // 0 with length 4; Shift+Right at 6 has nothing left to take and stays empty.
    const Case cases[] = {
        {"ctrl+a", 3, 'A', TShiftState{ShiftFlag::Ctrl}, 0, 6},
        {"shift+right", 3, VK_RIGHT, TShiftState{ShiftFlag::Shift}, 3, 1},
        {"shift+end", 2, VK_END, TShiftState{ShiftFlag::Shift}, 2, 4},
        {"shift+home", 4, VK_HOME, TShiftState{ShiftFlag::Shift}, 0, 4},
        {"shift+right at the end", 6, VK_RIGHT, TShiftState{ShiftFlag::Shift}, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The click also drops the selection left by the previous row, so each row starts from a
        // bare caret.
        ASSERT_EQ(edit.UserClickAt(c.caret), DoorResult::Done);
        form.UserKey(c.key, c.shift);
        EXPECT_EQ(edit.SelStart(), c.selStart);
        EXPECT_EQ(edit.SelLength(), c.selLength);
        EXPECT_EQ(edit.Text(), "Matriz");
    }
    edit.UserClickAt(1);
    form.UserKey(VK_RIGHT, TShiftState{ShiftFlag::Shift});
    form.UserKey(VK_RIGHT, TShiftState{ShiftFlag::Shift});
    form.UserChar(U'X');
    // Two Shift+Right from position 1 select "at", and the X takes the place of both characters.
    EXPECT_EQ(edit.Text(), "MXriz");
}

// Unlike the masked date box, a plain edit inserts at the caret and closes the gap on Backspace:
// "MatXriz" loses the X and then the t, leaving "Mariz" with the caret at 2.
TEST_F(DoorTest, AClickPlacesTheCaretInAPlainEditAndTypingInsertsThere)
{
    TEdit& edit = form.edtNmFilial;
    edit.SetText("Matriz");
    ASSERT_EQ(edit.UserClickAt(3), DoorResult::Done);
    EXPECT_EQ(edit.SelLength(), 0);
    EXPECT_EQ(edit.CaretPos(), 3);
    form.UserChar(U'X');
    EXPECT_EQ(edit.Text(), "MatXriz");
    EXPECT_EQ(edit.CaretPos(), 4);
    form.UserKey(VK_BACK);
    form.UserKey(VK_BACK);
    EXPECT_EQ(edit.Text(), "Mariz");
    EXPECT_EQ(edit.CaretPos(), 2);
    // A click past the end puts the caret after the last character.
    edit.UserClickAt(99);
    EXPECT_EQ(edit.CaretPos(), 5);
    // Entering by Tab selects the whole text; without AutoSelect it does not.
    form.medCdFilial.UserFocus();
    form.UserTab();
    EXPECT_EQ(edit.SelStart(), 0);
    EXPECT_EQ(edit.SelLength(), 5);
    edit.SetAutoSelect(false);
    // Leaves the edit again so that the next Tab enters it. The caret set at 1 meanwhile must
    // survive that entry.
    form.medCdFilial.UserFocus();
    edit.SetSelection(1, 0);
    form.UserTab();
    EXPECT_EQ(edit.SelLength(), 0);
    EXPECT_EQ(edit.CaretPos(), 1);
}
