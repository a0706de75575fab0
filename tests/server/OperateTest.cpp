// The server as an operator runs it: the demo generator that refuses to
// replace a store holding data.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../pg/PgCluster.h"
#include "TestSupport.h"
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
    CheckRefusal(dir, spec, server::sql::SafePostgresSpec(spec));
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
        if (!c.content) server::Store{path};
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
