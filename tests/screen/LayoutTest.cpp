// The screen's layout, checked against tables written out by hand:
// components, grid columns and the main menu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/BtnPesquisa.h"
#include "host/ButtonFlat.h"
#include "host/Glyphs.h"
#include "screen/MarkImages.h"
#include "tests/screen/ScreenFixture.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/DBCtrls.h"
#include "toolkit/DBGrids.h"
#include "toolkit/StdCtrls.h"

namespace screentest {
namespace {

// The most specific kind a component has, as the design names it.
std::string KindOf(tk::TComponent* c)
{
    // A dynamic_cast also succeeds for a base class and the first match wins, so a class must be
    // tried before the classes it derives from. A new kind goes above its bases, or it would be
    // reported under their name.
    if (dynamic_cast<host::TBtnPesquisa*>(c)) return "search button";
    if (dynamic_cast<host::TButtonFlat*>(c)) return "flat button";
    if (dynamic_cast<tk::TDBGrid*>(c)) return "grid";
    if (dynamic_cast<tk::TDBNavigator*>(c)) return "navigator";
    if (dynamic_cast<tk::TDBText*>(c)) return "data text";
    if (dynamic_cast<tk::TMaskEdit*>(c)) return "masked edit";
    if (dynamic_cast<tk::TEdit*>(c)) return "edit";
    if (dynamic_cast<tk::TLabel*>(c)) return "label";
    if (dynamic_cast<tk::TImage*>(c)) return "image";
    if (dynamic_cast<tk::TGauge*>(c)) return "gauge";
    if (dynamic_cast<tk::TTabSheet*>(c)) return "tab";
    if (dynamic_cast<host::TCustomPageControl98*>(c)) return "page control";
    if (dynamic_cast<tk::TScrollBox*>(c)) return "scroll box";
    if (dynamic_cast<tk::TPanel*>(c)) return "panel";
    // No row of kPlaced expects this text, so a component of an unlisted type fails the comparison
    // and shows up as "?".
    return "?";
}

// The value can serve as a marker because no row expects a negative position or size.
constexpr int kAny = -1;

// One row of the hand-written table. The parent is given by name, and for the outermost panels
// that is the form itself.
struct Placed {
    const char* name;
    const char* kind;
    const char* parent;
    // The four numbers are left open one by one: lblNmCliente fixes its left and top, 210 and 5,
    // but not its size.
    int left, top, width, height;  // kAny: not fixed by the design
    tk::TAlign align;
    // The component's own flag, not the combined effect of its parents: Panel1 is expected enabled
    // although tshNotaFiscal, which holds it, is disabled.
    bool enabled;
    // Again the own flag: gauApuracao counts as visible inside the hidden panStatus.
    bool visible;
};

using tk::TAlign;

// Positions are relative to the parent, at the start (before any branch is
// chosen, with the branch left to the user).
const Placed kPlaced[] = {
    {"panMenu", "panel", "frmApurFatGM", 0, 0, 611, 28, TAlign::Top, true, true},
    {"sbtApurar", "flat button", "panMenu", 184, 3, 25, 22, TAlign::None, false, true},
    {"sbtImprimir", "flat button", "panMenu", 249, 3, 25, 22, TAlign::None, false, true},
    {"sbtAjuda", "flat button", "panMenu", 285, 3, 25, 22, TAlign::None, true, true},
    {"sbtFechar", "flat button", "panMenu", 321, 3, 25, 22, TAlign::None, true, true},
    {"lblCodTela", "label", "panMenu", kAny, kAny, kAny, kAny, TAlign::None, true, true},
    {"panFiltro", "panel", "frmApurFatGM", 0, 28, 611, 33, TAlign::Top, true, true},
    {"lblFilial", "label", "panFiltro", 6, 9, 27, 13, TAlign::None, true, true},
    {"medCdFilial", "masked edit", "panFiltro", 45, 6, 52, 21, TAlign::None, true, true},
    {"btpFilial", "search button", "panFiltro", 100, 6, 21, 21, TAlign::None, true, true},
    {"edtNmFilial", "edit", "panFiltro", 124, 6, 332, 21, TAlign::None, false, true},
    {"imgGray", "image", "panFiltro", 457, 10, 16, 16, TAlign::None, true, false},
    {"imgUncheck", "image", "panFiltro", 474, 10, 16, 16, TAlign::None, true, false},
    {"imgCheck", "image", "panFiltro", 491, 10, 16, 16, TAlign::None, true, false},
    {"pgcPadrao", "page control", "frmApurFatGM", 0, 61, 611, 167, TAlign::None, true, true},
    {"tshPadrao", "tab", "pgcPadrao", kAny, kAny, 603, 139, TAlign::Client, true, true},
    {"panDbgPadrao", "panel", "tshPadrao", kAny, kAny, 603, 139, TAlign::Client, true, true},
    {"scbFolhaDados", "scroll box", "panDbgPadrao", kAny, kAny, 597, 133, TAlign::Client, true, true},
    {"dbgPadrao", "grid", "scbFolhaDados", kAny, kAny, 597, 133, TAlign::Client, true, true},
    {"tshNotaFiscal", "tab", "pgcPadrao", kAny, kAny, 603, 139, TAlign::Client, false, true},
    {"Panel1", "panel", "tshNotaFiscal", kAny, kAny, 603, 139, TAlign::Client, true, true},
    {"ScrollBox1", "scroll box", "Panel1", kAny, kAny, 597, 133, TAlign::Client, true, true},
    {"dbgNotaFiscal", "grid", "ScrollBox1", kAny, kAny, 597, 133, TAlign::Client, true, true},
    {"panStatus", "panel", "frmApurFatGM", 0, 228, 611, 25, TAlign::Bottom, true, false},
    {"gauApuracao", "gauge", "panStatus", 8, 4, 196, 15, TAlign::None, true, true},
    {"lblNmCliente", "label", "panStatus", 210, 5, kAny, kAny, TAlign::None, true, true},
    {"panNavigator", "panel", "frmApurFatGM", 0, 253, 611, 25, TAlign::Bottom, true, true},
    {"dbtNome", "data text", "panNavigator", kAny, kAny, kAny, kAny, TAlign::None, true, true},
    {"dbnPadrao", "navigator", "panNavigator", kAny, kAny, kAny, kAny, TAlign::None, false, true},
};

// The rows stack up without gaps: panMenu takes 0 to 28, panFiltro runs to 61, pgcPadrao to 228,
// panStatus to 253 and panNavigator to 278. A changed height in one row therefore moves the rows
// below it. The hidden panStatus still has its 25 pixels reserved.
TEST_F(ScreenTest, EveryComponentSitsWhereTheDesignPutsIt)
{
    for (const Placed& p : kPlaced) {
        // Adds the component's name to a failure message, which would otherwise show only the line
        // inside the loop.
        SCOPED_TRACE(p.name);
        auto* c = form().Find<tk::TControl>(p.name);
        // A missing component ends the whole test here, since the checks below go through the
        // pointer. The rows after it are then not looked at.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(KindOf(c), p.kind);
        ASSERT_NE(c->Parent(), nullptr);
        EXPECT_EQ(c->Parent()->Name(), p.parent);
        if (p.left != kAny) {
            EXPECT_EQ(c->Left(), p.left);
        }
        if (p.top != kAny) {
            EXPECT_EQ(c->Top(), p.top);
        }
        if (p.width != kAny) {
            EXPECT_EQ(c->Width(), p.width);
        }
        if (p.height != kAny) {
            EXPECT_EQ(c->Height(), p.height);
        }
        EXPECT_EQ(c->Align(), p.align);
        EXPECT_EQ(c->Enabled(), p.enabled);
        EXPECT_EQ(c->Visible(), p.visible);
    }
}

TEST_F(ScreenTest, TheWindow)
{
    EXPECT_EQ(form().Name(), "frmApurFatGM");
    EXPECT_EQ(form().Caption(), "Cálculo da Apuração (Gestão Mista)");
    EXPECT_EQ(form().FormStyle(), tk::TFormStyle::MDIChild);
    EXPECT_EQ(form().Left(), 271);
    EXPECT_EQ(form().Top(), 105);
    // The outer size. The panels in kPlaced span 611 by 278, so 16 pixels of the width and 52 of
    // the height lie outside the client area.
    EXPECT_EQ(form().Width(), 627);
    EXPECT_EQ(form().Height(), 330);
    EXPECT_EQ(form().HelpFile(), "KvbHelp.hlp");
    EXPECT_EQ(form().lblCodTela.Caption(), "KVB17400");
    // Compared by address, so it must be this form's own edit. It is also the control with tab
    // order 0.
    EXPECT_EQ(form().ActiveControl(), &form().medCdFilial);
    EXPECT_EQ(form().Menu(), &form().mnuMenu);
}

TEST_F(ScreenTest, TheStatusPanelComesAboveTheNavigatorPanelWhenShown)
{
    // The panel starts hidden with these same bounds. Showing it must leave it at 228, where its
    // 25 pixels end at 253, the top of panNavigator, and must not push panFiltro down from 28.
    form().panStatus.Show();
    EXPECT_EQ(form().panStatus.Top(), 228);
    EXPECT_EQ(form().panStatus.Width(), 611);
    EXPECT_EQ(form().panStatus.Height(), 25);
    EXPECT_EQ(form().panFiltro.Top(), 28);
    form().panStatus.Hide();
}

TEST_F(ScreenTest, TheCalculateButton)
{
    const auto& b = form().sbtApurar;
    EXPECT_EQ(b.Hint(), "Apurar Faturamento");
    EXPECT_TRUE(b.ShowHint());
    EXPECT_TRUE(b.Flat());
    // Two glyphs mean separate pictures for the enabled and the disabled state. They have to
    // differ, or the check of CurrentGlyph at the end could not tell which one is in use.
    EXPECT_EQ(b.NumGlyphs(), 2);
    EXPECT_EQ(b.EnabledGlyph().Width(), 16);
    EXPECT_EQ(b.EnabledGlyph().Height(), 16);
    EXPECT_NE(b.EnabledGlyph(), b.DisabledGlyph());
    EXPECT_EQ(b.CurrentGlyph(), b.DisabledGlyph());  // disabled at start
}

TEST_F(ScreenTest, TheBranchFilterPanel)
{
    // Fonts are compared as a whole, so the label must match a default TFont in everything but the
    // bold style.
    tk::TFont bold;
    bold.style.Include(tk::FontStyle::Bold);
    EXPECT_EQ(form().lblFilial.Caption(), "Filial");
    EXPECT_EQ(form().lblFilial.Font(), bold);

    EXPECT_EQ(form().medCdFilial.TabOrder(), 0);
    EXPECT_EQ(form().medCdFilial.Color(), tk::clInfoBk);
    // In the mask, > turns letters into upper case and each a accepts one optional letter or
    // digit. Four of them give the maximum length of 4 checked next.
    EXPECT_EQ(form().medCdFilial.EditMask(), ">aaaa;0; ");
    EXPECT_EQ(form().medCdFilial.MaxLength(), 4);

    EXPECT_EQ(form().btpFilial.Hint(), "Pesquisar");
    EXPECT_EQ(form().btpFilial.Title(), "Filial");
    // The links are compared by address: the button has to work with this form's edit and data
    // source, not merely with equal ones.
    EXPECT_EQ(form().btpFilial.AssociatedEdit(), &form().medCdFilial);
    EXPECT_EQ(form().btpFilial.DataSource(), &form().dtsFilial);
    EXPECT_EQ(form().btpFilial.NumGlyphs(), 2);

    EXPECT_EQ(form().edtNmFilial.TabOrder(), 1);
    EXPECT_EQ(form().edtNmFilial.Color(), tk::clBtnFace);
}

TEST_F(ScreenTest, TheBranchBoxForcesUpperCaseAndTakesFourCharacters)
{
    // Typing too much is not refused: the result is still Done. Of "ab12x" the letters become AB,
    // the digits stay and the fifth character is dropped.
    EXPECT_EQ(TypeBranch("ab12x"), tk::DoorResult::Done);
    EXPECT_EQ(form().medCdFilial.Text(), "AB12");
}

TEST_F(ScreenTest, TheMarkImagesAreOliveBackedSixteenPixelBoxes)
{
    // The image is held by pointer, so the test looks at the form's live picture, while the
    // expected bitmap is a copy owned by the case.
    struct Case {
        tk::TImage* image;
        tk::TBitmap expected;
    };
    for (const Case& c : {Case{&form().imgGray, screen::GrayMarkBitmap()},
                          Case{&form().imgUncheck, screen::UncheckMarkBitmap()},
                          Case{&form().imgCheck, screen::CheckMarkBitmap()}}) {
        SCOPED_TRACE(c.image->Name());
        const tk::TBitmap& p = c.image->Picture();
        // This alone would pass if the form and the screen functions shared a wrong bitmap. The
        // sizes, colours and pixels below are written by hand and do not depend on those
        // functions.
        EXPECT_EQ(p, c.expected);
        EXPECT_EQ(p.Width(), 16);
        EXPECT_EQ(p.Height(), 16);
        EXPECT_EQ(p.DefaultTransparentColor(), tk::RGB(128, 128, 0));
        EXPECT_EQ(p.Pixel(10, 10), c.image == &form().imgGray ? tk::clSilver : tk::clWhite);  // the box's face
    }
    // The check mark: black in the checked box, grey in the grey one, none
    // in the empty box.
    EXPECT_EQ(form().imgCheck.Picture().Pixel(6, 8), tk::clBlack);
    EXPECT_EQ(form().imgGray.Picture().Pixel(6, 8), tk::clGray);
    // In the empty box this point has the same white as the face at (10, 10), which shows that no
    // mark is drawn there.
    EXPECT_EQ(form().imgUncheck.Picture().Pixel(6, 8), tk::clWhite);
    // A second point off the mark. It is silver like (10, 10), so the grey at (6, 8) belongs to
    // the mark and not to the face.
    EXPECT_EQ(form().imgGray.Picture().Pixel(9, 9), tk::clSilver);
}

TEST_F(ScreenTest, TheTabsAndTheirPanels)
{
    EXPECT_EQ(form().pgcPadrao.PageCount(), 2);
    // The page index is the order of the tabs. The invoice page counts as a page even though it
    // starts disabled.
    EXPECT_EQ(&form().pgcPadrao.Pages(0), &form().tshPadrao);
    EXPECT_EQ(&form().pgcPadrao.Pages(1), &form().tshNotaFiscal);
    EXPECT_EQ(form().tshPadrao.Caption(), "Clientes");
    EXPECT_TRUE(form().tshPadrao.TabVisible());
    EXPECT_EQ(form().tshNotaFiscal.Caption(), "Notas de Entrada");
    EXPECT_EQ(form().pgcPadrao.ActivePage(), &form().tshPadrao);

    // These settings explain the sizes in kPlaced: a bevel of one pixel and a border of 2 take 3
    // pixels on each side, so 603 by 139 leaves 597 by 133 for ScrollBox1. That box has no border,
    // so the grid inside gets the same 597 by 133.
    EXPECT_EQ(form().Panel1.BevelInner(), tk::TBevelCut::Lowered);
    EXPECT_EQ(form().Panel1.BevelOuter(), tk::TBevelCut::None);
    EXPECT_EQ(form().Panel1.BorderWidth(), 2);
    EXPECT_EQ(form().ScrollBox1.BorderStyle(), tk::TBorderStyle::None);
    EXPECT_EQ(form().dbgNotaFiscal.Color(), tk::clInfoBk);
    // The extra parentheses keep the commas within the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ(form().dbgNotaFiscal.TitleFont(), (tk::TFont{"MS Sans Serif", 8, {}, tk::clWindowText}));
}

TEST_F(ScreenTest, BothGridsShareTheirOptionsAndTheirDataSources)
{
    // The sets must be equal, so an option too many fails just like a missing one.
    const tk::TGridOptions expected{tk::GridOption::Titles,   tk::GridOption::ColumnResize,
                                    tk::GridOption::ColLines, tk::GridOption::RowLines,
                                    tk::GridOption::Tabs,     tk::GridOption::AlwaysShowSelection,
                                    tk::GridOption::ConfirmDelete, tk::GridOption::CancelOnExit};
    EXPECT_EQ(form().dbgPadrao.Options(), expected);
    EXPECT_EQ(form().dbgNotaFiscal.Options(), expected);
    // The equality above already rules out these two options. Checked by themselves, they are
    // named in the failure message.
    EXPECT_FALSE(form().dbgPadrao.Options().Contains(tk::GridOption::Indicator));
    EXPECT_FALSE(form().dbgPadrao.Options().Contains(tk::GridOption::Editing));
    // The options are shared, but the data is not: the client grid reads dtsPadrao and the invoice
    // grid dtsNotaFiscal.
    EXPECT_EQ(form().dbgPadrao.DataSource(), &form().dtsPadrao);
    EXPECT_EQ(form().dbgNotaFiscal.DataSource(), &form().dtsNotaFiscal);
}

// One expected grid column. The rows stand in display order, because ExpectColumns matches them
// with the grid's columns by index.
struct ColumnRow {
    const char* field;
    int width;
    const char* title;
};

// The widths add up to 566, which fits into the grid's 597 pixels. The title "3" is set in a
// symbol font, so the user sees a sign and not the digit.
const ColumnRow kClientColumns[] = {
    {"IDCHECKCLIE", 18, "3"},
    {"NRINSJURCLIE", 123, "Inscrição"},
    {"NMRAZSOCCLIE", 218, "Razão Social"},
    {"DTINIAPUR", 102, "Data Inic. Apuração"},
    {"DTFINAPUR", 105, "Data Final Apuração"},
};

// Eight columns with a total width of 578, also within the 597 pixels of the grid.
const ColumnRow kInvoiceColumns[] = {
    {"NRAPFATUTNF", 19, "3"},
    {"NRINSJURFORN", 119, "Inscrição"},
    {"NMRAZSOCFORN", 142, "Razão Social"},
    {"DTENTRSAID", 79, "Data Entrada"},
    {"DTEMISSAO", 79, "Data Emissão"},
    {"CDSERIEENTR", 30, "Série"},
    {"NRNOTAFISC", 49, "Nº da NF"},
    {"VRNOTAFISC", 61, "Valor da NF"},
};

// Taking the array by reference lets the compiler deduce N, here 5 for the clients and 8 for the
// invoices, so a row added to a table raises the expected count by itself.
template <std::size_t N>
void ExpectColumns(const tk::TDBGrid& grid, const ColumnRow (&rows)[N])
{
    // Stops before the loop could index a column the grid does not have.
    ASSERT_EQ(grid.Columns().Count(), static_cast<int>(N));
    const tk::TFont symbol{"Monotype Sorts", 8, {}, tk::clWindowText};
    for (std::size_t i = 0; i < N; ++i) {
        SCOPED_TRACE(rows[i].field);
        const tk::TColumn& column = grid.Columns()[static_cast<int>(i)];
        EXPECT_EQ(column.FieldName(), rows[i].field);
        EXPECT_EQ(column.Width(), rows[i].width);
        EXPECT_EQ(column.Title().Caption(), rows[i].title);
        // Only the first column has its title font and alignment checked; for the others just
        // field, width and caption count.
        if (i == 0) {
            EXPECT_EQ(column.Title().Font(), symbol);
            EXPECT_EQ(column.Title().Alignment(), tk::TAlignment::Center);
        }
    }
}

TEST_F(ScreenTest, TheClientGridColumns) { ExpectColumns(form().dbgPadrao, kClientColumns); }
TEST_F(ScreenTest, TheInvoiceGridColumns) { ExpectColumns(form().dbgNotaFiscal, kInvoiceColumns); }

TEST_F(ScreenTest, TheStatusPanelsGaugeAndLabel)
{
    EXPECT_EQ(form().gauApuracao.ForeColor(), tk::clWindowText);
    EXPECT_EQ(form().gauApuracao.Progress(), 0);
    tk::TFont bold;
    bold.style.Include(tk::FontStyle::Bold);
    EXPECT_EQ(form().lblNmCliente.Font(), bold);
    EXPECT_EQ(form().lblNmCliente.Caption(), "");
    EXPECT_EQ(form().dbtNome.DataSource(), &form().dtsPadrao);
    // The same source and field as the third column of the client grid, so the text shows the name
    // from that grid's current row.
    EXPECT_EQ(form().dbtNome.DataField(), "NMRAZSOCCLIE");
}

// The maintenance commands of the base form follow the table's state and
// the page shown (their own tests check them): Any leaves them out here.
enum class On { Yes, No, Any };

// One expected menu item, matched by its position in the menu. A shortCut of 0 means that the item
// has none.
struct MenuRow {
    const char* name;
    const char* caption;
    On enabled;
    bool checked;
    tk::TShortCut shortCut;
    // An empty text leaves the hint unchecked. It must not be null, because ExpectItems reads its
    // first character.
    const char* hint;
};

// The menus as the user sees them at start, item by item.
const MenuRow kOperacao[] = {
    {"mnuPadrao", "Clie&ntes", On::Yes, true, 0, ""},
    {"mnuNotaFiscal", "&Notas de Compra", On::No, false, 0, ""},
    {"N2", "-", On::Yes, false, 0, ""},
    {"mnuListagem", "&Listagem", On::No, false, 0, ""},
    {"mnuSepOper", "-", On::Yes, false, 0, ""},
    {"mnuAjuda", "A&juda", On::Yes, false, 0, ""},
    {"mnuSair", "&Sair", On::Yes, false, 0, ""},
};

// Five commands are left open with Any, while mnuIncluir and mnuExcluir must be disabled.
// mnuDescCred is itself a submenu, whose items are in kDescCred.
const MenuRow kManutencao[] = {
    {"mnuAlterar", "&Alterar", On::Any, false, 0, ""},
    {"mnuConfirmar", "&Confirmar", On::Any, false, 0, ""},
    {"mnuCancelar", "Ca&ncelar", On::Any, false, 0, ""},
    {"mnuSepManut1", "-", On::Yes, false, 0, ""},
    {"mnuIncluir", "&Incluir", On::No, false, 0, ""},
    {"mnuExcluir", "&Excluir", On::No, false, 0, ""},
    {"mnuSepManut2", "-", On::Yes, false, 0, ""},
    {"mnuLocalizar", "&Localizar", On::Any, false, 0, ""},
    {"mnuAtualizar", "A&tualizar", On::Any, false, 0, ""},
    {"N1", "-", On::Yes, false, 0, ""},
    {"mnuDescCred", "Alterar &Base de Cálculo", On::Yes, false, 0, ""},
    {"mnuApurFat", "Apurar &Faturamento", On::No, false, 16466, ""},
};

// Captions are compared character by character, including the double space in the first one.
const MenuRow kDescCred[] = {
    {"mnuDescApur", "&Desconto Sobre o Valor Total  de Entradas", On::Yes, false, 0, "KVB17702"},
    {"mnuCredito", "Créditos em Aberto para o Cliente", On::Yes, false, 0, "KVB17703"},
};

template <std::size_t N>
void ExpectItems(const tk::TMenuItem& menu, const MenuRow (&rows)[N])
{
    // An ASSERT leaves only this helper, not the test that called it, so TheMainMenu still goes on
    // to its other menus after a wrong count.
    ASSERT_EQ(menu.Count(), static_cast<int>(N));
    for (std::size_t i = 0; i < N; ++i) {
        SCOPED_TRACE(rows[i].name);
        const tk::TMenuItem& item = menu.Items(static_cast<int>(i));
        EXPECT_EQ(item.Name(), rows[i].name);
        EXPECT_EQ(item.Caption(), rows[i].caption);
        if (rows[i].enabled != On::Any) {
            EXPECT_EQ(item.Enabled(), rows[i].enabled == On::Yes);
        }
        EXPECT_EQ(item.Checked(), rows[i].checked);
        EXPECT_EQ(item.ShortCut(), rows[i].shortCut);
        if (*rows[i].hint) {
            EXPECT_EQ(item.Hint(), rows[i].hint);
        }
        EXPECT_TRUE(item.Visible());
    }
}

TEST_F(ScreenTest, TheMainMenu)
{
    const tk::TMenuItem& bar = form().mnuMenu.Items();
    ASSERT_EQ(bar.Count(), 2);
    EXPECT_EQ(&bar.Items(0), &form().mnuOperacao);
    EXPECT_EQ(&bar.Items(1), &form().mnuManutencao);
    ExpectItems(form().mnuOperacao, kOperacao);
    ExpectItems(form().mnuManutencao, kManutencao);
    ExpectItems(form().mnuDescCred, kDescCred);
    // The code 16466 in kManutencao is 16384 for the Ctrl key plus 82, the code of the letter R.
    EXPECT_EQ(tk::ShortCutToText(form().mnuApurFat.ShortCut()), "Ctrl+R");
    // The two items of the other screens of the family have no handler.
    EXPECT_FALSE(static_cast<bool>(form().mnuDescApur.OnClick));
    EXPECT_FALSE(static_cast<bool>(form().mnuCredito.OnClick));
}

TEST_F(ScreenTest, AResizedWindowGivesEveryExtraPixelToTheGrids)
{
    // The window as a desktop frame of another thickness shows it, then
    // grown by 200 x 150 pixels.
    form().SetFrameExtent(8, 30);
    // SetBounds takes the outer size, so the frame of 8 by 30 is added to the wanted client area:
    // 611 + 200 = 811 and 278 + 150 = 428.
    form().SetBounds(form().Left(), form().Top(), 811 + 8, 428 + 30);
    // The rectangles below hold only for exactly this client area, so a different one ends the
    // test.
    ASSERT_EQ(form().ClientWidth(), 811);
    ASSERT_EQ(form().ClientHeight(), 428);
    EXPECT_EQ(form().panMenu.BoundsRect(), (tk::TRect{0, 0, 811, 28}));
    EXPECT_EQ(form().panFiltro.BoundsRect(), (tk::TRect{0, 28, 811, 61}));
    // A TRect holds left, top, right and bottom. The page control is now 378 - 61 = 317 high, its
    // 167 plus all of the 150. The 25 pixels from 378 to 403 stay free for the hidden status
    // panel.
    EXPECT_EQ(form().pgcPadrao.BoundsRect(), (tk::TRect{0, 61, 811, 378}));
    EXPECT_EQ(form().panNavigator.BoundsRect(), (tk::TRect{0, 403, 811, 428}));
    // Controls anchored to the right keep their distance to it.
    EXPECT_EQ(form().lblCodTela.Left(), 540 + 200);
    // In the design the navigator starts at 611 - 4 - 120 = 487; with the extra 200 it moves to
    // 687.
    EXPECT_EQ(form().dbnPadrao.Left(), 611 - 4 - 120 + 200);
    EXPECT_EQ(form().dbgPadrao.Width(), 597 + 200);
    EXPECT_EQ(form().dbgPadrao.Height(), 133 + 150);
    EXPECT_GT(form().dbgPadrao.VisibleRowCount(), 6 + 7);
    // The status panel, shown, sits above the navigator panel.
    form().panStatus.Show();
    EXPECT_EQ(form().panStatus.BoundsRect(), (tk::TRect{0, 378, 811, 403}));
    // The label stretches instead of moving: from its left of 210 it ended at 600 of 611 and now
    // ends at 800 of 811, 11 pixels from the edge both times.
    EXPECT_EQ(form().lblNmCliente.Width(), 390 + 200);
    form().panStatus.Hide();
    // Back to the designed size: everything where the design puts it.
    form().SetBounds(form().Left(), form().Top(), 611 + 8, 278 + 30);
    // Shrinking must undo the growth exactly: 228 - 61 is again the 167 pixels of kPlaced.
    EXPECT_EQ(form().pgcPadrao.BoundsRect(), (tk::TRect{0, 61, 611, 228}));
    EXPECT_EQ(form().dbgPadrao.Height(), 133);
    EXPECT_EQ(form().lblCodTela.Left(), 540);
}

}  // namespace
}  // namespace screentest
