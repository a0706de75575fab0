// The driver's golden scripts, played on the shell's window with real Qt
// events instead of the driver's doors, print the driver's transcripts.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "QtScriptPlayer.h"
#include "ShellTestSupport.h"
#include "driver/Script.h"
#include "host/Settings.h"
#include "shell/ModuleLoader.h"
#include "tests/driver/HostDb.h"

namespace {

namespace fs = std::filesystem;

// The scripts are read from the source tree, whose path the build passes in as a macro.
const fs::path kGoldenDir = fs::path(APURFAT_SOURCE_DIR) / "tests" / "driver" / "golden";

// Reads in binary mode, because the transcript is compared byte for byte. A file that cannot be
// opened gives an empty string.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lists the scripts that have a transcript beside them; a .script without its .out is left out.
// The names are sorted because a directory is listed in no fixed order.
std::vector<std::string> GoldenNames()
{
    std::vector<std::string> names;
    // With an error code a missing directory gives an empty list and not an exception while the
    // tests are still being registered.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kGoldenDir, ec))
        if (entry.path().extension() == ".script" && fs::exists(fs::path(entry.path()).replace_extension(".out")))
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// What a script's "# driver-args:" and "# exit:" lines ask for.
struct ScriptOptions {
    bool calls = false;
    std::vector<std::pair<std::string, std::string>> sets;
    int exitCode = 0;
};

// Picks the two kinds of comment line out of a script. "# driver-args: --calls --set ModuFili=S"
// turns calls on and adds the pair (ModuFili, S); words it does not know are passed over.
ScriptOptions OptionsOf(const std::string& script)
{
    ScriptOptions options;
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
        // The marker must start the line and is 7 characters long; "# driver-args:" below is 14,
        // hence the two substr positions.
        if (line.rfind("# exit:", 0) == 0)
            options.exitCode = std::stoi(line.substr(7));
        if (line.rfind("# driver-args:", 0) != 0)
            continue;
        // Words are split at white space, so a value cannot contain a space. It may contain '=',
        // since only the first one separates name from value.
        std::istringstream words(line.substr(14));
        for (std::string word; words >> word;) {
            if (word == "--calls")
                options.calls = true;
            else if (word == "--set" && words >> word)
                options.sets.emplace_back(word.substr(0, word.find('=')), word.substr(word.find('=') + 1));
        }
    }
    return options;
}

// The parameter is a script's name without its extension.
class ReplayTest : public ::testing::TestWithParam<std::string> {};

// Plays one script in a new window over a new database and compares everything it printed.
TEST_P(ReplayTest, QtEventsPrintTheDriversTranscript)
{
    shelltest::App();
    const std::string script = ReadFile(kGoldenDir / (GetParam() + ".script"));
    const std::string expected = ReadFile(kGoldenDir / (GetParam() + ".out"));
    const ScriptOptions options = OptionsOf(script);
    if (options.exitCode != 0)
        GTEST_SKIP() << "a script that stops the driver early is no user session";

    // The process id keeps test processes running at the same time from writing to one database.
    const std::string db = (fs::temp_directory_path() / ("apurfat-shell-replay-" + std::to_string(::getpid()) + ".db")).string();
    drivertest::WriteHostDatabase(db);
    std::vector<std::pair<std::string, std::string>> settings = {
        {"HostDatabase", db}, {"FiliProc", "0001"}, {"FiliProcFat", "0001"},
        {"ModuFili", "N"},    {"ModuleDir", APURFAT_MODULE_DIR},
    };
    // The script's own settings are put after the defaults.
    settings.insert(settings.end(), options.sets.begin(), options.sets.end());
    host::SettingsOverride set(settings);

    // Made by the first script played and shared by all later ones, while the window is new each
    // time.
    static auto* loader = new shell::ModuleLoader(APURFAT_MODULE_DIR);  // stays loaded for the process
    std::ostringstream transcript;
    {
        // The inner block ends the window's life before the events are worked off and the database
        // file is removed.
        shell::ShellWindow window(loader);
        window.show();
        shelltest::QtScriptPlayer player(window, transcript, options.calls);
        player.Play(driver::ParseScript(script));
    }
    shelltest::Settle();
    fs::remove(db);
    EXPECT_EQ(transcript.str(), expected);
}

// The script's name becomes part of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Golden, ReplayTest, ::testing::ValuesIn(GoldenNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
// Without this, an empty list of scripts would be reported as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReplayTest);

}  // namespace
