/*
 * Builds the canned surroundings in which the real screen runs under test: reply packets, a small
 * SQLite database of branches, a scripted server and a fixture that ties them to the shell. SetUp
 * puts the settings and the server factory in place before it creates the window, and TearDown
 * removes them once the forms are gone. Calls from the screen pass through a DivertingServer to
 * the fixture's recording server, where the handlers set by ScriptServer answer with the packets
 * built here. The remaining helpers drive the open screen with mouse and key events.
 */
#include "ScreenSupport.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <QLineEdit>

#include "wire/ForwardingServer.h"
#include "host/NetConnection.h"
#include "toolkit/DateTime.h"
#include "toolkit/Format.h"
#include "wire/HostTables.h"
#include "wire/Methods.h"

namespace shelltest {

namespace {
// The recording server, but a branch's clients come from `clientsFrom`
// while a test sets it (a real server, a frozen one).
class DivertingServer : public wire::ForwardingServer {
public:
    DivertingServer(wire::IrdmApurFatGM& target, wire::IrdmApurFatGM*& clientsFrom)
        : Forwarding(target), clientsFrom_(clientsFrom) {}
    wire::ServerResult GetClienFilial(const std::string& b, const std::string& p) override
    {
        return clientsFrom_ ? clientsFrom_->GetClienFilial(b, p) : Forwarding::GetClienFilial(b, p);
    }

private:
    // A reference to the fixture's pointer, not a copy of it: a test can set or clear
    // `clientsFrom` after the connection exists, and the next GetClienFilial follows the change.
    wire::IrdmApurFatGM*& clientsFrom_;
};
}  // namespace

namespace {

// An empty string becomes a default-constructed Value, so such a field carries no string at all.
wire::Value Str(const std::string& s) { return s.empty() ? wire::Value{} : wire::Value{s}; }


void Exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before sqlite3_free releases the buffer; the fallback covers a failure that left
        // `error` null.
        std::string text = error ? error : "sqlite error";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

}  // namespace

wire::TDateTime Dt(const std::string& ddmmyyyy) { return tk::StrToDateTime(ddmmyyyy, tk::FormatSettings::Brazilian()); }

wire::DataPacket ClientsPacket(const std::vector<Client>& clients)
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetClienFilial);
    for (const Client& c : clients)
        p.AddRow({Str(c.code), Str(c.registration), Str(c.name), wire::Value{}, wire::Value{}, Str(c.mark), Str("J"),
                  Str("N"), wire::Value{}, Str(c.principal), wire::Value{}});
    return p;
}

wire::DataPacket FiliFaturPacket(bool registered)
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetFiliFatur);
    if (registered)
        p.AddRow({wire::Value{std::string("0002")}});
    return p;
}

wire::DataPacket ControlRecordPacket(const std::string& number, const std::string& branch)
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetDtApuracao);
    p.AddRow({wire::Value{Dt("01/03/2024")}, wire::Value{Dt("31/03/2024")}, Str("N"), Str(number), Str(branch)});
    return p;
}

wire::DataPacket LockedRecordsPacket()
{
    return wire::ReplyPacket(wire::Method::GetDtApurBloq);
}

wire::DataPacket HistoryPacket(int count)
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetApurCliente);
    // Dates count in days, so rows lie 31 days apart: 01/01/2023, 01/02/2023, 04/03/2023. A count
    // of 0 gives a packet without rows.
    for (int i = 0; i < count; ++i)
        p.AddRow({wire::Value{Dt("01/01/2023") + 31.0 * i}});
    return p;
}

wire::DataPacket ParamFilialPacket()
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetParamFilial);
    p.AddRow({Str("01")});
    return p;
}

wire::DataPacket InvoicesPacket()
{
    return wire::ReplyPacket(wire::Method::GetNotaFiscal);
}

void CreateHostDatabase(const std::string& path)
{
    // A leftover file of this name would bring its old FILIAL rows along; remove does nothing when
    // there is no file.
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot create " + path);
    // Closes the database on the way out, also when Exec throws.
    struct Close {
        sqlite3* db;
        ~Close() { sqlite3_close(db); }
    } close{db};
    Exec(db,
         wire::FilialTable().CreateSql() +
             ";"
             "INSERT INTO FILIAL VALUES ('0001', 'Matriz', '01', '110042490114');"
             "INSERT INTO FILIAL VALUES ('0002', 'Filial Centro', '01', '110042490115');"
             "INSERT INTO FILIAL VALUES ('0003', 'Filial Sem Faturamento', '02', '110042490116');");
}

void ScriptServer(standin::RecordingServer& server, const std::vector<Client>& clients)
{
    using standin::RecordedCall;
    using standin::Reply;
    // Branch 0003, or an argument that holds no string, gets the packet without rows. Every other
    // code counts as registered, even one the FILIAL table lacks.
    server.Handle("GetFiliFatur", [](const RecordedCall& call) {
        const auto* branch = std::get_if<std::string>(&call.args.at(0));
        return Reply::WithPacket(FiliFaturPacket(branch && *branch != "0003"));
    });
    const wire::DataPacket list = ClientsPacket(clients);
    server.Handle("GetClienFilial", [list](const RecordedCall&) { return Reply::WithPacket(list); });
    // Held by shared_ptr because the handler outlives this function and has to keep counting: the
    // first reply carries 0000000050, the second 0000000051.
    auto numbers = std::make_shared<long long>(50);
    server.Handle("GetDtApuracao", [numbers](const RecordedCall& call) {
        char number[16];
        std::snprintf(number, sizeof number, "%010lld", (*numbers)++);
        const auto* branch = std::get_if<std::string>(&call.args.at(1));
        return Reply::WithPacket(ControlRecordPacket(number, branch ? *branch : ""));
    });
    server.Handle("GetApurCliente", [](const RecordedCall&) { return Reply::WithPacket(HistoryPacket(0)); });
    server.Handle("GetDtApurBloq", [](const RecordedCall&) { return Reply::WithPacket(LockedRecordsPacket()); });
    server.Handle("GetParamFilial", [](const RecordedCall&) { return Reply::WithPacket(ParamFilialPacket()); });
    server.Handle("GetNotaFiscal", [](const RecordedCall&) { return Reply::WithPacket(InvoicesPacket()); });
    auto drawn = std::make_shared<long long>(101);
    server.Handle("ProPrxApurFat", [drawn](const RecordedCall&) {
        char number[16];
        std::snprintf(number, sizeof number, "%010lld", (*drawn)++);
        return Reply::Text(number);
    });
    server.Handle("ProPrxLancNFAF", [](const RecordedCall&) { return Reply::Text("0000000900"); });
    server.HandleOthers([](const RecordedCall&) { return Reply::Ok(); });
}

// Replaces the base SetUp instead of calling it, since the window here is built with the module
// loader. The database must exist before the settings name it, and the presenters need the window.
void ScreenInShell::SetUp()
{
    App();
    // The process id keeps test processes that run side by side from sharing one file.
    hostDatabase = (std::filesystem::temp_directory_path() /
                    ("apurfat-shell-host-" + std::to_string(::getpid()) + ".db")).string();
    CreateHostDatabase(hostDatabase);
    settings = std::make_unique<host::SettingsOverride>(std::vector<std::pair<std::string, std::string>>{
        {"FiliProc", "0001"},
        {"FiliProcFat", "0001"},
        {"ModuFili", "N"},
        {"DataProc", "15/03/2024"},
        {"WebURL", "127.0.0.1"},
        {"WebPort", "8211"},
        {"HostDatabase", hostDatabase},
        {"ModuleDir", APURFAT_MODULE_DIR},
    });
    // The factory captures `this`, so it must not outlive the fixture; TearDown puts an empty one
    // in its place.
    host::SetServerObjectFactory([this](const std::string&, int) { return std::make_unique<DivertingServer>(server, clientsFrom); });
    // Initialised in the first test's SetUp only and never deleted; later tests in the process get
    // the same loader.
    static auto* processLoader = new shell::ModuleLoader(shell::ConfiguredModuleDir(""));
    loader = processLoader;
    window = std::make_unique<shell::ShellWindow>(loader);
    window->resize(900, 560);
    window->show();
    presenters = std::make_unique<shell::PresenterInstallation>(*window);
    dialogs = std::make_unique<tk::ScopedDialogPresenter>(recorder);
}

void ScreenInShell::TearDown()
{
    // Closed while the recorder, the presenters and the server are still in place, so whatever
    // closing sets off is still served. DestroyAllForms then takes any form that is left.
    if (tk::TForm* form = tk::Screen().FindForm("frmApurFatGM"))
        form->UserClose();
    host::Application().DestroyAllForms();
    dialogs.reset();
    presenters.reset();
    window.reset();
    Settle();
    host::SetServerObjectFactory({});
    settings.reset();
    tk::Screen().SetCursor(tk::TCursor::Default);
    std::filesystem::remove(hostDatabase);
}

void ScreenInShell::OpenScreen()
{
    // A fatal failure here, when reached from a SetUp, makes googletest skip the test body; the
    // box texts show what the screen complained about.
    ASSERT_EQ(window->OpenModule("kvb17400"), tk::DoorResult::Done) << ::testing::PrintToString(BoxTexts());
    Settle();
}

tk::TForm& ScreenInShell::Screen()
{
    // Looked up on each call, so a screen that was closed meanwhile gives an exception and not a
    // dangling reference.
    tk::TForm* form = tk::Screen().FindForm("frmApurFatGM");
    if (!form)
        throw std::runtime_error("the screen is not open");
    return *form;
}

void ScreenInShell::TypeBranchAndLeave(const std::string& code)
{
    auto& box = WidgetOf<QLineEdit>(Screen(), "medCdFilial");
    QTest::mouseClick(&box, Qt::LeftButton);
    // Six presses are more than a four-digit code needs; Backspace in an empty box changes
    // nothing.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(&box, Qt::Key_Backspace);
    QTest::keyClicks(&box, QString::fromStdString(code));
    QTest::keyClick(&box, Qt::Key_Tab);
}

void ScreenInShell::ClickCell(const std::string& grid, int visibleRow, const std::string& field)
{
    shell::GridView& view = GridWidget(grid);
    // The column is found by field name, so tests don't depend on the column order; an unknown
    // field throws before any click is sent.
    tk::TColumn* column = Control<tk::TDBGrid>(grid).Columns().Find(field);
    if (!column)
        throw std::runtime_error("no column " + field);
    QTest::mouseClick(&view, Qt::LeftButton, {}, view.CellCentre(visibleRow, column->Index()));
}

}  // namespace shelltest
