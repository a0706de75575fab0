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
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

#include "ApurFatVersion.h"
#include "host/Application.h"
#include "host/Install.h"
#include "host/NetConnection.h"
#include "host/RemoteServer.h"
#include "host/Settings.h"
#include "shell/ModuleLoader.h"
#include "shell/QtPresenters.h"
#include "shell/ShellWindow.h"

namespace {

void InstallRemoteServer()
{
    host::SetServerObjectFactory([](const std::string& address, int port) -> std::unique_ptr<wire::IrdmApurFatGM> {
        // Connects at its first call: opening the screen never waits on the server.
        auto server = std::make_unique<host::RemoteServer>(address, port, host::CallTimeoutMs(), host::ConnectTimeoutMs());
        server->SetSecurity(host::WebSecurity());
        return server;
    });
}

// The clerk sees a broken settings file in a window too, not only on the
// terminal that may not be there; a platform without a screen gets none.
void ShowSettingsError(const std::string& message)
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal"))
        return;
    QMessageBox::critical(nullptr, QStringLiteral("Apuração de Faturamento"),
                          QStringLiteral("As configurações não puderam ser lidas; corrija o arquivo e abra o programa "
                                         "de novo.\n\n") +
                              QString::fromStdString(message));
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> modules;
    CLI::App cli{"Apuração de Faturamento: abre as telas (módulos) do sistema", "apurfat-shell"};
    cli.get_formatter()->label("Usage", "Uso");
    cli.get_formatter()->label("OPTIONS", "OPÇÕES");
    cli.option_defaults()->group("Opções");
    cli.set_help_flag("-h,--help", "mostra esta ajuda e sai");
    cli.set_version_flag("--version", ApurFatVersionLine("apurfat-shell"), "mostra a versão e o commit e sai");
    cli.add_option("--open", modules, "abre um módulo ao iniciar (o nome dele, p. ex. kvb17400)")->type_name("NOME");
    cli.footer("Configurações: --settings ARQUIVO, --set CHAVE=VALOR. Sem --settings, lê o primeiro que existir de\n"
               "$XDG_CONFIG_HOME/apurfat/host.settings (~/.config/apurfat/host.settings) e /etc/apurfat/host.settings.\n"
               "Opções do Qt (-platform NOME, ...) também são aceitas.\n"
               "Saída: 0 ao fechar a janela, 1 falha ao executar, 2 linha de comando ou configurações inválidas.");
    // Help and the version need no display.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--help" || arg == "-h") {
            std::fputs(cli.help().c_str(), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts(ApurFatVersionLine("apurfat-shell").c_str());
            return 0;
        }
    }
    QApplication app(argc, argv);  // takes Qt's own options out of argv
    // Names the settings the shell keeps between runs (window geometry).
    QCoreApplication::setOrganizationName(QStringLiteral("apurfat"));
    QCoreApplication::setApplicationName(QStringLiteral("apurfat-shell"));
    try {
        host::HostArguments arguments = host::ParseHostArguments(argc, argv);
        if (!arguments.foundFile.empty())
            std::fprintf(stderr, "apurfat-shell: configurações lidas de %s\n", arguments.foundFile.c_str());
        host::InstallSettings(std::move(arguments.settings));
        std::vector<std::string> rest(arguments.remaining.rbegin(), arguments.remaining.rend());
        if (!rest.empty())
            rest.pop_back();  // the program name
        cli.parse(rest);
    } catch (const CLI::ParseError& e) {
        return cli.exit(e) == 0 ? 0 : 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "apurfat-shell: configurações inválidas: %s\n", e.what());
        ShowSettingsError(e.what());
        return 2;
    }

    InstallRemoteServer();
    shell::ModuleLoader loader(shell::ConfiguredModuleDir(host::DefaultModuleDir()));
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
