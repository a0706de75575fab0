// The server as an operator runs it: the demo generator that refuses to
// replace a store holding data, the configuration file, readiness told to
// the service manager, and the journal reopened on SIGHUP.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <sstream>

#include "../pg/PgCluster.h"
#include "TestSupport.h"
#include "wire/Methods.h"
#include "wire/ServerObject.h"
#include "server/Postgres.h"

using namespace servertest;

namespace {

std::string Demo(const std::string& store, const std::string& hostDb, const std::string& extra = {})
{
    return "--generate-demo --store '" + store + "' --host-db '" + hostDb + "'" + extra;
}

std::int64_t Clients(const std::string& spec)
{
    server::Store store(spec);
    return Count(store, "SELECT COUNT(*) FROM cliente");
}

// Generates the demo, adds a client of the operator's own, and checks that a
// second generation is refused (leaving that client and the host database
// as they were) until --replace-store is given.
void CheckRefusal(const TempDir& dir, const std::string& spec, const std::string& shown)
{
    const std::string hostDb = dir.File("host.db");
    auto [status, out] = RunServer(dir, Demo(spec, hostDb));
    ASSERT_EQ(status, 0) << out;
    {
        server::Store store(spec);
        server::sql::Statement(store.Db(), "INSERT INTO cliente (cdcliente, cdfilial, nrinsjurclie, nmrazsocclie,"
                                           " idtpijurclie, idclienprin) VALUES ('999999999', '0001', '1', 'Própria', 'J', 'N')")
            .Run();
    }
    const auto clients = Clients(spec);
    const auto hostSize = std::filesystem::file_size(hostDb);
    const auto hostTime = std::filesystem::last_write_time(hostDb);

    std::tie(status, out) = RunServer(dir, Demo(spec, hostDb));
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("o armazenamento " + shown + " já contém dados"), std::string::npos) << out;
    EXPECT_NE(out.find("linhas em cliente"), std::string::npos) << out;
    EXPECT_NE(out.find("--replace-store"), std::string::npos) << out;
    EXPECT_EQ(Clients(spec), clients);
    EXPECT_EQ(std::filesystem::file_size(hostDb), hostSize);
    EXPECT_EQ(std::filesystem::last_write_time(hostDb), hostTime);

    std::tie(status, out) = RunServer(dir, Demo(spec, hostDb, " --replace-store"));
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(Clients(spec), clients - 1);
}

}  // namespace

TEST(GenerateDemo, RefusesASqliteStoreWithData)
{
    TempDir dir;
    CheckRefusal(dir, dir.File("store.db"), dir.File("store.db"));
}

TEST(GenerateDemo, RefusesAPostgresStoreWithData)
{
    if (!pgtest::Cluster::Supported()) GTEST_SKIP() << "built without PostgreSQL";
    TempDir dir;
    const std::string spec = pgtest::Cluster::Shared().NewDatabase();
    CheckRefusal(dir, spec, server::sql::SafePostgresAddress(spec));
}

// Without data there is nothing to lose: a missing or empty file, or a
// store with its schema only, is written; a file that is no store is kept.
TEST(GenerateDemo, WritesAStoreWithoutDataAndKeepsAFileThatIsNoStore)
{
    TempDir dir;
    const struct {
        const char* name;
        const char* content;  // nullptr: a store with its schema only
        int status;
    } cases[] = {
        {"missing.db", "", 0},
        {"empty.db", "", 0},
        {"schema.db", nullptr, 0},
        {"notes.txt", "the operator's notes\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        if (!c.content) server::Store{path, server::StoreOpen::Create};
        else if (std::string(c.name) != "missing.db") std::ofstream(path) << c.content;
        const auto [status, out] = RunServer(dir, Demo(path, dir.File("host.db")));
        EXPECT_EQ(status, c.status) << out;
        if (c.status == 0) EXPECT_GT(Clients(path), 0);
        else {
            EXPECT_NE(out.find("não é um armazenamento"), std::string::npos) << out;
            std::ifstream in(path);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content);
        }
    }
}

namespace {

std::string Text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t LineCount(const std::string& path)
{
    const std::string text = Text(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// One answered call (refused: an unknown branch is no error of the frame),
// which the journal records.
void OneCall(int port)
{
    auto s = ConnectRaw(port);
    const protocol::Call call{7, wire::kServerObjectName, wire::kServerObjectClassId, "GetFiliFatur", {std::string("0001")}};
    std::string error;
    ASSERT_EQ(protocol::WriteAll(s.Fd(), protocol::EncodeCallFrame(call), protocol::kNoDeadline, error), protocol::IoStatus::Ok);
    protocol::Reply reply;
    ASSERT_TRUE(ReadReply(s.Fd(), reply));
}

// The service manager's end of the notify protocol: a datagram socket whose
// path the server gets in NOTIFY_SOCKET.
class NotifyListener {
public:
    explicit NotifyListener(const std::string& path) : path_(path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot bind " + path);
        ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    ~NotifyListener()
    {
        ::unsetenv("NOTIFY_SOCKET");
        ::close(fd_);
    }
    /// The next message, or empty after `ms`.
    std::string Next(int ms = 10'000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return {};
        char buffer[4096];
        const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

// Every option of the command line may come from the file; the command line
// wins over it.
TEST(ConfigFile, GivesTheOptionsTheCommandLineDoesNot)
{
    TempDir dir;
    const std::string config = dir.File("server.conf");
    std::ofstream(config) << "# the operator's settings\n"
                             "store = " << dir.File("store.db") << "\n"
                             "journal = \"" << dir.File("from-file.jsonl") << "\"\n"
                             "\n"
                             "listen = 127.0.0.1\n"
                             "idle-timeout-ms = 60000\n"
                             "create-store = true\n";
    {
        ServerProcess proc({"--config", config});
        OneCall(proc.Port());
        proc.Kill(SIGTERM);
        EXPECT_EQ(proc.Wait(), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.File("store.db")));
    EXPECT_EQ(LineCount(dir.File("from-file.jsonl")), 1u);
    {
        ServerProcess proc({"--config", config, "--journal", dir.File("from-command-line.jsonl")});
        OneCall(proc.Port());
        proc.Kill(SIGTERM);
        EXPECT_EQ(proc.Wait(), 0);
    }
    EXPECT_EQ(LineCount(dir.File("from-command-line.jsonl")), 1u);
    EXPECT_EQ(LineCount(dir.File("from-file.jsonl")), 1u);
}

// A wrong file stops the start with a usage error naming the file, the line and the key.
TEST(ConfigFile, AWrongLineIsNamedByFileLineAndKey)
{
    TempDir dir;
    const std::string config = dir.File("server.conf");
    const struct {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"unknown key", "# comment\nstorage = x.db\n", config + ", line 2, key 'storage': no such option"},
        {"no value", "port\n", config + ", line 1: expected KEY = VALUE"},
        {"port out of range", "listen = 127.0.0.1\n\nport = 70000\n", config + ", line 3, key 'port': "},
        {"not a number", "max-connections = many\n", config + ", line 1, key 'max-connections': "},
        {"twice", "store = a.db\nstore = b.db\n", config + ", line 2, key 'store': given twice"},
        {"the file itself", "config = other.conf\n", config + ", line 1, key 'config': no such option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(config, std::ios::trunc) << c.text;
        const auto [status, out] = RunServer(dir, "--config " + config + " --store " + dir.File("store.db"));
        EXPECT_EQ(status, 2) << out;
        EXPECT_NE(out.find("apurfat-server: " + c.message), std::string::npos) << out;
        EXPECT_EQ(out.find("listening on"), std::string::npos) << out;
    }
    const auto [status, out] = RunServer(dir, "--config " + dir.File("missing.conf"));
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find(dir.File("missing.conf") + " not found"), std::string::npos) << out;
}

TEST(Conventions, VersionAndUsageErrors)
{
    TempDir dir;
    auto [status, out] = RunServer(dir, "--version");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(out.starts_with("apurfat-server " APURFAT_VERSION " (commit ")) << out;
    std::tie(status, out) = RunServer(dir, "--no-such-option");
    EXPECT_EQ(status, 2) << out;
    std::tie(status, out) = RunServer(dir, "--port 99999");
    EXPECT_EQ(status, 2) << out;
}

#ifdef APURFAT_WITH_SYSTEMD
// READY=1 comes once the listener is open and the store checked, never for
// a start that fails; STOPPING=1 when SIGTERM arrives.
TEST(Notify, ReadyOnlyOnceServingAndStoppingOnSigterm)
{
    TempDir dir;
    NotifyListener manager(dir.File("notify"));
    {
        ServerProcess proc({"--create-store", "--store", dir.File("store.db")});
        const std::string ready = manager.Next();
        EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready;
        EXPECT_NE(ready.find("STATUS=listening on 127.0.0.1:" + std::to_string(proc.Port())), std::string::npos) << ready;
        OneCall(proc.Port());
        proc.Kill(SIGTERM);
        EXPECT_EQ(proc.Wait(), 0);
        EXPECT_EQ(manager.Next(), "STOPPING=1");
    }
    // A damaged store: refused, and nothing told as ready.
    std::ofstream(dir.File("damaged.db")) << std::string(8192, 'x');
    const auto [status, out] = RunServer(dir, "--port 0 --store " + dir.File("damaged.db"));
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(manager.Next(200), "");
}
#endif

// logrotate moves the journal away and sends SIGHUP: the server goes on,
// writing a new file at the journal's path; the moved one gets no more lines.
TEST(Journal, SighupReopensAJournalThatWasMovedAway)
{
    TempDir dir;
    const std::string journal = dir.File("journal.jsonl");
    ServerProcess proc({"--create-store", "--store", dir.File("store.db"), "--journal", journal});
    OneCall(proc.Port());
    std::filesystem::rename(journal, journal + ".1");
    proc.Kill(SIGHUP);
    // The reopening is asynchronous: the new file appears soon after.
    for (int i = 0; i < 500 && !std::filesystem::exists(journal); ++i) ::usleep(10'000);
    ASSERT_TRUE(std::filesystem::exists(journal));
    OneCall(proc.Port());
    OneCall(proc.Port());
    proc.Kill(SIGTERM);
    EXPECT_EQ(proc.Wait(), 0);
    EXPECT_EQ(LineCount(journal + ".1"), 1u);
    EXPECT_EQ(LineCount(journal), 2u);
    EXPECT_EQ((std::filesystem::status(journal).permissions() & std::filesystem::perms::all), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
