// The host's settings value: defaults, files, --set, and the host values.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <unistd.h>

#include "host/Settings.h"
#include "toolkit/DateTime.h"
#include "toolkit/Exceptions.h"

namespace {

// Checks how the host's settings are put together and read back. Defaults come first, then
// settings files, then --set assignments, with bad input refused by an exact message. TempFile
// supplies a file that lives as long as its test, and ErrorOf turns a raised error into text that
// can be compared. The value tests put a SettingsOverride over the process settings, which the
// host functions read, and its end restores them. The lookup test redirects the user's
// configuration folder through environment variables.
class TempFile {
public:
    explicit TempFile(const std::string& content)
    {
        // The counter gives each file of this process its own name, since a test may hold several
        // at once; the process id separates parallel runs.
        static int counter = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("host-settings-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".conf"))
                    .string();
        // Binary mode writes the bytes exactly as given, including \r\n and a byte order mark. The
        // stream is a temporary, so the file is flushed and closed before the constructor returns.
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~TempFile() { std::filesystem::remove(path_); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Returns the message of a tk::Exception, or a fixed text when nothing is raised, so a missing
// error fails the comparison visibly. Other exception types pass through and fail the test.
std::string ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const tk::Exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Settings, DefaultsFileThenSetInThatOrder)
{
    TempFile file("# host of the test\n"
                  "WebURL = server.example\n"
                  "WebPort=9001\n"
                  "\n"
                  "FiliProc=0002\r\n");
    // --set comes first on the command line and still wins over the file.
    const auto args = host::ParseHostArguments(std::vector<std::string>{
        "driver", "--set", "WebPort=9100", "script.txt", "--settings", file.Path(), "--set=ModuFili=S"});
    const host::Settings& s = args.settings;
    EXPECT_EQ(s.Get("WebURL"), "server.example");      // file over default
    EXPECT_EQ(s.Get("WebPort"), "9100");               // --set over file
    EXPECT_EQ(s.Get("FiliProc"), "0002");              // file, CR dropped
    EXPECT_EQ(s.Get("ModuFili"), "S");                 // --set over default
    EXPECT_EQ(s.Get("FiliProcFat"), "0001");           // default
    // The options and their values are taken out in both forms, "--set X" and "--set=X"; what is
    // left keeps its order, program name included.
    EXPECT_EQ(args.remaining, (std::vector<std::string>{"driver", "script.txt"}));
}

// BuildSettings applies the files in their order and then the assignments in theirs, however the
// two are mixed. WebURL=c stands before the first file, yet the file's "a" does not replace it,
// and the later "d" wins over "c".
TEST(Settings, LaterFilesAndAssignmentsWin)
{
    TempFile first("FiliProc=0002\nWebURL=a\n");
    TempFile second("FiliProc=0003\n");
    const host::Settings s = host::BuildSettings({
        {host::SettingsSource::Kind::Assignment, "WebURL=c"},
        {host::SettingsSource::Kind::File, first.Path()},
        {host::SettingsSource::Kind::Assignment, "WebURL=d"},
        {host::SettingsSource::Kind::File, second.Path()},
    });
    EXPECT_EQ(s.Get("FiliProc"), "0003");
    EXPECT_EQ(s.Get("WebURL"), "d");
}

TEST(Settings, FileInUtf8WithByteOrderMarkAndUnknownKeys)
{
    // The three bytes in front are the UTF-8 byte order mark; left in, they would become part of
    // the first key and Titulo would keep its default. Only the first = splits a line, so the
    // second value keeps its own. Unknown keys are stored too.
    TempFile file("\xEF\xBB\xBF" "Titulo=Apuração\nMinhaChave = valor com = sinal\n");
    host::Settings s = host::Settings::Defaults();
    s.LoadFile(file.Path());
    EXPECT_EQ(s.Get("Titulo"), "Apuração");
    EXPECT_EQ(s.Get("MinhaChave"), "valor com = sinal");
}

TEST(Settings, BadInputIsAClearErrorAndKeepsNothing)
{
    TempFile noEquals("FiliProc=0009\nWebURL\n");
    host::Settings s = host::Settings::Defaults();
    EXPECT_EQ(ErrorOf([&] { s.LoadFile(noEquals.Path()); }),
              "arquivo de configurações '" + noEquals.Path() + "', linha 2: esperado CHAVE=VALOR");
    EXPECT_EQ(s.Get("FiliProc"), "0001");  // the good first line was not kept either

    TempFile badPort("WebPort=http\n");
    // The message from a file puts the file and line in front of the text that a bad --set gives,
    // so both ways share the same value checks.
    EXPECT_EQ(ErrorOf([&] { s.LoadFile(badPort.Path()); }),
              "arquivo de configurações '" + badPort.Path() + "', linha 1: configuração WebPort='http': esperado um número de porta de 1 a 65535");

    // Flags compare exactly, so a lower-case s is refused. Ports end at 65535, timeouts must be
    // above 0, and a date key with a branch suffix is checked like the general one. An assignment
    // needs both an = and a key before it.
    const struct {
        const char* assignment;
        const char* message;
    } cases[] = {
        {"ModuFili=s", "configuração ModuFili='s': esperado S ou N"},
        {"WebTls=sim", "configuração WebTls='sim': esperado S ou N"},
        {"WebSpread=1", "configuração WebSpread='1': esperado S ou N"},
        {"WebPort=70000", "configuração WebPort='70000': esperado um número de porta de 1 a 65535"},
        {"DataProc=31/02/2024", "configuração DataProc='31/02/2024': esperada uma data dd/mm/aaaa"},
        {"DataProc.0002=amanhã", "configuração DataProc.0002='amanhã': esperada uma data dd/mm/aaaa"},
        {"CallTimeoutMs=-5", "configuração CallTimeoutMs='-5': esperado um número de milissegundos"},
        {"ConnectTimeoutMs=0", "configuração ConnectTimeoutMs='0': esperado um número de milissegundos"},
        {"semigual", "--set 'semigual': esperado CHAVE=VALOR"},
        {"=valor", "--set '=valor': esperado CHAVE=VALOR"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { s.SetAssignment(c.assignment); }), c.message);

    EXPECT_EQ(ErrorOf([] { host::Settings::Defaults().LoadFile("/nonexistent/host.conf"); }),
              "arquivo de configurações '/nonexistent/host.conf' não pôde ser lido");
    // A FIFO would block the start until someone writes to it.
    const std::string fifo = "/tmp/host-settings-fifo-" + std::to_string(::getpid());
    // The FIFO has to exist for the next check to mean anything, so the test stops here if it
    // cannot be made.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ErrorOf([&] { host::Settings::Defaults().LoadFile(fifo); }),
              "arquivo de configurações '" + fifo + "' não é um arquivo comum");
    ::unlink(fifo.c_str());
    // --set as the last word has nothing after it to take, which must be reported and not read
    // past the end of the list.
    EXPECT_EQ(ErrorOf([] { host::ParseHostArguments(std::vector<std::string>{"shell", "--set"}); }),
              "--set precisa de um valor");
}

TEST(HostValues, ReadTheProcessSettings)
{
    // DataProc has a general value and one for branch 0008 under a suffixed key. DataProc("0008")
    // takes its own date, while "0001" has no such key and falls back to 15/03/2024.
    host::SettingsOverride fixed({{"FiliProc", "0007"},
                                  {"FiliProcFat", "0008"},
                                  {"ModuFili", "S"},
                                  {"WebURL", "10.0.0.5"},
                                  {"WebPort", "9300"},
                                  {"DataProc", "15/03/2024"},
                                  {"DataProc.0008", "20/03/2024"}});
    EXPECT_EQ(host::FiliProc(), "0007");
    EXPECT_EQ(host::FiliProcFat(), "0008");
    EXPECT_TRUE(host::ModuFili());
    EXPECT_EQ(host::WebURL(), "10.0.0.5");
    EXPECT_EQ(host::WebPort(), 9300);
    EXPECT_EQ(host::DataProc("0008"), tk::EncodeDate(2024, 3, 20));  // the branch's own date
    EXPECT_EQ(host::DataProc("0001"), tk::EncodeDate(2024, 3, 15));  // the general date
}

TEST(HostValues, OverrideRestoresThePreviousValue)
{
    // Read before the override, so the check does not depend on which value the process happens to
    // have.
    const std::string before = host::FiliProc();
    {
        host::SettingsOverride changed({{"FiliProc", "0099"}, {"ModuFili", "S"}});
        EXPECT_EQ(host::FiliProc(), "0099");
    }
    EXPECT_EQ(host::FiliProc(), before);
    // This one compares with a fixed value: it relies on ModuFili being off in the process
    // settings outside the block.
    EXPECT_FALSE(host::ModuFili());
}

TEST(HostValues, DataProcWithoutSettingIsToday)
{
    host::SettingsOverride none({{"DataProc", ""}});
    // Today is read on both sides of the call, so a run across midnight still passes with either
    // day.
    const wire::TDateTime before = tk::Today();
    const wire::TDateTime value = host::DataProc("0001");
    const wire::TDateTime after = tk::Today();  // the day may turn between the reads
    EXPECT_TRUE(value == before || value == after) << value;
}

}  // namespace

namespace {

// A user's configuration folder for one test: XDG_CONFIG_HOME and HOME
// pointed at a fresh folder, restored afterwards.
class ConfigHome {
public:
    ConfigHome()
    {
        // Each run gets its own root, and both candidate folders are created in it, so a test only
        // has to write the files.
        root_ = std::filesystem::temp_directory_path() / ("host-config-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_ / "xdg" / "apurfat");
        std::filesystem::create_directories(root_ / "home" / ".config" / "apurfat");
        // Both variables are saved before HOME is changed; saved later, the destructor would put
        // the test's own path back. XDG_CONFIG_HOME is left alone here, since the test itself
        // unsets and sets it.
        Save("XDG_CONFIG_HOME", xdg_);
        Save("HOME", home_);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
    }
    ~ConfigHome()
    {
        // The environment is put back before the folder is deleted, so the variables do not point
        // at a missing folder.
        Restore("XDG_CONFIG_HOME", xdg_);
        Restore("HOME", home_);
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path root_;

private:
    // An unset variable leaves the slot empty. The value is copied because the pointer from getenv
    // may stop being valid once the variable is changed.
    static void Save(const char* name, std::optional<std::string>& slot)
    {
        if (const char* v = std::getenv(name)) slot = v;
    }
    // A variable that was not set before is removed again; setting it to an empty text would not
    // be the same state.
    static void Restore(const char* name, const std::optional<std::string>& slot)
    {
        if (slot) ::setenv(name, slot->c_str(), 1);
        else ::unsetenv(name);
    }
    std::optional<std::string> xdg_, home_;
};

}  // namespace

// Without --settings the front ends read the user's file: in
// XDG_CONFIG_HOME when it is set, else in ~/.config; --settings turns the
// search off; a broken found file names the file, the line and the key.
TEST(SettingsLookup, TheUsersFileWhenNoSettingsAreGiven)
{
    ConfigHome config;
    const auto xdgFile = (config.root_ / "xdg" / "apurfat" / "host.settings").string();
    const auto homeFile = (config.root_ / "home" / ".config" / "apurfat" / "host.settings").string();
    // Both files exist with different ports, so the port read tells which file was used: 8301 for
    // the home folder, 8302 for XDG_CONFIG_HOME.
    std::ofstream(homeFile) << "WebPort=8301\n";
    std::ofstream(xdgFile) << "WebPort=8302\n";

    ::unsetenv("XDG_CONFIG_HOME");
    auto found = host::ParseHostArguments({"prog"});
    EXPECT_EQ(found.foundFile, homeFile);
    EXPECT_EQ(found.settings.Get("WebPort"), "8301");

    ::setenv("XDG_CONFIG_HOME", (config.root_ / "xdg").c_str(), 1);
    // --set does not turn the search off: the found file supplies WebPort and the assignment goes
    // on top of it.
    found = host::ParseHostArguments({"prog", "--set", "FiliProc=0002"});
    EXPECT_EQ(found.foundFile, xdgFile);
    EXPECT_EQ(found.settings.Get("WebPort"), "8302");
    EXPECT_EQ(found.settings.Get("FiliProc"), "0002");

    // Both user files are still there, so port 8303 shows that --settings replaces the search and
    // does not merely add to it.
    TempFile given("WebPort=8303\n");
    found = host::ParseHostArguments({"prog", "--settings", given.Path()});
    EXPECT_EQ(found.foundFile, "");
    EXPECT_EQ(found.settings.Get("WebPort"), "8303");

    std::ofstream(xdgFile, std::ios::trunc) << "# the clerk's\nWebPort=porta\n";
    const std::string error = ErrorOf([] { host::ParseHostArguments({"prog"}); });
    EXPECT_NE(error.find(xdgFile), std::string::npos) << error;
    EXPECT_NE(error.find("linha 2"), std::string::npos) << error;
    EXPECT_NE(error.find("WebPort"), std::string::npos) << error;
}
