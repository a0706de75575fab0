/*
 * Sets up, for each screen test, a module with known state, scripted servers and recording
 * presenters, then puts the host back as it was found. SetUp installs a factory through which each
 * connection the screen makes reaches a recording server owned by the fixture, so replies are
 * scripted on `server` before the action that asks for them. Branch scripts are turned into
 * handlers that build packets from plain row structs. TearDown has to destroy the forms while the
 * servers and connection records still exist, because a released connection writes to its record.
 */
#include "tests/screen/ScreenFixture.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "wire/ForwardingServer.h"
#include "host/Application.h"
#include "host/NetConnection.h"
#include "toolkit/DateTime.h"
#include "toolkit/Format.h"
#include "wire/HostTables.h"
#include "wire/Methods.h"

namespace screentest {

namespace {

wire::Value Str(const std::string& s) { return s.empty() ? wire::Value{} : wire::Value{s}; }
wire::Value Date(wire::TDateTime d) { return d == 0 ? wire::Value{} : wire::Value{d}; }

// Runs one or more statements separated by semicolons, stopping at the first that fails. The
// message belongs to SQLite, so it is copied before being freed and then thrown.
void Exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error ? error : "sqlite error";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

// The host database of the whole test process; removed at exit.
struct HostDatabaseFile {
    std::string path;
    HostDatabaseFile()
    {
        // The process id in the name keeps test processes running side by side from sharing a
        // file.
        path = (std::filesystem::temp_directory_path() /
                ("apurfat-screen-host-" + std::to_string(::getpid()) + ".db"))
                   .string();
        // Process ids are reused, so a file left behind by a run that ended early could still be
        // here with its old table and rows.
        std::filesystem::remove(path);
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("cannot create " + path);
        Exec(db,
             wire::FilialTable().CreateSql() +
                 ";"
                 "INSERT INTO FILIAL VALUES ('0001', 'Matriz', '01', '110042490114');"
                 "INSERT INTO FILIAL VALUES ('0002', 'Filial Centro', '01', '110042490115');"
                 "INSERT INTO FILIAL VALUES ('0003', 'Filial Sem Faturamento', '02', '110042490116');");
        sqlite3_close(db);
    }
    ~HostDatabaseFile() { std::filesystem::remove(path); }
};

}  // namespace

const std::string& HostDatabasePath()
{
    // Built on the first call and shared by the tests that follow, so a row one test changes there
    // stays changed for later ones. If construction throws, the next call tries again.
    static HostDatabaseFile file;
    return file.path;
}

// The format settings are pinned so that dates read the same whatever the machine's locale.
wire::TDateTime Dt(const std::string& ddmmyyyy) { return tk::StrToDateTime(ddmmyyyy, tk::FormatSettings::Brazilian()); }
std::string DtText(wire::TDateTime date) { return tk::DateToStr(date, tk::FormatSettings::Brazilian()); }

// The packets carry their method's declared columns; each row lists its
// values in the order of those columns.

wire::DataPacket ClienFilialPacket(const std::vector<ClientRow>& rows)
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetClienFilial);
    for (const ClientRow& r : rows)
        p.AddRow({Str(r.cdCliente), Str(r.nrInsJurClie), Str(r.nmRazSocClie), Date(r.dtIniApur), Date(r.dtFinApur),
                  Str(r.idCheckClie), Str(r.idTpIJurClie), Str(r.idBloqData), Str(r.nrApuracFat), Str(r.idClienPrin),
                  Str(r.cdFilial)});
    return p;
}

// The amount goes in as it is: 0 stays a real value, whereas a 0 date becomes null.
wire::DataPacket NotaFiscalPacket(const std::vector<InvoiceRow>& rows)
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetNotaFiscal);
    for (const InvoiceRow& r : rows)
        p.AddRow({Str(r.cdFiliApFatu), Str(r.nrApFatuTNF), Str(r.cdFiliRece), Str(r.nrLanctoNF), Date(r.dtEntrSaid),
                  Date(r.dtEmissao), Str(r.cdSerieEntr), Str(r.nrNotaFisc), wire::Value{r.vrNotaFisc}, Str(r.cdFilial),
                  Str(r.idTpIJurForn), Str(r.nrInsJurForn), Str(r.nmRazSocForn), Str(r.nrMrdpApur)});
    return p;
}

wire::DataPacket DtApuracaoPacket(const std::vector<ControlRow>& rows)
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetDtApuracao);
    for (const ControlRow& r : rows)
        p.AddRow({Date(r.dtIniApurac), Date(r.dtFimApurac), Str(r.idBloqueado), Str(r.nrApuracFat), Str(r.cdFilial)});
    return p;
}

// Same rows as DtApuracaoPacket, but the last two columns are swapped. Both are text, so mixing up
// the two builders would put branch codes in the number column without any type error.
wire::DataPacket DtApurBloqPacket(const std::vector<ControlRow>& rows)
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetDtApurBloq);
    for (const ControlRow& r : rows)
        p.AddRow({Date(r.dtIniApurac), Date(r.dtFimApurac), Str(r.idBloqueado), Str(r.cdFilial), Str(r.nrApuracFat)});
    return p;
}

// Only the number of rows matters to a branch script; the dates just step by 31 days. A count of 3
// gives 01/01/2023, 01/02/2023 and 04/03/2023, and 0 gives no rows.
wire::DataPacket ApurClientePacket(int count)
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetApurCliente);
    for (int i = 0; i < count; ++i)
        p.AddRow({wire::Value{Dt("01/01/2023") + 31.0 * i}});
    return p;
}

wire::DataPacket ParamFilialPacket(const std::string& cdEmprAtac)
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetParamFilial);
    // An empty code still produces a row, holding null; it is not the same as an empty packet.
    p.AddRow({Str(cdEmprAtac)});
    return p;
}

wire::DataPacket FiliFaturPacket(bool registered, const std::string& branch)
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetFiliFatur);
    if (registered)
        p.AddRow({wire::Value{branch}});
    return p;
}

// What the connection holds: it forwards to a stand-in the fixture owns,
// and tells the fixture when the screen lets go of it (disconnects).
class ScreenTest::ServerHandle : public wire::ForwardingServer {
public:
    ServerHandle(standin::RecordingServer& target, std::vector<ConnectionRecord>& records, std::size_t index)
        : Forwarding(target), records_(records), index_(index)
    {
    }
    // The record must still be there, so a test may not clear or shorten `connections` while a
    // connection is alive.
    ~ServerHandle() override { records_.at(index_).open = false; }

private:
    std::vector<ConnectionRecord>& records_;
    // An index rather than a pointer, since `connections` may move its elements when another
    // connection is added.
    std::size_t index_;
};

void ScreenTest::SetUp()
{
    // A fresh module: what the loader zeroes, then the load defaults.
    screen::frmApurFatGM = nullptr;
    screen::boInsere = false;
    screen::inChecked = 0;
    screen::stCheck.clear();
    screen::ModuleLoad();

    settings_.emplace(std::vector<std::pair<std::string, std::string>>{
        {"FiliProc", "0001"},
        {"FiliProcFat", "0001"},
        {"ModuFili", "N"},
        {"DataProc", "15/03/2024"},
        {"WebURL", "127.0.0.1"},
        {"WebPort", "8211"},
        {"HostDatabase", HostDatabasePath()},
    });

    dialogScope_.emplace(dialogs);
    busy = std::make_shared<host::RecordingBusyPresenter>();
    search = std::make_shared<host::RecordingSearchPresenter>();
    host::SetBusyPresenter(busy);
    host::SetSearchPresenter(search);

    // Done before the screen can open, so that `server` is never null for a test that scripts it
    // first.
    PrepareNextServer();
    // The factory captures this fixture, which is why TearDown must replace it before the fixture
    // goes away.
    host::SetServerObjectFactory([this](const std::string& hostName, int port) {
        // The first connection takes the server prepared above. A later one, unless the test
        // prepared another, gets a new instance without the earlier scripts, and `server` moves on
        // to it.
        if (!nextUnused_)
            PrepareNextServer();
        nextUnused_ = false;
        connections.push_back(ConnectionRecord{hostName, port, true});
        return std::make_unique<ServerHandle>(*server, connections, connections.size() - 1);
    });

    // Comes last because opening may read the settings, show boxes and connect at once.
    if (AutoOpen())
        OpenScreen();
}

void ScreenTest::TearDown()
{
    if (screen::frmApurFatGM) {
        // A failed close is reported but not passed on, so the remaining clean-up still runs and
        // the next test starts from a restored host.
        try {
            screen::frmApurFatGM->Close();
        } catch (...) {
            ADD_FAILURE() << "closing the screen failed";
        }
    }
    host::Application().DestroyAllForms();
    screen::ModuleUnload();
    host::SetServerObjectFactory({});
    host::SetBusyPresenter(nullptr);
    host::SetSearchPresenter(nullptr);
    dialogScope_.reset();
    settings_.reset();
    host::Application().SetCursor(tk::TCursor::Default);
}

void ScreenTest::OpenScreen() { screen::IniProc(); }

tk::DoorResult ScreenTest::CloseScreen() { return form().UserClose(); }

// Throws instead of using a fatal assertion, which googletest allows only in functions returning
// void; the uncaught exception still fails the test.
screen::TfrmApurFatGM& ScreenTest::form()
{
    if (!screen::frmApurFatGM)
        throw std::logic_error("the screen is not open");
    return *screen::frmApurFatGM;
}

standin::RecordingServer& ScreenTest::PrepareNextServer()
{
    // Servers are held by pointer and kept to the end of the test, so references to earlier ones
    // survive the growth of the list and their calls can still be inspected.
    servers_.push_back(std::make_unique<standin::RecordingServer>());
    server = servers_.back().get();
    nextUnused_ = true;
    return *server;
}

// Works on the server that is current now; after a reconnection the script must be given again.
// The handlers capture copies, so `script` may be a temporary.
void ScreenTest::ScriptBranchLoad(const BranchScript& script)
{
    using standin::RecordedCall;
    using standin::Reply;
    // Reads an argument as text, giving "" when it holds another type; a missing argument throws.
    auto text = [](const RecordedCall& call, std::size_t i) {
        const auto* s = std::get_if<std::string>(&call.args.at(i));
        return s ? *s : std::string();
    };
    const bool registered = script.registered;
    server->Handle("GetFiliFatur", [registered, text](const RecordedCall& call) {
        return Reply::WithPacket(FiliFaturPacket(registered, text(call, 0)));
    });
    const wire::DataPacket clients = ClienFilialPacket(script.clients);
    server->Handle("GetClienFilial", [clients](const RecordedCall&) { return Reply::WithPacket(clients); });
    const auto records = script.controlRecords;
    // The first argument is the client code, and a client without an entry gets an empty packet
    // rather than an error.
    server->Handle("GetDtApuracao", [records, text](const RecordedCall& call) {
        const auto it = records.find(text(call, 0));
        return Reply::WithPacket(DtApuracaoPacket(it == records.end() ? std::vector<ControlRow>{} : it->second));
    });
    const auto history = script.history;
    server->Handle("GetApurCliente", [history, text](const RecordedCall& call) {
        const auto it = history.find(text(call, 0));
        return Reply::WithPacket(ApurClientePacket(it == history.end() ? 0 : it->second));
    });
    // The counter lives behind a shared pointer so that it keeps advancing across calls and is
    // shared by copies of the handler. Starting at 101, the replies are "0000000101", then
    // "0000000102".
    auto next = std::make_shared<long long>(script.firstNumber);
    server->Handle("ProPrxApurFat", [next](const RecordedCall&) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%010lld", (*next)++);
        return Reply::Text(buffer);
    });
}

void ScreenTest::ScriptBranchLoad(const std::vector<ClientRow>& clients, bool registered)
{
    BranchScript script;
    script.clients = clients;
    script.registered = registered;
    ScriptBranchLoad(script);
}

namespace {
// Keeps the order in which the boxes were shown, but not how they were interleaved with other
// kinds; Boxes() shows that.
std::vector<std::string> TextsOf(const tk::RecordingDialogPresenter& dialogs, tk::DialogKind kind)
{
    std::vector<std::string> out;
    for (const auto& shown : dialogs.History())
        if (shown.request.kind == kind)
            out.push_back(shown.request.text);
    return out;
}
}  // namespace

std::vector<std::string> ScreenTest::Errors() const { return TextsOf(dialogs, tk::DialogKind::Error); }
std::vector<std::string> ScreenTest::Infos() const { return TextsOf(dialogs, tk::DialogKind::Information); }
std::vector<std::string> ScreenTest::Questions() const { return TextsOf(dialogs, tk::DialogKind::Question); }

std::vector<std::string> ScreenTest::Boxes() const
{
    std::vector<std::string> out;
    for (const auto& shown : dialogs.History())
        out.push_back(std::string(tk::DialogKindName(shown.request.kind)) + ": " + shown.request.text);
    return out;
}

std::vector<std::string> ScreenTest::BusyTranscript() const { return busy->Transcript(); }

tk::DoorResult ScreenTest::TypeBranch(const std::string& code) { return form().medCdFilial.UserType(code); }

tk::DoorResult ScreenTest::LeaveBranch() { return form().dbgPadrao.UserFocus(); }

tk::DoorResult ScreenTest::ChooseBranch(const std::string& code)
{
    const tk::DoorResult typed = TypeBranch(code);
    // If typing is refused the focus stays put and no load is attempted. Otherwise the result is
    // that of leaving the box, so a refusal during the load reaches the caller.
    if (typed != tk::DoorResult::Done)
        return typed;
    return LeaveBranch();
}

}  // namespace screentest
