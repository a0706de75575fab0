/*
 * Gives the server tests their surroundings: a temporary directory, fresh stores with known rows,
 * plain IPv4 sockets and server processes. FreshStoreAddress creates a store and returns its
 * address, and SeedFixture fills an open store. ServerProcess forks the executable with port 0 and
 * reads the real port from the child's first output line, so once the constructor returns a test
 * can connect to Port(). RunServer instead runs a command through the shell to its end and
 * collects the output. The socket helpers work on bare descriptors and know nothing of TLS.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "../pg/PgCluster.h"
#include "server/ApurFat.h"
#include "server/DemoData.h"

namespace servertest {

TempDir::TempDir()
{
    // mkdtemp overwrites the six X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/apurfat-test-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // The overload with an error code keeps the destructor from throwing; a failed removal is
    // ignored.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<Backend> Backends()
{
    if (pgtest::Cluster::Supported()) return {Backend::Sqlite, Backend::Postgres};
    return {Backend::Sqlite};
}

std::string BackendName(Backend backend) { return backend == Backend::Postgres ? "Postgres" : "Sqlite"; }

std::string FreshStoreAddress(Backend backend, const TempDir& dir, const std::string& name)
{
    // For SQLite the address is a file path inside `dir`; for PostgreSQL the cluster supplies it
    // and `name` is not used. The Store below ends with this function, so the caller opens the
    // address itself.
    const std::string spec = backend == Backend::Sqlite ? dir.File(name) : pgtest::Cluster::Shared().NewDatabase();
    server::Store created(spec, server::StoreOpen::Create);  // only an explicit creation makes a store
    return spec;
}

namespace {
void BindAll(server::sql::Statement& st, const std::vector<std::string>& params)
{
    // SQL parameters count from 1: params[0] is bound to ?1.
    for (std::size_t i = 0; i < params.size(); ++i) st.Bind(static_cast<int>(i + 1), params[i]);
}
}  // namespace

std::string Scalar(server::Store& store, const std::string& sqlText, std::vector<std::string> params)
{
    server::sql::Statement st(store.Db(), sqlText);
    BindAll(st, params);
    if (!st.Step()) return "";
    // SQL NULL comes back as the word "NULL", so a test can tell it from an empty text; a row with
    // an empty text looks the same as no row.
    return st.IsNull(0) ? "NULL" : st.Text(0);
}

std::int64_t Count(server::Store& store, const std::string& sqlText, std::vector<std::string> params)
{
    // The query must yield a row, as SELECT COUNT(*) does even over an empty table, because the
    // result of Step is not looked at.
    server::sql::Statement st(store.Db(), sqlText);
    BindAll(st, params);
    st.Step();
    return st.Int(0);
}

double Day(int y, unsigned m, unsigned d) { return server::DemoDate(y, m, d); }

void SeedFixture(server::Store& store)
{
    auto& db = store.Db();
    db.Exec(R"sql(
INSERT INTO filial_fatur (cdfilial) VALUES ('0001'), ('0002');
INSERT INTO param_filial (cdfilial, cdempratac) VALUES ('0001', '01'), ('0002', '02');
INSERT INTO produto (cdproduto, nmproduto, idparametrizado) VALUES ('P1', 'Produto 1', 'S'), ('P2', 'Produto 2', 'N');
INSERT INTO cliente (cdcliente, cdfilial, nrinsjurclie, nmrazsocclie, idtpijurclie, idclienprin) VALUES
  ('C1', '0001', '12345678000199', 'Comercial Alfa Ltda', 'J', 'S'),
  ('C2', '0001', '12345678901', 'João da Silva', 'F', 'N'),
  ('C3', '0001', '98765432000155', 'Mercantil Beta S.A.', 'J', 'S');
INSERT INTO servico_cliente (cdcliente, cdproduto) VALUES ('C1', 'P1'), ('C2', 'P1'), ('C3', 'P1'), ('C3', 'P2');
)sql");
    // ?3 stands twice, so dtentrsaid and dtemissao hold the same day.
    server::sql::Statement nota(db,
                                "INSERT INTO nota_fiscal (cdfilirece, nrlanctonf, cdfilial, cdempratac, dtentrsaid,"
                                " dtemissao, cdserieentr, nrnotafisc, vrnotafisc, idtpijurforn, nrinsjurforn, nmrazsocforn)"
                                " VALUES ('0001', ?1, '0001', ?2, ?3, ?3, '1', ?4, ?5, ?6, ?7, 'Fornecedor')");
    // Amounts are whole cents: 25050 is 250,50. Tests count on the odd rows: L3 has an empty
    // `reg`, L4 is the one in December, and L5 has "99", which no param_filial row above carries.
    struct Row {
        const char* lanc;
        const char* empr;
        double day;
        std::int64_t cents;
        const char* type;
        const char* reg;
    } rows[] = {
        {"L1", "01", Day(2026, 11, 1), 10000, "J", "11222333000181"},
        {"L2", "01", Day(2026, 11, 10), 25050, "F", "12345678909"},
        {"L3", "01", Day(2026, 11, 20), 9999, "J", ""},
        {"L4", "01", Day(2026, 12, 5), 100000, "J", "11222333000181"},
        {"L5", "99", Day(2026, 11, 10), 3333, "J", "11222333000181"},
    };
    for (const auto& r : rows) {
        nota.Bind(1, std::string_view(r.lanc)).Bind(2, std::string_view(r.empr)).Bind(3, r.day);
        // The launch key also serves as nrnotafisc, so "L1" appears in both columns of its row.
        nota.Bind(4, std::string_view(r.lanc)).Bind(5, r.cents).Bind(6, std::string_view(r.type));
        nota.Bind(7, std::string_view(r.reg)).Run();
        // One prepared statement serves all the rows; the reset makes it ready for the next row's
        // values.
        nota.Reset();
    }
}

protocol::Socket ConnectRaw(int port)
{
    protocol::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(s.Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    protocol::SetNoDelay(s.Fd());
    return s;
}

bool ReadReply(int fd, protocol::Reply& reply, int ms)
{
    std::string payload, error;
    const auto st = protocol::ReadFrame(fd, payload, protocol::kDefaultMaxReplyFrame,
                                        std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), error);
    // A timeout, a closed peer and a bad frame all end here as false; `reply` is left as it was
    // and the error text is dropped.
    if (st != protocol::IoStatus::Ok) return false;
    reply = protocol::DecodeReply(payload);
    return true;
}

// Data that arrives before the end of the stream is read and thrown away, so a last reply from the
// peer doesn't hide the close. Call it only when nothing more is to be read from `fd`.
bool PeerClosed(int fd, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // The deadline is looked at between waits of up to 100 ms, so the call can overrun: with
        // `ms` = 50, a silent open connection takes about 100 ms.
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r == 0) return true;
        // A peer that closes with unread input may send a reset instead of an orderly end; that
        // counts as closed too.
        if (r < 0) return errno == ECONNRESET;
    }
    return false;
}

int FreePort()
{
    protocol::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::bind(s.Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The address was bound with port 0, which makes the kernel choose a free port; getsockname
    // tells which. Nothing reserves the port after the return, so a server should take it
    // promptly.
    socklen_t len = sizeof a;
    ::getsockname(s.Fd(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

std::string HttpGet(int port, const std::string& target, const std::string& address)
{
    protocol::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::connect(s.Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "";
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(s.Fd(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    char buf[4096];
    for (;;) {
        pollfd p{s.Fd(), POLLIN, 0};
        // The ten seconds apply to each wait, not to the whole response. Reading goes on until the
        // peer closes, whatever length the headers give, so a connection kept open costs a full
        // wait at the end.
        if (::poll(&p, 1, 10'000) <= 0) break;
        const ssize_t n = ::recv(s.Fd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        response.append(buf, static_cast<std::size_t>(n));
    }
    return response;
}

ServerProcess::ServerProcess(std::vector<std::string> args, const std::string& stderrFile)
{
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
        // A test killed by its time-out takes its server with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(out[1], STDOUT_FILENO);
        if (!stderrFile.empty()) {
            // Appending lets several servers share one log file. dup2 clears the close-on-exec
            // flag on its copy, so standard error survives execv while `err` itself is closed.
            const int err = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (err >= 0) ::dup2(err, STDERR_FILENO);
        }
        ::close(out[0]);
        ::close(out[1]);
        std::vector<std::string> all = {APURFAT_SERVER_EXE, "--port", "0"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into the strings of `all`, which must not change between here and execv.
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        // Reached only when execv fails. _Exit skips the exit handlers and stdio buffers copied
        // from the test process.
        std::_Exit(127);
    }
    ::close(out[1]);
    // The parent has closed its own writing end, so a child that dies before printing gives end of
    // file and a short or empty line instead of blocking the read for good.
    std::string line;
    char c;
    // The first line tells the port: "listening on 127.0.0.1:PORT".
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    const auto colon = line.rfind(':');
    if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
        ::close(out[0]);
        throw std::runtime_error("server did not start: \"" + line + "\"");
    }
    port_ = std::stoi(line.substr(colon + 1));
    // Then "health on 127.0.0.1:PORT" when there is an operator's port.
    if (std::find(args.begin(), args.end(), "--health-port") != args.end()) {
        std::string health;
        while (::read(out[0], &c, 1) == 1 && c != '\n') health += c;
        const auto hc = health.rfind(':');
        // If the second line has another form, healthPort_ stays 0.
        if (health.rfind("health on ", 0) == 0 && hc != std::string::npos) healthPort_ = std::stoi(health.substr(hc + 1));
    }
    ::close(out[0]);
}

ServerProcess::~ServerProcess()
{
    // A server not yet waited for is killed and reaped here, so it neither outlives the test nor
    // stays a zombie.
    if (!reaped_) {
        Kill(SIGKILL);
        Wait();
    }
}

void ServerProcess::Kill(int sig)
{
    // Once the child is reaped its pid may belong to another process, so nothing is signalled any
    // more.
    if (!reaped_) ::kill(pid_, sig);
}

int ServerProcess::Wait()
{
    // A child can be waited for just once; later calls get the stored status.
    if (reaped_) return status_;
    int st = 0;
    ::waitpid(pid_, &st, 0);
    reaped_ = true;
    // Follows the shell's convention: an end by SIGKILL (9) gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

std::pair<int, std::string> RunServer(const TempDir& dir, const std::string& args, const std::string& prefix,
                                      int seconds)
{
    const std::string out = dir.File("run.out");
    // `prefix` is joined directly to the executable's path, so a command given there must end with
    // a space. The shell splits `args`, so special characters need quoting. When the time runs
    // out, `timeout` exits with 124.
    const std::string cmd = "timeout -s TERM " + std::to_string(seconds) + " " + prefix + APURFAT_SERVER_EXE " " +
                            args + " >" + out + " 2>&1";
    const int st = std::system(cmd.c_str());
    std::ifstream in(out, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text.str()};
}

}  // namespace servertest
