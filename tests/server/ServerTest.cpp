// The server over loopback, in-process: hostile frames, and clerks drawing
// numbers at the same time.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "TestSupport.h"
#include "host/RemoteServer.h"
#include "server/ApurFat.h"
#include "server/Checkpointer.h"
#include "server/Dispatcher.h"
#include "server/Server.h"
#include "wire/Methods.h"

using namespace servertest;

namespace {

class LoopbackServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        server::ServerOptions o;
        o.port = 0;
        o.store = dir_.File("store.db");
        o.createStore = true;
        o.journal = dir_.File("journal.jsonl");
        o.maxCallFrame = 64 * 1024;
        Adjust(o);
        server_ = std::make_unique<server::Server>(o);
        port_ = server_->Start();
        runner_ = std::thread([this] { server_->Run(); });
        server::Store store(o.store, server::StoreOpen::Create);
        SeedFixture(store);
    }
    void TearDown() override
    {
        server_->Stop();
        runner_.join();
    }
    virtual void Adjust(server::ServerOptions&) {}
    // The server still answers a fresh connection.
    void ExpectServing()
    {
        host::RemoteServer client("127.0.0.1", port_, 5000);
        const auto r = client.GetFiliFatur("0001");
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.packet->RowCount(), 1u);
    }
    static std::string Frame(std::string_view payload)
    {
        std::string f(kHeader, '\0');
        protocol::PutFrameLength(f.data(), static_cast<std::uint32_t>(payload.size()));
        return f + std::string(payload);
    }
    static void Send(int fd, std::string_view bytes)
    {
        std::string err;
        ASSERT_EQ(protocol::WriteAll(fd, bytes, protocol::kNoDeadline, err), protocol::IoStatus::Ok) << err;
    }
    static protocol::Call GoodCall(std::string method = "GetFiliFatur", std::vector<protocol::Arg> args = {std::string("0001")})
    {
        return {11, wire::kServerObjectName, wire::kServerObjectClassId, std::move(method), std::move(args)};
    }

    static constexpr std::size_t kHeader = protocol::kFrameHeaderSize;
    TempDir dir_;
    std::unique_ptr<server::Server> server_;
    std::thread runner_;
    int port_ = 0;
};

}  // namespace

TEST_F(LoopbackServer, WrongCallsGetAnErrorReplyAndTheConnectionGoesOn)
{
    struct Case {
        const char* name;
        protocol::Call call;
        const char* message;
    } cases[] = {
        {"unknown object", {12, "KVB17400.rdmOutro", wire::kServerObjectClassId, "GetFiliFatur", {}},
         "Objeto desconhecido: \"KVB17400.rdmOutro\"."},
        {"wrong class id", {13, wire::kServerObjectName, "{0}", "GetFiliFatur", {}},
         "Identificador de classe \"{0}\" não corresponde ao objeto KVB17400.rdmApurFatGM."},
        {"unknown method", GoodCall("DropTable"), "Método desconhecido: KVB17400.rdmApurFatGM.DropTable."},
        {"argument count", GoodCall("GetClienFilial"), "O método GetClienFilial espera 2 argumentos, recebeu 1."},
        {"text expected", GoodCall("GetFiliFatur", {std::int64_t{1}}), "O argumento 1 de GetFiliFatur deve ser texto."},
        {"date expected",
         GoodCall("GetNotaFiscal", {std::string("0001"), std::string("01"), std::string("01/11/2026"), 0.0,
                                    std::string(""), std::string("")}),
         "O argumento 3 de GetNotaFiscal deve ser uma data (dias desde 30/12/1899)."},
        {"integer expected", GoodCall("ProPrxLancNFAF", {std::string("0001"), 3.0}),
         "O argumento 2 de ProPrxLancNFAF deve ser um inteiro."},
        {"delta expected", GoodCall("UpdNotaFiscal", {std::string("x")}),
         "O argumento 1 de UpdNotaFiscal deve ser um pacote de alterações."},
        {"business refusal", GoodCall("GetFiliFatur", {std::string("00001")}),
         "Parâmetro \"filial\" inválido: excede 4 caracteres."},
    };
    auto s = ConnectRaw(port_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Send(s.Fd(), protocol::EncodeCallFrame(c.call));
        protocol::Reply reply;
        ASSERT_TRUE(ReadReply(s.Fd(), reply));
        EXPECT_EQ(reply.id, c.call.id);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, c.message);
    }
    // Malformed MessagePack inside an intact frame: answered, connection kept.
    Send(s.Fd(), Frame("\xc1\xc1\xc1"));
    protocol::Reply reply;
    ASSERT_TRUE(ReadReply(s.Fd(), reply));
    EXPECT_EQ(reply.id, 0u);
    EXPECT_EQ(reply.error, "Chamada inválida: mensagem malformada.");
    Send(s.Fd(), protocol::EncodeCallFrame(GoodCall()));
    ASSERT_TRUE(ReadReply(s.Fd(), reply));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.id, 11u);
}

TEST_F(LoopbackServer, OversizedEmptyAndTruncatedFramesCloseTheConnection)
{
    {
        // Announces 1 GiB and sends a few bytes: refused at once, nothing allocated for it.
        auto s = ConnectRaw(port_);
        std::string header(kHeader, '\0');
        protocol::PutFrameLength(header.data(), 1u << 30);
        Send(s.Fd(), header + "abc");
        protocol::Reply reply;
        ASSERT_TRUE(ReadReply(s.Fd(), reply));
        EXPECT_EQ(reply.error, "O quadro de 1073741824 bytes excede o limite de 65536 bytes.");
        EXPECT_TRUE(PeerClosed(s.Fd()));
    }
    {
        auto s = ConnectRaw(port_);
        Send(s.Fd(), std::string(kHeader, '\0'));
        protocol::Reply reply;
        ASSERT_TRUE(ReadReply(s.Fd(), reply));
        EXPECT_EQ(reply.error, "Quadro vazio.");
        EXPECT_TRUE(PeerClosed(s.Fd()));
    }
    {
        // Half a frame, then the client goes away.
        auto s = ConnectRaw(port_);
        const auto frame = protocol::EncodeCallFrame(GoodCall());
        Send(s.Fd(), std::string_view(frame).substr(0, frame.size() / 2));
        ::shutdown(s.Fd(), SHUT_WR);
        EXPECT_TRUE(PeerClosed(s.Fd()));
    }
    {
        // Half a length prefix.
        auto s = ConnectRaw(port_);
        Send(s.Fd(), std::string("\0\0", 2));
        ::shutdown(s.Fd(), SHUT_WR);
        EXPECT_TRUE(PeerClosed(s.Fd()));
    }
    ExpectServing();
}

// A short frame timeout, so a frame left unfinished is dropped quickly.
class ShortFrameTimeout : public LoopbackServer {
protected:
    void Adjust(server::ServerOptions& o) override { o.frameTimeoutMs = 200; }
};

TEST_F(ShortFrameTimeout, AFrameLeftUnfinishedClosesTheConnection)
{
    const auto frame = protocol::EncodeCallFrame(GoodCall());
    const struct Case {
        const char* name;
        std::string sent;
    } cases[] = {
        {"half a length prefix", std::string("\0\0", 2)},
        {"a length prefix alone", frame.substr(0, kHeader)},
        {"half the payload", frame.substr(0, frame.size() / 2)},
        {"all but the last byte", frame.substr(0, frame.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The client keeps its side open: only the timeout can end the frame.
        auto s = ConnectRaw(port_);
        Send(s.Fd(), c.sent);
        EXPECT_TRUE(PeerClosed(s.Fd(), 10'000));
    }
    ExpectServing();
}

TEST_F(ShortFrameTimeout, AnIdleConnectionBetweenCallsStaysOpen)
{
    // The timeout runs from a frame's first byte: waiting for the next call is not bounded.
    auto s = ConnectRaw(port_);
    Send(s.Fd(), protocol::EncodeCallFrame(GoodCall()));
    protocol::Reply reply;
    ASSERT_TRUE(ReadReply(s.Fd(), reply));
    EXPECT_FALSE(PeerClosed(s.Fd(), 600));
    Send(s.Fd(), protocol::EncodeCallFrame(GoodCall()));
    ASSERT_TRUE(ReadReply(s.Fd(), reply));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.id, 11u);
}

TEST_F(LoopbackServer, ManyHostileConnectionsLeaveTheServerUp)
{
    std::vector<protocol::Socket> open;
    for (int i = 0; i < 50; ++i) {
        auto s = ConnectRaw(port_);
        std::string header(kHeader, '\0');
        protocol::PutFrameLength(header.data(), 60 * 1024);  // within the limit, never completed
        Send(s.Fd(), header + std::string(1000, 'x'));
        open.push_back(std::move(s));
    }
    ExpectServing();
}

TEST_F(LoopbackServer, EightClerksDrawingAThousandNumbersEachGetNoDuplicate)
{
    constexpr int kClients = 8, kDraws = 1000;
    std::vector<std::vector<std::string>> drawn(kClients);
    std::vector<std::thread> clerks;
    for (int c = 0; c < kClients; ++c) {
        clerks.emplace_back([&, c] {
            host::RemoteServer client("127.0.0.1", port_, 20000);
            for (int i = 0; i < kDraws; ++i) drawn[c].push_back(client.ProPrxApurFat("0001"));
        });
    }
    for (auto& t : clerks) t.join();
    std::set<std::string> unique;
    for (const auto& d : drawn) {
        EXPECT_EQ(d.size(), static_cast<std::size_t>(kDraws));
        EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));  // each clerk's numbers grow
        unique.insert(d.begin(), d.end());
    }
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(kClients * kDraws));
    EXPECT_EQ(*unique.begin(), "0000000001");
    EXPECT_EQ(*unique.rbegin(), "0000008000");
    server::Store store(dir_.File("store.db"), server::StoreOpen::Create);
    EXPECT_EQ(Count(store, "SELECT COUNT(DISTINCT nrapuracfat) FROM nr_apuracfat"), kClients * kDraws);
    EXPECT_EQ(Scalar(store, "SELECT nrultimo FROM sequencia WHERE nmsequencia = 'APURFAT'"), "8000");
}

// A checkpoint due after a commit is the server's own thread's work, not
// the call's; it keeps the log near the size it is due at, however many
// writes come.
class SmallCheckpoints : public LoopbackServer {
protected:
    void Adjust(server::ServerOptions& o) override { o.checkpointPages = 16; }
};

TEST_F(SmallCheckpoints, ManyWritesKeepTheLogBounded)
{
    constexpr int kDraws = 4000;
    const std::string wal = dir_.File("store.db") + "-wal";
    host::RemoteServer client("127.0.0.1", port_, 20000);
    std::uintmax_t largest = 0;
    for (int i = 0; i < kDraws; ++i) {
        client.ProPrxApurFat("0001");
        std::error_code ec;
        const auto size = std::filesystem::file_size(wal, ec);
        if (!ec) largest = std::max(largest, size);
    }
    // Each draw adds three pages: without checkpoints the log would reach
    // some 50 MB. While a checkpoint syncs the file the draws go on, so on
    // a busy disk the log grows by what they write meanwhile; the bound
    // leaves it more than a thousand draws of delay.
    EXPECT_GT(largest, 0u);
    EXPECT_LT(largest, 20u << 20) << "the log grew to " << largest << " bytes";
    server::Store store(dir_.File("store.db"), server::StoreOpen::Create);
    EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM nr_apuracfat"), kDraws);
}

// A connection handed to the checkpointer never copies the log itself: with
// the checkpointer stopped the log only grows, and every commit stays
// readable from it.
TEST(CheckpointerTest, AnAttachedConnectionLeavesTheCopyToTheCheckpointer)
{
    TempDir dir;
    const std::string path = dir.File("store.db");
    auto store = std::make_unique<server::Store>(path, server::StoreOpen::Create);
    server::Checkpointer checkpointer(path, 4);
    checkpointer.Attach(store->Db());
    checkpointer.Stop();
    const auto runs = checkpointer.Runs();
    store->Db().Exec("CREATE TABLE t (x TEXT)");
    for (int i = 0; i < 300; ++i) {
        server::sql::Statement(store->Db(), "INSERT INTO t VALUES (?1)")
            .Bind(1, std::string(2000, static_cast<char>('a' + i % 26)))
            .Run();
    }
    EXPECT_EQ(checkpointer.Runs(), runs);
    // 300 rows of 2 KB: well past the 4 pages a checkpoint is due at.
    EXPECT_GT(std::filesystem::file_size(path + "-wal"), 300u * 2000u);
    server::Store other(path, server::StoreOpen::Create);
    EXPECT_EQ(Count(other, "SELECT COUNT(*) FROM t"), 300);
    store.reset();  // closed before the checkpointer it is attached to
}

// With a factory, each connection is served by the object the factory makes,
// and the store named in the options is never opened.
TEST(ServerFactoryTest, TheFactorysObjectIsServedAndTheStoreOptionIsNeverOpened)
{
    TempDir dir;
    server::Store own(dir.File("own.db"), server::StoreOpen::Create);
    SeedFixture(own);
    int made = 0;
    server::ServerOptions o;
    o.port = 0;
    o.store = dir.File("unused.db");
    server::Server srv(o, [&] {
        ++made;
        return std::make_unique<server::RdmApurFatGM>(own);
    });
    const int port = srv.Start();
    std::thread runner([&] { srv.Run(); });
    {
        host::RemoteServer client("127.0.0.1", port, 5000);
        const auto r = client.GetParamFilial("0001");
        ASSERT_TRUE(r.ok) << r.message;
        ASSERT_EQ(r.packet->RowCount(), 1u);
        EXPECT_EQ(std::get<std::string>(r.packet->At(0, 0)), "01");
    }
    srv.Stop();
    runner.join();
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.File("unused.db")));
}

// A full disk: the call whose line finds it full was made, so its line is
// kept and written, before any later one, once the disk takes lines again;
// meanwhile changes are refused and reads go on. (The disk is made full by
// the journal's test seam: the same failure as ENOSPC from write.)
TEST(JournalTest, EveryChangeMadeHasItsLineAcrossAFullDisk)
{
    TempDir dir;
    server::Store store(dir.File("store.db"), server::StoreOpen::Create);
    SeedFixture(store);
    server::RdmApurFatGM object(store);
    server::Journal journal(dir.File("journal.jsonl"));
    server::DispatchContext context;
    context.journal = &journal;
    server::Dispatcher dispatcher(object, context, "127.0.0.1:1");
    std::uint64_t id = 0;
    const auto call = [&](const std::string& method) {
        protocol::Call c;
        c.id = ++id;
        c.object = "KVB17400.rdmApurFatGM";
        c.classId = wire::kServerObjectClassId;
        c.method = method;
        c.args = {std::string("0001")};
        return dispatcher.Handle(c);
    };
    const auto number = [](const protocol::Reply& r) { return std::get<std::string>(r.result); };

    const auto first = call("ProPrxApurFat");
    ASSERT_TRUE(first.ok) << first.error;
    journal.InjectWriteError(ENOSPC);
    const auto second = call("ProPrxApurFat");  // drawn and committed: its line must not be lost
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_FALSE(journal.Ready());
    const auto refused = call("ProPrxApurFat");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "O diário de auditoria do servidor não pode ser gravado; operações que alteram dados "
                             "estão suspensas. Avise o suporte.");
    EXPECT_TRUE(call("GetFiliFatur").ok);  // reading goes on
    EXPECT_EQ(journal.Pending(), 3u);
    journal.InjectWriteError(0);  // the disk frees
    const auto third = call("ProPrxApurFat");
    ASSERT_TRUE(third.ok) << third.error;
    EXPECT_EQ(journal.Pending(), 0u);

    std::vector<std::string> lines;
    std::ifstream in(dir.File("journal.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u);
    const auto has = [](const std::string& line, const std::string& text) {
        return line.find(text) != std::string::npos;
    };
    EXPECT_TRUE(has(lines[0], "\"result\":\"" + number(first) + "\"")) << lines[0];
    EXPECT_TRUE(has(lines[1], "\"result\":\"" + number(second) + "\"")) << lines[1];
    EXPECT_TRUE(has(lines[2], "\"status\":\"error\"")) << lines[2];
    EXPECT_TRUE(has(lines[3], "\"method\":\"GetFiliFatur\"")) << lines[3];
    EXPECT_TRUE(has(lines[4], "\"event\":\"resumed\",\"kept\":3,\"unwritten\":0")) << lines[4];
    EXPECT_TRUE(has(lines[5], "\"result\":\"" + number(third) + "\"")) << lines[5];
}
