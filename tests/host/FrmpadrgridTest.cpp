// The base grid form and the application object.

#include <gtest/gtest.h>

#include "host/Application.h"
#include "host/Frmpadrgrid.h"
#include "host/Presenters.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Exceptions.h"

namespace {

using wire::FieldKind;

// Points to the running test's log. The form classes need it outside the fixture because the
// application holds the forms and their destructors write to it as well.
std::vector<std::string>* gLog = nullptr;

// A screen as the modules write them: it overrides the base handlers and
// chains to them.
class TfrmTeste : public host::TfrmPadraoGrid {
public:
    // The fields and columns are in place before FormCreate runs, since the override can be
    // reached only once this object is fully built. With failOnCreate set, FormCreate throws.
    explicit TfrmTeste(tk::TComponent* owner, bool failOnCreate = false)
        : host::TfrmPadraoGrid(owner, "frmTeste"), failOnCreate_(failOnCreate)
    {
        cdsTeste.AddField("CDCLIENTE", FieldKind::String, 21);
        cdsTeste.AddField("DTINIAPUR", FieldKind::DateTime);
        cdsTeste.AddField("NMRAZSOCCLIE", FieldKind::String, 50);
        dtsPadrao.SetDataSet(&cdsTeste);
        dbgPadrao.Columns().Add("CDCLIENTE", 80);
        dbgPadrao.Columns().Add("DTINIAPUR", 102);
        dbgPadrao.Columns().Add("NMRAZSOCCLIE", 218);
        dbtNome.SetDataField("NMRAZSOCCLIE");
        lblCodTela.SetCaption("KVB00000");
    }
    ~TfrmTeste() override
    {
        // Runs in the destructor body, while cdsTeste and the other members of this class still
        // exist; they are destroyed after the body ends.
        NotifyDestroyed();
        Log("destroyed");
    }

    // Throws only after the base handler has finished, so the failure hits a form that is already
    // set up and must be taken down again.
    void FormCreate(tk::TObject& sender) override
    {
        Log("FormCreate");
        TfrmPadraoGrid::FormCreate(sender);
        if (failOnCreate_)
            throw tk::Exception("falha ao criar");
    }
    // The entry is written before the base handler runs, so "FormClose" stands ahead of
    // "destroyed" in the log.
    void FormClose(tk::TObject& sender, tk::TCloseAction& action) override
    {
        Log("FormClose");
        TfrmPadraoGrid::FormClose(sender, action);
    }
    // The log entry proves that a click reached the screen's override and not just the base
    // handler; the menu items are checked through the same entries.
    void sbtAlterarClick(tk::TObject& sender) override
    {
        Log("sbtAlterarClick");
        TfrmPadraoGrid::sbtAlterarClick(sender);
    }
    void sbtConfirmarClick(tk::TObject& sender) override
    {
        Log("sbtConfirmarClick");
        TfrmPadraoGrid::sbtConfirmarClick(sender);
    }

    // Opens the table with two rows, C1 and C2. Until this is called the data set is Inactive and
    // the edit handler does nothing, so tests that edit, locate or delete call it first.
    void Load()
    {
        wire::DataPacket packet;
        packet.AddColumn("CDCLIENTE", FieldKind::String, 21)
            .AddColumn("DTINIAPUR", FieldKind::DateTime)
            .AddColumn("NMRAZSOCCLIE", FieldKind::String, 50);
        packet.AddRow({std::string("C1"), 45000.0, std::string("Alfa")});
        packet.AddRow({std::string("C2"), 45001.0, std::string("Beta")});
        cdsTeste.LoadFromPacket(packet);
    }

    tk::TClientDataSet cdsTeste{"cdsTeste"};

private:
    static void Log(const std::string& line)
    {
        // Outside a test there is no log, and a form destroyed then must not write to one.
        if (gLog)
            gLog->push_back(line);
    }
    bool failOnCreate_;
};

// Creates its screens through the shared application object, as the host does, so whatever a test
// leaves open has to be removed before the next one starts.
class FrmPadraoGridTest : public testing::Test {
protected:
    void SetUp() override { gLog = &log; }
    void TearDown() override
    {
        // Must come before gLog is cleared: the destructors of the remaining forms still write to
        // this test's log.
        host::Application().DestroyAllForms();
        host::SetSearchPresenter(nullptr);
        gLog = nullptr;
    }
    // The application keeps the form; the reference returned here is valid only until the form is
    // closed or TearDown destroys it.
    TfrmTeste& Create()
    {
        TfrmTeste& form = host::Application().CreateForm<TfrmTeste>();
        form.Show();
        return form;
    }

    std::vector<std::string> log;
    tk::RecordingDialogPresenter dialogs;
    tk::ScopedDialogPresenter scopedDialogs{dialogs};
};

TEST_F(FrmPadraoGridTest, ComponentsAndLayout)
{
    TfrmTeste& form = Create();
    // Looks each component up by its name string, so a renamed or missing one fails here; the name
    // is added to the failure text because the loop hides which one it was.
    for (const char* name : {"panMenu", "sbtAlterar", "sbtConfirmar", "sbtCancelar", "sbtIncluir", "sbtExcluir",
                             "sbtImprimir", "sbtAjuda", "sbtFechar", "sbtLocalizar", "sbtAtualizar", "pgcPadrao",
                             "tshPadrao", "panDbgPadrao", "scbFolhaDados", "dbgPadrao", "panNavigator", "dbtNome",
                             "dbnPadrao", "mnuMenu", "mnuOperacao", "mnuListagem", "mnuManutencao", "mnuAlterar",
                             "mnuConfirmar", "mnuCancelar", "mnuIncluir", "mnuExcluir", "mnuLocalizar",
                             "mnuAtualizar", "lblCodTela", "msgPadrao"})
        EXPECT_NE(form.FindComponent(name), nullptr) << name;

    EXPECT_EQ(form.Width(), 627);
    EXPECT_EQ(form.Height(), 330);
    EXPECT_EQ(form.FormStyle(), tk::TFormStyle::MDIChild);
    EXPECT_EQ(form.panMenu.BoundsRect(), tk::Bounds(0, 0, 611, 28));
    EXPECT_EQ(form.panNavigator.Top(), 253);
    EXPECT_EQ(form.tshPadrao.Caption(), "Clientes");
    EXPECT_EQ(form.pgcPadrao.ActivePage(), &form.tshPadrao);
    EXPECT_EQ(form.dbgPadrao.DataSource(), &form.dtsPadrao);
    EXPECT_EQ(form.Menu(), &form.mnuMenu);
    EXPECT_EQ(form.mnuListagem.Parent(), &form.mnuOperacao);
    EXPECT_EQ(form.mnuAlterar.Parent(), &form.mnuManutencao);
    // The left edges step by 36 and each button is 25 wide, which leaves a gap of 11: 4 + 25 + 11
    // = 40.
    const struct {
        const host::TButtonFlat& button;
        int left;
    } places[] = {{form.sbtAlterar, 4}, {form.sbtConfirmar, 40}, {form.sbtCancelar, 76},
                  {form.sbtIncluir, 112}, {form.sbtExcluir, 148}};
    for (const auto& p : places) {
        EXPECT_EQ(p.button.BoundsRect(), tk::Bounds(p.left, 3, 25, 22)) << p.button.Name();
        EXPECT_TRUE(p.button.Flat());
        EXPECT_EQ(p.button.Glyph().Width(), 16);
        EXPECT_EQ(p.button.Glyph().DefaultTransparentColor(), tk::clOlive);
    }
}

TEST_F(FrmPadraoGridTest, CreateRunsFormCreateAndSetsTheClosedState)
{
    // No Load follows, so the table is closed: whatever works on its data must be disabled, while
    // closing the screen stays possible.
    TfrmTeste& form = Create();
    EXPECT_EQ(log, (std::vector<std::string>{"FormCreate"}));
    for (tk::TMenuItem* item : {&form.mnuAlterar, &form.mnuConfirmar, &form.mnuCancelar, &form.mnuLocalizar,
                                &form.mnuAtualizar, &form.mnuIncluir, &form.mnuExcluir})
        EXPECT_FALSE(item->Enabled()) << item->Name();
    EXPECT_FALSE(form.sbtAlterar.Enabled());
    EXPECT_FALSE(form.dbnPadrao.Enabled());
    EXPECT_TRUE(form.sbtFechar.Enabled());
}

TEST_F(FrmPadraoGridTest, StateRuleFollowsTheTable)
{
    TfrmTeste& form = Create();
    // Nothing asks the form to refresh. The buttons and menu items must follow the change of the
    // data set's state by themselves.
    form.Load();
    EXPECT_TRUE(form.mnuAlterar.Enabled());
    EXPECT_TRUE(form.sbtLocalizar.Enabled());
    EXPECT_FALSE(form.mnuConfirmar.Enabled());
    EXPECT_FALSE(form.sbtConfirmar.Enabled());
    EXPECT_TRUE(form.dbnPadrao.Enabled());

    // Editing reverses the rule: confirm and cancel open up, while edit, refresh and the navigator
    // are shut until the row is posted or cancelled.
    form.cdsTeste.Edit();
    EXPECT_TRUE(form.mnuConfirmar.Enabled());
    EXPECT_TRUE(form.sbtCancelar.Enabled());
    EXPECT_FALSE(form.sbtAlterar.Enabled());
    EXPECT_FALSE(form.mnuAtualizar.Enabled());
    EXPECT_FALSE(form.dbnPadrao.Enabled());
}

TEST_F(FrmPadraoGridTest, EditConfirmAndCancelThroughButtonAndMenuItem)
{
    TfrmTeste& form = Create();
    form.Load();
    EXPECT_EQ(form.sbtAlterar.UserClick(), tk::DoorResult::Done);
    EXPECT_EQ(form.cdsTeste.State(), tk::DataSetState::Edit);
    form.cdsTeste.FieldByName("NMRAZSOCCLIE").SetAsString("Alfa Ltda");
    // Confirms by the menu item where the edit began with the button. Both must lead to the same
    // handler, as the "sbtConfirmarClick" entry in the log shows.
    EXPECT_EQ(form.mnuConfirmar.UserClick(), tk::DoorResult::Done);
    EXPECT_EQ(form.cdsTeste.State(), tk::DataSetState::Browse);
    EXPECT_EQ(form.cdsTeste.FieldByName("NMRAZSOCCLIE").AsString(), "Alfa Ltda");

    EXPECT_EQ(form.mnuAlterar.UserClick(), tk::DoorResult::Done);
    form.cdsTeste.FieldByName("NMRAZSOCCLIE").SetAsString("Gama");
    // Drops "Gama" and brings back the last confirmed value, "Alfa Ltda", not the loaded "Alfa".
    EXPECT_EQ(form.sbtCancelar.UserClick(), tk::DoorResult::Done);
    EXPECT_EQ(form.cdsTeste.FieldByName("NMRAZSOCCLIE").AsString(), "Alfa Ltda");
    // The cancel leaves no entry because TfrmTeste does not override that handler.
    EXPECT_EQ(log, (std::vector<std::string>{"FormCreate", "sbtAlterarClick", "sbtConfirmarClick", "sbtAlterarClick"}));
}

TEST_F(FrmPadraoGridTest, EditOnAnEmptyTableDoesNothing)
{
    TfrmTeste& form = Create();
    // Calls the handler directly: the button is disabled while the table is closed, so a user
    // click would not get as far as the handler's own check.
    form.sbtAlterarClick(form.sbtAlterar);
    EXPECT_EQ(form.cdsTeste.State(), tk::DataSetState::Inactive);
}

TEST_F(FrmPadraoGridTest, CloseReleasesTheFormAfterTheCloseEvent)
{
    TfrmTeste& form = Create();
    // The form is destroyed by the time this returns, so the reference must not be used
    // afterwards; the checks read only the log and the application.
    EXPECT_EQ(form.UserClose(), tk::DoorResult::Done);
    EXPECT_EQ(log, (std::vector<std::string>{"FormCreate", "FormClose", "destroyed"}));
    EXPECT_TRUE(host::Application().Forms().empty());
}

TEST_F(FrmPadraoGridTest, CloseButtonClosesToo)
{
    TfrmTeste& form = Create();
    // The button belongs to the form it closes, so the form must survive until the click handler
    // is through, yet be gone when UserClick returns.
    EXPECT_EQ(form.sbtFechar.UserClick(), tk::DoorResult::Done);
    EXPECT_TRUE(host::Application().Forms().empty());
    EXPECT_EQ(log.back(), "destroyed");
}

TEST_F(FrmPadraoGridTest, EnterMovesToTheNextColumnOnlyWhileEditing)
{
    TfrmTeste& form = Create();
    form.Load();
    // Index 1 is the middle of three columns, so there is still one to move to.
    form.dbgPadrao.SetSelectedIndex(1);
    char32_t key = U'\r';
    form.dbgPadraoKeyPress(form.dbgPadrao, key);  // browse: left alone
    EXPECT_EQ(key, U'\r');
    EXPECT_EQ(form.dbgPadrao.SelectedIndex(), 1);

    form.dbgPadrao.SetOption(tk::GridOption::Editing, true);
    form.cdsTeste.Edit();
    form.dbgPadraoKeyPress(form.dbgPadrao, key);
    // The key comes by reference. Zero tells the grid that the Enter was used up by the move from
    // column 1 to column 2.
    EXPECT_EQ(key, char32_t{0});
    EXPECT_EQ(form.dbgPadrao.SelectedIndex(), 2);

    // Has to be set again, since the press before left it at zero.
    key = U'\r';
    form.dbgPadraoKeyPress(form.dbgPadrao, key);  // last column: left alone
    EXPECT_EQ(key, U'\r');
    EXPECT_EQ(form.dbgPadrao.SelectedIndex(), 2);

    // Keys other than Enter pass through unchanged even while editing.
    key = U'a';
    form.dbgPadraoKeyPress(form.dbgPadrao, key);
    EXPECT_EQ(key, U'a');
}

TEST_F(FrmPadraoGridTest, LocateMovesToThePickedRow)
{
    auto search = std::make_shared<host::RecordingSearchPresenter>();
    search->answers = {1};
    host::SetSearchPresenter(search);
    TfrmTeste& form = Create();
    // The search takes its title from the form's caption, which the request is checked for below.
    form.SetCaption("Teste");
    form.Load();
    EXPECT_EQ(form.sbtLocalizar.UserClick(), tk::DoorResult::Done);
    EXPECT_EQ(form.cdsTeste.FieldByName("CDCLIENTE").AsString(), "C2");
    ASSERT_EQ(search->requests.size(), 1u);
    EXPECT_EQ(search->requests[0].title, "Teste");
    EXPECT_EQ(search->requests[0].rows.size(), 2u);
}

TEST_F(FrmPadraoGridTest, TheSearchListsTheTitlesAsTheGridShowsThem)
{
    auto search = std::make_shared<host::RecordingSearchPresenter>();
    // No answer is queued, because this test reads only the request; the click must still end as
    // Done.
    host::SetSearchPresenter(search);
    TfrmTeste& form = Create();
    form.Load();
    // A title in a symbol font: "3" draws a check mark.
    tk::TColumnTitle& title = form.dbgPadrao.Columns()[0].Title();
    // The plain character alone would be listed as "3". Together with the symbol font set next,
    // the search must list the character the user sees, U+2713.
    title.SetCaption("3");
    title.SetFont(tk::TFont{"Monotype Sorts", 10, {}, tk::clWindowText});
    form.dbgPadrao.Columns()[1].Title().SetCaption("Data Inic. Apuração");
    EXPECT_EQ(form.sbtLocalizar.UserClick(), tk::DoorResult::Done);
    ASSERT_EQ(search->requests.size(), 1u);
    // Stops the test if there are too few titles, since the next two lines index the vector
    // directly.
    ASSERT_GE(search->requests[0].columns.size(), 2u);
    EXPECT_EQ(search->requests[0].columns[0], "\u2713");
    EXPECT_EQ(search->requests[0].columns[1], "Data Inic. Apuração");
}

TEST_F(FrmPadraoGridTest, DeleteAsksFirst)
{
    TfrmTeste& form = Create();
    // The delete question is looked up under the key "Excl", and a key missing from the catalogue
    // gives empty text, so the entry must be added before the click.
    form.msgPadrao.Add("Excl|Confirma Exclusão?");
    form.Load();
    dialogs.QueueAnswer(1);  // Cancel
    form.sbtExcluirClick(form.sbtExcluir);
    // The answer is the position of the button. Position 1 leaves both rows in place, and position
    // 0 below removes one, so 2 becomes 1.
    EXPECT_EQ(form.cdsTeste.RecordCount(), 2);
    dialogs.QueueAnswer(0);  // OK
    form.sbtExcluirClick(form.sbtExcluir);
    EXPECT_EQ(form.cdsTeste.RecordCount(), 1);
    ASSERT_EQ(dialogs.History().size(), 2u);
    EXPECT_EQ(dialogs.History()[0].request.text, "Confirma Exclusão?");
}

TEST_F(FrmPadraoGridTest, FailedCreateKeepsNothing)
{
    // The argument is passed on to the constructor as failOnCreate, and the error raised in
    // FormCreate must reach the caller.
    EXPECT_THROW(host::Application().CreateForm<TfrmTeste>(true), tk::Exception);
    // The half-made form is destroyed and dropped from the list before the exception arrives here.
    EXPECT_EQ(log, (std::vector<std::string>{"FormCreate", "destroyed"}));
    EXPECT_TRUE(host::Application().Forms().empty());
}

TEST_F(FrmPadraoGridTest, ApplicationKnowsFormsActivationAndCursor)
{
    TfrmTeste& first = Create();
    int activations = 0;
    // Attached after Create has shown the form, so that the first showing is not counted; the
    // single activation comes from ActivateForm.
    first.OnActivate = [&](tk::TObject&) { ++activations; };
    TfrmTeste& second = Create();
    // Forms are listed in creation order, which activation does not change; the active child is
    // tracked separately.
    EXPECT_EQ(host::Application().Forms(), (std::vector<tk::TForm*>{&first, &second}));
    EXPECT_EQ(host::Application().ActiveMDIChild(), &second);
    EXPECT_EQ(host::Application().ActivateForm(first), tk::DoorResult::Done);
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(host::Application().ActiveMDIChild(), &first);
    EXPECT_EQ(first.Owner(), &host::Application().MainForm());

    host::Application().SetCursor(tk::TCursor::HourGlass);
    EXPECT_EQ(host::Application().Cursor(), tk::TCursor::HourGlass);
    // The cursor belongs to the shared application object and TearDown does not reset it, so it is
    // put back here for the tests that follow.
    host::Application().SetCursor(tk::TCursor::Default);
}

}  // namespace
