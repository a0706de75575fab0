// The built module, as a shell loads it: dlopen from the module directory,
// the two entries found by their plain names, the screen entered through
// IniProc with the recording server installed through the host's factory
// (the module shares the host library with this test).
#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "standin/RecordingServer.h"
#include "host/Application.h"
#include "host/NetConnection.h"
#include "host/Presenters.h"
#include "host/Settings.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"
#include "toolkit/Menus.h"
#include "toolkit/StdCtrls.h"
#include "wire/HostTables.h"

namespace {

using Entry = void (*)();

// What the host asked for in one call of the server factory.
struct Connection {
    std::string host;
    int port;
};

// SetUp puts the database, settings, dialogs and server factory in place before the module is
// loaded, so that its code finds them from the start. TearDown also runs when SetUp stopped half
// way.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps test runs at the same time from sharing one file.
        dbPath_ = (std::filesystem::temp_directory_path() /
                   ("apurfat-module-host-" + std::to_string(::getpid()) + ".db"))
                      .string();
        // A file left by an earlier process with the same id would bring its old table and rows
        // along.
        std::filesystem::remove(dbPath_);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath_.c_str(), &db), SQLITE_OK);
        const std::string sql = wire::FilialTable().CreateSql() + ";INSERT INTO FILIAL VALUES ('0001', 'Matriz', '01', '1');";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);

        settings_ = std::make_unique<host::SettingsOverride>(std::vector<std::pair<std::string, std::string>>{
            {"FiliProc", "0001"}, {"FiliProcFat", "0001"}, {"ModuFili", "N"}, {"WebURL", "192.168.10.20"},
            {"WebPort", "8300"}, {"HostDatabase", dbPath_}});
        dialogScope_ = std::make_unique<tk::ScopedDialogPresenter>(dialogs_);
        // The lambda captures this fixture, which is why TearDown has to take the factory out
        // again.
        host::SetServerObjectFactory([this](const std::string& hostName, int port) {
            connections_.push_back({hostName, port});
            auto server = std::make_unique<standin::RecordingServer>();
            // The caller owns the returned server, so this raw pointer is good only while the
            // caller keeps it.
            servers_.push_back(server.get());
            return server;
        });

        // RTLD_NOW resolves the functions at once, so a missing one fails here and not in the
        // middle of a test. RTLD_LOCAL keeps the module's names out of the global scope; they are
        // reached through the handle.
        handle_ = dlopen(APURFAT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }

    void TearDown() override
    {
        // The forms go before dlclose, because their destructors and virtual functions are code of
        // the module, and calling them after unloading would crash.
        host::Application().DestroyAllForms();
        if (handle_)
            dlclose(handle_);
        host::SetServerObjectFactory({});
        dialogScope_.reset();
        settings_.reset();
        std::filesystem::remove(dbPath_);
    }

    // Gives null for a name the module does not export, so check the result before calling it.
    Entry Symbol(const char* name) { return reinterpret_cast<Entry>(dlsym(handle_, name)); }

    // Looks the form up by name in the application's list, and null means that the screen is not
    // open.
    tk::TForm* Screen()
    {
        for (tk::TForm* f : host::Application().Forms())
            if (f->Name() == "frmApurFatGM")
                return f;
        return nullptr;
    }

    void* handle_ = nullptr;
    std::string dbPath_;
    std::unique_ptr<host::SettingsOverride> settings_;
    tk::RecordingDialogPresenter dialogs_;
    // Declared after dialogs_, so it would be destroyed before the presenter it was given even
    // without the reset in TearDown.
    std::unique_ptr<tk::ScopedDialogPresenter> dialogScope_;
    std::vector<Connection> connections_;
    std::vector<standin::RecordingServer*> servers_;
};

// The two long names are the C++ mangled forms of screen::IniProc() and screen::ModuleLoad().
// Finding them would mean that the module exports its inner functions too.
TEST_F(ModuleTest, ExportsTheTwoEntriesUnderTheirPlainNamesAndNothingOfTheScreen)
{
    EXPECT_NE(Symbol("IniProc"), nullptr);
    EXPECT_NE(Symbol("CriaApurMista"), nullptr);
    // The screen's own functions stay inside the module.
    EXPECT_EQ(dlsym(handle_, "_ZN6screen7IniProcEv"), nullptr);
    EXPECT_EQ(dlsym(handle_, "_ZN6screen10ModuleLoadEv"), nullptr);
}

TEST_F(ModuleTest, IniProcOpensTheScreenWithItsLayoutStatesAndConnection)
{
    Entry iniProc = Symbol("IniProc");
    ASSERT_NE(iniProc, nullptr);
    iniProc();

    tk::TForm* form = Screen();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Caption(), "Cálculo da Apuração (Gestão Mista)");
    EXPECT_EQ(form->FormStyle(), tk::TFormStyle::MDIChild);
    // Bounds takes left, top, width and height, unlike the right and bottom of a TRect.
    EXPECT_EQ(form->BoundsRect(), tk::Bounds(271, 105, 627, 330));
    EXPECT_EQ(form->HelpFile(), "KvbHelp.hlp");
    EXPECT_TRUE(form->Visible());
    EXPECT_EQ(tk::Screen().ActiveForm(), form);
    EXPECT_EQ(host::Application().Cursor(), tk::TCursor::Default);

    struct Expected {
        const char* name;
        tk::TRect bounds;
        bool enabled;
        bool visible;
    };
    const Expected controls[] = {
        {"panFiltro", tk::Bounds(0, 28, 611, 33), true, true},
        {"medCdFilial", tk::Bounds(45, 6, 52, 21), true, true},
        {"btpFilial", tk::Bounds(100, 6, 21, 21), true, true},
        {"edtNmFilial", tk::Bounds(124, 6, 332, 21), false, true},
        {"pgcPadrao", tk::Bounds(0, 61, 611, 167), true, true},
        {"panStatus", tk::Bounds(0, 228, 611, 25), true, false},
        {"panNavigator", tk::Bounds(0, 253, 611, 25), true, true},
        {"sbtApurar", tk::Bounds(184, 3, 25, 22), false, true},
        {"sbtImprimir", tk::Bounds(249, 3, 25, 22), false, true},
        {"tshNotaFiscal", tk::Bounds(4, 24, 603, 139), false, true},
    };
    for (const Expected& e : controls) {
        SCOPED_TRACE(e.name);
        auto* c = form->Find<tk::TControl>(e.name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->BoundsRect(), e.bounds);
        EXPECT_EQ(c->Enabled(), e.enabled);
        EXPECT_EQ(c->Visible(), e.visible);
    }
    auto* lblCodTela = form->Find<tk::TLabel>("lblCodTela");
    ASSERT_NE(lblCodTela, nullptr);
    EXPECT_EQ(lblCodTela->Caption(), "KVB17400");
    auto* medCdFilial = form->Find<tk::TMaskEdit>("medCdFilial");
    auto* edtNmFilial = form->Find<tk::TEdit>("edtNmFilial");
    ASSERT_NE(medCdFilial, nullptr);
    ASSERT_NE(edtNmFilial, nullptr);
    // The branch 0001 comes from the settings, and its name from the single FILIAL row that SetUp
    // inserted.
    EXPECT_EQ(medCdFilial->Text(), "0001");
    EXPECT_EQ(edtNmFilial->Text(), "Matriz");
    for (const char* item : {"mnuNotaFiscal", "mnuApurFat", "mnuIncluir", "mnuExcluir", "mnuListagem"}) {
        SCOPED_TRACE(item);
        auto* menuItem = form->Find<tk::TMenuItem>(item);
        ASSERT_NE(menuItem, nullptr);
        EXPECT_FALSE(menuItem->Enabled());
    }

    auto* net = form->Find<host::TNetConnection>("netApurFatGM");
    ASSERT_NE(net, nullptr);
    EXPECT_TRUE(net->Connected());
    EXPECT_FALSE(net->ThrowException());
    // Exactly one connection was made, and the check also guards the index 0 used below.
    ASSERT_EQ(connections_.size(), 1u);
    EXPECT_EQ(connections_[0].host, "192.168.10.20");
    EXPECT_EQ(connections_[0].port, 8300);
    // Opening the screen connects to the server but calls none of its methods.
    EXPECT_EQ(servers_[0]->CallNames(), std::vector<std::string>{});

    // A second entry brings the same window back; closing releases it.
    Symbol("CriaApurMista")();
    // The same pointer and an unchanged count of connections show that no second form was built.
    EXPECT_EQ(Screen(), form);
    EXPECT_EQ(connections_.size(), 1u);
    EXPECT_EQ(form->UserClose(), tk::DoorResult::Done);
    // From here on the old form pointer, and those of the controls found through it, must not be
    // used.
    EXPECT_EQ(Screen(), nullptr);

    iniProc();
    EXPECT_NE(Screen(), nullptr);
    // The list keeps growing over the whole test, so 2 means that the reopened screen made one new
    // connection.
    EXPECT_EQ(connections_.size(), 2u);
    Screen()->UserClose();
    EXPECT_EQ(Screen(), nullptr);
}

}  // namespace
