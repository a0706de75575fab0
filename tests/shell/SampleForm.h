/*
 * Builds a complete form in its constructor, with fixed names, places and captions that tests can
 * compare with literal numbers. The controls are members owned by the form; the constructor links
 * them to parents, to the data source and to the menu, and then Load fills the table. From the
 * table, rows reach the grid, the data text and the navigator through the one shared data source.
 * The marks in the grid's first column are drawn by a handler of the form itself. Whoever creates
 * the form still has to call AfterConstruction and Show.
 */
#pragma once
// A small form with one control of every kind the shell renders, built from
// toolkit controls only, over a table of numbered rows.

#include <string>
#include <vector>

#include "host/Glyphs.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/DBCtrls.h"
#include "toolkit/DBGrids.h"
#include "wire/Packet.h"
#include "toolkit/DataSet.h"
#include "toolkit/Forms.h"
#include "toolkit/Menus.h"
#include "toolkit/StdCtrls.h"

namespace shelltest {

/// A 16 x 16 mark image on an olive background: a black box outline and,
/// when `checked`, a black 4 x 4 square in the middle.
inline tk::TBitmap MarkImage(const std::string& name, bool checked)
{
    // Starts all olive, and row and column 0, 14 and 15 stay so: the outline runs along 1 and 13.
    // Drawn with olive as the transparent colour, the image leaves that border see-through.
    tk::TBitmap b(name, 16, 16, tk::clOlive);
    for (int i = 1; i < 14; ++i) {
        b.SetPixel(i, 1, tk::clBlack);
        b.SetPixel(i, 13, tk::clBlack);
        b.SetPixel(1, i, tk::clBlack);
        b.SetPixel(13, i, tk::clBlack);
    }
    // White fills 2 to 12, just inside the outline, so the inside is opaque and only the border
    // lets the cell show.
    for (int y = 2; y < 13; ++y)
        for (int x = 2; x < 13; ++x)
            b.SetPixel(x, y, tk::clWhite);
    // Painted after the white, which would otherwise cover it. It takes pixels 6 to 9 in both
    // directions.
    if (checked)
        for (int y = 6; y < 10; ++y)
            for (int x = 6; x < 10; ++x)
                b.SetPixel(x, y, tk::clBlack);
    return b;
}

// Tests reach the controls directly as public members, or find them by the names given to them
// below.
class SampleForm : public tk::TForm {
public:
    // The defaults give 30 rows. A second form beside the first can be given a name of its own.
    explicit SampleForm(int rows = 30, std::string name = "frmSample") : tk::TForm(nullptr, std::move(name))
    {
        SetFormStyle(tk::TFormStyle::MDIChild);
        SetCaption("Amostra");
        SetBounds(20, 10, 627, 330);

        // Names, kinds and sizes have to agree with the columns that Load puts into its packet.
        table.AddField("ID", wire::FieldKind::Integer);
        table.AddField("NOME", wire::FieldKind::String, 40);
        table.AddField("MARCA", wire::FieldKind::String, 1);
        table.AddField("DATA", wire::FieldKind::DateTime);
        table.FieldByName("DATA").SetEditMask("!99/99/0000;1;_");
        source.SetDataSet(&table);

        panTop.SetParent(this);
        panTop.SetBounds(0, 0, 611, 33);
        lblName.SetParent(&panTop);
        lblName.SetBounds(6, 9, 40, 13);
        lblName.SetCaption("Filial");
        medCode.SetParent(&panTop);
        medCode.SetBounds(45, 6, 52, 21);
        // The '>' forces upper case and each 'a' is an optional letter or digit, so "ab1" is taken
        // as "AB1" and a '-' is refused.
        medCode.SetEditMask(">aaaa;0; ");
        medCode.SetMaxLength(4);
        edtName.SetParent(&panTop);
        edtName.SetBounds(124, 6, 200, 21);
        sbtRun.SetParent(&panTop);
        sbtRun.SetBounds(330, 5, 25, 22);
        sbtRun.SetGlyph(host::HostGlyph("ajuda"));
        sbtRun.SetHint("Executar");
        sbtRun.SetFlat(true);
        img.SetParent(&panTop);
        img.SetBounds(400, 8, 16, 16);
        img.SetPicture(MarkImage("imgCheck", true));
        gauge.SetParent(&panTop);
        gauge.SetBounds(430, 8, 150, 15);

        pgc.SetParent(this);
        pgc.SetBounds(0, 33, 611, 200);
        tshOne.SetPageControl(&pgc);
        tshOne.SetCaption("Clientes");
        tshTwo.SetPageControl(&pgc);
        tshTwo.SetCaption("Notas");
        // The grid sits on the first sheet only, so it is hidden while tshTwo is active.
        grid.SetParent(&tshOne);
        grid.SetBounds(0, 0, 597, 160);
        grid.SetDataSource(&source);
        // The order of these calls gives the column indexes, 0 for MARCA to 3 for DATA, which
        // tests use to aim their clicks.
        grid.Columns().Add("MARCA", 18);
        grid.Columns().Add("ID", 60).Title().SetCaption("Número");
        grid.Columns().Add("NOME", 200).Title().SetCaption("Nome");
        grid.Columns().Add("DATA", 100).Title().SetCaption("Data");
        grid.OnDrawColumnCell = [this](tk::TObject&, const tk::TRect& rect, int, tk::TColumn& column, tk::TGridDrawState) {
            // Other columns keep what the grid wrote in them. An empty table has no row whose mark
            // could be read.
            if (column.FieldName() != "MARCA" || table.IsEmpty())
                return;
            tk::TCanvas& canvas = grid.Canvas();
            // Clears the cell first: the image's olive parts are not painted, so whatever was
            // there before would show through them.
            canvas.FillRect(rect);
            const bool marked = table.FieldByName("MARCA").AsString() == "S";
            canvas.Draw(rect.left + 2, rect.top, marked ? checkImage : uncheckImage, tk::clOlive, rect);
        };
        lblOther.SetParent(&tshTwo);
        lblOther.SetBounds(10, 10, 100, 13);
        lblOther.SetCaption("Segunda");

        panBottom.SetParent(this);
        panBottom.SetBounds(0, 240, 611, 25);
        dbtName.SetParent(&panBottom);
        dbtName.SetBounds(250, 5, 200, 13);
        dbtName.SetDataSource(&source);
        dbtName.SetDataField("NOME");
        nav.SetParent(&panBottom);
        nav.SetBounds(4, 2, 120, 21);
        nav.SetDataSource(&source);
        // Only the four buttons that move between rows; on the last row Next has nowhere to go and
        // is disabled.
        nav.SetVisibleButtons({tk::NavigateBtn::First, tk::NavigateBtn::Prior, tk::NavigateBtn::Next, tk::NavigateBtn::Last});

        mnuOps.SetCaption("&Operação");
        mnuShow.SetCaption("Clie&ntes");
        mnuShow.SetChecked(true);
        mnuSep.SetCaption("-");
        mnuRun.SetCaption("Apurar &Faturamento");
        // 16466 is 16384, the Ctrl flag, plus 82, the key code of R.
        mnuRun.SetShortCut(16466);  // Ctrl+R
        menu.Items().Add(mnuOps);
        mnuOps.Add(mnuShow);
        mnuOps.Add(mnuSep);
        mnuOps.Add(mnuRun);
        SetMenu(&menu);
        SetActiveControl(&medCode);

        // Comes last, when the grid, the data text and the navigator are already linked to the
        // table.
        Load(rows);
    }

    // Runs in this destructor because the controls are still whole here; they are destroyed right
    // after the body, before the base class.
    ~SampleForm() override { NotifyDestroyed(); }

    // Fills the table with rows numbered from 1, and may be called again for another size. Row 1
    // is "Cliente 1", marked "S" and dated 45001; row 2 is marked "N", as all even rows are. With
    // 0 rows the packet has columns only.
    void Load(int rows)
    {
        wire::DataPacket packet;
        packet.AddColumn("ID", wire::FieldKind::Integer);
        packet.AddColumn("NOME", wire::FieldKind::String, 40);
        packet.AddColumn("MARCA", wire::FieldKind::String, 1);
        packet.AddColumn("DATA", wire::FieldKind::DateTime);
        for (int i = 1; i <= rows; ++i)
            packet.AddRow({std::int64_t{i}, "Cliente " + std::to_string(i), std::string(i % 2 ? "S" : "N"), 45000.0 + i});
        table.LoadFromPacket(packet);
    }

    tk::TBitmap checkImage = MarkImage("imgCheck", true);
    tk::TBitmap uncheckImage = MarkImage("imgUncheck", false);

    // Declared ahead of the source and the controls that read it. Members are destroyed in reverse
    // order, so the table outlives them.
    tk::TClientDataSet table{"cdsSample"};
    tk::TDataSource source{"dtsSample"};
    // The string is the name by which Find and the tests' widget lookups know the control, so it
    // has to match the texts used there.
    tk::TPanel panTop{this, "panTop"};
    tk::TLabel lblName{this, "lblName"};
    tk::TMaskEdit medCode{this, "medCode"};
    tk::TEdit edtName{this, "edtName"};
    tk::TSpeedButton sbtRun{this, "sbtRun"};
    tk::TImage img{this, "img"};
    tk::TGauge gauge{this, "gauge"};
    tk::TPageControl pgc{this, "pgc"};
    tk::TTabSheet tshOne{this, "tshOne"};
    tk::TTabSheet tshTwo{this, "tshTwo"};
    tk::TDBGrid grid{this, "grid"};
    tk::TLabel lblOther{this, "lblOther"};
    tk::TPanel panBottom{this, "panBottom"};
    tk::TDBText dbtName{this, "dbtName"};
    tk::TDBNavigator nav{this, "nav"};
    tk::TMainMenu menu{this, "menu"};
    tk::TMenuItem mnuOps{this, "mnuOps"};
    tk::TMenuItem mnuShow{this, "mnuShow"};
    tk::TMenuItem mnuSep{this, "mnuSep"};
    tk::TMenuItem mnuRun{this, "mnuRun"};
};

}  // namespace shelltest
