// The server beyond loopback: TLS and the clients' credentials, with the
// real server process and host::RemoteServer over real TLS handshakes. The
// certificate authorities, certificates and tokens are made afresh in a
// temporary directory by every test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <sstream>

#include "TestPki.h"
#include "TestSupport.h"
#include "host/RemoteServer.h"
#include "protocol/Tls.h"
#include "toolkit/Exceptions.h"

using namespace servertest;

namespace {

// A file that can't be opened reads as "", so a check that some text is absent proves something
// only beside another check that finds text in the same file.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode)
{
    // The temporary stream is closed at the end of this statement, before chmod. Unlike a mode
    // given at creation, chmod is not narrowed by the umask, so the tests can rely on exact modes
    // such as 0644.
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// `status` is the exit code, or 128 plus the signal number.
struct Finished {
    int status = -1;
    std::string output;  ///< standard output and standard error together
};

// Runs the server to its end (it is expected to refuse to start).
Finished RunToExit(std::vector<std::string> args)
{
    // Both output streams share one pipe, so a refusal is found whichever stream it is printed on.
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        args.insert(args.begin(), APURFAT_SERVER_EXE);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        // 127 keeps a failed execv apart from the status 1 the tests expect of a refusal.
        std::_Exit(127);
    }
    ::close(out[1]);
    Finished done;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buf[4096];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        // Waiting in steps of 500 ms lets the deadline be noticed while the server is silent. A
        // server that starts and stays quiet is given up after about 60 seconds, and the SIGKILL
        // below makes its status 137.
        if (::poll(&p, 1, 500) <= 0) {
            if (std::chrono::steady_clock::now() > deadline) break;  // a server that did start: stopped below
            continue;
        }
        const ssize_t r = ::read(out[0], buf, sizeof buf);
        if (r <= 0) break;
        done.output.append(buf, static_cast<std::size_t>(r));
    }
    ::close(out[0]);
    ::kill(pid, SIGKILL);
    // A child that has already exited stays a zombie until waitpid, so the signal above can't
    // reach another process and the real exit status is kept.
    int st = 0;
    ::waitpid(pid, &st, 0);
    done.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return done;
}

protocol::Socket ConnectTo(const char* address, int port)
{
    protocol::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::connect(s.Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    return s;
}

// 32 hexadecimal digits of 4 bits each make 128 bits, exactly the minimum the server accepts; one
// digit fewer is refused in a test below.
constexpr const char* kToken = "7f3a9c1e5b2d48e0a6c4f1b3d5e7092a";

// Two authorities: the office's (the server's certificate, the clerks'
// certificates) and a stranger's.
class TlsTest : public ::testing::Test {
protected:
    TlsTest() : office_(dir_.Path(), "office"), stranger_(dir_.Path(), "stranger")
    {
        // The store is closed when the constructor ends, before a test starts a server on the same
        // file.
        server::Store store(dir_.File("store.db"), server::StoreOpen::Create);
        SeedFixture(store);
        server_ = office_.Issue("server", {"IP:127.0.0.2"}, TestCa::Use::Server);
        clerk_ = office_.Issue("clerk", {}, TestCa::Use::Client);
        // Made the same way as clerk_ except for the signing authority, so a refusal of it comes
        // down to who signed it.
        strangerClerk_ = stranger_.Issue("stranger-clerk", {}, TestCa::Use::Client);
        // The trailing newline is not part of the token: a hello that carries the bare kToken is
        // accepted further down.
        WriteFile(dir_.File("token"), std::string(kToken) + "\n", 0600);
    }

    std::vector<std::string> TlsArgs(const std::string& address)
    {
        // Both a client CA and a token file are given, so a client can be admitted by either kind
        // of credential.
        return {"--listen",       address,
                "--store",        dir_.File("store.db"),
                "--journal",      dir_.File("journal.jsonl"),
                "--tls-cert",     server_.certFile,
                "--tls-key",      server_.keyFile,
                "--tls-client-ca", office_.CaFile(),
                "--token-file",   dir_.File("token")};
    }

    // dir_ must stay the first member: the authorities write their files into it while they are
    // constructed, and as members are destroyed in reverse order the directory is removed last.
    TempDir dir_;
    TestCa office_, stranger_;
    TestCa::Issued server_, clerk_, strangerClerk_;
};

}  // namespace

// A single server meets all the cases in turn, so a refused client must also leave it able to
// serve or refuse the next one.
TEST_F(TlsTest, CredentialsDecideWhoIsServed)
{
    ServerProcess proc(TlsArgs("127.0.0.2"), dir_.File("server.err"));
    WriteFile(dir_.File("wrong-token"), "not-the-token\n", 0600);
    // Holds the right token, so its mode is the one reason to refuse it.
    WriteFile(dir_.File("loose-token"), std::string(kToken) + "\n", 0644);
    const std::string address = "127.0.0.2:" + std::to_string(proc.Port());

    const std::string ca = office_.CaFile();
    // The values of `security` are, in order: whether to use TLS, the CA that vouches for the
    // server, the client's certificate, its key, and the token file.
    const struct {
        const char* name;
        host::RemoteSecurity security;
        // Compared as a whole, so the wording also shows which side refused. "recusou a conexão"
        // carries the server's answer. The cases with the stranger's CA and the loose token file
        // fail in the client, since the server is never given either file.
        std::string refusal;  ///< empty: served
    } cases[] = {
        {"the token", {true, ca, "", "", dir_.File("token")}, ""},
        {"a certificate of the office", {true, ca, clerk_.certFile, clerk_.keyFile, ""}, ""},
        {"no credentials", {true, ca, "", "", ""},
         "O servidor " + address + " recusou a conexão: Acesso negado: o servidor exige um certificado de cliente "
                                   "ou um token."},
        {"a wrong token", {true, ca, "", "", dir_.File("wrong-token")},
         "O servidor " + address + " recusou a conexão: Acesso negado: token inválido."},
        {"a certificate of another CA", {true, ca, strangerClerk_.certFile, strangerClerk_.keyFile, ""},
         "O servidor " + address + " recusou a conexão: Acesso negado: certificado de cliente não reconhecido "
                                   "(unable to get local issuer certificate)."},
        {"another CA's certificate with the right token",
         {true, ca, strangerClerk_.certFile, strangerClerk_.keyFile, dir_.File("token")},
         "O servidor " + address + " recusou a conexão: Acesso negado: certificado de cliente não reconhecido "
                                   "(unable to get local issuer certificate)."},
        {"a server certificate the client's CA did not sign", {true, stranger_.CaFile(), "", "", dir_.File("token")},
         "Não foi possível conectar ao servidor " + address +
             ": certificado do servidor recusado: unable to get local issuer certificate"},
        {"a token file others may read", {true, ca, "", "", dir_.File("loose-token")},
         "Não foi possível conectar ao servidor " + address + ": o arquivo de token '" + dir_.File("loose-token") +
             "' pode ser lido ou alterado por outros usuários (permissões 0644); só o dono pode ter acesso a ele: "
             "chmod 600 '" + dir_.File("loose-token") + "'"},
        {"plain TCP", {false, "", "", "", ""},
         "Conexão com o servidor " + address + " perdida: o servidor encerrou a conexão."},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure reported inside the loop.
        SCOPED_TRACE(c.name);
        host::RemoteServer client("127.0.0.2", proc.Port(), 20'000);
        client.SetSecurity(c.security);
        if (c.refusal.empty()) {
            // Served: calls and replies over the session, one after another.
            const auto list = client.GetClienFilial("0001", "0001");
            ASSERT_TRUE(list.ok) << list.message;
            // The fixture gives branch 0001 three clients, C1 to C3.
            EXPECT_EQ(list.packet->RowCount(), 3u);
            EXPECT_EQ(client.ProPrxLancNFAF("0001", 1).size(), 10u);
            EXPECT_TRUE(client.GetFiliFatur("0001").ok);
        } else {
            // There is no separate Connect: the first call opens the connection, so a refusal
            // appears as that call's exception.
            EXPECT_EQ(ErrorOf([&] { client.GetFiliFatur("0001"); }), c.refusal);
            // A refusal must not leave a half-open session that a later call might take for a
            // usable one.
            EXPECT_FALSE(client.Connected());
        }
    }

    // Only the served calls are journaled; the token is written nowhere.
    proc.Kill(SIGTERM);
    // 0 means the server handled SIGTERM and ended in order; dying from the signal would give 128
    // + 15 = 143. Waiting also ensures that both files are complete before they are read.
    EXPECT_EQ(proc.Wait(), 0);
    const std::string journal = ReadAll(dir_.File("journal.jsonl"));
    const std::string errors = ReadAll(dir_.File("server.err"));
    // Two served cases make three calls each: 2 × 3 = 6 lines. A refused call that reached the
    // journal would raise the count.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 6);
    EXPECT_EQ(journal.find(kToken), std::string::npos);
    EXPECT_EQ(errors.find(kToken), std::string::npos);
    // Shows that the log was really captured, without which the token's absence from it would
    // prove nothing.
    EXPECT_NE(errors.find("acesso negado: token inválido"), std::string::npos) << errors;
}

// The CA and the token are both right here, so the address is all that can make the client refuse.
TEST_F(TlsTest, TheServersCertificateMustNameTheAddressConnectedTo)
{
    // The certificate names 127.0.0.2; this server listens on 127.0.0.3.
    ServerProcess proc(TlsArgs("127.0.0.3"));
    host::RemoteServer client("127.0.0.3", proc.Port(), 20'000);
    client.SetSecurity({true, office_.CaFile(), "", "", dir_.File("token")});
    EXPECT_EQ(ErrorOf([&] { client.Connect(); }),
              "Não foi possível conectar ao servidor 127.0.0.3:" + std::to_string(proc.Port()) +
                  ": certificado do servidor recusado: IP address mismatch");
}

TEST_F(TlsTest, ACallInPlaceOfTheHelloIsRefusedAndTheConnectionClosed)
{
    // Started without an error file, so the server's messages go to the test's own standard error.
    ServerProcess proc(TlsArgs("127.0.0.2"));
    // The TLS session below is handed just the descriptor, so this socket has to stay alive as
    // long as the session is used.
    protocol::Socket raw = ConnectTo("127.0.0.2", proc.Port());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string error;
    // The session is built by hand because the test must choose the first frame itself. No client
    // certificate is given, which still lets the handshake finish: credentials are judged after
    // it.
    auto session = protocol::TlsContext::Client(office_.CaFile(), "", "").Connect(raw.Fd(), "127.0.0.2", deadline, error);
    ASSERT_TRUE(session) << error;

    // A well-formed call to a method the other tests use with success, so the missing hello is the
    // only thing wrong with it.
    const protocol::Call call{1, wire::kServerObjectName, wire::kServerObjectClassId, "GetFiliFatur",
                              {std::string("0001")}};
    ASSERT_EQ(session->WriteAll(protocol::EncodeCallFrame(call), deadline, error), protocol::IoStatus::Ok) << error;
    std::string payload;
    ASSERT_EQ(protocol::ReadFrame(*session, payload, 1 << 20, deadline, error), protocol::IoStatus::Ok) << error;
    const auto reply = protocol::DecodeReply(payload);
    // The call had id 1. A reply with id 0 is about the connection and answers no particular call.
    EXPECT_EQ(reply.id, 0u);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error,
              "Acesso negado: apresentação inválida: a conexão deve começar pela apresentação (\"type\": \"hello\").");
    // After the refusal the server must end the session, not wait for a second attempt.
    EXPECT_EQ(protocol::ReadFrame(*session, payload, 1 << 20, deadline, error), protocol::IoStatus::Closed);
}

TEST_F(TlsTest, APeerThatNeverFinishesItsHandshakeIsDroppedAfterTheFrameTimeout)
{
    auto args = TlsArgs("127.0.0.2");
    // Lowers the server's limit to 300 ms so that the test is short.
    args.insert(args.end(), {"--frame-timeout-ms", "300"});
    ServerProcess proc(args);
    // This socket connects and sends nothing, so the handshake never begins.
    protocol::Socket silent = ConnectTo("127.0.0.2", proc.Port());
    // The wait is far longer than the 300 ms limit, so a slow machine doesn't fail the test. It
    // proves that the connection is dropped, not how soon.
    EXPECT_TRUE(PeerClosed(silent.Fd(), 20'000));
    // and the server goes on serving
    host::RemoteServer client("127.0.0.2", proc.Port(), 20'000);
    client.SetSecurity({true, office_.CaFile(), "", "", dir_.File("token")});
    EXPECT_TRUE(client.GetFiliFatur("0001").ok);
}

TEST_F(TlsTest, BeyondLoopbackTheServerStartsOnlyWithTlsAndCredentials)
{
    // Both files hold a valid token and differ in mode alone: 0644 opens the file to everybody,
    // 0640 to its group.
    WriteFile(dir_.File("loose-token"), std::string(kToken) + "\n", 0644);
    WriteFile(dir_.File("group-token"), std::string(kToken) + "\n", 0640);
    const std::string store = dir_.File("store.db");
    const std::string cert = server_.certFile, key = server_.keyFile;
    // `message` is searched for within the output, so a distinctive part such as "(permissões
    // 0640)" is enough. The last two cases pass no --listen: an incomplete set of TLS options is
    // refused on the default address as well.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"all interfaces, plain", {"--listen", "0.0.0.0"},
         "escutar em 0.0.0.0, fora da interface de loopback, exige TLS e credenciais dos clientes: --tls-cert, "
         "--tls-key e --tls-client-ca ou --token-file (docs/SERVER.md)"},
        {"TLS without credentials", {"--listen", "0.0.0.0", "--tls-cert", cert, "--tls-key", key},
         "com TLS os clientes apresentam credenciais: falta --tls-client-ca (certificados de cliente) ou "
         "--token-file (token compartilhado)"},
        {"a token file others may read",
         {"--listen", "0.0.0.0", "--tls-cert", cert, "--tls-key", key, "--token-file", dir_.File("loose-token")},
         "o arquivo de token '" + dir_.File("loose-token") +
             "' pode ser lido ou alterado por outros usuários (permissões 0644); só o dono pode ter acesso a ele: "
             "chmod 600 '" + dir_.File("loose-token") + "'"},
        {"a token file its group may read",
         {"--listen", "0.0.0.0", "--tls-cert", cert, "--tls-key", key, "--token-file", dir_.File("group-token")},
         "(permissões 0640)"},
        {"a key of another certificate",
         {"--listen", "0.0.0.0", "--tls-cert", cert, "--tls-key", clerk_.keyFile, "--token-file", dir_.File("token")},
         "a chave '" + clerk_.keyFile + "' não pertence ao certificado '" + cert + "'"},
        {"a certificate without its key", {"--tls-cert", cert, "--token-file", dir_.File("token")},
         "TLS precisa do certificado e da chave do servidor (--tls-cert e --tls-key)"},
        {"a token over plain TCP", {"--token-file", dir_.File("token")},
         "--tls-client-ca e --token-file exigem TLS (--tls-cert e --tls-key)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = c.args;
        args.insert(args.end(), {"--port", "0", "--store", store});
        const auto done = RunToExit(args);
        // 1 is the server's own refusal; 127 would mean it could not be run, and 137 that it
        // started and had to be killed.
        EXPECT_EQ(done.status, 1);
        EXPECT_NE(done.output.find(c.message), std::string::npos) << done.output;
        // The server must refuse before it announces a port, not after it has begun to listen.
        EXPECT_EQ(done.output.find("listening on"), std::string::npos) << done.output;
        EXPECT_EQ(done.output.find(kToken), std::string::npos);
    }
}

// The server's secrets are refused at the start when they are weak or
// exposed: a token of fewer than 128 bits, a private key others may read,
// and a certificate, key or CA that is a FIFO (which would hold the start).
TEST_F(TlsTest, WeakOrExposedSecretsAreRefusedAtTheStart)
{
    const std::string store = dir_.File("store.db");
    const std::string cert = server_.certFile, key = server_.keyFile, ca = office_.CaFile();
    // 31 digits of 4 bits are 124 bits, just under the 128 required.
    WriteFile(dir_.File("short-hex"), std::string(kToken).substr(0, 31) + "\n", 0600);
    WriteFile(dir_.File("one-char"), "x\n", 0600);
    // At 6 bits a character, 21 characters would give 126 bits and fall short, so 22 is the
    // shortest base64 token accepted.
    WriteFile(dir_.File("b64-token"), "q3Jx9nK2mW7pL4tZ8vB1cE\n", 0600);  // 22 characters: 132 bits
    // Copies of the server's own key, so that they match the certificate and are refused for their
    // modes alone.
    const std::string loose = dir_.File("loose.key"), groupWritable = dir_.File("group.key");
    std::filesystem::copy_file(key, loose);
    ::chmod(loose.c_str(), 0644);
    std::filesystem::copy_file(key, groupWritable);
    ::chmod(groupWritable.c_str(), 0660);
    const std::string fifo = dir_.File("fifo.pem");
    // Opening a FIFO to read blocks until someone opens it to write, and nobody does here. A
    // server that simply opened it would hang until RunToExit kills it, giving 137 instead of 1.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // An empty `clientCa` or `token` leaves its option out, so a case can name just the credential
    // it is about.
    const auto tlsWith = [&](const std::string& c, const std::string& k, const std::string& clientCa,
                             const std::string& token) {
        std::vector<std::string> a = {"--listen", "127.0.0.2", "--tls-cert", c, "--tls-key", k};
        if (!clientCa.empty()) a.insert(a.end(), {"--tls-client-ca", clientCa});
        if (!token.empty()) a.insert(a.end(), {"--token-file", token});
        return a;
    };
    const std::string token = dir_.File("token");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"31 hexadecimal digits", tlsWith(cert, key, "", dir_.File("short-hex")),
         "o token do arquivo de token '" + dir_.File("short-hex") +
             "' é curto demais (31 caracteres): são precisos ao menos 128 bits, 22 caracteres base64 ou 32 "
             "hexadecimais"},
        {"one character", tlsWith(cert, key, "", dir_.File("one-char")), "é curto demais (1 caractere)"},
        {"a key others may read", tlsWith(cert, loose, "", token),
         "a chave '" + loose + "' pode ser lida ou alterada por outros usuários (permissões 0644)"},
        {"a key its group may change", tlsWith(cert, groupWritable, "", token), "(permissões 0660)"},
        {"a FIFO as the certificate", tlsWith(fifo, key, "", token), "o certificado '" + fifo + "' não é um arquivo comum"},
        {"a FIFO as the key", tlsWith(cert, fifo, "", token), "a chave '" + fifo + "' não é um arquivo comum"},
        {"a FIFO as the clients' CA", tlsWith(cert, key, fifo, ""),
         "o certificado de CA '" + fifo + "' não é um arquivo comum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = c.args;
        args.insert(args.end(), {"--port", "0", "--store", store});
        const auto done = RunToExit(args);
        EXPECT_EQ(done.status, 1);
        EXPECT_NE(done.output.find(c.message), std::string::npos) << done.output;
        EXPECT_EQ(done.output.find("listening on"), std::string::npos) << done.output;
    }
    // Only root can give a file to another user, so this part is skipped in ordinary runs.
    if (::geteuid() == 0) {
        // A key of another user is refused even with a tight mode; root's may be read by its group.
        std::filesystem::copy_file(key, dir_.File("nobody.key"));
        // The content still matches the certificate; the owner is what changes.
        ASSERT_EQ(::chown(dir_.File("nobody.key").c_str(), 65534, 65534), 0);
        auto args = tlsWith(cert, dir_.File("nobody.key"), "", token);
        args.insert(args.end(), {"--port", "0", "--store", store});
        EXPECT_NE(RunToExit(args).output.find("pertence a outro usuário"), std::string::npos);
    }
    // 22 base64 characters, and a key of mode 0600, are enough.
    auto good = tlsWith(cert, key, "", dir_.File("b64-token"));
    // No --port is added, unlike in the refused cases: ServerProcess puts "--port 0" in front by
    // itself.
    good.insert(good.end(), {"--store", store});
    ServerProcess proc(good);
    host::RemoteServer client("127.0.0.2", proc.Port(), 20'000);
    client.SetSecurity({true, ca, "", "", dir_.File("b64-token")});
    // The counterpart of the refusals above: the shortest good token must work from end to end,
    // read from the same file by the server and the client.
    EXPECT_TRUE(client.GetFiliFatur("0001").ok);
}

// The slow peers are fully authenticated, so the server can't free places merely by turning away
// clients without credentials.
TEST_F(TlsTest, PeersHoldingTheTokenThatTrickleTheirCallsMakeRoomForAClerk)
{
    constexpr int kCap = 8;
    auto args = TlsArgs("127.0.0.2");
    args.insert(args.end(), {"--max-connections", std::to_string(kCap)});
    ServerProcess proc(args);
    const auto client = protocol::TlsContext::Client(office_.CaFile(), "", "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A complete, valid frame, of which each slow peer sends just the first byte: the server has
    // to keep waiting for the rest.
    const auto frame = protocol::EncodeCallFrame(
        {1, wire::kServerObjectName, wire::kServerObjectClassId, "GetFiliFatur", {std::string("0001")}});
    // Members are destroyed in reverse order, so the session ends before the socket whose
    // descriptor it uses is closed.
    struct Slow {
        protocol::Socket socket;
        std::unique_ptr<protocol::TlsStream> session;
    };
    std::vector<Slow> slow;
    // Sixteen peers against a limit of eight: from the ninth on, a peer is admitted only if the
    // server drops a connection to make room.
    for (int i = 0; i < 2 * kCap; ++i) {
        Slow s{ConnectTo("127.0.0.2", proc.Port()), nullptr};
        std::string error;
        s.session = client.Connect(s.socket.Fd(), "127.0.0.2", deadline, error);
        ASSERT_TRUE(s.session) << error;
        std::string payload;
        // Admitted (its hello answered), then the first byte of a call that never ends.
        ASSERT_EQ(s.session->WriteAll(protocol::EncodeHelloFrame(kToken), deadline, error), protocol::IoStatus::Ok);
        // Waiting for the answer to the hello makes sure that this peer was admitted before the
        // next one connects.
        ASSERT_EQ(protocol::ReadFrame(*s.session, payload, 1 << 20, deadline, error), protocol::IoStatus::Ok) << error;
        ASSERT_EQ(s.session->WriteAll(frame.substr(0, 1), deadline, error), protocol::IoStatus::Ok);
        // Keeping the peers in the vector holds their connections open on this side, so any close
        // found later is the server's doing.
        slow.push_back(std::move(s));
    }
    host::RemoteServer clerk("127.0.0.2", proc.Port(), 20'000);
    clerk.SetSecurity({true, office_.CaFile(), "", "", dir_.File("token")});
    // Several calls in a row show that the clerk keeps its place and isn't dropped like the slow
    // peers.
    for (int i = 0; i < 5; ++i) {
        const auto r = clerk.GetFiliFatur("0001");
        EXPECT_TRUE(r.ok) << r.message;
    }
    std::size_t closed = 0;
    // Reads the socket beneath the TLS session and discards the encrypted bytes, which is fine now
    // that the sessions are finished with. Each closed connection adds 1.
    for (auto& s : slow) closed += PeerClosed(s.socket.Fd(), 50);
    // With 16 opened and at most 8 kept, at least 16 - 8 = 8 must have been closed. The clerk's
    // own connection may have cost one more, hence no exact number.
    EXPECT_GE(closed, static_cast<std::size_t>(kCap));
}

TEST_F(TlsTest, RefusedHandshakesAreLoggedAtABoundedRate)
{
    const std::string log = dir_.File("server.err");
    {
        ServerProcess proc(TlsArgs("127.0.0.2"), log);
        for (int i = 0; i < 40; ++i) {
            protocol::Socket s = ConnectTo("127.0.0.2", proc.Port());
            const std::string junk(64, 'x');  // not a TLS handshake
            // MSG_NOSIGNAL turns a write to a closed connection into an error that this check
            // reports, where SIGPIPE would end the whole test program.
            ASSERT_EQ(::send(s.Fd(), junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
            // Waiting for the close means that all 40 handshakes have been refused before the
            // server is told to stop.
            EXPECT_TRUE(PeerClosed(s.Fd(), 20'000));
        }
        // SIGTERM lets the server end in order before its log is read; the destructor alone would
        // use SIGKILL.
        proc.Kill(SIGTERM);
        proc.Wait();
    }
    const std::string text = ReadAll(log);
    std::size_t refused = 0;
    // Counts the lines that name a peer's loopback address straight after the program's name, so
    // other messages of the server are left out.
    const std::string line = "apurfat-server: 127.";
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++refused;
    // At least one line shows that refusals are logged at all; the upper bound shows that 40 of
    // them don't make 40 lines.
    EXPECT_GE(refused, 1u) << text;
    EXPECT_LE(refused, 5u) << text;
}
