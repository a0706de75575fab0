// The observer protocol: a renderer that knows the form only from its
// notifications ends up with the same tree as the model.

#include <gtest/gtest.h>

#include "ControlSupport.h"
#include "tests/support/RecordingRenderer.h"

using namespace tk;
using ctltest::TestForm;

namespace {

// The renderer's dump is compared with the model's after attaching, after a run of changes, after
// removals, and around the life of a temporary edit. A mismatch at the second stage points to a
// setter that changes state without notifying its observers.
TEST(RecordingRenderer, RebuildsTheFormFromNotificationsAlone)
{
    ctltest::DialogFixture dialogs;
    TestForm form;
    // These three are owned by the form but have no parent when the renderer attaches. They enter
    // the tree only through the SetParent calls below, which observers of the form hear as
    // ChildAdded.
    TImage imgCheck(&form, "imgCheck");
    TGauge gauApuracao(&form, "gauApuracao");
    TLabel lblFilial(&form, "lblFilial");
    RecordingRenderer renderer;
    renderer.Attach(form);
    EXPECT_EQ(renderer.Dump(), DumpTree(form));

    // Everything a person can see, changed after the renderer attached.
    imgCheck.SetParent(&form.panFiltro);
    imgCheck.SetBounds(491, 10, 16, 16);
    imgCheck.SetPicture(TBitmap("imgCheck", 16, 16, clOlive));
    gauApuracao.SetParent(&form);
    gauApuracao.SetMaxValue(4);
    gauApuracao.AddProgress(3);
    lblFilial.SetParent(&form.panFiltro);
    lblFilial.SetCaption("Filial");
    TFont bold;
    bold.style.Include(FontStyle::Bold);
    lblFilial.SetFont(bold);
    form.Show();
    form.medCdFilial.UserType("ab");
    form.sbtApurar.SetEnabled(false);
    form.sbtApurar.SetHint("Apurar Faturamento");
    form.panFiltro.SetVisible(false);
    form.pgcPadrao.SetActivePage(&form.tshNotaFiscal);
    form.tshNotaFiscal.SetEnabled(false);
    form.mnuApurFat.SetEnabled(false);
    form.mnuApurFat.SetChecked(true);
    TMenuItem mnuPadrao(&form, "mnuPadrao");
    mnuPadrao.SetCaption("Clie&ntes");
    form.mnuManutencao.Insert(0, mnuPadrao);
    form.cdsClienFilial.LoadFromPacket(ctltest::ClientPacket(3));
    form.dbgPadrao.SetSelectedIndex(2);
    form.dbgPadrao.SetOption(GridOption::Editing, true);
    form.dbgPadrao.Columns()[1].SetWidth(200);
    form.SetWindowState(TWindowState::Maximized);
    form.SetBounds(10, 20, 700, 400);

    EXPECT_EQ(renderer.Dump(), DumpTree(form));
    // The dump comparison only proves that both sides agree. These literal values also pin down
    // what they agree on.
    EXPECT_EQ(renderer.Value("lblFilial", Property::Font), "MS Sans Serif 8 bold clWindowText");
    EXPECT_EQ(renderer.Value("gauApuracao", Property::Progress), "3");
    // Typing "ab" must read back in upper case and padded with two blanks, four characters in all.
    EXPECT_EQ(renderer.Value("medCdFilial", Property::Text), "AB  ");
    EXPECT_EQ(renderer.Value("pgcPadrao", Property::ActivePage), "tshNotaFiscal");
    // No line of this test sets this shortcut, so it shows that state the test never touched is
    // known to the renderer too.
    EXPECT_EQ(renderer.Value("mnuApurFat", Property::ShortCut), "Ctrl+R");

    // Removing and destroying reach the renderer too.
    mnuPadrao.SetVisible(false);
    form.mnuManutencao.Remove(mnuPadrao);
    imgCheck.SetParent(nullptr);
    EXPECT_EQ(renderer.Dump(), DumpTree(form));
    {
        // The inner block ends the edit's life while its parent and the renderer still exist, so
        // the destructor itself has to take it out of the renderer's tree.
        TEdit temporary(&form, "edtTemp");
        temporary.SetParent(&form.panFiltro);
        EXPECT_EQ(renderer.Dump(), DumpTree(form));
    }
    EXPECT_EQ(renderer.Dump(), DumpTree(form));
    // The order matters: the destructor announces the destruction while the edit still hangs on
    // its parent, and only then does the parent remove it. The other way round, the announcement
    // could no longer climb to the form's observers.
    const std::vector<std::string> last(renderer.Log().end() - 2, renderer.Log().end());
    EXPECT_EQ(last, (std::vector<std::string>{"destroyed edtTemp", "removed panFiltro edtTemp"}));
}

TEST(RecordingRenderer, AFrontEndHearsOfEveryFormAsItIsCreated)
{
    // Attaching inside FormCreated means that the front end needs no reference to the form
    // beforehand.
    struct FrontEnd : FormObserver {
        RecordingRenderer renderer;
        std::vector<std::string> created;
        void FormCreated(TForm& form) override
        {
            created.push_back(form.Name());
            renderer.Attach(form);
        }
    } frontEnd;
    Screen().AddFormObserver(frontEnd);
    {
        TestForm form;
        // The handler must be in place before AfterConstruction. The caption it sets is expected
        // in the renderer below, so the renderer has to be attached by then or be told of the
        // change.
        form.OnCreate = [&](TObject&) { form.SetCaption("Cálculo da Apuração (Gestão Mista)"); };
        form.AfterConstruction();
        EXPECT_EQ(frontEnd.created, (std::vector<std::string>{"frmTest"}));
        EXPECT_EQ(frontEnd.renderer.Value("frmTest", Property::Caption), "Cálculo da Apuração (Gestão Mista)");
        form.Show();
        EXPECT_EQ(frontEnd.renderer.Dump(), DumpTree(form));
    }
    // The front end is a local registered by reference, so it is taken off again before it goes
    // out of scope.
    Screen().RemoveFormObserver(frontEnd);
    // The form died at the end of the block above, and its destruction must leave the renderer
    // with an empty tree.
    EXPECT_EQ(frontEnd.renderer.Dump(), "");
}

}  // namespace
