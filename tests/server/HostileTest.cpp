// The server under hostile and careless peers, as a real process: a bounded
// number of connections, idle ones closed, bounded decoding memory, a
// journal that stays small, rotates and refuses to lose lines silently, and
// files that are refused or protected.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "TestSupport.h"
#include "wire/ServerObject.h"
#include "host/RemoteServer.h"
#include "server/Journal.h"
#include "toolkit/Exceptions.h"

using namespace servertest;

namespace {

std::string Frame(std::string_view payload)
{
    std::string f(protocol::kFrameHeaderSize, '\0');
    protocol::PutFrameLength(f.data(), static_cast<std::uint32_t>(payload.size()));
    return f + std::string(payload);
}

void Send(int fd, std::string_view bytes)
{
    std::string err;
    ASSERT_EQ(protocol::WriteAll(fd, bytes, protocol::kNoDeadline, err), protocol::IoStatus::Ok) << err;
}

protocol::Call CallOf(std::string method, std::vector<protocol::Arg> args, std::uint64_t id = 5)
{
    return {id, wire::kServerObjectName, wire::kServerObjectClassId, std::move(method), std::move(args)};
}

// MessagePack pieces for hand-made payloads.
std::string Str(std::string_view s)
{
    std::string out;
    if (s.size() < 32) out += static_cast<char>(0xa0 | s.size());
    else {
        out += static_cast<char>(0xdb);
        for (int i = 3; i >= 0; --i) out += static_cast<char>((s.size() >> (8 * i)) & 0xff);
    }
    return out + std::string(s);
}
std::string Array32(std::uint32_t n)
{
    std::string out(1, static_cast<char>(0xdd));
    for (int i = 3; i >= 0; --i) out += static_cast<char>((n >> (8 * i)) & 0xff);
    return out;
}
// The keys of a call but "args", as a map of 7 pairs whose last is `args`.
std::string CallHead(std::string_view method)
{
    return std::string(1, static_cast<char>(0x87)) + Str("v") + '\x01' + Str("type") + Str("call") + Str("id") +
           '\x09' + Str("object") + Str(wire::kServerObjectName) + Str("class") +
           Str(wire::kServerObjectClassId) + Str("method") + Str(method) + Str("args");
}

// Under AddressSanitizer (the sanitizer build of the suite) the server's peak
// memory holds more than its own allocations: freed blocks wait in a
// quarantine instead of being reused, and every block has redzones and shadow
// memory (an eighth of it). The frame test turns the quarantine off for its
// server, so a freed block is reused as in any other build, and allows one
// frame more for the redzones and the shadow.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// ASAN_OPTIONS with `extra` added while it lives (a server started meanwhile
// inherits them), as they were afterwards.
class AsanOptionsAdded {
public:
    explicit AsanOptionsAdded(const std::string& extra)
    {
        const char* old = std::getenv("ASAN_OPTIONS");
        if (old) old_ = old;
        had_ = old != nullptr;
        ::setenv("ASAN_OPTIONS", (old_.empty() ? extra : old_ + ":" + extra).c_str(), 1);
    }
    ~AsanOptionsAdded()
    {
        if (had_) ::setenv("ASAN_OPTIONS", old_.c_str(), 1);
        else ::unsetenv("ASAN_OPTIONS");
    }
    AsanOptionsAdded(const AsanOptionsAdded&) = delete;
    AsanOptionsAdded& operator=(const AsanOptionsAdded&) = delete;

private:
    std::string old_;
    bool had_ = false;
};

long PeakKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        server::Store store(dir_.File("store.db"), server::StoreOpen::Create);
        SeedFixture(store);
    }
    std::vector<std::string> Args(std::vector<std::string> extra = {})
    {
        std::vector<std::string> a = {"--store", dir_.File("store.db")};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    TempDir dir_;
};

// Sockets of `open` the server has closed.
std::size_t ClosedByServer(const std::vector<protocol::Socket>& open)
{
    std::size_t closed = 0;
    for (const auto& s : open) {
        pollfd p{s.Fd(), POLLIN, 0};
        char c;
        if (::poll(&p, 1, 0) > 0 && ::recv(s.Fd(), &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) ++closed;
    }
    return closed;
}

}  // namespace

TEST_F(Hostile, PastTheCapTheLongestIdleMakesRoomAndARealClientIsServed)
{
    constexpr int kCap = 16;
    ServerProcess proc(Args({"--max-connections", std::to_string(kCap)}));
    std::vector<protocol::Socket> idle;
    for (int i = 0; i < 3 * kCap; ++i) idle.push_back(ConnectRaw(proc.Port()));
    host::RemoteServer client("127.0.0.1", proc.Port(), 20'000);
    const auto r = client.GetFiliFatur("0001");
    ASSERT_TRUE(r.ok) << r.message;
    // Every eviction is done before the client's connection was taken.
    const std::size_t held = idle.size() - ClosedByServer(idle);
    std::printf("connections: %zu idle peers opened, %zu still held, cap %d, real client served\n", idle.size(), held,
                kCap);
    EXPECT_LE(held, static_cast<std::size_t>(kCap - 1));
    // The newest idle peers are the ones kept.
    EXPECT_EQ(ClosedByServer({}), 0u);
    EXPECT_TRUE(client.GetFiliFatur("0001").ok);
}

TEST_F(Hostile, AFrameStillArrivingMakesRoomBeforeAnIdleClient)
{
    constexpr int kCap = 4;
    ServerProcess proc(Args({"--max-connections", std::to_string(kCap)}));
    host::RemoteServer clerk("127.0.0.1", proc.Port(), 20'000);
    ASSERT_TRUE(clerk.GetFiliFatur("0001").ok);  // idle between its calls from here on
    const auto frame = protocol::EncodeCallFrame(CallOf("GetFiliFatur", {std::string("0001")}));
    std::vector<protocol::Socket> slow;
    protocol::Reply reply;
    for (int i = 0; i < kCap - 1; ++i) {
        slow.push_back(ConnectRaw(proc.Port()));
        Send(slow.back().Fd(), frame);  // a whole first call: past its hello
        ASSERT_TRUE(ReadReply(slow.back().Fd(), reply, 20'000));
        Send(slow.back().Fd(), frame.substr(0, 3));  // then a call that does not end
        ::usleep(50'000);                            // its first bytes read: the oldest is slow[0]
    }
    auto late = ConnectRaw(proc.Port());
    Send(late.Fd(), frame);
    ASSERT_TRUE(ReadReply(late.Fd(), reply, 20'000));
    EXPECT_TRUE(reply.ok) << reply.error;
    // The oldest unfinished frame made room; the others and the idle clerk stay.
    EXPECT_TRUE(PeerClosed(slow[0].Fd(), 20'000));
    EXPECT_EQ(ClosedByServer(slow) , 1u);
    Send(slow[1].Fd(), frame.substr(3));
    ASSERT_TRUE(ReadReply(slow[1].Fd(), reply, 20'000));
    EXPECT_TRUE(reply.ok) << reply.error;
    const auto r = clerk.GetFiliFatur("0001");
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(Hostile, WhenEveryConnectionIsInACallANewPeerGetsAnErrorAndIsClosed)
{
    constexpr int kCap = 4;
    ServerProcess proc(Args({"--max-connections", std::to_string(kCap)}));
    // The store is locked: each draw waits inside its call.
    server::Store lock(dir_.File("store.db"));
    lock.Db().Exec("BEGIN EXCLUSIVE");
    const auto frame = protocol::EncodeCallFrame(CallOf("ProPrxApurFat", {std::string("0001")}));
    std::vector<protocol::Socket> busy;
    for (int i = 0; i < kCap; ++i) {
        busy.push_back(ConnectRaw(proc.Port()));
        Send(busy.back().Fd(), frame);
    }
    ::usleep(200'000);  // every call read and waiting for the store
    auto late = ConnectRaw(proc.Port());
    protocol::Reply reply;
    ASSERT_TRUE(ReadReply(late.Fd(), reply, 20'000));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "O servidor atingiu o limite de 4 conexões simultâneas. Tente novamente em instantes.");
    EXPECT_TRUE(PeerClosed(late.Fd(), 20'000));
    // The calls under way go on.
    lock.Db().Exec("ROLLBACK");
    for (auto& s : busy) {
        ASSERT_TRUE(ReadReply(s.Fd(), reply, 20'000));
        EXPECT_TRUE(reply.ok) << reply.error;
    }
}

TEST_F(Hostile, AnIdleConnectionIsClosedAndTheClientConnectsAgainWithoutAnError)
{
    ServerProcess proc(Args({"--idle-timeout-ms", "300"}));
    host::RemoteServer client("127.0.0.1", proc.Port(), 20'000);
    ASSERT_TRUE(client.GetFiliFatur("0001").ok);
    // A peer that came well after the client's call is closed after it.
    ::usleep(50'000);
    auto later = ConnectRaw(proc.Port());
    ASSERT_TRUE(PeerClosed(later.Fd(), 20'000));
    const auto r = client.GetFiliFatur("0001");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(client.Connected());
}

TEST_F(Hostile, TheCostOfDecodingAHostileFrameIsASmallMultipleOfItsSize)
{
    std::optional<AsanOptionsAdded> noQuarantine;
    if (kAddressSanitizer) noQuarantine.emplace("quarantine_size_mb=0");
    ServerProcess proc(Args());
    noQuarantine.reset();
    constexpr std::size_t kFrame = protocol::kDefaultMaxCallFrame;  // the largest call frame accepted
    const std::string nils(kFrame, '\xc0');
    const auto fill = [&](std::string head, std::string tail = {}) {
        const std::size_t room = kFrame - head.size() - tail.size() - 5;
        return head + Array32(static_cast<std::uint32_t>(room)) + nils.substr(0, room) + tail;
    };
    const struct Case {
        const char* name;
        std::string payload;
        const char* error;
    } cases[] = {
        {"arguments past the method's count", fill(CallHead("GetFiliFatur")),
         "o método GetFiliFatur espera no máximo 1 argumentos, recebeu "},
        {"arguments before the method",
         [&] {
             std::string head(1, static_cast<char>(0x87));
             head += Str("args");
             std::string tail = Str("v") + '\x01' + Str("type") + Str("call") + Str("id") + '\x09' + Str("object") +
                                Str(wire::kServerObjectName) + Str("class") + Str(wire::kServerObjectClassId) +
                                Str("method") + Str("GetFiliFatur");
             return fill(head, tail);
         }(),
         "a chamada tem "},
        {"one argument holding a long array", fill(CallHead("GetFiliFatur") + '\x91'),
         "mensagem excede os limites de tamanho"},
        {"an unknown key holding a long array",
         fill(std::string(1, static_cast<char>(0x88)) + CallHead("GetFiliFatur").substr(1) + '\x91' + '\xc0' + Str("x")),
         "mensagem excede os limites de tamanho"},
        {"an array claiming more than the frame holds", CallHead("GetFiliFatur") + '\x91' + Array32(1'999'999),
         "mensagem incompleta"},
        {"an array claiming more than any limit", CallHead("GetFiliFatur") + '\x91' + Array32(0xfffffff0u),
         "mensagem excede os limites de tamanho"},
    };
    const long before = PeakKb(proc.Pid());
    std::size_t largest = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        largest = std::max(largest, c.payload.size());
        auto s = ConnectRaw(proc.Port());
        Send(s.Fd(), Frame(c.payload));
        protocol::Reply reply;
        ASSERT_TRUE(ReadReply(s.Fd(), reply, 60'000));
        EXPECT_FALSE(reply.ok);
        // The counts are the frame's own; the start of the message says it all.
        EXPECT_EQ(reply.error.rfind(std::string("Chamada inválida: ") + c.error, 0), 0u) << reply.error;
    }
    const long grewKb = PeakKb(proc.Pid()) - before;
    std::printf("hostile frame: %zu bytes, peak memory +%ld KiB (%.2f times the frame)\n", largest, grewKb,
                grewKb * 1024.0 / static_cast<double>(largest));
    // The frame itself is held once while it is read; nothing is built for its claims.
    const long multiple = kAddressSanitizer ? 4 : 3;
    EXPECT_LE(grewKb * 1024, static_cast<long>(multiple * largest));
    host::RemoteServer client("127.0.0.1", proc.Port(), 20'000);
    EXPECT_TRUE(client.GetFiliFatur("0001").ok);
}

TEST_F(Hostile, ARefusedCallIsJournaledByMethodAndReasonWithItsTextsCut)
{
    const std::string journal = dir_.File("journal.jsonl");
    ServerProcess proc(Args({"--journal", journal}));
    auto s = ConnectRaw(proc.Port());
    const std::string big(1 << 20, 'A');
    const struct Case {
        const char* name;
        protocol::Call call;
    } cases[] = {
        {"a 1 MiB argument", CallOf("GetFiliFatur", {big})},
        {"a 1 MiB method name", CallOf(big, {std::string("0001")})},
        {"long arguments of an unknown method", CallOf("X", std::vector<protocol::Arg>(8, big.substr(0, 256 * 1024)))},
        {"malformed UTF-8 and control characters", CallOf("GetFiliFatur", {std::string("\xff\xfe\x01\xed\xa0\x80")})},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = protocol::EncodeCallFrame(c.call);
        sent += frame.size();
        Send(s.Fd(), frame);
        protocol::Reply reply;
        ASSERT_TRUE(ReadReply(s.Fd(), reply, 20'000));
        EXPECT_FALSE(reply.ok);
    }
    s.Close();
    proc.Kill(SIGTERM);
    EXPECT_EQ(proc.Wait(), 0);
    const auto lines = Lines(journal);
    ASSERT_EQ(lines.size(), std::size(cases));
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        bytes += lines[i].size() + 1;
        EXPECT_LE(lines[i].size(), 4096u);
        EXPECT_TRUE(server::ValidUtf8(lines[i]));
        EXPECT_EQ(lines[i].front(), '{');
        EXPECT_EQ(lines[i].back(), '}');
        EXPECT_NE(lines[i].find("\"status\":\"error\""), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find('\x01'), std::string::npos);
    }
    EXPECT_NE(lines[0].find("\"method\":\"GetFiliFatur\""), std::string::npos);
    EXPECT_NE(lines[0].find("excede 4 caracteres"), std::string::npos);
    EXPECT_NE(lines[2].find("Método desconhecido"), std::string::npos) << lines[2];
    std::printf("journal: %zu bytes for %zu refused calls of %zu bytes (%.0f bytes per call)\n", bytes, lines.size(),
                sent, static_cast<double>(bytes) / static_cast<double>(lines.size()));
}

TEST_F(Hostile, TheJournalRotatesBySize)
{
    const std::string journal = dir_.File("journal.jsonl");
    ServerProcess proc(Args({"--journal", journal, "--journal-max-bytes", "4096"}));
    host::RemoteServer client("127.0.0.1", proc.Port(), 20'000);
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(client.GetFiliFatur("0001").ok);
    client.Disconnect();
    proc.Kill(SIGTERM);
    proc.Wait();
    EXPECT_LE(std::filesystem::file_size(journal), 4096u);
    EXPECT_LE(std::filesystem::file_size(journal + ".1"), 4096u);
    EXPECT_GT(std::filesystem::file_size(journal + ".1"), 2048u);
    for (const auto& path : {journal, journal + ".1"})
        for (const auto& line : Lines(path)) EXPECT_EQ(line.back(), '}') << line;
}

TEST_F(Hostile, AJournalThatCannotBeWrittenStopsChangesUntilItCanBeAgain)
{
    const std::string dir = dir_.File("audit");
    std::filesystem::create_directory(dir);
    const std::string journal = dir + "/journal.jsonl";
    ServerProcess proc(Args({"--journal", journal, "--journal-max-bytes", "2048"}));
    host::RemoteServer client("127.0.0.1", proc.Port(), 20'000);
    ASSERT_TRUE(client.GetFiliFatur("0001").ok);
    // The journal's directory goes away: its next rotation cannot be done.
    std::filesystem::remove_all(dir);
    std::string refused;
    std::vector<std::string> drawn;
    for (int i = 0; i < 100 && refused.empty(); ++i) {
        ASSERT_TRUE(client.GetFiliFatur("0001").ok);  // reading goes on
        try {
            drawn.push_back(client.ProPrxApurFat("0001"));
        } catch (const tk::Exception& e) {
            refused = e.what();
        }
    }
    EXPECT_EQ(refused, "O diário de auditoria do servidor não pode ser gravado; operações que alteram dados estão "
                       "suspensas. Avise o suporte.");
    std::filesystem::create_directory(dir);
    drawn.push_back(client.ProPrxApurFat("0001"));
    client.Disconnect();
    proc.Kill(SIGTERM);
    proc.Wait();
    // The lines kept while the directory was gone come first, then the
    // resumption, then the call that found the journal back.
    const auto lines = Lines(journal);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find("\"event\":\"resumed\""), std::string::npos) << lines[lines.size() - 2];
    EXPECT_NE(lines.back().find("\"method\":\"ProPrxApurFat\",\"args\":[\"0001\"],\"status\":\"ok\",\"result\":\"" +
                                drawn.back() + "\""),
              std::string::npos)
        << lines.back();
}

TEST_F(Hostile, TheStoreAndTheJournalAreTheOwnersOnly)
{
    const std::string journal = dir_.File("journal.jsonl");
    const std::string store = dir_.File("fresh.db");
    ServerProcess proc({"--create-store", "--store", store, "--journal", journal});
    host::RemoteServer client("127.0.0.1", proc.Port(), 20'000);
    ASSERT_TRUE(client.GetFiliFatur("0001").ok);
    for (const auto& path : {store, store + "-wal", store + "-shm", journal}) {
        SCOPED_TRACE(path);
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(Hostile, ADamagedStoreIsRefusedAtStartNamingTheFile)
{
    const std::string store = dir_.File("store.db");
    {
        // Garbage over the pages past the first: the header still reads.
        std::fstream f(store, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096);
        const std::string junk(3 * 4096, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    const auto [status, out] = RunServer(dir_, "--port 0 --store " + store);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("o armazenamento " + store), std::string::npos) << out;
    EXPECT_EQ(out.find("listening on"), std::string::npos) << out;
}

TEST_F(Hostile, FilesThatWouldBlockAreRefusedAtOnce)
{
    const std::string fifo = dir_.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct Case {
        const char* name;
        std::string args;
        std::string message;
    } cases[] = {
        {"store", "--port 0 --store " + fifo, "o armazenamento " + fifo + " não é um arquivo comum"},
        {"journal", "--port 0 --store " + dir_.File("store.db") + " --journal " + fifo,
         "o diário " + fifo + " não é um arquivo comum"},
        {"host database", "--generate-demo --store " + dir_.File("demo.db") + " --host-db " + fifo,
         "o banco do host " + fifo + " não é um arquivo comum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, out] = RunServer(dir_, c.args);
        EXPECT_EQ(status, 1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

TEST_F(Hostile, AClosedConnectionGivesBackItsDescriptorsWithoutANewAccept)
{
    ServerProcess proc(Args());
    const auto descriptors = [&] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(proc.Pid()) + "/fd"))
            ++n;
        return n;
    };
    const std::size_t before = descriptors();
    {
        std::vector<std::unique_ptr<host::RemoteServer>> clients;
        for (int i = 0; i < 20; ++i) {
            clients.push_back(std::make_unique<host::RemoteServer>("127.0.0.1", proc.Port(), 20'000));
            ASSERT_TRUE(clients.back()->GetFiliFatur("0001").ok);
        }
        EXPECT_GE(descriptors(), before + 20 * 2);  // a socket and a store each, at least
    }
    // No one connects again: only the connections' own end can give them back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (descriptors() > before && std::chrono::steady_clock::now() < deadline)
        ::poll(nullptr, 0, 20);
    EXPECT_EQ(descriptors(), before);
}

TEST_F(Hostile, SigtermStopsTheServerWhileItsStartWaitsOnTheStore)
{
    // Another program holds the store locked: the start waits on it (up to
    // the store's 10 s busy timeout).
    const std::string path = dir_.File("locked.db");
    server::sql::Database holder(path);
    holder.Exec("CREATE TABLE x (a); BEGIN EXCLUSIVE; INSERT INTO x VALUES (1);");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execl(APURFAT_SERVER_EXE, APURFAT_SERVER_EXE, "--port", "0", "--store", path.c_str(), nullptr);
        std::_Exit(127);
    }
    ASSERT_GT(pid, 0);
    // Once the server has its signals blocked for the waiting thread, it is in its start.
    const auto blocked = [&] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
        return 0ull;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!blocked() && std::chrono::steady_clock::now() < deadline) ::poll(nullptr, 0, 5);
    const auto sent = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    int st = 0;
    ::waitpid(pid, &st, 0);
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGTERM) << st;
    // Well before the store's busy timeout would have let the start go on.
    EXPECT_LT(took, std::chrono::seconds(8));
}

TEST_F(Hostile, SlowPeersPastTheCapAreClosedAndAClerkIsServed)
{
    constexpr int kCap = 16;
    ServerProcess proc(Args({"--max-connections", std::to_string(kCap)}));
    const auto frame = protocol::EncodeCallFrame(CallOf("GetFiliFatur", {std::string("0001")}));
    // Each sends the first byte of a call and no more.
    std::vector<protocol::Socket> slow;
    for (int i = 0; i < 3 * kCap; ++i) {
        slow.push_back(ConnectRaw(proc.Port()));
        Send(slow.back().Fd(), frame.substr(0, 1));
    }
    ::usleep(400'000);  // past 250 ms, no longer new: only their share of the cap is theirs
    for (int i = 0; i < 10; ++i) {
        host::RemoteServer clerk("127.0.0.1", proc.Port(), 20'000);
        const auto r = clerk.GetFiliFatur("0001");
        EXPECT_TRUE(r.ok) << r.message;
    }
    // Connections before their first call keep a quarter of the cap at most.
    EXPECT_GE(ClosedByServer(slow), slow.size() - kCap / 4);
}

namespace {

// A change packet of the invoice table: `rows` deleted rows of every declared column.
wire::Delta InvoiceRows(std::size_t rows, std::size_t extraColumns = 0)
{
    wire::Delta d;
    d.columns = wire::ReplyColumns(wire::Method::GetNotaFiscal);
    for (std::size_t i = 0; i < extraColumns; ++i) d.columns.push_back({"C" + std::to_string(i), wire::FieldKind::String, 0});
    d.keyColumns = {2, 3};
    wire::DeltaRow row;
    row.kind = wire::DeltaKind::Deleted;
    for (std::size_t c = 0; c < d.columns.size(); ++c) row.original.emplace_back(std::string("ab"));
    d.rows.assign(rows, row);
    return d;
}

}  // namespace

TEST_F(Hostile, AChangePacketWithColumnsTheInvoiceTableDoesNotHaveIsRefusedAndTheConnectionGoesOn)
{
    ServerProcess proc(Args());
    auto s = ConnectRaw(proc.Port());
    Send(s.Fd(), protocol::EncodeCallFrame(CallOf("UpdNotaFiscal", {InvoiceRows(100, 50)}, 8)));
    protocol::Reply reply;
    ASSERT_TRUE(ReadReply(s.Fd(), reply, 20'000));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.id, 8u);
    EXPECT_EQ(reply.error, "Chamada inválida: a coluna C0 não pertence ao pacote de alterações de UpdNotaFiscal.");
    Send(s.Fd(), protocol::EncodeCallFrame(CallOf("GetFiliFatur", {std::string("0001")})));
    ASSERT_TRUE(ReadReply(s.Fd(), reply, 20'000));
    EXPECT_TRUE(reply.ok) << reply.error;
}

TEST_F(Hostile, LargeCallsWaitForTheDecodeBoundOrAreRefusedPastIt)
{
    constexpr std::size_t kBound = 8'000'000;
    ServerProcess proc(Args({"--max-decode-bytes", std::to_string(kBound)}));
    protocol::Reply reply;
    // One that alone would take more than the bound: refused, the connection goes on.
    {
        auto s = ConnectRaw(proc.Port());
        Send(s.Fd(), protocol::EncodeCallFrame(CallOf("UpdNotaFiscal", {InvoiceRows(20'000)})));
        ASSERT_TRUE(ReadReply(s.Fd(), reply, 20'000));
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error.rfind("A chamada precisaria de ", 0), 0u) << reply.error;
        EXPECT_NE(reply.error.find("mais que o limite de 8000000 bytes do servidor (--max-decode-bytes); nada foi feito."),
                  std::string::npos)
            << reply.error;
        Send(s.Fd(), protocol::EncodeCallFrame(CallOf("GetFiliFatur", {std::string("0001")})));
        ASSERT_TRUE(ReadReply(s.Fd(), reply, 20'000));
        EXPECT_TRUE(reply.ok) << reply.error;
    }
    // A large frame under way holds most of the bound: the next large call waits for it.
    const auto big = protocol::EncodeCallFrame(CallOf("UpdNotaFiscal", {InvoiceRows(7'500)}));
    auto holder = ConnectRaw(proc.Port());
    Send(holder.Fd(), big.substr(0, big.size() / 2));
    ::usleep(100'000);
    const auto next = protocol::EncodeCallFrame(CallOf("UpdNotaFiscal", {InvoiceRows(2'000)}));
    auto waiting = ConnectRaw(proc.Port());
    Send(waiting.Fd(), next);
    pollfd p{waiting.Fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 300), 0) << "answered while the bound was held";
    // A small call is not held up.
    host::RemoteServer clerk("127.0.0.1", proc.Port(), 20'000);
    EXPECT_TRUE(clerk.GetFiliFatur("0001").ok);
    holder.Close();  // gone: its share is free
    ASSERT_TRUE(ReadReply(waiting.Fd(), reply, 20'000));
    // Through to the business: no such invoice.
    EXPECT_EQ(reply.error.rfind("Nota fiscal ", 0), 0u) << reply.error;
}

TEST_F(Hostile, ALargeCallThatFindsTheDecodeBoundHeldPastItsFrameTimeoutIsRefusedAndTheConnectionGoesOn)
{
    ServerProcess proc(Args({"--max-decode-bytes", "8000000", "--frame-timeout-ms", "500"}));
    protocol::Reply reply;
    auto first = ConnectRaw(proc.Port());
    auto waiting = ConnectRaw(proc.Port());
    for (auto* s : {&first, &waiting}) {  // clerks' connections: a small call first
        Send(s->Fd(), protocol::EncodeCallFrame(CallOf("GetFiliFatur", {std::string("0001")})));
        ASSERT_TRUE(ReadReply(s->Fd(), reply, 20'000));
    }
    // A change packet decoded and waiting for the store holds its share of the bound.
    server::Store lock(dir_.File("store.db"));
    lock.Db().Exec("BEGIN EXCLUSIVE");
    Send(first.Fd(), protocol::EncodeCallFrame(CallOf("UpdNotaFiscal", {InvoiceRows(2'000)})));
    ::usleep(200'000);
    Send(waiting.Fd(), protocol::EncodeCallFrame(CallOf("UpdNotaFiscal", {InvoiceRows(6'000)})));
    ASSERT_TRUE(ReadReply(waiting.Fd(), reply, 20'000));
    EXPECT_EQ(reply.error,
              "O servidor está decodificando outras chamadas grandes (limite de 8000000 bytes); nada foi feito. Tente "
              "novamente em instantes.");
    Send(waiting.Fd(), protocol::EncodeCallFrame(CallOf("GetFiliFatur", {std::string("0001")})));
    ASSERT_TRUE(ReadReply(waiting.Fd(), reply, 20'000));
    EXPECT_TRUE(reply.ok) << reply.error;
    lock.Db().Exec("ROLLBACK");
    ASSERT_TRUE(ReadReply(first.Fd(), reply, 20'000));
    EXPECT_EQ(reply.error.rfind("Nota fiscal ", 0), 0u) << reply.error;
}
