// apurfat-driver: the headless, scriptable host. Loads the screen module from
// the module directory, opens nothing by itself, and plays a script of user
// actions (docs/SCRIPTING.md), printing a transcript on standard output.
//
//   apurfat-driver [--settings FILE] [--set KEY=VALUE]... [--module PATH]
//                  [--server remote|fake] [--calls] [SCRIPT]

#include <CLI/CLI.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ApurFatVersion.h"
#include "driver/Module.h"
#include "driver/Script.h"
#include "driver/Session.h"
#include "host/Settings.h"

namespace {

int Fail(const std::string& message)
{
    std::cerr << "apurfat-driver: " << message << '\n';
    return driver::ExitFailure;
}

}  // namespace

int main(int argc, char** argv)
{
    // The host options first: they build the settings value the host and
    // the module read.
    host::HostArguments hostArguments;
    try {
        hostArguments = host::ParseHostArguments(argc, argv);
        if (!hostArguments.foundFile.empty())
            std::cerr << "apurfat-driver: settings from " << hostArguments.foundFile << '\n';
    } catch (const std::exception& e) {
        return Fail(e.what());
    }

    CLI::App app{"Plays a script of user actions on the screen module and prints a transcript."};
    app.name("apurfat-driver");
    app.set_version_flag("--version", ApurFatVersionLine("apurfat-driver"), "print the version and the commit, then exit");
    app.footer(
        "Host options (read before the others):\n"
        "  --settings FILE       read host settings from FILE (KEY=VALUE lines); may repeat\n"
        "  --set KEY=VALUE       set one host setting, over every file; may repeat\n"
        "Exit codes: 0 the script ran; 1 the driver could not start; 2 a wrong command line,\n"
        "a syntax error or an unknown control, field, row or button; 3 a question or search\n"
        "without a queued reply, or a reply never used. See docs/SCRIPTING.md.\n");
    std::optional<std::string> modulePath;
    std::string server = "remote";
    bool printCalls = false;
    std::optional<std::string> scriptPath;
    app.add_option("--module", modulePath, "module to load (only from the ModuleDir directory)");
    app.add_option("--server", server, "remote: the application server; fake: the recording stand-in")
        ->check(CLI::IsMember({"remote", "fake"}));
    app.add_flag("--calls", printCalls, "print each call to the fake server as call: Method(args)");
    app.add_option("SCRIPT", scriptPath, "the script (standard input when none)");

    std::vector<std::string> rest(hostArguments.remaining.begin() + 1, hostArguments.remaining.end());
    std::reverse(rest.begin(), rest.end());  // CLI11 takes the arguments in reverse order
    try {
        app.parse(rest);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        std::cerr << "apurfat-driver: " << e.what() << '\n';
        return driver::ExitScript;  // a usage error
    }

    // The script is read whole and checked before anything is loaded.
    std::string text;
    if (scriptPath && *scriptPath != "-") {
        std::ifstream file(*scriptPath, std::ios::binary);
        if (!file)
            return Fail("cannot read the script " + *scriptPath);
        text.assign(std::istreambuf_iterator<char>(file), {});
    } else {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
    }
    std::vector<driver::Command> commands;
    try {
        commands = driver::ParseScript(text);
    } catch (const driver::ScriptError& e) {
        std::cerr << "apurfat-driver: " << e.what() << '\n';
        return driver::ExitScript;
    }

    try {
        host::InstallSettings(hostArguments.settings);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    std::string moduleDir = host::ModuleDir();
    if (moduleDir.empty())
        moduleDir = driver::BuiltInModuleDir();

    driver::Session session(std::cout);
    int rc;
    try {
        const std::string path = driver::ResolveModulePath(moduleDir, modulePath);
        session.Install(server == "fake" ? driver::ServerKind::Fake : driver::ServerKind::Remote, printCalls);
        session.Load(path);
        rc = session.Run(commands, std::cerr);
    } catch (const std::exception& e) {
        rc = Fail(e.what());
    }
    session.Shutdown();
    std::cout.flush();
    return rc;
}
