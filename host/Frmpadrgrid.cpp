/*
 * Builds a maintenance form around a data grid and keeps its commands in step with the state of
 * the bound table. The constructor creates the parts, Layout places them and Wire connects the
 * events, in that order. A click on a menu item or its button runs one shared handler, which
 * checks the dataset again before it acts on it. A state change of the data source runs
 * dtsPadraoStateChange, which enables the menu items first and then has MirrorButtons copy the
 * result to the toolbar.
 */
#include "host/Frmpadrgrid.h"

#include "host/Glyphs.h"
#include "host/Presenters.h"
#include "toolkit/Dialogs.h"

namespace host {

namespace {
// Shared by the toolbar, the page control and the navigator panel, so that their right edges meet;
// the navigator's position is also measured from it.
constexpr int kRegionWidth = 611;
}

TfrmPadraoGrid::TfrmPadraoGrid(tk::TComponent* owner, std::string name)
    : tk::TForm(owner, std::move(name)),
      dtsPadrao("dtsPadrao"),
      panMenu(this, "panMenu"),
      sbtAlterar(this, "sbtAlterar"),
      sbtConfirmar(this, "sbtConfirmar"),
      sbtCancelar(this, "sbtCancelar"),
      sbtIncluir(this, "sbtIncluir"),
      sbtExcluir(this, "sbtExcluir"),
      sbtImprimir(this, "sbtImprimir"),
      sbtAjuda(this, "sbtAjuda"),
      sbtFechar(this, "sbtFechar"),
      sbtLocalizar(this, "sbtLocalizar"),
      sbtAtualizar(this, "sbtAtualizar"),
      lblCodTela(this, "lblCodTela"),
      pgcPadrao(this, "pgcPadrao"),
      tshPadrao(this, "tshPadrao"),
      panDbgPadrao(this, "panDbgPadrao"),
      scbFolhaDados(this, "scbFolhaDados"),
      dbgPadrao(this, "dbgPadrao"),
      panNavigator(this, "panNavigator"),
      dbtNome(this, "dbtNome"),
      dbnPadrao(this, "dbnPadrao"),
      mnuMenu(this, "mnuMenu"),
      mnuOperacao(this, "mnuOperacao"),
      mnuListagem(this, "mnuListagem"),
      mnuSepOper(this, "mnuSepOper"),
      mnuAjuda(this, "mnuAjuda"),
      mnuSair(this, "mnuSair"),
      mnuManutencao(this, "mnuManutencao"),
      mnuAlterar(this, "mnuAlterar"),
      mnuConfirmar(this, "mnuConfirmar"),
      mnuCancelar(this, "mnuCancelar"),
      mnuSepManut1(this, "mnuSepManut1"),
      mnuIncluir(this, "mnuIncluir"),
      mnuExcluir(this, "mnuExcluir"),
      mnuSepManut2(this, "mnuSepManut2"),
      mnuLocalizar(this, "mnuLocalizar"),
      mnuAtualizar(this, "mnuAtualizar"),
      msgPadrao(this, "msgPadrao")
{
    // Both run while only the base part of the form exists, so neither may rely on a derived
    // screen's members. Wire comes second, so that events raised by the setters in Layout find
    // none of these handlers connected.
    Layout();
    Wire();
}

TfrmPadraoGrid::~TfrmPadraoGrid()
{
    // Observers hear of the form's end while its parts are still whole.
    NotifyDestroyed();
    // The data source is the first component declared and so the last destroyed. Without this, a
    // state change raised while the controls behind it are torn down would call into a form that
    // is already partly gone.
    dtsPadrao.OnStateChange = nullptr;
}

// Pairs each command item with its button, for MirrorButtons and ButtonOf. Wire keeps a table of
// the same pairs with their handlers, so a new command needs an entry in both: without one here
// its button never follows the item's enabled state, without one there a click does nothing.
std::array<TfrmPadraoGrid::Command, 10> TfrmPadraoGrid::Commands()
{
    return {{
        {&mnuAlterar, &sbtAlterar},
        {&mnuConfirmar, &sbtConfirmar},
        {&mnuCancelar, &sbtCancelar},
        {&mnuIncluir, &sbtIncluir},
        {&mnuExcluir, &sbtExcluir},
        {&mnuListagem, &sbtImprimir},
        {&mnuAjuda, &sbtAjuda},
        {&mnuSair, &sbtFechar},
        {&mnuLocalizar, &sbtLocalizar},
        {&mnuAtualizar, &sbtAtualizar},
    }};
}

void TfrmPadraoGrid::Layout()
{
    SetFormStyle(tk::TFormStyle::MDIChild);
    SetBounds(0, 0, 627, 330);

    // Toolbar.
    panMenu.SetParent(this);
    panMenu.SetBounds(0, 0, kRegionWidth, 28);
    panMenu.SetAlign(tk::TAlign::Top);
    struct ButtonPlace {
        TButtonFlat* button;
        int left;
        const char* glyph;
        const char* hint;
    };
    // The left edges step by 36, which leaves 11 between buttons 25 wide. From 256 to 364 is three
    // steps, so two places stay free between the close button and the locate button.
    const ButtonPlace places[] = {
        {&sbtAlterar, 4, "alterar", "Alterar"},
        {&sbtConfirmar, 40, "confirmar", "Confirmar"},
        {&sbtCancelar, 76, "cancelar", "Cancelar"},
        {&sbtIncluir, 112, "incluir", "Incluir"},
        {&sbtExcluir, 148, "excluir", "Excluir"},
        {&sbtImprimir, 184, "imprimir", "Imprimir"},
        {&sbtAjuda, 220, "ajuda", "Ajuda"},
        {&sbtFechar, 256, "fechar", "Fechar"},
        {&sbtLocalizar, 364, "localizar", "Localizar"},
        {&sbtAtualizar, 400, "atualizar", "Atualizar"},
    };
    for (const auto& place : places) {
        place.button->SetParent(&panMenu);
        place.button->SetBounds(place.left, 3, 25, 22);
        // HostGlyph throws on a name it does not know, so a misspelt glyph above makes the
        // construction of the form fail.
        place.button->SetGlyph(HostGlyph(place.glyph));
        place.button->SetHint(place.hint);
    }
    lblCodTela.SetParent(&panMenu);
    lblCodTela.SetBounds(540, 8, 64, 13);
    lblCodTela.SetAlignment(tk::TAlignment::RightJustify);
    // Anchored to the right edge, the label keeps its distance of 611 - 540 - 64 = 7 from the
    // toolbar's end when the form is resized.
    lblCodTela.SetAnchors({tk::TAnchorKind::Top, tk::TAnchorKind::Right});

    // Page control with the grid tab.
    pgcPadrao.SetParent(this);
    // 28 + 225 = 253, the top of the navigator panel: the three bands touch without overlapping.
    pgcPadrao.SetBounds(0, 28, kRegionWidth, 225);
    // The page control takes every pixel the window grows by; the panels
    // keep to the top and the bottom.
    pgcPadrao.SetAnchors({tk::TAnchorKind::Left, tk::TAnchorKind::Top, tk::TAnchorKind::Right,
                          tk::TAnchorKind::Bottom});
    tshPadrao.SetPageControl(&pgcPadrao);
    tshPadrao.SetCaption("Clientes");
    panDbgPadrao.SetParent(&tshPadrao);
    panDbgPadrao.SetBounds(0, 0, 603, 139);
    panDbgPadrao.SetAlign(tk::TAlign::Client);
    panDbgPadrao.SetBevelOuter(tk::TBevelCut::None);
    scbFolhaDados.SetParent(&panDbgPadrao);
    scbFolhaDados.SetBounds(3, 3, 597, 133);
    scbFolhaDados.SetAlign(tk::TAlign::Client);
    scbFolhaDados.SetBorderStyle(tk::TBorderStyle::None);
    dbgPadrao.SetParent(&scbFolhaDados);
    dbgPadrao.SetBounds(0, 0, 597, 133);
    dbgPadrao.SetAlign(tk::TAlign::Client);
    dbgPadrao.SetDataSource(&dtsPadrao);
    dbgPadrao.SetTabOrder(0);
    // Editing is left out, so the base grid is for browsing only and dbgPadraoKeyPress leaves
    // Enter alone. A screen that edits in the grid has to add that option.
    dbgPadrao.SetOptions({tk::GridOption::Titles, tk::GridOption::ColumnResize, tk::GridOption::ColLines,
                          tk::GridOption::RowLines, tk::GridOption::Tabs, tk::GridOption::AlwaysShowSelection,
                          tk::GridOption::ConfirmDelete, tk::GridOption::CancelOnExit});
    pgcPadrao.SetActivePage(&tshPadrao);

    // Navigator panel.
    panNavigator.SetParent(this);
    panNavigator.SetBounds(0, 253, kRegionWidth, 25);
    panNavigator.SetAlign(tk::TAlign::Bottom);
    dbtNome.SetParent(&panNavigator);
    dbtNome.SetBounds(8, 6, 350, 13);
    dbtNome.SetDataSource(&dtsPadrao);
    dbnPadrao.SetParent(&panNavigator);
    // The left edge is 611 - 4 - 120 = 487, which leaves a margin of 4 at the right; the right
    // anchor keeps it when the panel widens.
    dbnPadrao.SetBounds(kRegionWidth - 4 - 120, 1, 120, 23);
    dbnPadrao.SetAnchors({tk::TAnchorKind::Top, tk::TAnchorKind::Right});
    dbnPadrao.SetDataSource(&dtsPadrao);
    // Only the moving buttons are shown, so that inserting, deleting and posting go through the
    // form's commands and their checks.
    dbnPadrao.SetVisibleButtons({tk::NavigateBtn::First, tk::NavigateBtn::Prior, tk::NavigateBtn::Next,
                                 tk::NavigateBtn::Last});

    // Main menu.
    SetMenu(&mnuMenu);
    mnuMenu.Items().Add(mnuOperacao);
    mnuMenu.Items().Add(mnuManutencao);
    mnuOperacao.SetCaption("&Operação");
    mnuListagem.SetCaption("&Listagem");
    mnuSepOper.SetCaption("-");
    mnuAjuda.SetCaption("A&juda");
    mnuSair.SetCaption("&Sair");
    // The order of this list is the order in the menu. Separators appear here but not in Commands,
    // as they have no button.
    for (tk::TMenuItem* item : {&mnuListagem, &mnuSepOper, &mnuAjuda, &mnuSair})
        mnuOperacao.Add(*item);
    mnuManutencao.SetCaption("&Manutenção");
    mnuAlterar.SetCaption("&Alterar");
    mnuConfirmar.SetCaption("&Confirmar");
    mnuCancelar.SetCaption("Ca&ncelar");
    mnuSepManut1.SetCaption("-");
    mnuIncluir.SetCaption("&Incluir");
    mnuExcluir.SetCaption("&Excluir");
    mnuSepManut2.SetCaption("-");
    mnuLocalizar.SetCaption("&Localizar");
    mnuAtualizar.SetCaption("A&tualizar");
    for (tk::TMenuItem* item : {&mnuAlterar, &mnuConfirmar, &mnuCancelar, &mnuSepManut1, &mnuIncluir, &mnuExcluir,
                                &mnuSepManut2, &mnuLocalizar, &mnuAtualizar})
        mnuManutencao.Add(*item);
}

void TfrmPadraoGrid::Wire()
{
    // Each lambda calls a virtual method through this, so the override is chosen when the event
    // fires, not while the base constructor runs.
    OnCreate = [this](tk::TObject& sender) { FormCreate(sender); };
    OnClose = [this](tk::TObject& sender, tk::TCloseAction& action) { FormClose(sender, action); };
    dtsPadrao.OnStateChange = [this](tk::TDataSource& source) { dtsPadraoStateChange(source); };
    dbgPadrao.OnKeyPress = [this](tk::TObject& sender, char32_t& key) { dbgPadraoKeyPress(sender, key); };
    dbgPadrao.OnKeyDown = [this](tk::TObject& sender, std::uint16_t& key, tk::TShiftState shift) {
        dbgPadraoKeyDown(sender, key, shift);
    };

    using Handler = void (TfrmPadraoGrid::*)(tk::TObject&);
    const std::pair<Command, Handler> handlers[] = {
        {{&mnuAlterar, &sbtAlterar}, &TfrmPadraoGrid::sbtAlterarClick},
        {{&mnuConfirmar, &sbtConfirmar}, &TfrmPadraoGrid::sbtConfirmarClick},
        {{&mnuCancelar, &sbtCancelar}, &TfrmPadraoGrid::sbtCancelarClick},
        {{&mnuIncluir, &sbtIncluir}, &TfrmPadraoGrid::sbtIncluirClick},
        {{&mnuExcluir, &sbtExcluir}, &TfrmPadraoGrid::sbtExcluirClick},
        {{&mnuListagem, &sbtImprimir}, &TfrmPadraoGrid::sbtImprimirClick},
        {{&mnuAjuda, &sbtAjuda}, &TfrmPadraoGrid::sbtAjudaClick},
        {{&mnuSair, &sbtFechar}, &TfrmPadraoGrid::sbtFecharClick},
        {{&mnuLocalizar, &sbtLocalizar}, &TfrmPadraoGrid::sbtLocalizarClick},
        {{&mnuAtualizar, &sbtAtualizar}, &TfrmPadraoGrid::sbtAtualizarClick},
    };
    // Item and button run the same (virtual) handler, so a screen's
    // override serves both.
    for (const auto& [command, handler] : handlers) {
        // The method pointer is copied into the closure because the table is local to Wire and
        // gone when a click arrives. Calling through a pointer to a virtual method still reaches
        // the override.
        const auto run = [this, method = handler](tk::TObject& sender) { (this->*method)(sender); };
        command.item->OnClick = run;
        command.button->OnClick = run;
    }
}

void TfrmPadraoGrid::FormCreate(tk::TObject&)
{
    // Layout has already chosen this page, but a derived constructor runs after it and may have
    // chosen another.
    pgcPadrao.SetActivePage(&tshPadrao);
    // The base rule, not a screen's: a screen's own rule may rely on parts
    // its creation has not set up yet.
    TfrmPadraoGrid::dtsPadraoStateChange(dtsPadrao);
}

void TfrmPadraoGrid::FormClose(tk::TObject&, tk::TCloseAction& action) { action = tk::TCloseAction::caFree; }

void TfrmPadraoGrid::sbtAlterarClick(tk::TObject&)
{
    tk::TClientDataSet* dataSet = dtsPadrao.DataSet();
    // The handlers test the dataset themselves although the items are normally disabled at such
    // times: a screen may replace the state rule or call a handler directly.
    if (dataSet && dataSet->Active() && !dataSet->IsEmpty())
        dataSet->Edit();
}

void TfrmPadraoGrid::sbtConfirmarClick(tk::TObject&)
{
    tk::TClientDataSet* dataSet = dtsPadrao.DataSet();
    // Outside edit and insert there is no pending row, so the command does nothing; the cancel
    // command keeps the same rule.
    if (dataSet && (dataSet->State() == tk::DataSetState::Edit || dataSet->State() == tk::DataSetState::Insert))
        dataSet->Post();
}

void TfrmPadraoGrid::sbtCancelarClick(tk::TObject&)
{
    tk::TClientDataSet* dataSet = dtsPadrao.DataSet();
    if (dataSet && (dataSet->State() == tk::DataSetState::Edit || dataSet->State() == tk::DataSetState::Insert))
        dataSet->Cancel();
}

void TfrmPadraoGrid::sbtIncluirClick(tk::TObject&)
{
    tk::TClientDataSet* dataSet = dtsPadrao.DataSet();
    // Inserting starts from browse only, so a row being edited has to be confirmed or cancelled
    // first.
    if (dataSet && dataSet->State() == tk::DataSetState::Browse)
        dataSet->Insert();
}

void TfrmPadraoGrid::sbtExcluirClick(tk::TObject&)
{
    tk::TClientDataSet* dataSet = dtsPadrao.DataSet();
    if (!dataSet || dataSet->State() != tk::DataSetState::Browse || dataSet->IsEmpty())
        return;
    // HasKey decides, because Msg answers a missing key with an empty text and the box would then
    // ask nothing.
    const std::string question = msgPadrao.HasKey("Excl") ? msgPadrao.Msg("Excl") : tk::DeleteRecordQuestion;
    if (tk::ConfirmOkCancel(question))
        dataSet->Delete();
}

void TfrmPadraoGrid::sbtLocalizarClick(tk::TObject&)
{
    tk::TClientDataSet* dataSet = dtsPadrao.DataSet();
    if (!dataSet || !dataSet->Active())
        return;
    SearchRequest request;
    request.title = Caption();
    // Grid indexes of the visible columns, kept so that the texts of each row line up with the
    // titles. With column 1 of three hidden this holds 0 and 2, and each row carries two texts.
    std::vector<int> columns;
    for (int i = 0; i < dbgPadrao.Columns().Count(); ++i) {
        const tk::TColumn& column = dbgPadrao.Columns()[i];
        if (column.Visible()) {
            columns.push_back(i);
            // The title as the grid shows it (a symbol font's check mark).
            request.columns.push_back(tk::VisibleText(column.Title().Caption(), column.Title().Font()));
        }
    }
    const int rowCount = dataSet->RecordCount();
    // Every row is copied before the search opens, so the cost grows with rows times visible
    // columns. Record numbers start at 1 and request rows at 0: record 1 becomes row 0.
    for (int recNo = 1; recNo <= rowCount; ++recNo) {
        std::vector<std::string> texts;
        for (int column : columns)
            texts.push_back(dbgPadrao.CellText(recNo, column));
        request.rows.push_back(std::move(texts));
    }
    request.currentRow = dataSet->RecNo() - 1;
    const auto picked = SearchPresenter().ChooseRow(request);
    // No pick, or one outside the rows that were sent, leaves the current record where it is. Row
    // 4 moves to record 5.
    if (picked && *picked >= 0 && *picked < rowCount)
        dataSet->SetRecNo(*picked + 1);
}

void TfrmPadraoGrid::sbtAtualizarClick(tk::TObject&)
{
    if (tk::TClientDataSet* dataSet = dtsPadrao.DataSet(); dataSet && dataSet->Active())
        dataSet->Refresh();
}

// The item stays wired and the base state rule never disables it, so a screen only has to override
// this handler to print.
void TfrmPadraoGrid::sbtImprimirClick(tk::TObject&) {}

void TfrmPadraoGrid::sbtAjudaClick(tk::TObject&)
{
    if (HelpFile().empty())
        return;
    // The box below is the fallback, reached when there is no presenter or when ShowHelp returns
    // false. For a help file "a.hlp" and the screen code "12" it reads "Ajuda: a.hlp (12)";
    // without a code the brackets are dropped.
    if (IHelpPresenter* help = HelpPresenter())
        if (help->ShowHelp(HelpRequest{HelpFile(), lblCodTela.Caption(), Caption()}))
            return;
    std::string text = "Ajuda: " + HelpFile();
    if (!lblCodTela.Caption().empty())
        text += " (" + lblCodTela.Caption() + ")";
    tk::ShowInformationBox(text);
}

// Going through Close lets FormClose, or a screen's override of it, decide what becomes of the
// form.
void TfrmPadraoGrid::sbtFecharClick(tk::TObject&) { Close(); }

void TfrmPadraoGrid::dbgPadraoKeyPress(tk::TObject&, char32_t& key)
{
    if (key != U'\r' || !dbgPadrao.Options().Contains(tk::GridOption::Editing))
        return;
    const tk::TClientDataSet* dataSet = dtsPadrao.DataSet();
    if (!dataSet || (dataSet->State() != tk::DataSetState::Edit && dataSet->State() != tk::DataSetState::Insert))
        return;
    // Hidden columns are skipped: from column 1 with column 2 hidden, Enter lands on 3. The key is
    // cleared only after a move, so when no visible column follows, the grid still receives Enter.
    for (int next = dbgPadrao.SelectedIndex() + 1; next < dbgPadrao.Columns().Count(); ++next) {
        if (dbgPadrao.Columns()[next].Visible()) {
            dbgPadrao.SetSelectedIndex(next);
            key = 0;
            return;
        }
    }
}

void TfrmPadraoGrid::dbgPadraoKeyDown(tk::TObject&, std::uint16_t&, tk::TShiftState) {}

void TfrmPadraoGrid::dtsPadraoStateChange(tk::TDataSource&)
{
    const tk::TClientDataSet* dataSet = dtsPadrao.DataSet();
    const tk::DataSetState state = dtsPadrao.State();
    const bool editing = state == tk::DataSetState::Edit || state == tk::DataSetState::Insert;
    const bool browse = state == tk::DataSetState::Browse;
    // The null test is needed because a screen may not have bound a table yet; the state itself is
    // read from the data source, which exists in any case.
    const bool rows = browse && dataSet && !dataSet->IsEmpty();
    for (tk::TMenuItem* item : SaveCommandItems())
        item->SetEnabled(editing);
    for (tk::TMenuItem* item : RowCommandItems())
        item->SetEnabled(rows);
    mnuIncluir.SetEnabled(browse);
    mnuExcluir.SetEnabled(rows);
    // Has to follow the last change to an item, or the buttons keep the old states. An override
    // that changes items after calling this rule must call MirrorButtons again.
    MirrorButtons();
    // Off during edit and insert, so that the user cannot leave an unfinished row through the
    // navigator.
    dbnPadrao.SetEnabled(browse);
}

void TfrmPadraoGrid::MirrorButtons()
{
    // The copy goes one way, from item to button: a state set directly on a button is lost at the
    // next call, so screens should change the item.
    for (const Command& command : Commands())
        command.button->SetEnabled(command.item->Enabled());
}

TButtonFlat* TfrmPadraoGrid::ButtonOf(const tk::TMenuItem& item)
{
    // Matches by address, so separators and items a screen adds itself end in null, which the
    // caller has to expect.
    for (const Command& command : Commands())
        if (command.item == &item)
            return command.button;
    return nullptr;
}

}  // namespace host
