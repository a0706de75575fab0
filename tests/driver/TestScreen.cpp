// A small screen module for the driver's tests: one form with a control of
// every kind a script names, each doing something the transcript can show.
// It exports IniProc like the real module and loads from its own module
// directory.

#include <memory>
#include <string>

#include "host/Application.h"
#include "host/BtnPesquisa.h"
#include "host/Consiste.h"
#include "host/Crv_msg.h"
#include "host/NetConnection.h"
#include "host/Settings.h"
#include "host/Showavi.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/DBCtrls.h"
#include "toolkit/DBGrids.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"
#include "toolkit/Menus.h"
#include "toolkit/StdCtrls.h"

namespace {

// Rows and columns 4 to 11 are painted, an 8 by 8 square in the 16 by 16 bitmap. The olive must
// stay the same colour that OnDrawColumnCell passes to Draw with these pictures.
tk::TBitmap Mark(const std::string& name, tk::TColor color)
{
    // Olive background, a square of the mark's colour in the middle.
    tk::TBitmap bitmap(name, 16, 16, tk::clOlive);
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x)
            bitmap.SetPixel(x, y, color);
    return bitmap;
}

// Modifiers are appended in the fixed order ctrl, shift, alt, whatever order the script named them
// in. Key 32 with ctrl gives "tecla 32 ctrl".
std::string KeyText(std::uint16_t key, tk::TShiftState shift)
{
    std::string text = "tecla " + std::to_string(key);
    if (shift.Contains(tk::ShiftFlag::Ctrl)) text += " ctrl";
    if (shift.Contains(tk::ShiftFlag::Shift)) text += " shift";
    if (shift.Contains(tk::ShiftFlag::Alt)) text += " alt";
    return text;
}

// The constructor builds the control tree and the handlers from Wire give it behaviour, mostly by
// writing a result into a label or opening a message. The controls are direct members with the
// form as owner, and scripts reach them by the names given in the initializer list, so renaming
// one breaks the scripts that use it.
class TfrmTeste : public tk::TForm {
public:
    // Members are constructed in the order of their declaration, so cdsLista and dtsLista, which
    // have their own initializers, exist before the controls that take their address in this body.
    explicit TfrmTeste(tk::TComponent* owner)
        : tk::TForm(owner, "frmTeste"),
          edtCodigo(this, "edtCodigo"), edtNome(this, "edtNome"), edtBloqueado(this, "edtBloqueado"),
          btpBusca(this, "btpBusca"), btnInfo(this, "btnInfo"), btnPergunta(this, "btnPergunta"),
          btnConfirma(this, "btnConfirma"), btnOcupado(this, "btnOcupado"), btnServidor(this, "btnServidor"),
          lblResposta(this, "lblResposta"), lblTecla(this, "lblTecla"), lblAtivacoes(this, "lblAtivacoes"),
          panOculto(this, "panOculto"), edtOculto(this, "edtOculto"),
          panDesligado(this, "panDesligado"), btnDentro(this, "btnDentro"),
          imgCheck(this, "imgCheck"), imgUncheck(this, "imgUncheck"), imgGray(this, "imgGray"),
          pgcAbas(this, "pgcAbas"), tshLista(this, "tshLista"), tshOutra(this, "tshOutra"),
          tshFechada(this, "tshFechada"), grdLista(this, "grdLista"), navLista(this, "navLista"),
          gauProgresso(this, "gauProgresso"),
          mnuMenu(this, "mnuMenu"), mnuArquivo(this, "mnuArquivo"), mnuExecutar(this, "mnuExecutar"),
          mnuDesligado(this, "mnuDesligado"), mnuMarcado(this, "mnuMarcado"),
          msgPadrao(this, "msgPadrao"), netTeste(this, "netTeste")
    {
        SetCaption("Tela de Teste");
        SetFormStyle(tk::TFormStyle::MDIChild);
        SetBounds(10, 10, 600, 400);

        edtCodigo.SetParent(this);
        edtCodigo.SetBounds(8, 8, 52, 21);
        // The mask has four places, in line with the maximum length and with the width of the
        // CODIGO field.
        edtCodigo.SetEditMask(">aaaa;0; ");
        edtCodigo.SetMaxLength(4);
        edtCodigo.SetTabStop(true);
        edtCodigo.SetTabOrder(0);
        edtNome.SetParent(this);
        edtNome.SetBounds(70, 8, 200, 21);
        edtNome.SetTabStop(true);
        edtNome.SetTabOrder(1);
        edtBloqueado.SetParent(this);
        edtBloqueado.SetBounds(280, 8, 100, 21);
        edtBloqueado.SetTabStop(true);
        edtBloqueado.SetTabOrder(2);
        // This edit keeps its tab stop and its place 2 in the tab order while disabled, and its
        // fixed text can still be shown.
        edtBloqueado.SetEnabled(false);
        edtBloqueado.SetText("fixo");
        btpBusca.SetParent(this);
        btpBusca.SetBounds(62, 8, 21, 21);
        btpBusca.SetTitle("Filial");
        btpBusca.SetAssociatedEdit(&edtCodigo);
        btpBusca.SetDataSource(&dtsLista);
        btpBusca.SetKeyField("CODIGO");

        // The five buttons share one rectangle, so a position cannot single one out; each is told
        // apart by its name.
        for (auto* button : {&btnInfo, &btnPergunta, &btnConfirma, &btnOcupado, &btnServidor}) {
            button->SetParent(this);
            button->SetBounds(8, 40, 25, 22);
        }
        btnInfo.SetCaption("Info");
        lblResposta.SetParent(this);
        lblTecla.SetParent(this);
        lblAtivacoes.SetParent(this);

        // Only the panel is hidden. edtOculto keeps its own visible setting and its tab stop, so a
        // check has to look at the parent as well as the control.
        panOculto.SetParent(this);
        panOculto.SetBounds(8, 70, 100, 30);
        panOculto.SetVisible(false);
        edtOculto.SetParent(&panOculto);
        edtOculto.SetTabStop(true);
        // The same arrangement for the enabled state: btnDentro is never disabled itself, only the
        // panel that holds it.
        panDesligado.SetParent(this);
        panDesligado.SetBounds(120, 70, 100, 30);
        panDesligado.SetEnabled(false);
        btnDentro.SetParent(&panDesligado);

        imgCheck.SetParent(this);
        imgCheck.SetPicture(Mark("check16", tk::clBlack));
        imgUncheck.SetParent(this);
        imgUncheck.SetPicture(Mark("uncheck16", tk::clWhite));
        imgGray.SetParent(this);
        imgGray.SetPicture(Mark("gray16", tk::clGray));
        // The images are never shown on the form; they just store the pictures that the grid's
        // draw handler picks from.
        for (auto* image : {&imgCheck, &imgUncheck, &imgGray})
            image->SetVisible(false);

        pgcAbas.SetParent(this);
        pgcAbas.SetBounds(8, 110, 580, 200);
        tshLista.SetPageControl(&pgcAbas);
        tshLista.SetCaption("Lista");
        tshOutra.SetPageControl(&pgcAbas);
        tshOutra.SetCaption("Outra");
        tshFechada.SetPageControl(&pgcAbas);
        tshFechada.SetCaption("Fechada");
        tshFechada.SetEnabled(false);
        pgcAbas.SetActivePage(&tshLista);

        // Names, kinds and widths repeat those of the packet in LoadList, and a change in one
        // place needs the other. No rows are added here, so the list stays empty until LoadList
        // runs.
        cdsLista.AddField("MARCA", wire::FieldKind::String, 1);
        cdsLista.AddField("CODIGO", wire::FieldKind::String, 4);
        cdsLista.AddField("NOME", wire::FieldKind::String, 30);
        dtsLista.SetDataSet(&cdsLista);
        grdLista.SetParent(&tshLista);
        grdLista.SetBounds(0, 0, 400, 80);  // the title row and three of the four data rows
        grdLista.SetDataSource(&dtsLista);
        grdLista.SetTabStop(true);
        grdLista.SetTabOrder(3);
        grdLista.SetOption(tk::GridOption::Indicator, false);
        grdLista.Columns().Add("MARCA", 18).Title().SetCaption("3");
        grdLista.Columns().Add("CODIGO", 60).Title().SetCaption("Código");
        grdLista.Columns().Add("NOME", 200).Title().SetCaption("Nome");
        navLista.SetParent(&tshLista);
        navLista.SetBounds(0, 80, 240, 25);
        navLista.SetDataSource(&dtsLista);

        gauProgresso.SetParent(this);
        gauProgresso.SetBounds(8, 320, 196, 15);
        // Progress 3 of 10 puts the gauge at 30 percent.
        gauProgresso.SetMaxValue(10);
        gauProgresso.SetProgress(3);

        SetMenu(&mnuMenu);
        mnuArquivo.SetCaption("&Arquivo");
        mnuMenu.Items().Add(mnuArquivo);
        mnuExecutar.SetCaption("&Executar");
        // The shortcut combines the Ctrl flag with the key code of E in one value.
        mnuExecutar.SetShortCut(tk::scCtrl | 'E');
        mnuArquivo.Add(mnuExecutar);
        mnuDesligado.SetCaption("&Desligado");
        // One item is disabled and the next one checked, so the menu holds both states beside the
        // plain mnuExecutar.
        mnuDesligado.SetEnabled(false);
        mnuArquivo.Add(mnuDesligado);
        mnuMarcado.SetCaption("&Marcado");
        mnuMarcado.SetChecked(true);
        mnuArquivo.Add(mnuMarcado);

        // Each entry is a name and a text parted by a bar. btnPergunta asks for these entries by
        // name, so "Verificacao" there stands for the reply "Nova verificação".
        msgPadrao.Add("Pergunta|Considerar somente as notas selecionadas?");
        msgPadrao.Add("Selecionados|Selecionados");
        msgPadrao.Add("Verificacao|Nova verificação");

        // Handlers are attached after the controls are set up, so none of the settings above can
        // set one off.
        Wire();
        SetActiveControl(&edtCodigo);
    }

    // The lambdas capture the form itself and use its members directly, so they are valid only
    // while the form lives.
    void Wire()
    {
        OnCreate = [this](tk::TObject&) {
            netTeste.SetThrowException(false);
            // Host and port are read when a connection is about to be made, not when the form is
            // built. The handler has to be in place before SetConnected(true) below.
            netTeste.OnBeforeConnect = [this](tk::TObject&) {
                netTeste.SetHost(host::WebURL());
                netTeste.SetPort(host::WebPort());
            };
            netTeste.SetConnected(true);
        };
        OnActivate = [this](tk::TObject&) {
            // The counter is raised before it is printed, so the first activation shows "ativações
            // 1".
            lblAtivacoes.SetCaption("ativações " + std::to_string(++activations_));
        };
        // The action asks for the form to be freed, so the static pointer is cleared here.
        // Otherwise the next IniProc would show a form that is gone instead of creating a new one.
        OnClose = [this](tk::TObject&, tk::TCloseAction& action) {
            netTeste.SetConnected(false);
            action = tk::TCloseAction::caFree;
            instance = nullptr;
        };
        edtCodigo.OnExit = [this](tk::TObject&) {
            if (host::EmptyString(edtCodigo.Text()))
                host::MensErro("Informe o código.");
        };
        // The key arrives by reference, but this handler only reports it and leaves its value
        // alone.
        edtNome.OnKeyDown = [this](tk::TObject&, std::uint16_t& key, tk::TShiftState shift) {
            lblTecla.SetCaption(KeyText(key, shift));
        };
        // Fills the list that btpBusca works on through dtsLista. The bool is left as it came.
        btpBusca.OnBeforePesq = [this](tk::TObject&, bool&) { LoadList(); };
        btnInfo.OnClick = [](tk::TObject&) { tk::ShowInformationBox("Tudo certo."); };
        btnPergunta.OnClick = [this](tk::TObject&) {
            // The number returned is shown as it is: an answer of 2 gives "resposta 2".
            const int answer = msgPadrao.ShowMsgAlert("Pergunta", 3, {"Selecionados", "Verificacao"});
            lblResposta.SetCaption("resposta " + std::to_string(answer));
        };
        btnConfirma.OnClick = [this](tk::TObject&) {
            lblResposta.SetCaption(tk::ConfirmOkCancel("Confirma?") ? "ok" : "cancelado");
        };
        btnOcupado.OnClick = [this](tk::TObject&) {
            // Two nested indicators cover the load. Both are locals, so they end in reverse order,
            // inner first, even when LoadList throws.
            host::BusyIndicator busy(*this, 1, "Processando...");
            host::BusyIndicator inner(*this, 6);
            LoadList();
        };
        btnServidor.OnClick = [this](tk::TObject&) {
            // The label is written only after the server call and its check have returned; an
            // exception from either leaves the old caption standing.
            host::CheckResultServ(netTeste.AppServer().GetFiliFatur(edtCodigo.Text()), true, 0);
            lblResposta.SetCaption("servidor respondeu");
        };
        mnuExecutar.OnClick = [](tk::TObject&) { tk::ShowInformationBox("Executado."); };
        // Editing is switched per column: off in MARCA, where a click toggles the mark, and on
        // elsewhere. With no selected column the null test comes first and editing is off too.
        grdLista.OnColEnter = [this](tk::TObject&) {
            const tk::TColumn* column = grdLista.SelectedColumn();
            grdLista.SetOption(tk::GridOption::Editing, column && column->FieldName() != "MARCA");
        };
        grdLista.OnCellClick = [this](tk::TColumn& column) {
            if (column.FieldName() != "MARCA")
                return;
            tk::TField& mark = cdsLista.FieldByName("MARCA");
            if (mark.AsString() == "G")
                host::MensErro("Linha sem marca.");
            // The field is changed between Edit and Post, which opens the current record and then
            // stores it. An S turns into N; an N or an empty mark turns into S.
            cdsLista.Edit();
            mark.SetAsString(mark.AsString() == "S" ? "N" : "S");
            cdsLista.Post();
        };
        grdLista.OnDrawColumnCell = [this](tk::TObject&, const tk::TRect& rect, int, tk::TColumn& column,
                                           tk::TGridDrawState) {
            // With no rows there is no current record to take the mark or the code from.
            if (cdsLista.IsEmpty())
                return;
            tk::TCanvas& canvas = grdLista.Canvas();
            if (column.FieldName() == "MARCA") {
                const std::string mark = cdsLista.FieldByName("MARCA").AsString();
                // The cell is cleared before the picture is chosen, so a row with an empty mark,
                // such as 0004, ends up with just the background.
                canvas.FillRect(rect);
                const tk::TImage* image = mark == "S" ? &imgCheck : mark == "N" ? &imgUncheck
                                                     : mark == "G" ? &imgGray : nullptr;
                if (image)
                    canvas.Draw(rect.left + 2, rect.top, image->Picture(), tk::clOlive, rect);
                return;
            }
            // Row 0001 is drawn again in bold. The font is a copy that is changed and set back on
            // the canvas, and the fill removes what was in the cell so that the bold text does not
            // lie over it. For other rows the handler draws nothing in these columns.
            if (cdsLista.FieldByName("CODIGO").AsString() == "0001") {
                tk::TFont font = canvas.Font();
                font.style.Include(tk::FontStyle::Bold);
                canvas.SetFont(font);
                canvas.FillRect(rect);
                canvas.TextRect(rect, rect.left + 2, rect.top + 2, column.Field()->DisplayText());
            }
        };
    }

    // Each row lists its values in the order of the AddColumn calls. The four marks S, N, G and
    // empty lead to the four outcomes in OnDrawColumnCell: checked, unchecked, gray and no
    // picture. Code 0001 is also the one drawn in bold.
    void LoadList()
    {
        wire::DataPacket packet;
        packet.AddColumn("MARCA", wire::FieldKind::String, 1);
        packet.AddColumn("CODIGO", wire::FieldKind::String, 4);
        packet.AddColumn("NOME", wire::FieldKind::String, 30);
        packet.AddRow({std::string("S"), std::string("0001"), std::string("Matriz")});
        packet.AddRow({std::string("N"), std::string("0002"), std::string("Filial Campinas")});
        packet.AddRow({std::string("G"), std::string("0003"), std::string("Filial Santos")});
        packet.AddRow({std::string(""), std::string("0004"), std::string("Filial Recife")});
        cdsLista.LoadFromPacket(packet);
    }

    // The one open form, or null. IniProc sets it and OnClose clears it; it does not own the form.
    static TfrmTeste* instance;

    // The data set and its source come before the controls, so they are destroyed after the grid,
    // the navigator and the search button that refer to them.
    tk::TClientDataSet cdsLista{"cdsLista"};
    tk::TDataSource dtsLista{"dtsLista"};
    tk::TMaskEdit edtCodigo;
    tk::TEdit edtNome;
    tk::TEdit edtBloqueado;
    host::TBtnPesquisa btpBusca;
    tk::TSpeedButton btnInfo;
    tk::TSpeedButton btnPergunta;
    tk::TSpeedButton btnConfirma;
    tk::TSpeedButton btnOcupado;
    tk::TSpeedButton btnServidor;
    tk::TLabel lblResposta;
    tk::TLabel lblTecla;
    tk::TLabel lblAtivacoes;
    tk::TPanel panOculto;
    tk::TEdit edtOculto;
    tk::TPanel panDesligado;
    tk::TSpeedButton btnDentro;
    tk::TImage imgCheck;
    tk::TImage imgUncheck;
    tk::TImage imgGray;
    tk::TPageControl pgcAbas;
    tk::TTabSheet tshLista;
    tk::TTabSheet tshOutra;
    tk::TTabSheet tshFechada;
    tk::TDBGrid grdLista;
    tk::TDBNavigator navLista;
    tk::TGauge gauProgresso;
    tk::TMainMenu mnuMenu;
    tk::TMenuItem mnuArquivo;
    tk::TMenuItem mnuExecutar;
    tk::TMenuItem mnuDesligado;
    tk::TMenuItem mnuMarcado;
    host::TMessages msgPadrao;
    host::TNetConnection netTeste;

private:
    // Counts for the life of one form: calling IniProc again keeps it, closing and reopening
    // starts from 0.
    int activations_ = 0;
};

TfrmTeste* TfrmTeste::instance = nullptr;

}  // namespace

// C linkage keeps the name unmangled, so a loader can find it as "IniProc", and the default
// visibility exports it even when the build hides symbols.
extern "C" __attribute__((visibility("default"))) void IniProc()
{
    // Creates the form on the first call or after a close. A call while it is open reuses the same
    // form with its contents.
    if (!TfrmTeste::instance)
        TfrmTeste::instance = &host::Application().CreateForm<TfrmTeste>();
    // Runs for a reused form too, so one that was minimized or maximized goes back to its normal
    // state before it is shown.
    TfrmTeste::instance->SetWindowState(tk::TWindowState::Normal);
    TfrmTeste::instance->Show();
}
