// The cost of TLS, each figure against plain TCP in the same run: the real
// client (host::RemoteServer) and the real server code (server::Server) over
// loopback, to a business object that does no store work, once as the demo
// runs it (plain TCP) and once as a server beyond loopback does (TLS, the
// client presenting the token):
//  - a small call's round trip (GetFiliFatur, one row), interleaved;
//  - a 10,000-row packet's call (about 1 MB of reply);
//  - a connection's setup (TCP connect; TLS handshake and hello).
// The certificates are made at run time in a temporary directory.
// Output: one "NAME VALUE UNIT" line a figure.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TestPki.h"
#include "host/RemoteServer.h"
#include "RunningServer.h"
#include "server/Server.h"
#include "wire/ForwardingServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Print(const char* name, double value, const char* unit) { std::printf("%s %.3f %s\n", name, value, unit); }

/// Answers GetFiliFatur with a one-row packet and GetClienFilial with a
/// copy of a large one; nothing else is called.
class Stub : public wire::Forwarding<server::ServedObject> {
public:
    Stub(const wire::DataPacket& small, const wire::DataPacket& big)
        : small_(small), big_(big)
    {
    }
    wire::ServerResult GetFiliFatur(const std::string&) override { return wire::ServerResult::Packet(small_); }
    wire::ServerResult GetClienFilial(const std::string&, const std::string&) override
    {
        return wire::ServerResult::Packet(big_);
    }

private:
    const wire::DataPacket& small_;
    const wire::DataPacket& big_;
};

using benchsupport::RunningServer;

struct Files {
    std::string ca, cert, key, token;
};

/// Forks the process of both servers (plain and TLS) and waits for their
/// ports; closing `control` stops it. Called while this process has no other thread.
pid_t StartServers(const Files& files, const wire::DataPacket& small, const wire::DataPacket& big, int& control,
                   int& plainPort, int& tlsPort)
{
    int ports[2], ctl[2];
    if (::pipe(ports) != 0 || ::pipe(ctl) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(ports[0]);
        ::close(ctl[1]);
        {
            const server::ObjectFactory stub = [&] { return std::make_unique<Stub>(small, big); };
            server::ServerOptions plain;
            plain.port = 0;
            server::ServerOptions tls = plain;
            tls.tlsCertFile = files.cert;
            tls.tlsKeyFile = files.key;
            tls.tlsClientCaFile = files.ca;
            tls.tokenFile = files.token;
            RunningServer plainServer(plain, stub);
            RunningServer tlsServer(tls, stub);
            const int found[2] = {plainServer.Port(), tlsServer.Port()};
            if (::write(ports[1], found, sizeof found) != static_cast<ssize_t>(sizeof found)) ::_exit(1);
            ::close(ports[1]);
            char c;
            while (::read(ctl[0], &c, 1) > 0) {
            }
        }
        ::_exit(0);
    }
    ::close(ports[1]);
    ::close(ctl[0]);
    control = ctl[1];
    int found[2];
    std::size_t got = 0;
    while (got < sizeof found) {
        const ssize_t r = ::read(ports[0], reinterpret_cast<char*>(found) + got, sizeof found - got);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    ::close(ports[0]);
    if (got != sizeof found) {
        ::close(control);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    plainPort = found[0];
    tlsPort = found[1];
    return pid;
}

int Measure(int rounds, int plainPort, int tlsPort, const Files& files)
{
    const host::RemoteSecurity security{true, files.ca, "", "", files.token};
    host::RemoteServer plain("127.0.0.1", plainPort, 10'000);
    host::RemoteServer tls("127.0.0.1", tlsPort, 10'000);
    tls.SetSecurity(security);

    // Small calls, interleaved so both see the same machine state; the
    // order turns each round, and each TLS call is compared with the plain
    // call next to it.
    std::vector<double> plainUs, tlsUs, ratio;
    for (int i = 0; i < rounds + 200; ++i) {
        const auto call = [](host::RemoteServer& client) {
            const auto t0 = Clock::now();
            const auto r = client.GetFiliFatur("0001");
            const auto t = Clock::now() - t0;
            if (!r.ok || r.packet->RowCount() != 1) throw std::runtime_error("call failed: " + r.message);
            return Micros(t);
        };
        double p = 0, s = 0;
        if (i % 2 == 0) {
            p = call(plain);
            s = call(tls);
        } else {
            s = call(tls);
            p = call(plain);
        }
        if (i < 200) continue;  // warm-up
        plainUs.push_back(p);
        tlsUs.push_back(s);
        ratio.push_back(s / p);
    }
    Print("call_tcp_us", Median(plainUs), "us");
    Print("call_tls_us", Median(tlsUs), "us");
    Print("call_tls_vs_tcp_ratio", Median(ratio), "x");

    // A large reply: the bulk cost of encryption.
    std::vector<double> bigPlain, bigTls, bigRatio;
    for (int i = 0; i < 21; ++i) {
        const auto call = [](host::RemoteServer& client) {
            const auto t0 = Clock::now();
            const auto r = client.GetClienFilial("0001", "0001");
            const auto t = Clock::now() - t0;
            if (!r.ok || r.packet->RowCount() != 10'000) throw std::runtime_error("call failed: " + r.message);
            return Micros(t) / 1000.0;
        };
        const double p = call(plain), s = call(tls);
        if (i == 0) continue;
        bigPlain.push_back(p);
        bigTls.push_back(s);
        bigRatio.push_back(s / p);
    }
    Print("packet_10k_tcp_ms", Median(bigPlain), "ms");
    Print("packet_10k_tls_ms", Median(bigTls), "ms");
    Print("packet_10k_tls_vs_tcp_ratio", Median(bigRatio), "x");

    // A connection's setup, up to the first call being possible.
    std::vector<double> connectPlain, connectTls;
    for (int i = 0; i < 51; ++i) {
        host::RemoteServer p("127.0.0.1", plainPort, 10'000);
        host::RemoteServer s("127.0.0.1", tlsPort, 10'000);
        s.SetSecurity(security);
        auto t0 = Clock::now();
        p.Connect();
        const double pMs = Micros(Clock::now() - t0) / 1000.0;
        t0 = Clock::now();
        s.Connect();
        const double sMs = Micros(Clock::now() - t0) / 1000.0;
        if (i == 0) continue;
        connectPlain.push_back(pMs);
        connectTls.push_back(sMs);
    }
    Print("connect_tcp_ms", Median(connectPlain), "ms");
    Print("connect_tls_ms", Median(connectTls), "ms");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // bench-server-tls [ROUNDS]
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
    const auto dir = std::filesystem::temp_directory_path() / ("apurfat-bench-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    int code = 1;
    try {
        servertest::TestCa ca(dir.string(), "bench");
        const auto issued = ca.Issue("server", {"IP:127.0.0.1"}, servertest::TestCa::Use::Server);
        Files files{ca.CaFile(), issued.certFile, issued.keyFile, (dir / "token").string()};
        std::ofstream(files.token) << "a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5\n";
        ::chmod(files.token.c_str(), 0600);

        wire::DataPacket small, big;
        small.columns = {{"CDFILIAL", wire::FieldKind::String, 4}};
        small.rows = {{std::string("0001")}};
        big.columns = {{"CDCLIENTE", wire::FieldKind::String, 21},
                       {"NMRAZSOCCLIE", wire::FieldKind::String, 50},
                       {"DTINIAPUR", wire::FieldKind::DateTime, 0}};
        for (int i = 0; i < 10'000; ++i)
            big.rows.push_back({std::string("0001") + std::to_string(100000 + i),
                                "Cliente de demonstração número " + std::to_string(i) + " Ltda", 46'000.0 + i});

        int control = -1, plainPort = 0, tlsPort = 0;
        const pid_t pid = StartServers(files, small, big, control, plainPort, tlsPort);
        if (pid < 0) {
            std::fprintf(stderr, "server process failed to start\n");
        } else {
            try {
                code = Measure(rounds, plainPort, tlsPort, files);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
            }
            ::close(control);  // the server process stops when this closes
            ::waitpid(pid, nullptr, 0);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    std::filesystem::remove_all(dir);
    return code;
}
