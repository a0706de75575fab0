// host::RemoteServer against the real server process on loopback, and
// against a stand-in that misbehaves on purpose.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "TestSupport.h"
#include "host/CallWaiter.h"
#include "host/RemoteServer.h"
#include "server/ApurFat.h"
#include "toolkit/Exceptions.h"

using namespace servertest;

namespace {

// A listener on a free port that hands each accepted connection to `serve`.
class StandIn {
public:
    // Binds, listens and learns its port before the thread starts, so a client may connect as soon
    // as the constructor returns.
    explicit StandIn(std::function<void(int fd, int index)> serve) : serve_(std::move(serve))
    {
        listener_ = protocol::Socket(::socket(AF_INET, SOCK_STREAM, 0));
        // The zeroed address leaves the port at 0, which makes bind pick a free one; getsockname
        // then reads back which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ::bind(listener_.Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_.Fd(), 4);
        socklen_t len = sizeof a;
        ::getsockname(listener_.Fd(), reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Connections are served strictly one after another: the next accept waits until `serve`
        // has returned. A client that connects meanwhile still succeeds, because the kernel holds
        // it in the listen backlog, but its call stays unread.
        thread_ = std::thread([this] {
            for (int i = 0;; ++i) {
                const int fd = ::accept(listener_.Fd(), nullptr, nullptr);
                // A failed accept is the loop's only exit, and the destructor's Shutdown is what
                // brings it about.
                if (fd < 0) return;
                protocol::Socket conn(fd);
                serve_(conn.Fd(), i);
            }
        });
    }
    ~StandIn()
    {
        // Shutdown has to come first: it wakes the thread blocked in accept, and join would
        // otherwise wait forever. A `serve` still running is waited for too, so it must be able to
        // end, by its flag or by the client closing.
        listener_.Shutdown();
        thread_.join();
    }
    int Port() const { return port_; }

private:
    std::function<void(int, int)> serve_;
    protocol::Socket listener_;
    int port_ = 0;
    std::thread thread_;
};

// Blocks without a deadline until a whole frame arrives or the connection ends. Any failure gives
// a default Call, whose id is 0 and whose method is empty; the serving loops take that as the
// client having closed.
protocol::Call ReadCall(int fd)
{
    std::string payload, err;
    if (protocol::ReadFrame(fd, payload, 1 << 20, protocol::kNoDeadline, err) != protocol::IoStatus::Ok) return {};
    return protocol::DecodeCall(payload);
}

// The outcome of the write is ignored, since a test may answer a client that has already gone.
void SendReply(int fd, const protocol::Reply& r)
{
    std::string err;
    protocol::WriteAll(fd, protocol::EncodeReplyFrame(r), protocol::kNoDeadline, err);
}

class ProcessTest : public ::testing::Test {
protected:
    // The seeding store is local to the constructor, so it is closed again before a test starts a
    // server process on the same file.
    ProcessTest()
    {
        server::Store store(dir_.File("store.db"), server::StoreOpen::Create);
        SeedFixture(store);
    }
    // The same store and journal paths come back on each call, so a second process started in a
    // test carries on with the data the first one left.
    std::vector<std::string> Args(std::vector<std::string> extra = {})
    {
        std::vector<std::string> a = {"--store", dir_.File("store.db"), "--journal", dir_.File("journal.jsonl")};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    // As a fixture member it outlives the locals of the test body, the server processes and stores
    // that use its files among them.
    TempDir dir_;
};

}  // namespace

// The calls run in a fixed order because later ones pass on numbers drawn earlier, and the journal
// check at the end finds its lines by position. A call added in between shifts those indices.
TEST_F(ProcessTest, CallsRepliesAndReferencesThroughTheServerProcess)
{
    ServerProcess proc(Args());
    host::RemoteServer client("127.0.0.1", proc.Port(), 5000);
    EXPECT_FALSE(client.Connected());
    client.Connect();
    EXPECT_TRUE(client.Connected());

    const auto list = client.GetClienFilial("0001", "0001");
    ASSERT_TRUE(list.ok) << list.message;
    ASSERT_TRUE(list.packet->columnar);  // decoded straight into a data set's storage
    ASSERT_EQ(list.packet->RowCount(), 3u);
    EXPECT_EQ(list.packet->columns.at(8), (wire::PacketColumn{"NRAPURACFAT", wire::FieldKind::FixedString, 10}));
    EXPECT_EQ(std::get<std::string>(list.packet->At(2, 5)), "G");

    std::string first = client.ProPrxApurFat("0001");
    EXPECT_EQ(first, "0000000001");
    ASSERT_TRUE(client.ProInsertCtrlApurFat("0001", first, "C1", Day(2026, 11, 1), 0, "0001").ok);
    // Each draw moves the sequence on, so `second` starts out different from `first`. The insert
    // for the same client and start date finds the record left open by the end date 0 and writes
    // that record's number over it.
    std::string second = client.ProPrxApurFat("0001");
    ASSERT_TRUE(client.ProInsertCtrlApurFat("0001", second, "C1", Day(2026, 11, 1), Day(2026, 11, 30), "0001").ok);
    EXPECT_EQ(second, first);  // the open record's number came back through the reference

    // Both arguments are wrong on purpose, another branch and a number padded with two spaces, so
    // the checks below can pass only if the server's values were written back into them.
    std::string branch = "0002", number = first + "  ";
    ASSERT_TRUE(client.ProUpdateCtrlApurFat(branch, number, "C1", Day(2026, 11, 1), Day(2026, 11, 30), "0001").ok);
    EXPECT_EQ(branch, "0001");
    EXPECT_EQ(number, first);

    // The record belongs to C1, so C2 is refused. A status method hands the refusal back as ok ==
    // false with its message.
    const auto refused = client.ProUpdateCtrlApurFat(branch, number, "C2", 0, 0, "0001");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "O número de controle de apuração 0000000001 pertence a outro cliente.");
    // This method returns a bare string with no room for a status, so the refusal reaches the
    // caller as an exception instead.
    EXPECT_EQ(ErrorOf([&] { client.ProPrxLancNFAF("0001", 0); }),
              "Parâmetro \"tipo\" inválido: deve estar entre 1 e 99.");
    EXPECT_TRUE(client.Connected());  // a failure reply keeps the connection

    std::string lanc = client.ProPrxLancNFAF("0001", 3), flag = "N";
    ASSERT_TRUE(client.ProApurac_GesMinte("0001", "0001", lanc, "C1", Day(2026, 11, 1), Day(2026, 11, 30), number, flag).ok);
    EXPECT_EQ(lanc, "0000000001");
    EXPECT_EQ(flag, "N");
    const auto history = client.GetApurCliente("C1", "0001");
    EXPECT_EQ(history.packet->RowCount(), 1u);

    // Opened while the server is still running, so it sees what the server has committed. Joining
    // the columns with '|' lets one comparison check all three.
    server::Store store(dir_.File("store.db"), server::StoreOpen::Create);
    EXPECT_EQ(Scalar(store, "SELECT qtnotas || '|' || vrnotas || '|' || vrtotal FROM apuracao"), "2|35050|15701");
    client.Disconnect();
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.GetFiliFatur("0001").packet->RowCount(), 1u);  // connects again

    // The journal is read only after the process has ended, when nothing more can be added to it.
    proc.Kill(SIGTERM);
    EXPECT_EQ(proc.Wait(), 0);
    std::ifstream journal(dir_.File("journal.jsonl"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(journal, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_NE(lines[1].find("\"object\":\"KVB17400.rdmApurFatGM\",\"method\":\"ProPrxApurFat\",\"args\":[\"0001\"],"
                            "\"status\":\"ok\",\"result\":\"0000000001\""),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[6].find("\"status\":\"error\",\"error\":\"O número de controle de apuração 0000000001 pertence a "
                            "outro cliente.\""),
              std::string::npos)
        << lines[6];
    // rfind from position 0 is a starts-with test; the time itself differs on each run.
    EXPECT_EQ(lines[0].rfind("{\"time\":\"", 0), 0u);
}

TEST_F(ProcessTest, AKilledServerIsAClearErrorAndNoHang)
{
    auto proc = std::make_unique<ServerProcess>(Args());
    const int port = proc->Port();
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    host::RemoteServer client("127.0.0.1", port, 5000);
    ASSERT_TRUE(client.GetFiliFatur("0001").ok);
    proc->Kill(SIGKILL);
    // Waiting for the process to end makes sure its sockets are closed before the next call, which
    // could otherwise race with the kill.
    proc->Wait();
    // Right after a reply the connection is not checked before the call: the
    // call finds it lost, and the next call connects again.
    EXPECT_EQ(ErrorOf([&] { client.GetFiliFatur("0001"); }).rfind("Conexão com o servidor " + addr + " perdida: ", 0), 0u);
    // The failed call has dropped the connection itself, so the next error comes from connecting
    // anew and not from the dead socket.
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(ErrorOf([&] { client.ProPrxApurFat("0001"); }),
              "Não foi possível conectar ao servidor " + addr + ": conexão recusada.");
}

TEST_F(ProcessTest, AConnectionClosedWhileIdleIsNoticedBeforeTheNextCall)
{
    auto proc = std::make_unique<ServerProcess>(Args());
    const int port = proc->Port();
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    host::RemoteServer client("127.0.0.1", port, 5000);
    ASSERT_TRUE(client.GetFiliFatur("0001").ok);
    proc->Kill(SIGKILL);
    proc->Wait();
    // Idle past the last reply's freshness: the closed connection is
    // noticed before the call, which connects again.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The same kill as in the test above gives another message here: refused, not lost. The call
    // was therefore never sent on the dead connection.
    EXPECT_EQ(ErrorOf([&] { client.GetFiliFatur("0001"); }),
              "Não foi possível conectar ao servidor " + addr + ": conexão recusada.");
    EXPECT_FALSE(client.Connected());
}

// The log is copied into the database file off the calls' path, by a
// thread of the server: a kill at any moment, a copy under way included,
// loses no acknowledged write.
TEST_F(ProcessTest, EveryNumberDrawnBeforeAKillIsInTheStoreAfterIt)
{
    constexpr int kDraws = 3000;
    std::string last;
    {
        // The low page setting has the log copied while the draws are still going on, so the kill
        // does not meet an idle copier.
        ServerProcess proc(Args({"--checkpoint-pages", "16"}));
        host::RemoteServer client("127.0.0.1", proc.Port(), 20000);
        for (int i = 0; i < kDraws; ++i) last = client.ProPrxApurFat("0001");
        // The loop has returned, so all 3000 draws are acknowledged, the last one only just before
        // the kill.
        proc.Kill(SIGKILL);
        proc.Wait();
    }
    EXPECT_EQ(last, "0000003000");
    server::Store store(dir_.File("store.db"), server::StoreOpen::Create);
    // Three separate losses are looked for: damaged pages, a missing row (one is expected per
    // draw) and a sequence counter behind the last number handed out, 3000 for "0000003000".
    EXPECT_EQ(Scalar(store, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM nr_apuracfat"), kDraws);
    EXPECT_EQ(Scalar(store, "SELECT nrultimo FROM sequencia WHERE nmsequencia = 'APURFAT'"), "3000");
}

// Stopped by SIGTERM, the server ends on its own with everything in the
// database file: no log is left for the next opening to replay.
TEST_F(ProcessTest, ATerminatedServerLeavesTheLogCopiedIntoTheStore)
{
    {
        ServerProcess proc(Args({"--checkpoint-pages", "16"}));
        host::RemoteServer client("127.0.0.1", proc.Port(), 20000);
        for (int i = 0; i < 500; ++i) client.ProPrxApurFat("0001");
        proc.Kill(SIGTERM);
        EXPECT_EQ(proc.Wait(), 0);
    }
    std::error_code ec;
    // Measured before the store is opened below, since opening it may create a log again. The
    // error_code overload does not throw on a missing file but returns the largest value, so `ec`
    // has to be tested as well as the size.
    const auto wal = std::filesystem::file_size(dir_.File("store.db") + "-wal", ec);
    EXPECT_TRUE(ec || wal == 0) << wal << " bytes left in the log";
    server::Store store(dir_.File("store.db"), server::StoreOpen::Create);
    EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM nr_apuracfat"), 500);
}

TEST_F(ProcessTest, ExitAfterTheNthCalculationCommitsItButNeverReplies)
{
    std::string nr;
    {
        // Prepares the record in this process, without a server; the block closes the store before
        // the server opens it.
        server::Store store(dir_.File("store.db"), server::StoreOpen::Create);
        server::RdmApurFatGM obj(store);
        nr = obj.ProPrxApurFat("0001");
        ASSERT_TRUE(obj.ProInsertCtrlApurFat("0001", nr, "C2", Day(2026, 11, 1), Day(2026, 11, 30), "0001").ok);
    }
    auto proc = std::make_unique<ServerProcess>(Args({"--exit-after-calculations", "1"}));
    host::RemoteServer client("127.0.0.1", proc->Port(), 5000);
    const std::string addr = "127.0.0.1:" + std::to_string(proc->Port());
    EXPECT_EQ(ErrorOf([&] { client.ProApurac_GesDireta("0001", "C2", Day(2026, 11, 1), Day(2026, 11, 30), nr); }),
              "Conexão com o servidor " + addr + " perdida: o servidor encerrou a conexão.");
    // Exit code 3 tells this deliberate end from the 0 of a SIGTERM stop.
    EXPECT_EQ(proc->Wait(), 3);
    {
        server::Store store(dir_.File("store.db"), server::StoreOpen::Create);
        // The client saw only a lost connection, yet the record is locked and the calculation
        // stored.
        EXPECT_EQ(Scalar(store, "SELECT idbloqueado FROM ctrl_apurfat"), "S");
        EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM apuracao"), 1);
    }
    ServerProcess again(Args());
    host::RemoteServer retry("127.0.0.1", again.Port(), 5000);
    // Repeating the call after the lost reply is refused, so the period is not calculated twice.
    const auto r = retry.ProApurac_GesDireta("0001", "C2", Day(2026, 11, 1), Day(2026, 11, 30), nr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "A apuração do controle de apuração 0000000001 já foi realizada.");
}

TEST(RemoteServerTest, ATimeoutDropsTheConnectionAndALateReplyIsNeverTaken)
{
    std::atomic<bool> release{false};
    StandIn standIn([&](int fd, int index) {
        const auto call = ReadCall(fd);
        if (index == 0) {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            SendReply(fd, {call.id, true, "", std::string("LATE"), {}});  // too late: the client has gone
            return;
        }
        SendReply(fd, {call.id, true, "", std::string("0000000002"), {}});
    });
    host::RemoteServer client("127.0.0.1", standIn.Port(), 200);
    EXPECT_EQ(ErrorOf([&] { client.ProPrxApurFat("0001"); }),
              "O servidor 127.0.0.1:" + std::to_string(standIn.Port()) +
                  " não respondeu em 200 ms; a conexão foi encerrada.");
    EXPECT_FALSE(client.Connected());
    release = true;
    EXPECT_EQ(client.ProPrxApurFat("0001"), "0000000002");
}

TEST(RemoteServerTest, AReplyToAnotherCallIsRefused)
{
    StandIn standIn([&](int fd, int) {
        const auto call = ReadCall(fd);
        // The client numbers its calls from 1, so the reply carries 1 + 98 = 99, the number in the
        // expected message.
        SendReply(fd, {call.id + 98, true, "", std::string("0000000001"), {}});
        ReadCall(fd);  // until the client closes
    });
    host::RemoteServer client("127.0.0.1", standIn.Port(), 2000);
    EXPECT_EQ(ErrorOf([&] { client.ProPrxApurFat("0001"); }),
              "Resposta inválida do servidor 127.0.0.1:" + std::to_string(standIn.Port()) +
                  ": resposta da chamada 99, esperada 1.");
    EXPECT_FALSE(client.Connected());
}

TEST(RemoteServerTest, ReplyOfTheWrongShapeIsRefused)
{
    StandIn standIn([&](int fd, int) {
        for (;;) {
            const auto call = ReadCall(fd);
            // Call ids start at 1, so 0 can only be ReadCall's empty result after the client has
            // closed.
            if (call.id == 0) return;
            // The id matches and the status is ok; only the kind of result is wrong, a text where
            // a packet is due.
            SendReply(fd, {call.id, true, "", std::string("texto"), {}});
        }
    });
    host::RemoteServer client("127.0.0.1", standIn.Port(), 2000);
    EXPECT_EQ(ErrorOf([&] { client.GetParamFilial("0001"); }),
              "Resposta inválida do servidor 127.0.0.1:" + std::to_string(standIn.Port()) +
                  ": GetParamFilial não devolveu pacote.");
}

TEST(RemoteServerTest, NothingListeningIsAClearError)
{
    int port = 0;
    {
        // Borrowed just for its port: the destructor closes the listener at the end of the block,
        // and connecting there is then refused.
        StandIn closed([](int, int) {});
        port = closed.Port();
    }
    host::RemoteServer client("127.0.0.1", port, 2000);
    EXPECT_EQ(ErrorOf([&] { client.Connect(); }),
              "Não foi possível conectar ao servidor 127.0.0.1:" + std::to_string(port) + ": conexão recusada.");
    // A call that has to connect by itself reports the same error as an explicit Connect.
    EXPECT_EQ(ErrorOf([&] { client.GetFiliFatur("0001"); }),
              "Não foi possível conectar ao servidor 127.0.0.1:" + std::to_string(port) + ": conexão recusada.");
}

TEST(RemoteServerTest, AServersTextIsShownWithoutControlCharacters)
{
    StandIn standIn([&](int fd, int) {
        const auto call = ReadCall(fd);
        SendReply(fd, {call.id, false, "Falha\x01 no\r\n\x1b[2Jbanco\x7f \xff fim \xc2\x85.", {}, {}});
        ReadCall(fd);  // until the client closes
    });
    host::RemoteServer client("127.0.0.1", standIn.Port(), 5000);
    // Each control character becomes one space: \r\n\x1b gives three, leaving "[2J" as plain text,
    // and the two bytes \xc2\x85 are a single character and give one. The byte \xff is not valid
    // UTF-8 and becomes U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(client.GetFiliFatur("0001").message, "Falha  no   [2Jbanco  \xEF\xBF\xBD fim  .");
}

// WebURL may name several servers: the first that answers is taken; a call
// whose server is lost is not sent to another one; the next call connects
// afresh and finds the next server that answers.
TEST(RemoteServerListTest, TheFirstServerThatAnswersIsTakenAndALostCallIsNeverResent)
{
    // A port with nobody listening: bound, then closed.
    int closedPort = 0;
    {
        StandIn gone([](int, int) {});
        closedPort = gone.Port();
    }
    std::atomic<int> callsSeen{0};
    // The stand-in that takes the first call and drops it unanswered.
    auto dropping = std::make_unique<StandIn>([&](int fd, int) {
        ReadCall(fd);
        ++callsSeen;
    });
    StandIn answering([&](int fd, int) {
        for (;;) {
            const auto call = ReadCall(fd);
            if (call.method.empty()) return;
            ++callsSeen;
            protocol::Reply r;
            r.id = call.id;
            r.result = std::string("0000000042");
            SendReply(fd, r);
        }
    });
    // One separator has a space after the comma and the other has none; both forms must be
    // accepted.
    const std::string list = "127.0.0.1:" + std::to_string(closedPort) + ", 127.0.0.1:" +
                             std::to_string(dropping->Port()) + ",127.0.0.1:" + std::to_string(answering.Port());
    host::RemoteServer remote(list, 8211, 5000);
    remote.Connect();
    // Address gives the server in use, not the list: the first entry refused, so the second was
    // taken.
    EXPECT_EQ(remote.Address(), "127.0.0.1:" + std::to_string(dropping->Port()));
    const auto lost = ErrorOf([&] { remote.ProPrxApurFat("0001"); });
    EXPECT_NE(lost.find("Conexão com o servidor 127.0.0.1:" + std::to_string(dropping->Port()) + " perdida"),
              std::string::npos)
        << lost;
    EXPECT_EQ(callsSeen, 1) << "the lost call was sent again";
    EXPECT_FALSE(remote.Connected());
    // With its listener still up, the next connect could be accepted there again and lose another
    // call.
    dropping.reset();  // that server is gone now
    EXPECT_EQ(remote.ProPrxApurFat("0001"), "0000000042");
    EXPECT_EQ(remote.Address(), "127.0.0.1:" + std::to_string(answering.Port()));
    EXPECT_EQ(callsSeen, 2);

    // When several entries all fail, the message has its own wording, unlike the one for a single
    // server.
    host::RemoteServer none("127.0.0.1:" + std::to_string(closedPort) + ",127.0.0.1:" + std::to_string(closedPort),
                            8211, 5000);
    EXPECT_EQ(ErrorOf([&] { none.Connect(); }).rfind("Nenhum dos servidores respondeu: ", 0), 0u);
}

namespace {

// A waiter that gives a call up when it has not answered within `patience`,
// as the clerk's Cancelar does; it records whether the call ran on another
// thread than the waiting one.
class GivingUpWaiter : public host::ICallWaiter {
public:
    explicit GivingUpWaiter(std::chrono::milliseconds patience) : patience_(patience) {}
    // Returns true once the call has finished and false when it was given up; an exception from a
    // finished call passes through to the caller.
    bool Wait(const host::CallWait& what, const std::function<void()>& call,
              const std::function<void()>& abandon) override
    {
        waited.push_back(what);
        const auto waiting = std::this_thread::get_id();
        // The lambda refers to this function's parameters and locals, so Wait must not return
        // before the worker has finished with them.
        worker_.Start([&] {
            offThread = std::this_thread::get_id() != waiting;
            call();
        });
        if (worker_.WaitFor(patience_)) {
            // The call failed or succeeded on the worker; this brings its exception over to the
            // waiting thread.
            worker_.Rethrow();
            return true;
        }
        // Abandon must precede the second wait: it shuts the connection the worker is blocked on,
        // which would otherwise hold out until the call's own timeout. The error this causes on
        // the worker is not rethrown; false alone reports the outcome.
        abandon();
        worker_.Wait();  // the shut connection ends the exchange
        return false;
    }
    std::vector<host::CallWait> waited;
    bool offThread = false;

private:
    std::chrono::milliseconds patience_;
    host::CallThread worker_;
};

// The waiter is set globally, so the destructor removes it even when an ASSERT leaves the test
// early, and later tests run without it.
struct WaiterInstalled {
    explicit WaiterInstalled(std::shared_ptr<host::ICallWaiter> w) { host::SetCallWaiter(std::move(w)); }
    ~WaiterInstalled() { host::SetCallWaiter(nullptr); }
};

}  // namespace

// A frozen server (it takes calls and never answers, as one stopped with
// SIGSTOP): the clerk gives the wait up long before the call's timeout. The
// call ends at once as interrupted, a writing call says it may have been
// recorded, the connection is dropped, and the next call connects afresh.
TEST(RemoteServerWaitTest, ACallGivenUpEndsNowAndSaysWhatMayHaveHappened)
{
    std::atomic<bool> thaw{false};
    StandIn standIn([&](int fd, int index) {
        if (index < 2) {
            ReadCall(fd);
            while (!thaw) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return;
        }
        const auto call = ReadCall(fd);
        SendReply(fd, {call.id, true, "", std::string("0000000007"), {}});
    });
    auto waiter = std::make_shared<GivingUpWaiter>(std::chrono::milliseconds(150));
    WaiterInstalled installed(waiter);
    host::RemoteServer client("127.0.0.1", standIn.Port(), 30'000);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { client.GetParamFilial("0001"); }),
              "A operação foi interrompida: a espera pela resposta do servidor foi cancelada.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));  // never the 30 s timeout
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(waiter->offThread);

    std::string number = "0000000001";
    // Unlike the reading call above, a writing call may have taken effect before it was given up,
    // so its message goes on to say so.
    EXPECT_EQ(ErrorOf([&] { client.ProInsertCtrlApurFat("0001", number, "000001", 45352, 45382, "0001"); }),
              "A operação foi interrompida: a espera pela resposta do servidor foi cancelada. O servidor pode "
              "tê-la registrado; carregue a filial de novo para ver o que foi gravado.");
    ASSERT_EQ(waiter->waited.size(), 2u);
    EXPECT_EQ(waiter->waited[0].method, "GetParamFilial");
    EXPECT_FALSE(waiter->waited[0].writes);
    EXPECT_EQ(waiter->waited[1].method, "ProInsertCtrlApurFat");
    EXPECT_TRUE(waiter->waited[1].writes);

    thaw = true;
    EXPECT_EQ(client.ProPrxApurFat("0001"), "0000000007");
}
