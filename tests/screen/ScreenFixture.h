#pragma once
// The shared fixture of the screen tests.
//
// Every test of `ScreenTest` gets a freshly loaded module and a settable
// host, then (unless it asks otherwise) the open screen:
//
//   - module state as after a fresh load (screen::ModuleLoad());
//   - host settings FiliProc "0001", FiliProcFat "0001", ModuFili "N",
//     DataProc "15/03/2024", WebURL "127.0.0.1", WebPort 8211, and
//     HostDatabase naming a temporary SQLite file whose FILIAL table
//     (CDFILIAL, NMFILIAL, CDEMPRESA, CDINSCESTA) holds
//       0001 "Matriz", 0002 "Filial Centro", 0003 "Filial Sem Faturamento"
//     (a scripted branch load answers for whichever of them is chosen, so
//     a test can load 0002 while the processing branch stays 0001);
//   - a standin::RecordingServer behind every connection the screen
//     makes (host::SetServerObjectFactory). `server` points at the
//     instance of the current connection; before the screen opens it points
//     at the instance the first connection will get, so a test can script
//     it first. The fixture owns every instance until the test ends, so
//     `server` stays valid after the screen closes;
//   - recording presenters for boxes (tk), the busy indicator and the
//     search dialog (host);
//   - the screen opened through screen::IniProc(); `form()` is
//     screen::frmApurFatGM.
//
// A test that must set something up before the screen opens overrides
// `AutoOpen()` to return false (or uses `ScreenTestClosed`), does its set-up
// and calls `OpenScreen()`:
//
//   TEST_F(ScreenTestClosed, FixedBranchLoadsAtOnce) {
//       host::SetSetting("ModuFili", "S");
//       ScriptBranchLoad({ClientRow{}});
//       OpenScreen();
//       EXPECT_EQ(form().cdsClienFilial.RecordCount(), 1);
//   }
//
// Packets: a "" string and a 0 date go into a packet as no value (null).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standin/RecordingServer.h"
#include "host/Presenters.h"
#include "host/Settings.h"
#include "screen/Cli_kvb17400.h"
#include "wire/Packet.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Doors.h"
#include "wire/Value.h"

namespace screentest {

/// A date from "dd/mm/yyyy" (raises on a bad text).
wire::TDateTime Dt(const std::string& ddmmyyyy);
/// "dd/mm/yyyy" of a date ("" for 0).
std::string DtText(wire::TDateTime date);

/// One client row of GetClienFilial, with the columns of cdsClienFilial.
struct ClientRow {
    std::string cdCliente = "000001";
    std::string nrInsJurClie = "12345678000195";
    std::string nmRazSocClie = "Cliente Um";
    wire::TDateTime dtIniApur = 0;
    wire::TDateTime dtFinApur = 0;
    std::string idCheckClie = "N";
    std::string idTpIJurClie = "J";
    std::string idBloqData = "N";
    std::string nrApuracFat = "";
    std::string idClienPrin = "N";
    std::string cdFilial = "";
};
wire::DataPacket ClienFilialPacket(const std::vector<ClientRow>& rows);

/// One invoice row of GetNotaFiscal, with the columns of cdsNotaFiscal.
struct InvoiceRow {
    std::string cdFiliApFatu = "";
    std::string nrApFatuTNF = "";
    std::string cdFiliRece = "0001";
    std::string nrLanctoNF = "0000000001";
    wire::TDateTime dtEntrSaid = 0;
    wire::TDateTime dtEmissao = 0;
    std::string cdSerieEntr = "1";
    std::string nrNotaFisc = "1001";
    double vrNotaFisc = 0;
    std::string cdFilial = "0001";
    std::string idTpIJurForn = "J";
    std::string nrInsJurForn = "98765432000110";
    std::string nmRazSocForn = "Fornecedor Um";
    std::string nrMrdpApur = "";
};
wire::DataPacket NotaFiscalPacket(const std::vector<InvoiceRow>& rows);

/// One control record of GetDtApuracao / GetDtApurBloq.
struct ControlRow {
    wire::TDateTime dtIniApurac = 0;
    wire::TDateTime dtFimApurac = 0;
    std::string idBloqueado = "N";
    std::string nrApuracFat = "";
    std::string cdFilial = "";
};
/// The columns GetDtApuracao declares.
wire::DataPacket DtApuracaoPacket(const std::vector<ControlRow>& rows);
/// The columns GetDtApurBloq declares.
wire::DataPacket DtApurBloqPacket(const std::vector<ControlRow>& rows);
/// `count` earlier calculations (column DTINIAPURAC).
wire::DataPacket ApurClientePacket(int count);
/// One row with CDEMPRATAC.
wire::DataPacket ParamFilialPacket(const std::string& cdEmprAtac);
/// One row (CDFILIAL = `branch`) when registered for billing, none otherwise.
wire::DataPacket FiliFaturPacket(bool registered, const std::string& branch = "0001");

/// The replies of one branch load, answered by handlers (so every reload
/// gets them again; a queued Script() reply still wins over a handler).
struct BranchScript {
    bool registered = true;                ///< GetFiliFatur
    std::vector<ClientRow> clients;        ///< GetClienFilial
    /// GetDtApuracao by client code (no entry: an empty packet).
    std::map<std::string, std::vector<ControlRow>> controlRecords;
    /// GetApurCliente by client code: the number of earlier calculations
    /// (no entry: 0).
    std::map<std::string, int> history;
    /// ProPrxApurFat draws numbers from here upwards, 10 digits.
    long long firstNumber = 101;
};

/// A connection the screen made, as the server-object factory saw it.
struct ConnectionRecord {
    std::string host;
    int port = 0;
    bool open = true;  ///< false once the screen released its server object
};

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Whether SetUp opens the screen. Override to set up first.
    virtual bool AutoOpen() const { return true; }
    /// screen::IniProc(), as the shell calls it.
    void OpenScreen();
    /// Closes the screen through its window as the user would.
    tk::DoorResult CloseScreen();

    /// The open screen (fails the test when there is none).
    screen::TfrmApurFatGM& form();

    /// A fresh stand-in for the next connection; `server` points at it.
    standin::RecordingServer& PrepareNextServer();
    /// Scripts the replies of a branch load on `*server`.
    void ScriptBranchLoad(const BranchScript& script);
    /// The same for clients without control records or history.
    void ScriptBranchLoad(const std::vector<ClientRow>& clients, bool registered = true);

    // What the screen showed.
    std::vector<std::string> Errors() const;
    std::vector<std::string> Infos() const;
    std::vector<std::string> Questions() const;
    /// Every box, in order, as "kind: text".
    std::vector<std::string> Boxes() const;
    /// "show 6", "show 1 Carregando...", "hide", in order.
    std::vector<std::string> BusyTranscript() const;

    // Doors of the branch box.
    /// Types the code into the branch box (which focuses it first).
    tk::DoorResult TypeBranch(const std::string& code);
    /// Leaves the branch box by focusing the clients grid.
    tk::DoorResult LeaveBranch();
    /// Types the code and leaves the box: the branch load.
    tk::DoorResult ChooseBranch(const std::string& code);

    standin::RecordingServer* server = nullptr;
    std::vector<ConnectionRecord> connections;
    tk::RecordingDialogPresenter dialogs;
    std::shared_ptr<host::RecordingBusyPresenter> busy;
    std::shared_ptr<host::RecordingSearchPresenter> search;

private:
    class ServerHandle;
    std::vector<std::unique_ptr<standin::RecordingServer>> servers_;
    bool nextUnused_ = false;
    std::optional<host::SettingsOverride> settings_;
    std::optional<tk::ScopedDialogPresenter> dialogScope_;
};

/// The fixture with the screen not yet open.
class ScreenTestClosed : public ScreenTest {
protected:
    bool AutoOpen() const override { return false; }
};

/// The path of the fixture's host database (created on first use).
const std::string& HostDatabasePath();

}  // namespace screentest
