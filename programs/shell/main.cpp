// apurfat-shell: the desktop host. Opens screen modules from the module
// directory as MDI children of its main window.
//
//   apurfat-shell [--settings FILE] [--set KEY=VALUE]... [--open MODULE]...
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include "host/Application.h"
#include "host/NetConnection.h"
#include "host/RemoteServer.h"
#include "host/Settings.h"
#include "shell/ModuleLoader.h"
#include "shell/QtPresenters.h"
#include "shell/ShellWindow.h"

namespace {

// Beside the executable's own directory, as the build and the installation
// lay them out: bin/apurfat-shell and modules/lib<NAME>.so.
std::string DefaultModuleDir()
{
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../modules")).absolutePath().toStdString();
}

void InstallRemoteServer()
{
    host::SetServerObjectFactory([](const std::string& address, int port) -> std::unique_ptr<wire::IrdmApurFatGM> {
        // Connects at its first call: opening the screen never waits on the server.
        auto server = std::make_unique<host::RemoteServer>(address, port, host::CallTimeoutMs(), host::ConnectTimeoutMs());
        server->SetSecurity(host::WebSecurity());
        return server;
    });
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> modules;
    CLI::App cli{"Apuração de Faturamento: the desktop host of the screen modules", "apurfat-shell"};
    cli.add_option("--open", modules, "open a module at start (its name, e.g. kvb17400)");
    cli.footer("Host options: --settings FILE, --set KEY=VALUE (see the host's settings).\n"
               "Qt options (-platform NAME, ...) are accepted as well.");
    // Help needs no display.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::fputs(cli.help().c_str(), stdout);
            return 0;
        }
    QApplication app(argc, argv);  // takes Qt's own options out of argv
    // Names the settings the shell keeps between runs (window geometry).
    QCoreApplication::setOrganizationName(QStringLiteral("apurfat"));
    QCoreApplication::setApplicationName(QStringLiteral("apurfat-shell"));
    try {
        host::HostArguments arguments = host::ParseHostArguments(argc, argv);
        host::InstallSettings(std::move(arguments.settings));
        std::vector<std::string> rest(arguments.remaining.rbegin(), arguments.remaining.rend());
        if (!rest.empty())
            rest.pop_back();  // the program name
        cli.parse(rest);
    } catch (const CLI::ParseError& e) {
        return cli.exit(e) == 0 ? 0 : 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "apurfat-shell: %s\n", e.what());
        return 2;
    }

    InstallRemoteServer();
    shell::ModuleLoader loader(shell::ConfiguredModuleDir(DefaultModuleDir()));
    int status = 0;
    {
        shell::ShellWindow window(&loader);
        shell::PresenterInstallation presenters(window);
        window.show();
        for (const std::string& name : modules)
            window.OpenModule(name);
        status = app.exec();
        // The module's forms go before the window that mirrors them and
        // before the module's code is unloaded.
        host::Application().DestroyAllForms();
    }
    host::SetServerObjectFactory({});
    loader.UnloadAll();
    return status;
}
