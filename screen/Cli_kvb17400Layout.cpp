// The screen's layout, its tables and fields, its message catalogue and the
// wiring of every event to its handler.
#include "screen/Cli_kvb17400.h"

#include "host/Glyphs.h"
#include "screen/MarkImages.h"

namespace screen {

namespace {

// Shared by the filter panel, the page control and the status panel, which are stacked one under
// the other. Changing the width here keeps the three edges in line, but the label and edit
// positions inside them are literals and have to be adjusted by hand.
constexpr int kRegionWidth = 611;
// Edit mask in three parts parted by semicolons: up to four optional letters or digits turned to
// upper case, literals not stored with the value (0), and a space shown for a position still
// empty. The branch box and the branch fields use the same mask, so a code looks the same typed or
// loaded.
constexpr const char* kBranchMask = ">aaaa;0; ";

// Starts from the default font and adds only the bold style, so a change of the default face or
// size carries over to the labels that use it.
tk::TFont BoldFont()
{
    tk::TFont font;  // "MS Sans Serif", 8 pt, window text
    font.style.Include(tk::FontStyle::Bold);
    return font;
}

// The title of a mark column: the check mark of the symbol font.
void MarkTitle(tk::TColumn& column)
{
    // The digit is a check mark only when drawn in the symbol font set on the next line. The two
    // belong together: with an ordinary font the title would read as a plain 3.
    column.Title().SetCaption("3");
    column.Title().SetFont(tk::TFont{"Monotype Sorts", 8, {}, tk::clWindowText});
    column.Title().SetAlignment(tk::TAlignment::Center);
}

// What both grids share: titles, column resizing, lines, Tab between cells,
// the selection always shown, confirmation before deleting, a new row left
// unchanged dropped on exit; no row indicator and no editing at start.
const tk::TGridOptions kGridOptions{tk::GridOption::Titles,  tk::GridOption::ColumnResize,
                                    tk::GridOption::ColLines, tk::GridOption::RowLines,
                                    tk::GridOption::Tabs,    tk::GridOption::AlwaysShowSelection,
                                    tk::GridOption::ConfirmDelete, tk::GridOption::CancelOnExit};

// A glyph with its greyed look as a second glyph beside it.
tk::TBitmap TwoStateGlyph(const tk::TBitmap& glyph)
{
    // The greyed copy is made once, before the loops, because it is a whole bitmap and not a value
    // worked out per pixel.
    const tk::TBitmap greyed = glyph.Greyed();
    // Twice as wide and equally high, with the source's transparent colour, so the background of
    // both halves drops out alike. For a glyph 16 wide the result is 32 wide: pixel (3, 5) is
    // copied to (3, 5) and its greyed form to (19, 5).
    tk::TBitmap both(glyph.Name(), 2 * glyph.Width(), glyph.Height(), glyph.DefaultTransparentColor());
    for (int y = 0; y < glyph.Height(); ++y)
        for (int x = 0; x < glyph.Width(); ++x) {
            both.SetPixel(x, y, glyph.Pixel(x, y));
            both.SetPixel(glyph.Width() + x, y, greyed.Pixel(x, y));
        }
    return both;
}

// Hands back the field it was given, so calls can be nested and chained, as in
// BranchCode(Hidden(table.AddField(...))) or BranchCode(...).SetReadOnly(true). The width of 6
// leaves some room around the four characters of the mask.
tk::TField& BranchCode(tk::TField& field)
{
    field.SetDisplayWidth(6);
    field.SetEditMask(kBranchMask);
    return field;
}

// Hiding affects display only. The field stays in the table and is still read and written by name:
// GravaCtrlApurFat, for one, works on the hidden CDFILIAL and NRAPURACFAT of the client row.
tk::TField& Hidden(tk::TField& field)
{
    field.SetVisible(false);
    return field;
}

}  // namespace

// Sets up the controls and menus only. Grids and the search button are tied to data sources here,
// while DeclareTables gives those sources their tables; grid columns name their fields as text, so
// a field renamed there has to be renamed here too.
void TfrmApurFatGM::CreateComponents()
{
    // The window.
    SetCaption("Cálculo da Apuração (Gestão Mista)");
    SetFormStyle(tk::TFormStyle::MDIChild);
    SetPosition(tk::TPosition::Designed);
    SetBounds(271, 105, 627, 330);
    SetHelpFile("KvbHelp.hlp");
    lblCodTela.SetCaption("KVB17400");

    // Toolbar: the print button is off on this screen; help and close move
    // right to make room for the calculate button.
    sbtImprimir.SetLeft(249);
    sbtImprimir.SetEnabled(false);
    sbtAjuda.SetLeft(285);
    sbtFechar.SetLeft(321);
    sbtApurar.SetParent(&panMenu);
    // Ends at 184 + 25 = 209, which leaves 40 pixels before the print button at 249.
    sbtApurar.SetBounds(184, 3, 25, 22);
    sbtApurar.SetFlat(true);
    sbtApurar.SetHint("Apurar Faturamento");
    sbtApurar.SetShowHint(true);
    sbtApurar.SetGlyph(ApurarGlyph());
    sbtApurar.SetNumGlyphs(2);
    // Starts disabled, as the menu item for the same command does further down. Both run one
    // handler, so code that enables one has to enable the other as well.
    sbtApurar.SetEnabled(false);

    // Branch filter panel, below the toolbar.
    panMenu.SetTabOrder(0);
    panFiltro.SetParent(this);
    panFiltro.SetBounds(0, 28, kRegionWidth, 33);
    panFiltro.SetAlign(tk::TAlign::Top);
    // The tab order runs down the window: toolbar 0, filter panel 1, page control 2, status panel
    // 3, navigator panel 4. A panel put in between needs the later ones renumbered.
    panFiltro.SetTabOrder(1);

    lblFilial.SetParent(&panFiltro);
    lblFilial.SetBounds(6, 9, 27, 13);
    lblFilial.SetCaption("Filial");
    lblFilial.SetFont(BoldFont());

    medCdFilial.SetParent(&panFiltro);
    medCdFilial.SetBounds(45, 6, 52, 21);
    medCdFilial.SetTabOrder(0);
    medCdFilial.SetColor(tk::clInfoBk);
    medCdFilial.SetEditMask(kBranchMask);
    // Four characters, as in the mask and in the CDFILIAL field of the branch query; the three
    // have to change together.
    medCdFilial.SetMaxLength(4);

    btpFilial.SetParent(&panFiltro);
    // The row is laid out with gaps of 3: the box ends at 45 + 52 = 97, the button runs from 100
    // to 121 and the name starts at 124.
    btpFilial.SetBounds(100, 6, 21, 21);
    btpFilial.SetHint("Pesquisar");
    btpFilial.SetShowHint(true);
    btpFilial.SetTitle("Filial");
    btpFilial.SetAssociatedEdit(&medCdFilial);
    btpFilial.SetDataSource(&dtsFilial);
    btpFilial.SetGlyph(TwoStateGlyph(host::HostGlyph("pesquisar")));
    // Goes with TwoStateGlyph: the picture holds two images side by side, and with a count of 1
    // the button would show both at once.
    btpFilial.SetNumGlyphs(2);

    edtNmFilial.SetParent(&panFiltro);
    edtNmFilial.SetBounds(124, 6, 332, 21);
    edtNmFilial.SetTabOrder(1);
    edtNmFilial.SetColor(tk::clBtnFace);
    // Disabled because the name is only shown here, not typed; the button-face colour marks it as
    // such, against the tinted branch box.
    edtNmFilial.SetEnabled(false);

    // One row of the small table below: which image control to fill, where it stands and what it
    // holds.
    struct MarkImage {
        tk::TImage* image;
        int left;
        tk::TBitmap picture;
    };
    // The elements of a braced list are const, so the picture is only read here; the image control
    // can still be changed because the row holds a pointer to it. The list, with its bitmaps,
    // lives until the loop ends.
    for (auto& [image, left, picture] : {MarkImage{&imgGray, 457, GrayMarkBitmap()},
                                         MarkImage{&imgUncheck, 474, UncheckMarkBitmap()},
                                         MarkImage{&imgCheck, 491, CheckMarkBitmap()}}) {
        image->SetParent(&panFiltro);
        image->SetBounds(left, 10, 16, 16);
        image->SetPicture(picture);
        // These controls are never meant to be seen in the panel: they keep the mark bitmaps at
        // hand, and dbgNotaFiscalDrawColumnCell takes Picture() of imgCheck or imgUncheck for each
        // cell it paints.
        image->SetVisible(false);
    }

    // The page control moves below the filter panel.
    pgcPadrao.SetBounds(0, 61, kRegionWidth, 167);
    pgcPadrao.SetTabOrder(2);
    tshPadrao.SetCaption("Clientes");
    tshPadrao.SetTabVisible(true);

    // Clients tab: the base form's grid over dtsPadrao, framed as the
    // invoice grid is (a lowered bevel inside a border of 2).
    panDbgPadrao.SetBevelInner(tk::TBevelCut::Lowered);
    panDbgPadrao.SetBevelOuter(tk::TBevelCut::None);
    panDbgPadrao.SetBorderWidth(2);
    dbgPadrao.SetOptions(kGridOptions);
    {
        auto& columns = dbgPadrao.Columns();
        // The grid comes from the base form, so any columns it already has are removed first;
        // otherwise the ones below would be added after them.
        columns.Clear();
        // The field itself is declared hidden in DeclareTables; it appears in the grid because the
        // column is added by name here.
        MarkTitle(columns.Add("IDCHECKCLIE", 18));
        columns.Add("NRINSJURCLIE", 123).Title().SetCaption("Inscrição");
        columns.Add("NMRAZSOCCLIE", 218).Title().SetCaption("Razão Social");
        columns.Add("DTINIAPUR", 102).Title().SetCaption("Data Inic. Apuração");
        columns.Add("DTFINAPUR", 105).Title().SetCaption("Data Final Apuração");
    }

    // Invoices tab.
    tshNotaFiscal.SetPageControl(&pgcPadrao);
    tshNotaFiscal.SetCaption("Notas de Entrada");
    Panel1.SetParent(&tshNotaFiscal);
    Panel1.SetBounds(0, 0, 603, 139);
    Panel1.SetAlign(tk::TAlign::Client);
    Panel1.SetBevelInner(tk::TBevelCut::Lowered);
    Panel1.SetBevelOuter(tk::TBevelCut::None);
    Panel1.SetBorderWidth(2);
    ScrollBox1.SetParent(&Panel1);
    ScrollBox1.SetBorderStyle(tk::TBorderStyle::None);
    ScrollBox1.SetAlign(tk::TAlign::Client);
    dbgNotaFiscal.SetParent(&ScrollBox1);
    dbgNotaFiscal.SetAlign(tk::TAlign::Client);
    dbgNotaFiscal.SetTabOrder(0);
    dbgNotaFiscal.SetColor(tk::clInfoBk);
    dbgNotaFiscal.SetTitleFont(tk::TFont{"MS Sans Serif", 8, {}, tk::clWindowText});
    dbgNotaFiscal.SetDataSource(&dtsNotaFiscal);
    dbgNotaFiscal.SetOptions(kGridOptions);
    {
        auto& columns = dbgNotaFiscal.Columns();
        // The column's field holds no flag but the control number the invoice is attached to:
        // filled means marked, empty means unmarked. The draw handler covers that number with a
        // check box, and clicks on the cell or the title are recognised by this field, so the
        // column can be moved but not tied to another field.
        MarkTitle(columns.Add("NRAPFATUTNF", 19));
        columns.Add("NRINSJURFORN", 119).Title().SetCaption("Inscrição");
        columns.Add("NMRAZSOCFORN", 142).Title().SetCaption("Razão Social");
        columns.Add("DTENTRSAID", 79).Title().SetCaption("Data Entrada");
        columns.Add("DTEMISSAO", 79).Title().SetCaption("Data Emissão");
        columns.Add("CDSERIEENTR", 30).Title().SetCaption("Série");
        columns.Add("NRNOTAFISC", 49).Title().SetCaption("Nº da NF");
        columns.Add("VRNOTAFISC", 61).Title().SetCaption("Valor da NF");
    }
    // Setting the page from code runs no change event, so this neither loads invoices nor touches
    // the server.
    pgcPadrao.SetActivePage(&tshPadrao);

    // Status panel above the navigator panel, shown during a run.
    panStatus.SetParent(this);
    panStatus.SetVisible(false);
    // The heights add up down the window: filter panel 28 + 33 = 61, page control 61 + 167 = 228,
    // this panel 228 + 25 = 253, which is the navigator panel's top. A new height for one part
    // moves every part below it.
    panStatus.SetBounds(0, 228, kRegionWidth, 25);
    panStatus.SetAlign(tk::TAlign::Bottom);
    panStatus.SetTabOrder(3);
    gauApuracao.SetParent(&panStatus);
    gauApuracao.SetBounds(8, 4, 196, 15);
    gauApuracao.SetForeColor(tk::clWindowText);
    gauApuracao.SetProgress(0);
    lblNmCliente.SetParent(&panStatus);
    lblNmCliente.SetBounds(210, 5, 390, 13);
    // Anchored on both sides so that the label grows with the panel. It ends at 210 + 390 = 600,
    // which keeps 11 pixels free on the right at the design width.
    lblNmCliente.SetAnchors({tk::TAnchorKind::Left, tk::TAnchorKind::Top, tk::TAnchorKind::Right});
    lblNmCliente.SetFont(BoldFont());
    lblNmCliente.SetCaption("");

    // Navigator panel: the current client's name.
    panNavigator.SetTop(253);
    panNavigator.SetTabOrder(4);
    dbtNome.SetDataField("NMRAZSOCCLIE");

    // Operations menu: the tabs first.
    mnuPadrao.SetCaption("Clie&ntes");
    // Matches the page made active above; from then on pgcPadraoChange keeps the two check marks
    // in step with the tab.
    mnuPadrao.SetChecked(true);
    mnuNotaFiscal.SetCaption("&Notas de Compra");
    N2.SetCaption("-");
    // Inserted at fixed places, in rising order, so that the two tabs and their separator end up
    // ahead of the items the menu already has.
    mnuOperacao.Insert(0, mnuPadrao);
    mnuOperacao.Insert(1, mnuNotaFiscal);
    mnuOperacao.Insert(2, N2);
    mnuListagem.SetEnabled(false);

    // Maintenance menu: rows are only loaded, never added or deleted here.
    mnuIncluir.SetEnabled(false);
    mnuExcluir.SetEnabled(false);
    N1.SetCaption("-");
    mnuDescCred.SetCaption("Alterar &Base de Cálculo");
    mnuDescApur.SetCaption("&Desconto Sobre o Valor Total  de Entradas");
    mnuDescApur.SetHint("KVB17702");
    mnuCredito.SetCaption("Créditos em Aberto para o Cliente");
    mnuCredito.SetHint("KVB17703");
    // Adding items to mnuDescCred turns it into a submenu, which then goes into the maintenance
    // menu as one entry.
    mnuDescCred.Add(mnuDescApur);
    mnuDescCred.Add(mnuCredito);
    mnuApurFat.SetCaption("Apurar &Faturamento");
    // The Ctrl flag is 16384 and the letter R is 82, which together give 16466.
    mnuApurFat.SetShortCut(tk::scCtrl | 'R');  // 16466
    mnuApurFat.SetEnabled(false);
    // Add appends, so the order of these calls is the order in the menu: separator, submenu,
    // calculate command, all after the items already there.
    mnuManutencao.Add(N1);
    mnuManutencao.Add(mnuDescCred);
    mnuManutencao.Add(mnuApurFat);
    MirrorButtons();
    // Set once more after MirrorButtons, so that the print button ends up off whatever state that
    // call leaves it in.
    sbtImprimir.SetEnabled(false);

    // The branch box has the focus first.
    SetActiveControl(&medCdFilial);

    netApurFatGM.SetThrowException(false);
}

// Has to run before WireEvents, which attaches handlers to fields it looks up by name. The names
// are repeated as literals in the grid columns and in the methods that read the rows, so a rename
// has to reach all of them.
void TfrmApurFatGM::DeclareTables()
{
    using wire::FieldKind;

    // Clients of the chosen branch.
    Hidden(cdsClienFilial.AddField("CDCLIENTE", FieldKind::String, 21));
    cdsClienFilial.AddField("NRINSJURCLIE", FieldKind::String, 20).SetDisplayLabel("Inscrição");
    cdsClienFilial.AddField("NMRAZSOCCLIE", FieldKind::String, 50).SetDisplayLabel("Razão Social");
    cdsClienFilial.AddField("DTINIAPUR", FieldKind::DateTime).SetDisplayLabel("Data Inic. Apuração");
    cdsClienFilial.AddField("DTFINAPUR", FieldKind::DateTime).SetDisplayLabel("Data Final Apuração");
    // The client's mark. WireEvents gives this field both a text handler and a change handler, so
    // an assignment to it from code has effects beyond the stored value.
    Hidden(cdsClienFilial.AddField("IDCHECKCLIE", FieldKind::FixedString, 1));
    Hidden(cdsClienFilial.AddField("IDTPIJURCLIE", FieldKind::String, 1));
    Hidden(cdsClienFilial.AddField("IDBLOQDATA", FieldKind::FixedString, 1));
    // The number of the client's control record. GravaCtrlApurFat trims it before testing: ten
    // spaces count as empty, which means the client has no record yet and one is inserted.
    Hidden(cdsClienFilial.AddField("NRAPURACFAT", FieldKind::FixedString, 10));
    Hidden(cdsClienFilial.AddField("IDCLIENPRIN", FieldKind::String, 1));
    // The branch the control record belongs to, the other half of its key. When a record is
    // inserted from the grid, this becomes the processing branch, which may differ from the branch
    // chosen on the screen.
    BranchCode(Hidden(cdsClienFilial.AddField("CDFILIAL", FieldKind::FixedString, 4)));
    // Principal clients ("S") first.
    cdsClienFilial.AddIndex("cdsClienFilialIndex1", "IDCLIENPRIN", tk::TClientDataSet::IndexOrder::Descending);
    // AddIndex only defines the index; the rows are ordered by it once it is named here.
    cdsClienFilial.SetIndexName("cdsClienFilialIndex1");
    // The client rows' changes never travel as a change set: the server
    // hears of periods and marks through the control-record procedures and
    // the calculation only. No change log is kept for them.
    cdsClienFilial.SetLogChanges(false);

    // Purchase invoices of the current principal client.
    BranchCode(Hidden(cdsNotaFiscal.AddField("CDFILIAPFATU", FieldKind::String, 4)));
    // The mark of the invoice, together with CDFILIAPFATU: WriteNotaFiscalMark fills the pair with
    // the control key the list was loaded for, or empties both. It needs the same length as
    // NRAPURACFAT, from which the number is copied.
    cdsNotaFiscal.AddField("NRAPFATUTNF", FieldKind::String, 10);
    // The branch that received the invoice, which is part of the row's key; not to be confused
    // with CDFILIAPFATU, the branch of the control record it is attached to.
    BranchCode(Hidden(cdsNotaFiscal.AddField("CDFILIRECE", FieldKind::String, 4)));
    cdsNotaFiscal.AddField("NRLANCTONF", FieldKind::String, 10).SetDisplayLabel("Lançamento");
    cdsNotaFiscal.AddField("DTENTRSAID", FieldKind::DateTime).SetDisplayLabel("Data Entrada");
    cdsNotaFiscal.AddField("DTEMISSAO", FieldKind::DateTime).SetDisplayLabel("Data Emissão");
    cdsNotaFiscal.AddField("CDSERIEENTR", FieldKind::String, 5).SetDisplayLabel("Série");
    cdsNotaFiscal.AddField("NRNOTAFISC", FieldKind::String, 10).SetDisplayLabel("Nº da NF");
    {
        tk::TField& amount = cdsNotaFiscal.AddField("VRNOTAFISC", FieldKind::Float);
        amount.SetDisplayLabel("Valor da NF");
        // Groups thousands and keeps two decimals, so 1234.5 is shown as 1,234.50, with the
        // separators of the format settings in use.
        amount.SetDisplayFormat("#,##0.00");
    }
    BranchCode(Hidden(cdsNotaFiscal.AddField("CDFILIAL", FieldKind::String, 4)));
    // Not shown, but needed on every row: it chooses the mask in which NRINSJURFORN is displayed.
    Hidden(cdsNotaFiscal.AddField("IDTPIJURFORN", FieldKind::String, 1));
    // An empty value here bars the invoice from being marked with the keyboard, and painting its
    // mark cell clears a mark it already has.
    cdsNotaFiscal.AddField("NRINSJURFORN", FieldKind::String, 20).SetDisplayLabel("Inscrição");
    cdsNotaFiscal.AddField("NMRAZSOCFORN", FieldKind::String, 40).SetDisplayLabel("Razão Social");
    // Cleared together with the mark when an invoice is unmarked, so it has to be declared even
    // though no column shows it.
    Hidden(cdsNotaFiscal.AddField("NRMRDPAPUR", FieldKind::String, 7));
    // An invoice is its receiving branch and entry number: the change
    // packet names the rows by them.
    cdsNotaFiscal.SetKeyFields({"CDFILIRECE", "NRLANCTONF"});

    // Scratch tables.
    cdsDtApuracao.AddField("DTINIAPURAC", FieldKind::DateTime);
    cdsDtApuracao.AddField("DTFIMAPURAC", FieldKind::DateTime);
    cdsDtApuracao.AddField("IDBLOQUEADO", FieldKind::String, 1);
    cdsDtApuracao.AddField("NRAPURACFAT", FieldKind::String, 10);
    BranchCode(cdsDtApuracao.AddField("CDFILIAL", FieldKind::String, 4));

    // The same five fields as cdsDtApuracao, in another order and all read-only, so code cannot
    // change them by assigning to the fields.
    cdsDtApurBloq.AddField("DTINIAPURAC", FieldKind::DateTime).SetReadOnly(true);
    cdsDtApurBloq.AddField("DTFIMAPURAC", FieldKind::DateTime).SetReadOnly(true);
    cdsDtApurBloq.AddField("IDBLOQUEADO", FieldKind::String, 1).SetReadOnly(true);
    BranchCode(cdsDtApurBloq.AddField("CDFILIAL", FieldKind::String, 4)).SetReadOnly(true);
    cdsDtApurBloq.AddField("NRAPURACFAT", FieldKind::String, 10).SetReadOnly(true);

    cdsApurCliente.AddField("DTINIAPURAC", FieldKind::DateTime);

    // Filled by pgcPadraoChange before it loads the invoices, because both the invoice query and
    // UpNotaFatur pass this value to the server.
    cdsParamFilial.AddField("CDEMPRATAC", FieldKind::String, 2).SetReadOnly(true);
    cdsParamFilial.SetProviderName("dspParamFilial");
    // cdsFiliFatur and cdsDespesa declare no fields.

    // Branch query on the host database.
    qryFilial.SQL().Add("SELECT F.CDFILIAL, F.NMFILIAL, F.CDEMPRESA, F.CDINSCESTA");
    qryFilial.SQL().Add("FROM FILIAL F");
    // One statement serves two uses. With P_TFILIAL = 'T' the second test holds for every row and
    // all branches come back; with any other value only the branch in P_FILIAL does, so '0012'
    // gives one row, or none if that code does not exist.
    qryFilial.SQL().Add("WHERE (F.CDFILIAL = :P_FILIAL OR :P_TFILIAL = 'T')");
    qryFilial.SQL().Add("ORDER BY CDFILIAL");
    {
        tk::TField& code = BranchCode(qryFilial.AddField("CDFILIAL", FieldKind::String, 4));
        code.SetRequired(true);
        code.SetDisplayLabel("Código");
    }
    qryFilial.AddField("NMFILIAL", FieldKind::String, 30).SetDisplayLabel("Nome");
    // These two are read by code, not shown in the list. The query's fields follow its SELECT
    // list, so a column added to one belongs in the other.
    Hidden(qryFilial.AddField("CDEMPRESA", FieldKind::String, 2));
    Hidden(qryFilial.AddField("CDINSCESTA", FieldKind::String, 16));
    // The query uses the host's shared connection instead of one of its own. It is only prepared
    // here, not opened.
    qryFilial.SetConnection(&host::dtmDBGeral().adcGeral);

    // Data sources.
    dtsPadrao.SetDataSet(&cdsClienFilial);
    // The invoice grid knows only the data source, so the table behind it is chosen on this line
    // alone.
    dtsNotaFiscal.SetDataSet(&cdsNotaFiscal);
    dtsFilial.SetDataSet(&qryFilial);
}

// Each entry is an identifier, a bar and the text; code asks for the text by identifier, as
// dbgNotaFiscalTitleClick does with pro_UpdateCtrlApurFat for its busy message. Texts can be
// reworded freely, but an identifier has to change along with its callers. Characters such as the
// < in DataFinal<Inicial are part of the identifier.
void TfrmApurFatGM::FillCatalogue()
{
    // Built once and shared, since it holds only literals. The entry in parentheses is a single
    // item: adjacent literals are joined by the compiler, and no comma is missing between them.
    static const char* const items[] = {
        "Selecionados|Selecionados",
        "Verificacao|Nova verificação",
        ("NotasFiscais|Deseja considerar apenas os documentos de compra selecionadas ou realizar nova "
         "verificação dos documentos do período?"),
        "Excl|Confirma Exclusão?",
        "Filial_Inf|Filial deve ser informada",
        "Filial_Cad|Filial não cadastrada",
        "DataFim_Inf|Data final da apuração deve ser informada",
        "DataFinal<Inicial|Data inicial apuração deve ser menor ou igual a data final apuração.",
        "ApurClie|Apurando Cliente ",
        "Serie_NF|Série NF|Não há série nf cadastrada.",
        "Serie_Inf|Série deve ser informada",
        "Serie_Cad|Série nf não cadastrada.",
        "Cap_001|Cálculo da Apuração (Gestão Direta)",
        "Cap_002|Cálculo da Apuração (Gestão Minte)",
        "Dtini_inf|Data inic. apuração deve ser informada.",
        "Dtfin_inf|Data final apuração deve ser informada.",
        "Sucesso|A apuração foi realizada com sucesso.",
        "Clien_Inv|Produtos não parametrizados para os serviços do cliente.",
        "FiliFat_Cad|Filial deve estar cadastrada para o tipo de faturamento mandato.",
        "get_cdsClienFilial|Carregando clientes por filial...",
        "upd_cdsClienFilial|Atualizando clientes por filial...",
        "get_cdsNotaFiscal|Carregando notas fiscais...",
        "upd_cdsNotaFiscal|Atualizando notas fiscais...",
        "get_cdsDtApuracao|Verificando controle de apuração de faturamento...",
        "get_cdsDespesa|Verificando lançamentos de despesa do faturamento...",
        "get_cdsApurCliente|Verificando controle de apuração de faturamento...",
        "get_cdsParamFilial|Verificando parâmetros da filial...",
        "get_cdsFiliFatur|Verificando parâmetros da filial...",
        "pro_UpdateCtrlApurFat|Atualizando controle de apuração de faturamento...",
        "pro_InsertCtrlApurFat|Inserindo registros controle de apuração de faturamento...",
        "pro_Apurac_Mandato|Realizando a apuração do mandato...",
        "pro_Apurac_GesDireta|Realizando a apuração da gestão direta...",
        "pro_PrxApurFat|Verificando código sequencial para a apuração do faturamento...",
        "pro_PrxLancNFAF|Verificando código sequencial para a apuração do faturamento...",
        "DataIni_Inf|Data Inicial deve ser informada.",
        "DataApur<Inicial|Data Inicial apuração deve ser maior que a data final do ultimo periodo apurado.",
    };
    // Emptied first, so that filling the catalogue again does not leave entries twice and nothing
    // set earlier remains.
    msgPadrao.Items().clear();
    for (const char* item : items)
        msgPadrao.Add(item);
}

// Needs the fields from DeclareTables in place. The handlers hold a bare pointer to the form, so
// none of them may run once the form is destroyed.
void TfrmApurFatGM::WireEvents()
{
    // The window. Create and close are wired by the base form to the
    // virtual handlers; so are the grid's keys, the data source's state
    // change and the edit and confirm commands.
    OnShow = [this](tk::TObject& sender) { FormShow(sender); };
    OnActivate = [this](tk::TObject& sender) { FormActivate(sender); };

    netApurFatGM.OnBeforeConnect = [this](tk::TObject& sender) { netApurFatGMBeforeConnect(sender); };

    // Branch box and search button.
    medCdFilial.OnChange = [this](tk::TObject& sender) { medCdFilialChange(sender); };
    medCdFilial.OnEnter = [this](tk::TObject& sender) { medCdFilialEnter(sender); };
    medCdFilial.OnExit = [this](tk::TObject& sender) { medCdFilialExit(sender); };
    // canSearch is passed on by reference, so the handler can call the search off by setting it to
    // false.
    btpFilial.OnBeforePesq = [this](tk::TObject& sender, bool& canSearch) { btpFilialBeforePesq(sender, canSearch); };
    btpFilial.OnAfterPesq = [this](tk::TObject& sender) { btpFilialAfterPesq(sender); };
    // Entering any control of the panel counts, so the search button brings the clients tab back
    // just as the branch box does.
    panFiltro.OnEnter = [this](tk::TObject& sender) { panFiltroEnter(sender); };

    // Clients grid.
    dbgPadrao.OnCellClick = [this](tk::TColumn& column) { dbgPadraoCellClick(column); };
    dbgPadrao.OnTitleClick = [this](tk::TColumn& column) { dbgPadraoTitleClick(column); };
    dbgPadrao.OnDrawColumnCell = [this](tk::TObject& sender, const tk::TRect& rect, int dataCol, tk::TColumn& column,
                                        tk::TGridDrawState state) {
        dbgPadraoDrawColumnCell(sender, rect, dataCol, column, state);
    };
    dbgPadrao.OnColEnter = [this](tk::TObject& sender) { dbgPadraoColEnter(sender); };

    // The calculate command: button and menu item share the handler.
    sbtApurar.OnClick = [this](tk::TObject& sender) { sbtApurarClick(sender); };
    mnuApurFat.OnClick = [this](tk::TObject& sender) { sbtApurarClick(sender); };

    // Tabs and the invoice grid.
    pgcPadrao.OnChange = [this](tk::TObject& sender) { pgcPadraoChange(sender); };
    mnuPadrao.OnClick = [this](tk::TObject& sender) { mnuPadraoClick(sender); };
    mnuNotaFiscal.OnClick = [this](tk::TObject& sender) { mnuNotaFiscalClick(sender); };
    dbgNotaFiscal.OnCellClick = [this](tk::TColumn& column) { dbgNotaFiscalCellClick(column); };
    // This handler does more than paint: it may put the drawn row into edit to clear the mark of
    // an invoice without a supplier registration number.
    dbgNotaFiscal.OnDrawColumnCell = [this](tk::TObject& sender, const tk::TRect& rect, int dataCol,
                                            tk::TColumn& column, tk::TGridDrawState state) {
        dbgNotaFiscalDrawColumnCell(sender, rect, dataCol, column, state);
    };
    dbgNotaFiscal.OnKeyDown = [this](tk::TObject& sender, std::uint16_t& key, tk::TShiftState shift) {
        dbgNotaFiscalKeyDown(sender, key, shift);
    };
    dbgNotaFiscal.OnTitleClick = [this](tk::TColumn& column) { dbgNotaFiscalTitleClick(column); };

    // Client table. Its after-cancel handler is attached at creation.
    cdsClienFilial.OnAfterOpen = [this](tk::TClientDataSet& dataSet) { cdsClienFilialAfterOpen(dataSet); };
    cdsClienFilial.OnBeforeInsert = [this](tk::TClientDataSet& dataSet) { cdsClienFilialBeforeInsert(dataSet); };
    // This handler and the after-post one also run when GravaCtrlApurFat posts a new control key
    // into the row. It sets boInsert around that post because it has already checked the period.
    cdsClienFilial.OnBeforePost = [this](tk::TClientDataSet& dataSet) { cdsClienFilialBeforePost(dataSet); };
    cdsClienFilial.OnAfterPost = [this](tk::TClientDataSet& dataSet) { cdsClienFilialAfterPost(dataSet); };
    cdsClienFilial.OnBeforeCancel = [this](tk::TClientDataSet& dataSet) { cdsClienFilialBeforeCancel(dataSet); };
    cdsClienFilial.OnAfterScroll = [this](tk::TClientDataSet& dataSet) { cdsClienFilialAfterScroll(dataSet); };
    // Changes only the text shown; the stored number stays unmasked, and that is what code reads
    // with AsString.
    cdsClienFilial.FieldByName("NRINSJURCLIE").OnGetText = [this](tk::TField& sender, std::string& text,
                                                                  bool displayText) {
        cdsClienFilialNRINSJURCLIEGetText(sender, text, displayText);
    };
    // With a handler attached, the field no longer converts typed text itself: the date reaches
    // the row only if the handler assigns it.
    cdsClienFilial.FieldByName("DTINIAPUR").OnSetText = [this](tk::TField& sender, const std::string& text) {
        cdsClienFilialDTINIAPURSetText(sender, text);
    };
    cdsClienFilial.FieldByName("DTFINAPUR").OnSetText = [this](tk::TField& sender, const std::string& text) {
        cdsClienFilialDTFINAPURSetText(sender, text);
    };
    tk::TField& mark = cdsClienFilial.FieldByName("IDCHECKCLIE");
    mark.OnGetText = [this](tk::TField& sender, std::string& text, bool displayText) {
        cdsClienFilialIDCHECKCLIEGetText(sender, text, displayText);
    };
    // Runs on each change of the value, whether it comes from the grid or from code.
    mark.OnChange = [this](tk::TField& sender) { cdsClienFilialIDCHECKCLIEChange(sender); };

    // Invoice table: every post and delete goes to the server at once.
    cdsNotaFiscal.OnAfterPost = [this](tk::TClientDataSet& dataSet) { cdsNotaFiscalAfterPost(dataSet); };
    // Shares the post handler, because a deletion is sent as a logged change like any other. This
    // relies on the table keeping its change log: with logging off, as for the client table,
    // ChangeCount would stay at 0 and nothing would be sent.
    cdsNotaFiscal.OnAfterDelete = [this](tk::TClientDataSet& dataSet) { cdsNotaFiscalAfterPost(dataSet); };
    cdsNotaFiscal.FieldByName("NRINSJURFORN").OnGetText = [this](tk::TField& sender, std::string& text,
                                                                 bool displayText) {
        cdsNotaFiscalNRINSJURFORNGetText(sender, text, displayText);
    };
}

}  // namespace screen
