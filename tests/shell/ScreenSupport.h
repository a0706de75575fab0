#pragma once
// The real screen module inside the shell: the module loaded from the
// build's module directory, a recording stand-in for the application
// server behind every connection it makes, a temporary host database with
// the FILIAL table, the shell's own busy and search presenters, and boxes
// recorded instead of shown.

#include <memory>
#include <string>
#include <vector>

#include "ShellTestSupport.h"
#include "standin/RecordingServer.h"
#include "host/Settings.h"
#include "shell/GridView.h"
#include "shell/ModuleLoader.h"
#include "shell/QtPresenters.h"
#include "toolkit/DBGrids.h"
#include "wire/Packet.h"

namespace shelltest {

/// A date from "dd/mm/yyyy".
wire::TDateTime Dt(const std::string& ddmmyyyy);

/// One client of GetClienFilial (the columns of cdsClienFilial).
struct Client {
    std::string code;
    std::string name;
    std::string mark = "N";       ///< IDCHECKCLIE
    std::string principal = "N";  ///< IDCLIENPRIN
    std::string registration = "12345678000195";
};
wire::DataPacket ClientsPacket(const std::vector<Client>& clients);
wire::DataPacket FiliFaturPacket(bool registered);
/// One unlocked control record 01/03/2024 - 31/03/2024 under `number`.
wire::DataPacket ControlRecordPacket(const std::string& number, const std::string& branch);
wire::DataPacket HistoryPacket(int count);
/// No locked records (the columns of GetDtApurBloq).
wire::DataPacket LockedRecordsPacket();
wire::DataPacket ParamFilialPacket();
wire::DataPacket InvoicesPacket();

/// Writes the FILIAL table (0001 Matriz, 0002 Filial Centro, 0003 Filial
/// Sem Faturamento) into a new SQLite file at `path`.
void CreateHostDatabase(const std::string& path);

/// Scripts `server` for branch loads of `clients`: every client has an
/// unlocked control record of March 2024 and no history; numbers are drawn
/// from 0000000101 upwards; the calculation procedures succeed.
void ScriptServer(standin::RecordingServer& server, const std::vector<Client>& clients);

class ScreenInShell : public ShellFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Opens the module through the shell, as its module menu does.
    void OpenScreen();
    tk::TForm& Screen();
    shell::FormView& View() { return ViewOf(Screen()); }
    template <class T>
    T& Control(const std::string& name)
    {
        T* control = Screen().Find<T>(name);
        if (!control)
            throw std::runtime_error("the screen has no " + name);
        return *control;
    }
    shell::GridView& GridWidget(const std::string& name) { return WidgetOf<shell::GridView>(Screen(), name); }
    tk::TClientDataSet& Clients() { return *Control<tk::TDBGrid>("dbgPadrao").DataSet(); }

    /// Clears the branch box and types `code` with real key events, then
    /// leaves it with Tab.
    void TypeBranchAndLeave(const std::string& code);
    /// Clicks a data cell of a grid (visibleRow 0 is the top row shown).
    void ClickCell(const std::string& grid, int visibleRow, const std::string& field);

    standin::RecordingServer server;
    /// While set, GetClienFilial goes here instead of `server`.
    wire::IrdmApurFatGM* clientsFrom = nullptr;
    shell::ModuleLoader* loader = nullptr;  ///< one for the process: the module stays loaded
    std::unique_ptr<shell::PresenterInstallation> presenters;
    std::unique_ptr<host::SettingsOverride> settings;
    std::string hostDatabase;
};

}  // namespace shelltest
