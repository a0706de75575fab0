// The store a server serves is the one it was started on, as a real
// process: never made anew, empty, by a connection; a file removed or
// replaced under it is seen, writes refused, the operator told.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../pg/PgCluster.h"
#include "TestSupport.h"
#include "host/RemoteServer.h"
#include "server/ApurFat.h"
#include "server/Postgres.h"
#include "server/Store.h"

using namespace servertest;

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One GET; the whole response as text ("" when the port does not answer
// within 5 s).
std::string Get(int port, const std::string& target)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (auto response = HttpGet(port, target); !response.empty()) return response;
        ::usleep(50'000);
    }
    return {};
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

const std::string kLost = "O armazenamento do servidor foi removido ou substituído enquanto estava em uso; operações "
                          "que alteram dados estão suspensas. Avise o suporte.";

}  // namespace

// Removed or replaced under the running server: the connections already open
// stop writing, a new one is not given a new, empty store (which would hand
// out 0000000001 again), /health says so, and the stop is an error.
TEST(StoreSafety, AStoreRemovedOrReplacedWhileServedIsNeverWrittenAgain)
{
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "removed");
        TempDir dir;
        const std::string store = dir.File("store.db");
        {
            server::Store s(store, server::StoreOpen::Create);
            SeedFixture(s);
        }
        const int healthPort = FreePort();
        const std::string err = dir.File("server.err");
        ServerProcess proc({"--store", store, "--health-port", std::to_string(healthPort)}, err);
        host::RemoteServer client("127.0.0.1", proc.Port(), 20'000);
        EXPECT_EQ(client.ProPrxApurFat("0001"), "0000000001");
        if (replaced) {
            // Another store put in its place, as a restore over a live server would.
            {
                server::Store other(dir.File("other.db"), server::StoreOpen::Create);
                SeedFixture(other);
            }
            std::filesystem::rename(dir.File("other.db"), store);
        } else {
            for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(store + suffix);
        }
        EXPECT_EQ(ErrorOf([&] { client.ProPrxApurFat("0001"); }), kLost);
        host::RemoteServer fresh("127.0.0.1", proc.Port(), 20'000);
        EXPECT_EQ(ErrorOf([&] { fresh.ProPrxApurFat("0001"); }), kLost);
        EXPECT_EQ(std::filesystem::exists(store), replaced);  // nothing made where it was
        // The store's check runs every second, off the request's path.
        const char* const seen = replaced ? "foi substituído" : "foi removido";
        std::string health = Get(healthPort, "/health");
        for (int i = 0; i < 100 && health.find(seen) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            health = Get(healthPort, "/health");
        }
        EXPECT_EQ(health.rfind("HTTP/1.1 503 ", 0), 0u) << health;
        EXPECT_NE(health.find(seen), std::string::npos) << health;
        client.Disconnect();
        fresh.Disconnect();
        proc.Kill(SIGTERM);
        EXPECT_NE(proc.Wait(), 0);
        const auto log = ReadAll(err);
        EXPECT_NE(log.find("o armazenamento " + store + (replaced ? " foi substituído" : " foi removido")),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("encerrado com erro"), std::string::npos) << log;
    }
}

// Only --create-store (or --generate-demo) makes a store: a missing file, an
// empty one, or an empty PostgreSQL database is refused at the start, and
// nothing is created.
TEST(StoreSafety, OnlyAnExplicitCreationMakesAStore)
{
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> stores = {
        {dir.File("missing.db"), "não existe"},
        {dir.File("empty.db"), "está vazio (não tem o esquema do servidor)"},
    };
    { std::ofstream(dir.File("empty.db")); }
    if (pgtest::Cluster::Supported()) stores.emplace_back(pgtest::Cluster::Shared().NewDatabase(), "está vazio (não tem o esquema do servidor)");
    for (const auto& [store, why] : stores) {
        SCOPED_TRACE(store);
        const auto [status, out] = RunServer(dir, "--port 0 --store " + Quoted(store));
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(why + "; para criar um armazenamento novo, vazio, inicie o servidor com --create-store"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("listening on"), std::string::npos) << out;
        if (store == dir.File("missing.db")) {
            EXPECT_FALSE(std::filesystem::exists(store));
        } else if (store == dir.File("empty.db")) {
            EXPECT_EQ(std::filesystem::file_size(store), 0u);
        }

        ServerProcess proc({"--create-store", "--store", store}, dir.File("create.err"));
        host::RemoteServer client("127.0.0.1", proc.Port(), 20'000);
        EXPECT_EQ(client.ProPrxApurFat("0001"), "0000000001");
        client.Disconnect();
        proc.Kill(SIGTERM);
        EXPECT_EQ(proc.Wait(), 0);
        EXPECT_NE(ReadAll(dir.File("create.err")).find(" criado"), std::string::npos);
        // Served again without the flag, as it now is.
        ServerProcess again({"--store", store});
        host::RemoteServer next("127.0.0.1", again.Port(), 20'000);
        EXPECT_EQ(next.ProPrxApurFat("0001"), "0000000002");
    }
}

// PostgreSQL: a database emptied under the running servers is not given a
// new schema by the next connection.
TEST(StoreSafety, APostgresStoreEmptiedWhileServedIsNotMadeAnew)
{
    if (!pgtest::Cluster::Supported()) GTEST_SKIP() << "built without PostgreSQL";
    const std::string store = pgtest::Cluster::Shared().NewDatabase();
    {
        server::Store s(store, server::StoreOpen::Create);
        SeedFixture(s);
    }
    TempDir dir;
    const int healthPort = FreePort();
    ServerProcess proc({"--store", store, "--health-port", std::to_string(healthPort)}, dir.File("server.err"));
    {
        host::RemoteServer client("127.0.0.1", proc.Port(), 20'000);
        EXPECT_EQ(client.ProPrxApurFat("0001"), "0000000001");
    }
    server::Store::Erase(store);
    // The store's check (every second, off the request's path) sees it; the
    // clerks' connections share the pool's, so no connection opens anew.
    std::string health = Get(healthPort, "/health");
    for (int i = 0; i < 200 && health.find("lost: ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        health = Get(healthPort, "/health");
    }
    EXPECT_EQ(health.rfind("HTTP/1.1 503 ", 0), 0u) << health;
    EXPECT_NE(health.find("lost: "), std::string::npos) << health;
    host::RemoteServer fresh("127.0.0.1", proc.Port(), 20'000);
    EXPECT_EQ(ErrorOf([&] { fresh.ProPrxApurFat("0001"); }), kLost);
    fresh.Disconnect();
    proc.Kill(SIGTERM);
    EXPECT_NE(proc.Wait(), 0);
    EXPECT_NE(ReadAll(dir.File("server.err")).find("está vazio"), std::string::npos);
}

namespace {

// Root writes any file: as root the server runs as the unprivileged
// "nobody", as a real installation would, so that file modes count.
const passwd* ServerUser() { return ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr; }
std::string AsServerUser()
{
    const passwd* u = ServerUser();
    return u ? "setpriv --reuid=" + std::to_string(u->pw_uid) + " --regid=" + std::to_string(u->pw_gid) +
                   " --clear-groups "
             : std::string();
}
void GiveToServerUser(const std::string& path)
{
    if (const passwd* u = ServerUser(); u && std::filesystem::exists(path)) {
        ASSERT_EQ(::chown(path.c_str(), u->pw_uid, u->pw_gid), 0) << path;
    }
}

// A store whose writer died without closing it: its log and shared memory
// are left, the log holding the number it drew.
void LeaveAStoreOpenedByADeadWriter(const std::string& store)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        try {
            server::Store s(store, server::StoreOpen::Create);
            SeedFixture(s);
            server::RdmApurFatGM object(s);
            std::_Exit(object.ProPrxApurFat("0001") == "0000000001" ? 0 : 1);
        } catch (...) {
            std::_Exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(std::filesystem::exists(store + "-shm"));
}

}  // namespace

// A store the server could only read is refused at the start, naming the
// file and what to do, rather than served with every change failing; a
// stale shared-memory file it cannot write, that no process uses, is
// removed (SQLite builds it again from the log, which loses nothing).
TEST(StoreSafety, AStoreTheServerCannotWriteIsRefusedAndAStaleSharedMemoryRemoved)
{
    TempDir dir;
    GiveToServerUser(dir.Path());
    const std::string store = dir.File("store.db");
    const std::string user = ServerUser() ? "nobody" : ::getpwuid(::geteuid())->pw_name;
    {
        server::Store s(store, server::StoreOpen::Create);
        SeedFixture(s);
    }
    GiveToServerUser(store);
    ASSERT_EQ(::chmod(store.c_str(), 0400), 0);
    auto [status, out] = RunServer(dir, "--port 0 --store " + store, AsServerUser());
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("o armazenamento " + store + " não pode ser gravado por este servidor (usuário " + user + ")"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("dê ao usuário " + user + " permissão de escrita no arquivo"), std::string::npos) << out;
    EXPECT_EQ(out.find("listening on"), std::string::npos) << out;

    // Writers that died left their logs and shared memories, now read-only.
    const std::string inUse = dir.File("inuse.db"), stale = dir.File("stale.db");
    for (const auto& path : {inUse, stale}) {
        LeaveAStoreOpenedByADeadWriter(path);
        for (const char* suffix : {"", "-wal", "-shm"}) GiveToServerUser(path + suffix);
        ASSERT_EQ(::chmod((path + "-shm").c_str(), 0400), 0);
    }
    {
        // While a process has it open, it is not removed.
        server::Store holder(inUse, server::StoreOpen::Existing);
        EXPECT_EQ(Count(holder, "SELECT COUNT(*) FROM sequencia"), 1);
        std::tie(status, out) = RunServer(dir, "--port 0 --store " + inUse, AsServerUser());
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("o arquivo " + inUse + "-shm do armazenamento não pode ser gravado por este servidor e "
                           "está em uso pelo processo " + std::to_string(::getpid())),
                  std::string::npos)
            << out;
    }
    // Unused: removed, and the store served with what its log held.
    std::tie(status, out) = RunServer(dir, "--port 0 --store " + stale, AsServerUser(), 2);
    EXPECT_NE(out.find("removido " + stale + "-shm"), std::string::npos) << out;
    EXPECT_NE(out.find("listening on"), std::string::npos) << out;
    server::Store after(stale);
    EXPECT_EQ(Scalar(after, "SELECT nrultimo FROM sequencia"), "1");
}

// PostgreSQL: a database that takes no writes is refused at the start too.
TEST(StoreSafety, APostgresStoreThatTakesNoWritesIsRefused)
{
    if (!pgtest::Cluster::Supported()) GTEST_SKIP() << "built without PostgreSQL";
    const std::string store = pgtest::Cluster::Shared().NewDatabase();
    {
        server::Store s(store, server::StoreOpen::Create);
        const auto at = store.find("@/"), end = store.find('?');
        s.Db().Exec("ALTER DATABASE " + store.substr(at + 2, end - at - 2) + " SET default_transaction_read_only = on");
    }
    TempDir dir;
    const auto [status, out] = RunServer(dir, "--port 0 --store " + Quoted(store));
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("só pode ser lido"), std::string::npos) << out;
}

// A damaged first page (the schema's) is damage, told as such, not a file
// of another kind.
TEST(StoreSafety, ADamagedSchemaPageIsRefusedAsADamagedStore)
{
    TempDir dir;
    const std::string store = dir.File("store.db");
    {
        server::Store s(store, server::StoreOpen::Create);
        SeedFixture(s);
    }
    {
        // The header stays; the schema's table on the rest of page 1 does not.
        std::fstream f(store, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        const std::string junk(4096 - 100, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    const auto [status, out] = RunServer(dir, "--port 0 --store " + store);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("o armazenamento " + store + " está corrompido ("), std::string::npos) << out;
    EXPECT_NE(out.find("); restaure uma cópia de segurança"), std::string::npos) << out;
}

// A password in a PostgreSQL address is taken off the program's arguments
// (which every local user may read) at once, never printed, and the
// operator is told to keep it in a password file or the environment.
TEST(StoreSafety, APostgresPasswordInTheAddressIsHiddenAndWarnedOf)
{
    if (!pgtest::Cluster::Supported()) GTEST_SKIP() << "built without PostgreSQL";
    const std::string plain = pgtest::Cluster::Shared().NewDatabase();
    {
        server::Store s(plain, server::StoreOpen::Create);
        SeedFixture(s);
    }
    const auto user = plain.find("apurfat@");
    ASSERT_NE(user, std::string::npos) << plain;
    const std::string secret = "s3cr3t-Senha";
    const std::string stores[] = {
        plain.substr(0, user + 7) + ":" + secret + plain.substr(user + 7),
        plain + "&password=" + secret,
    };
    for (const auto& store : stores) {
        SCOPED_TRACE(server::sql::SafePostgresAddress(store));
        TempDir dir;
        ServerProcess proc({"--store", store}, dir.File("server.err"));
        host::RemoteServer client("127.0.0.1", proc.Port(), 20'000);
        EXPECT_TRUE(client.GetFiliFatur("0001").ok);
        const auto cmdline = ReadAll("/proc/" + std::to_string(proc.Pid()) + "/cmdline");
        EXPECT_EQ(cmdline.find(secret), std::string::npos);
        EXPECT_NE(cmdline.find(std::string(secret.size(), '*')), std::string::npos);
        client.Disconnect();
        proc.Kill(SIGTERM);
        proc.Wait();
        const auto log = ReadAll(dir.File("server.err"));
        EXPECT_NE(log.find("warning: the password in --store is visible"), std::string::npos) << log;
        EXPECT_NE(log.find("PGPASSFILE"), std::string::npos) << log;
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
    }
}
