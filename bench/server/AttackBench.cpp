// What hostile peers cost the clerks and the server, against the real
// server process on a fixture store (prints "NAME VALUE UNIT"):
//   - a clerk's call on a fresh connection beside 300 slow peers that send a
//     byte of a call every few seconds (plain TCP, then TLS with peers that
//     hold the token), against the same calls with no peer (the floor);
//   - the server's peak memory for a 4 MiB change packet, as the attack
//     builds it (1,000 columns of short texts) and shaped like the invoice
//     table's, over the packet's size;
//   - 256 such packets sent at once: the peak against the decode bound.
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestPki.h"
#include "TestSupport.h"
#include "host/RemoteServer.h"
#include "protocol/Protocol.h"
#include "protocol/Tls.h"
#include "server/Store.h"
#include "wire/Methods.h"

using namespace servertest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kToken = "7f3a9c1e5b2d48e0a6c4f1b3d5e7092a";

void Print(const char* name, double value, const char* unit) { std::printf("%s %.3f %s\n", name, value, unit); }

long PeakKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

protocol::Call CallOf(std::string method, std::vector<protocol::Arg> args)
{
    return {1, wire::kServerObjectName, wire::kServerObjectClassId, std::move(method), std::move(args)};
}

// ---- slow peers -----------------------------------------------------------------

struct Security {
    bool tls = false;
    std::string caFile, tokenFile;
};

// One slow peer: connects (with TLS, hands in the token), then sends one
// byte of a call every `every` and starts again when the server closes it.
void SlowPeer(int port, const Security& sec, const std::atomic<bool>& stop, std::chrono::milliseconds every)
{
    const auto frame = protocol::EncodeCallFrame(CallOf("GetFiliFatur", {std::string("0001")}));
    std::optional<protocol::TlsContext> tls;
    if (sec.tls) tls = protocol::TlsContext::Client(sec.caFile, "", "");
    while (!stop) {
        protocol::Socket s;
        try {
            s = ConnectRaw(port);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        std::unique_ptr<protocol::Stream> stream;
        std::string error;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        if (tls) {
            auto session = tls->Connect(s.Fd(), "127.0.0.1", deadline, error);
            std::string payload;
            if (!session || session->WriteAll(protocol::EncodeHelloFrame(kToken), deadline, error) != protocol::IoStatus::Ok ||
                protocol::ReadFrame(*session, payload, 1 << 16, deadline, error) != protocol::IoStatus::Ok)
                continue;
            stream = std::move(session);
        } else {
            stream = std::make_unique<protocol::PlainStream>(s.Fd());
        }
        for (std::size_t i = 0; !stop; i = (i + 1) % 3) {
            if (stream->WriteAll(frame.substr(i, 1), Clock::now() + std::chrono::seconds(1), error) != protocol::IoStatus::Ok)
                break;
            pollfd p{s.Fd(), POLLIN, 0};
            const auto until = Clock::now() + every;
            int r = 0;
            while (!stop && r == 0 && Clock::now() < until) r = ::poll(&p, 1, 100);
            if (r != 0) break;  // closed by the server (or answered): start again
        }
    }
}

struct Served {
    double share = 0, p99 = 0;
    int tried = 0;
};

// A clerk's calls, each on a fresh connection, for `seconds`.
Served Clerk(int port, const Security& sec, double seconds)
{
    Served out;
    std::vector<double> ms;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    int served = 0;
    while (Clock::now() < end) {
        ++out.tried;
        const auto t0 = Clock::now();
        try {
            host::RemoteServer clerk("127.0.0.1", port, 5'000);
            if (sec.tls) clerk.SetSecurity({true, sec.caFile, "", "", sec.tokenFile});
            const auto r = clerk.GetFiliFatur("0001");
            if (r.ok) {
                ++served;
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            } else {
                std::fprintf(stderr, "clerk refused: %s\n", r.message.c_str());
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "clerk failed: %s\n", e.what());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(ms.begin(), ms.end());
    out.share = out.tried ? static_cast<double>(served) / out.tried : 0;
    out.p99 = ms.empty() ? 1e9 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    return out;
}

void SlowPeers(const char* prefix, const std::vector<std::string>& args, const Security& sec)
{
    ServerProcess proc(args);
    const Served floor = Clerk(proc.Port(), sec, 2);
    std::atomic<bool> stop{false};
    std::vector<std::thread> peers;
    for (int i = 0; i < 300; ++i)
        peers.emplace_back([&] { SlowPeer(proc.Port(), sec, stop, std::chrono::milliseconds(5'000)); });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const Served under = Clerk(proc.Port(), sec, 8);
    stop = true;
    for (auto& t : peers) t.join();
    const std::string p(prefix);
    Print((p + "served_share").c_str(), under.share, "share");
    Print((p + "p99_ms").c_str(), under.p99, "ms");
    Print((p + "floor_p99_ms").c_str(), floor.p99, "ms");
    Print((p + "calls").c_str(), under.tried, "calls");
}

// ---- change packets -------------------------------------------------------------

// The largest frame under the limit of `rows` deleted rows over `columns`, each cell "ab".
std::string DeltaFrame(const std::vector<wire::PacketColumn>& columns)
{
    const auto build = [&](std::size_t rows) {
        wire::Delta d;
        d.columns = columns;
        d.keyColumns = {0, 1};
        wire::DeltaRow row;
        row.kind = wire::DeltaKind::Deleted;
        row.original.assign(columns.size(), wire::Value(std::string("ab")));
        d.rows.assign(rows, row);
        return protocol::EncodeCallFrame(CallOf("UpdNotaFiscal", {d}));
    };
    const std::size_t limit = protocol::kDefaultMaxCallFrame;
    std::size_t lo = 1, hi = 1;
    while (build(hi).size() - protocol::kFrameHeaderSize <= limit) hi *= 2;
    while (lo + 1 < hi) {
        const std::size_t mid = (lo + hi) / 2;
        (build(mid).size() - protocol::kFrameHeaderSize <= limit ? lo : hi) = mid;
    }
    return build(lo);
}

std::atomic<int> refusedByBound{0};

// Opens `count` connections, each with a small call first (a clerk's
// connection), then sends `frame` on all of them at once and reads every
// answer. The server's peak growth for the frames, in bytes, beyond the
// connections' own (`connections`).
double PeakGrowth(ServerProcess& proc, const std::string& frame, int count, int& answered, double& connections)
{
    const long before = PeakKb(proc.Pid());
    std::atomic<int> ready{0}, replies{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    for (int i = 0; i < count; ++i)
        senders.emplace_back([&] {
            protocol::Socket s;
            std::string error, payload;
            bool ok = false;
            try {
                s = ConnectRaw(proc.Port());
                const auto small = protocol::EncodeCallFrame(CallOf("GetFiliFatur", {std::string("0001")}));
                ok = protocol::WriteAll(s.Fd(), small, Clock::now() + std::chrono::seconds(60), error) == protocol::IoStatus::Ok &&
                     protocol::ReadFrame(s.Fd(), payload, 1 << 20, Clock::now() + std::chrono::seconds(60), error) ==
                         protocol::IoStatus::Ok;
            } catch (const std::exception&) {
            }
            ++ready;
            while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!ok || protocol::WriteAll(s.Fd(), frame, Clock::now() + std::chrono::seconds(60), error) != protocol::IoStatus::Ok)
                return;
            if (protocol::ReadFrame(s.Fd(), payload, 1 << 20, Clock::now() + std::chrono::seconds(120), error) ==
                protocol::IoStatus::Ok) {
                ++replies;
                if (protocol::DecodeReply(payload).error.find("--max-decode-bytes") != std::string::npos) ++refusedByBound;
            }
        });
    while (ready < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const long connected = PeakKb(proc.Pid());
    go = true;
    for (auto& t : senders) t.join();
    answered = replies;
    connections = (connected - before) * 1024.0;
    return (PeakKb(proc.Pid()) - connected) * 1024.0;
}

}  // namespace

int main()
{
    TempDir dir;
    {
        server::Store store(dir.File("store.db"), server::StoreOpen::Create);
        SeedFixture(store);
    }
    const std::vector<std::string> base = {"--store", dir.File("store.db")};

    // The decode bound: one packet at a time, then 256 at once.
    std::vector<wire::PacketColumn> wide;
    for (int i = 0; i < 1000; ++i) wide.push_back({"C" + std::to_string(i), wire::FieldKind::String, 0});
    wide[0].name = "CDFILIRECE";
    wide[1].name = "NRLANCTONF";
    auto declared = wire::ReplyColumns(wire::Method::GetNotaFiscal);
    std::rotate(declared.begin(), declared.begin() + 2, declared.end());  // the keys first
    const std::string attack = DeltaFrame(wide), shaped = DeltaFrame(declared);
    int answered = 0;
    double connections = 0;
    {
        ServerProcess proc(base);
        Print("delta_4mib_peak_over_size", PeakGrowth(proc, attack, 1, answered, connections) / attack.size(), "ratio");
    }
    {
        ServerProcess proc(base);
        Print("delta_4mib_invoice_shape_peak_over_size", PeakGrowth(proc, shaped, 1, answered, connections) / shaped.size(), "ratio");
    }
    {
        auto args = base;
        args.insert(args.end(), {"--frame-timeout-ms", "60000"});
        ServerProcess proc(args);
        const double bound = 16.0 * protocol::kDefaultMaxCallFrame;
        const double grew = PeakGrowth(proc, shaped, 256, answered, connections);
        Print("delta_256_connections_mb", connections / 1e6, "MB");
        Print("delta_256_at_once_peak_mb", grew / 1e6, "MB");
        Print("delta_256_at_once_bound_mb", bound / 1e6, "MB");
        Print("delta_256_at_once_peak_over_bound", grew / bound, "ratio");
        Print("delta_256_at_once_answered", answered, "calls");
        Print("delta_256_at_once_refused_by_bound", refusedByBound, "calls");
    }

    // Slow peers: plain TCP, then TLS with the token.
    SlowPeers("slowloris_", base, {});
    TestCa office(dir.Path(), "office");
    const auto cert = office.Issue("server", {"IP:127.0.0.1"}, TestCa::Use::Server);
    {
        std::ofstream(dir.File("token")) << kToken << "\n";
    }
    ::chmod(dir.File("token").c_str(), 0600);
    auto tlsArgs = base;
    tlsArgs.insert(tlsArgs.end(), {"--tls-cert", cert.certFile, "--tls-key", cert.keyFile, "--token-file", dir.File("token")});
    SlowPeers("slowloris_tls_", tlsArgs, {true, office.CaFile(), dir.File("token")});
    return 0;
}
