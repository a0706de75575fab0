// The host's settings value: defaults, files, --set, and the host values.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

#include "host/Settings.h"
#include "toolkit/DateTime.h"
#include "toolkit/Exceptions.h"

namespace {

class TempFile {
public:
    explicit TempFile(const std::string& content)
    {
        static int counter = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("host-settings-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".conf"))
                    .string();
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~TempFile() { std::filesystem::remove(path_); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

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
    EXPECT_EQ(args.remaining, (std::vector<std::string>{"driver", "script.txt"}));
}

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
              "settings file '" + noEquals.Path() + "', line 2: expected KEY=VALUE");
    EXPECT_EQ(s.Get("FiliProc"), "0001");  // the good first line was not kept either

    TempFile badPort("WebPort=http\n");
    EXPECT_EQ(ErrorOf([&] { s.LoadFile(badPort.Path()); }),
              "settings file '" + badPort.Path() + "', line 1: setting WebPort='http': expected a port number from 1 to 65535");

    const struct {
        const char* assignment;
        const char* message;
    } cases[] = {
        {"ModuFili=s", "setting ModuFili='s': expected S or N"},
        {"WebTls=sim", "setting WebTls='sim': expected S or N"},
        {"WebSpread=1", "setting WebSpread='1': expected S or N"},
        {"WebPort=70000", "setting WebPort='70000': expected a port number from 1 to 65535"},
        {"DataProc=31/02/2024", "setting DataProc='31/02/2024': expected a date dd/mm/yyyy"},
        {"DataProc.0002=amanhã", "setting DataProc.0002='amanhã': expected a date dd/mm/yyyy"},
        {"CallTimeoutMs=-5", "setting CallTimeoutMs='-5': expected a number of milliseconds"},
        {"ConnectTimeoutMs=0", "setting ConnectTimeoutMs='0': expected a number of milliseconds"},
        {"semigual", "--set 'semigual': expected KEY=VALUE"},
        {"=valor", "--set '=valor': expected KEY=VALUE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { s.SetAssignment(c.assignment); }), c.message);

    EXPECT_EQ(ErrorOf([] { host::Settings::Defaults().LoadFile("/nonexistent/host.conf"); }),
              "settings file '/nonexistent/host.conf' cannot be read");
    // A FIFO would block the start until someone writes to it.
    const std::string fifo = "/tmp/host-settings-fifo-" + std::to_string(::getpid());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ErrorOf([&] { host::Settings::Defaults().LoadFile(fifo); }),
              "settings file '" + fifo + "' is not a regular file");
    ::unlink(fifo.c_str());
    EXPECT_EQ(ErrorOf([] { host::ParseHostArguments(std::vector<std::string>{"shell", "--set"}); }),
              "--set needs a value");
}

TEST(HostValues, ReadTheProcessSettings)
{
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
    const std::string before = host::FiliProc();
    {
        host::SettingsOverride changed({{"FiliProc", "0099"}, {"ModuFili", "S"}});
        EXPECT_EQ(host::FiliProc(), "0099");
    }
    EXPECT_EQ(host::FiliProc(), before);
    EXPECT_FALSE(host::ModuFili());
}

TEST(HostValues, DataProcWithoutSettingIsToday)
{
    host::SettingsOverride none({{"DataProc", ""}});
    const tk::TDateTime before = tk::Today();
    const tk::TDateTime value = host::DataProc("0001");
    const tk::TDateTime after = tk::Today();  // the day may turn between the reads
    EXPECT_TRUE(value == before || value == after) << value;
}

}  // namespace
