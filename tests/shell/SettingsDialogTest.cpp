// The shell started by a clerk with a broken settings file: the message
// appears in a dialog on the real display (not only on a terminal the clerk
// may not have), names the file, the line and the key on standard error,
// and the shell exits with 2 once the dialog is closed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "XSession.h"

namespace {

// The window id of the first window named `name`, waited for up to 20 s.
std::string FindWindow(const std::string& name)
{
    std::string out;
    const int status = shelltest::RunWhilePumping({"xdotool", "search", "--sync", "--name", name}, &out, 20000);
    if (status != 0) return {};
    return out.substr(0, out.find('\n'));
}

}  // namespace

TEST(ShellSettings, ABrokenFileIsShownInADialog)
{
    shelltest::XSession session;
    const std::string error = session.Start();
    ASSERT_TRUE(error.empty()) << error;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    const auto dir = std::filesystem::temp_directory_path() / ("shell-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string settings = (dir / "host.settings").string();
    std::ofstream(settings) << "# do balcão\nWebPort=8211\nCallTimeoutMs=rápido\n";

    auto shell = std::async(std::launch::async, [&] {
        std::string out;
        const int status = shelltest::RunWhilePumping({APURFAT_SHELL_EXE, "--settings", settings}, &out, 40000);
        return std::make_pair(status, out);
    });
    const std::string window = FindWindow("Apuração de Faturamento");
    ASSERT_FALSE(window.empty()) << "no dialog appeared";
    EXPECT_EQ(shelltest::RunWhilePumping({"xdotool", "windowactivate", "--sync", window, "key", "Return"}), 0);
    const auto [status, out] = shell.get();
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("apurfat-shell: configurações inválidas: arquivo de configurações '" + settings + "', linha 3: configuração CallTimeoutMs"),
              std::string::npos)
        << out;
    std::filesystem::remove_all(dir);
}
