#pragma once
// The standard grid form: a toolbar of maintenance commands, a page control
// whose first tab holds the grid of the form's table, a navigator panel, the
// main menu with the same commands, and the form's message catalogue.
//
// A screen derives from it, binds `dtsPadrao` to its table and adds its own
// components. The handlers below are virtual: the base form wires them to
// its components, a screen overrides them and calls the base handler
// explicitly where the base behaviour must still run:
//
//     void TfrmApurFatGM::FormCreate(tk::TObject& sender)
//     {
//         TfrmPadraoGrid::FormCreate(sender);
//         netApurFatGM.SetConnected(true);
//         ...
//     }
//
// Every toolbar button mirrors one menu item: both run the same handler,
// and MirrorButtons() copies each item's enabled state to its button.
//
// Commands (menu item / toolbar button / handler):
//
// | Group | Item          | Button        | Handler             | Does                           |
// |-------|---------------|---------------|---------------------|--------------------------------|
// | row   | mnuAlterar    | sbtAlterar    | sbtAlterarClick     | current row into edit          |
// | save  | mnuConfirmar  | sbtConfirmar  | sbtConfirmarClick   | posts the row                  |
// | save  | mnuCancelar   | sbtCancelar   | sbtCancelarClick    | cancels the row's changes      |
// |       | mnuIncluir    | sbtIncluir    | sbtIncluirClick     | inserts a row                  |
// |       | mnuExcluir    | sbtExcluir    | sbtExcluirClick     | asks, then deletes the row     |
// | row   | mnuLocalizar  | sbtLocalizar  | sbtLocalizarClick   | search presenter over the grid's rows; moves to the pick |
// | row   | mnuAtualizar  | sbtAtualizar  | sbtAtualizarClick   | redraws the grid from the table |
// |       | mnuListagem   | sbtImprimir   | sbtImprimirClick    | nothing in the base form       |
// |       | mnuAjuda      | sbtAjuda      | sbtAjudaClick       | names the help file            |
// |       | mnuSair       | sbtFechar     | sbtFecharClick      | closes the form                |
//
// The row commands (edit, locate, refresh) never change data by themselves.

#include <array>
#include <cstdint>
#include <string>

#include "host/BtnPesquisa.h"
#include "host/ButtonFlat.h"
#include "host/Crv_msg.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/DBCtrls.h"
#include "toolkit/DBGrids.h"
#include "toolkit/DataSet.h"
#include "toolkit/Forms.h"
#include "toolkit/Menus.h"
#include "toolkit/StdCtrls.h"

namespace host {

class TfrmPadraoGrid : public tk::TForm {
public:
    explicit TfrmPadraoGrid(tk::TComponent* owner = nullptr, std::string name = "frmPadraoGrid");
    ~TfrmPadraoGrid() override;

    // The base handlers.

    /// The create event: sets the command states for the (closed) table by
    /// the base form's own rule and shows the first tab.
    virtual void FormCreate(tk::TObject& sender);
    /// The close event: releases the form (caFree); the application object
    /// destroys it once the close event has returned.
    virtual void FormClose(tk::TObject& sender, tk::TCloseAction& action);
    /// Edit command: puts the current row into edit (nothing on a closed or
    /// empty table).
    virtual void sbtAlterarClick(tk::TObject& sender);
    /// Confirm command: posts the row in edit or insert.
    virtual void sbtConfirmarClick(tk::TObject& sender);
    /// Cancel command: cancels the row in edit or insert.
    virtual void sbtCancelarClick(tk::TObject& sender);
    virtual void sbtIncluirClick(tk::TObject& sender);
    /// Asks "Confirma Exclusão?" (the catalogue's "Excl" when it holds it)
    /// and deletes the current row on OK.
    virtual void sbtExcluirClick(tk::TObject& sender);
    virtual void sbtLocalizarClick(tk::TObject& sender);
    virtual void sbtAtualizarClick(tk::TObject& sender);
    virtual void sbtImprimirClick(tk::TObject& sender);
    virtual void sbtAjudaClick(tk::TObject& sender);
    virtual void sbtFecharClick(tk::TObject& sender);
    /// Key press in the grid: while the grid edits, Enter moves to the next
    /// column (committing the cell) and is consumed; on the last column, and
    /// in every other case, the key is left alone.
    virtual void dbgPadraoKeyPress(tk::TObject& sender, char32_t& key);
    /// The grid's key down; nothing in the base form.
    virtual void dbgPadraoKeyDown(tk::TObject& sender, std::uint16_t& key, tk::TShiftState shift);
    /// State change of `dtsPadrao` (the sender is the data source: the
    /// toolkit's data sources are not controls). The base rule: save
    /// commands in edit or insert; row commands and delete in browse with
    /// rows; insert in browse; navigator in browse; buttons mirror their
    /// items.
    virtual void dtsPadraoStateChange(tk::TDataSource& sender);

    /// Copies the enabled state of every command item to its button.
    void MirrorButtons();
    /// The toolbar button of a command item (null for other items).
    TButtonFlat* ButtonOf(const tk::TMenuItem& item);
    /// The save commands (confirm, cancel) and the row commands (edit first,
    /// then locate and refresh), as menu items.
    std::array<tk::TMenuItem*, 2> SaveCommandItems() { return {&mnuConfirmar, &mnuCancelar}; }
    std::array<tk::TMenuItem*, 3> RowCommandItems() { return {&mnuAlterar, &mnuLocalizar, &mnuAtualizar}; }

    // Components. The data source comes first so that it outlives every
    // control bound to it.

    tk::TDataSource dtsPadrao;
    tk::TPanel panMenu;  ///< the toolbar: top 0, 611 x 28
    TButtonFlat sbtAlterar;
    TButtonFlat sbtConfirmar;
    TButtonFlat sbtCancelar;
    TButtonFlat sbtIncluir;
    TButtonFlat sbtExcluir;
    TButtonFlat sbtImprimir;
    TButtonFlat sbtAjuda;
    TButtonFlat sbtFechar;
    TButtonFlat sbtLocalizar;
    TButtonFlat sbtAtualizar;
    tk::TLabel lblCodTela;  ///< the screen's code, at the toolbar's right end

    TCustomPageControl98 pgcPadrao;  ///< top 28, 611 x 225 (screens move it)
    tk::TTabSheet tshPadrao;         ///< "Clientes"
    tk::TPanel panDbgPadrao;         ///< 603 x 139
    tk::TScrollBox scbFolhaDados;    ///< 597 x 133
    tk::TDBGrid dbgPadrao;           ///< 597 x 133, over dtsPadrao

    tk::TPanel panNavigator;  ///< top 253, 611 x 25
    tk::TDBText dbtNome;
    tk::TDBNavigator dbnPadrao;  ///< first, prior, next, last

    tk::TMainMenu mnuMenu;
    tk::TMenuItem mnuOperacao;   ///< "&Operação"
    tk::TMenuItem mnuListagem;   ///< "&Listagem"
    tk::TMenuItem mnuSepOper;
    tk::TMenuItem mnuAjuda;      ///< "A&juda"
    tk::TMenuItem mnuSair;       ///< "&Sair"
    tk::TMenuItem mnuManutencao; ///< "&Manutenção"
    tk::TMenuItem mnuAlterar;    ///< "&Alterar"
    tk::TMenuItem mnuConfirmar;  ///< "&Confirmar"
    tk::TMenuItem mnuCancelar;   ///< "Ca&ncelar"
    tk::TMenuItem mnuSepManut1;
    tk::TMenuItem mnuIncluir;    ///< "&Incluir"
    tk::TMenuItem mnuExcluir;    ///< "&Excluir"
    tk::TMenuItem mnuSepManut2;
    tk::TMenuItem mnuLocalizar;  ///< "&Localizar"
    tk::TMenuItem mnuAtualizar;  ///< "A&tualizar"

    TMessages msgPadrao;

private:
    struct Command {
        tk::TMenuItem* item;
        TButtonFlat* button;
    };
    std::array<Command, 10> Commands();
    void Layout();
    void Wire();
};

}  // namespace host
