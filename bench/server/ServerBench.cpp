// The protocol's own cost, each against its floor measured in the same run:
//  - a call's round trip (the real client and the real server code over
//    loopback, to a business object that does no store work) against a raw
//    TCP ping-pong of the same request and reply sizes;
//  - a 100,000-row client packet end to end (server encode, loopback, client
//    decode, loading the screen's client table) against encoding and
//    decoding the same rows with the same codec in one process.
// The same two through the real store are printed for information.
// Output: one "NAME VALUE UNIT" line a figure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "wire/ForwardingServer.h"
#include "host/RemoteServer.h"
#include "protocol/Protocol.h"
#include "protocol/Socket.h"
#include "RunningServer.h"
#include "server/ApurFat.h"
#include "server/Bulk.h"
#include "server/Dispatcher.h"
#include "server/Server.h"
#include "server/Store.h"
#include "PgStore.h"
#include "toolkit/DataSet.h"
#include "wire/Methods.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void Print(const char* name, double value, const char* unit) { std::printf("%s %.3f %s\n", name, value, unit); }

constexpr const char* kBigBranch = "BIGB";

void Seed(const std::string& path, int bigClients)
{
    server::Store store(path, server::StoreOpen::Create);
    server::BulkLoader bulk(store);
    bulk.Branch("0001", "01", true);
    bulk.Product("P1", "Produto", true);
    char code[32], reg[32];
    for (int i = 0; i < bigClients; ++i) {
        std::snprintf(code, sizeof code, "BIGB%08d", i);
        std::snprintf(reg, sizeof reg, "%014d", i * 7919);
        bulk.Client(code, kBigBranch, reg, "Cliente de demonstração número " + std::to_string(i) + " Ltda", true,
                    i % 3 == 0);
        bulk.Service(code, "P1");
    }
    bulk.Commit();
}

/// A business object without a store: GetFiliFatur answers a prebuilt
/// one-row packet; GetClienFilial hands over (moves out) the copy of the big
/// packet that the previous GetParamFilial made, so the measured call costs
/// the encoding only, and the copy is made and freed on the connection's
/// own thread, as the store's rows would be. Everything else is refused.
class StubObject : public wire::Forwarding<server::ServedObject> {
public:
    StubObject(wire::DataPacket small, const wire::DataPacket& big) : small_(std::move(small)), big_(big) {}

    using R = wire::ServerResult;
    R GetFiliFatur(const std::string&) override { return R::Packet(small_); }
    R GetParamFilial(const std::string&) override
    {
        armed_ = big_;
        return R::Packet(small_);
    }
    R GetClienFilial(const std::string&, const std::string&) override
    {
        if (!armed_) return R::Failure("nenhum pacote preparado");
        R r = R::Packet(std::move(*armed_));
        armed_.reset();
        return r;
    }

private:
    R Unanswered(wire::Method) override { return R::Failure("não usado nesta medição"); }

    const wire::DataPacket small_;
    const wire::DataPacket& big_;
    std::optional<wire::DataPacket> armed_;
};

/// The screen's client table: the fields cdsClienFilial declares, in its order.
void DeclareClienFilial(tk::TClientDataSet& cds)
{
    for (const auto& c : wire::Spec(wire::Method::GetClienFilial).columns) cds.AddField(std::string(c.name), c.kind, c.size);
}

// Reads one frame of a known size with plain blocking recv calls (one, for a
// small frame): the least a peer can do to take a message off the socket.
bool RecvFrame(int fd, std::string& buf, std::size_t bytes)
{
    buf.resize(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t r = ::recv(fd, buf.data() + got, bytes - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool SendFrame(int fd, const std::string& frame)
{
    return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

// A raw TCP peer that answers every frame of the call's size with a frame of the reply's size.
class PingPong {
public:
    PingPong(std::size_t callBytes, std::size_t replyBytes) : reply_(replyBytes, 'x')
    {
        protocol::PutFrameLength(reply_.data(), static_cast<std::uint32_t>(replyBytes - protocol::kFrameHeaderSize));
        listener_ = protocol::Socket(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ::bind(listener_.Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_.Fd(), 1);
        socklen_t len = sizeof a;
        ::getsockname(listener_.Fd(), reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, callBytes] {
            protocol::Socket c(::accept(listener_.Fd(), nullptr, nullptr));
            protocol::SetNoDelay(c.Fd());
            std::string buf;
            while (RecvFrame(c.Fd(), buf, callBytes))
                if (!SendFrame(c.Fd(), reply_)) break;
        });
    }
    ~PingPong()
    {
        listener_.Shutdown();
        thread_.join();
    }
    int Port() const { return port_; }

private:
    std::string reply_;
    protocol::Socket listener_;
    int port_ = 0;
    std::thread thread_;
};

using benchsupport::RunningServer;

/// The server process: ports to reach it, the pipe that keeps it running.
struct ServerSide {
    pid_t pid = -1;
    int control = -1;  ///< closing it stops the process
    int stubPort = 0, storePort = 0, pingPort = 0;
    int pgPort = 0;  ///< the store server over PostgreSQL (0 when there is none)
};

/// Forks the process that serves the stub object and the store (each with
/// server::Server) and the raw ping-pong peer, and waits for their ports.
/// Called while this process has no other thread.
ServerSide StartServerSide(const std::string& storePath, const std::string& pgAddress, const wire::DataPacket& small,
                           const wire::DataPacket& big, std::size_t callBytes, std::size_t replyBytes)
{
    int ports[2], control[2];
    if (::pipe(ports) != 0 || ::pipe(control) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::close(ports[0]);
        ::close(control[1]);
        {
            server::ServerOptions options;
            options.port = 0;
            options.store = storePath;
            RunningServer stubServer(options, [&] { return std::make_unique<StubObject>(small, big); });
            RunningServer storeServer(options);
            server::ServerOptions pgOptions = options;
            pgOptions.store = pgAddress.empty() ? storePath : pgAddress;
            RunningServer pgServer(pgOptions);
            PingPong pingPong(callBytes, replyBytes);
            const int found[4] = {stubServer.Port(), storeServer.Port(), pingPong.Port(),
                                  pgAddress.empty() ? 0 : pgServer.Port()};
            if (::write(ports[1], found, sizeof found) != static_cast<ssize_t>(sizeof found)) ::_exit(1);
            ::close(ports[1]);
            char c;
            while (::read(control[0], &c, 1) > 0) {
            }
        }
        ::_exit(0);
    }
    ::close(ports[1]);
    ::close(control[0]);
    ServerSide side;
    side.control = control[1];
    int found[4];
    std::size_t got = 0;
    while (got < sizeof found) {
        const ssize_t r = ::read(ports[0], reinterpret_cast<char*>(found) + got, sizeof found - got);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    ::close(ports[0]);
    if (got != sizeof found) {
        ::close(side.control);
        ::waitpid(pid, nullptr, 0);
        return {};
    }
    side.pid = pid;
    side.stubPort = found[0];
    side.storePort = found[1];
    side.pingPort = found[2];
    side.pgPort = found[3];
    return side;
}

int Measure(const ServerSide& side, int rounds, bool callsOnly, int bigClients, const wire::DataPacket& small,
            const wire::DataPacket& big, std::size_t callBytes, std::size_t replyBytes, const std::string& storePath);

}  // namespace

int main(int argc, char** argv)
{
    // bench-server [ROUNDS] [calls]: "calls" measures the round trips only.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
    const bool callsOnly = argc > 2 && std::string_view(argv[2]) == "calls";
    const int bigClients = 100'000;
    const auto dir = std::filesystem::temp_directory_path() / ("apurfat-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string storePath = (dir / "store.db").string();
    Seed(storePath, bigClients);

    // The real rows, read once: the stub answers with exactly what the store does.
    wire::DataPacket small, big;
    {
        server::Store store(storePath, server::StoreOpen::Create);
        server::RdmApurFatGM obj(store);
        small = std::move(*obj.GetFiliFatur("0001").packet);
        big = std::move(*obj.GetClienFilial(kBigBranch, "0001").packet);
        if (small.rows.size() != 1 || big.rows.size() != static_cast<std::size_t>(bigClients)) {
            std::fprintf(stderr, "seeded store answers unexpected rows\n");
            return 1;
        }
    }

    // The sizes of the measured call and its reply.
    const protocol::Call call{1, wire::kServerObjectName, wire::kServerObjectClassId, "GetFiliFatur",
                              {std::string("0001")}};
    const std::size_t callBytes = protocol::EncodeCallFrame(call).size();
    std::size_t replyBytes = 0;
    {
        protocol::Reply r;
        r.id = 1;
        r.result = small;
        replyBytes = protocol::EncodeReplyFrame(r).size();
    }

    // The servers and the ping-pong peer run in a process of their own, as
    // the server does in use: the client's work (and its memory allocator)
    // is then not shared with theirs.
    // The same store call over PostgreSQL, when the machine has it.
    const std::string pgAddress = PgBenchStore([](const std::string& spec) { Seed(spec, 0); });
    const ServerSide side = StartServerSide(storePath, pgAddress, small, big, callBytes, replyBytes);
    if (side.pid < 0) {
        std::fprintf(stderr, "server process failed to start\n");
        return 1;
    }
    const int code = Measure(side, rounds, callsOnly, bigClients, small, big, callBytes, replyBytes, storePath);
    ::close(side.control);  // the server process stops when this closes
    int status = 0;
    ::waitpid(side.pid, &status, 0);
    std::filesystem::remove_all(dir);
    return code;
}

namespace {

int Measure(const ServerSide& side, int rounds, bool callsOnly, int bigClients, const wire::DataPacket& small,
            const wire::DataPacket& big, std::size_t callBytes, std::size_t replyBytes, const std::string& storePath)
{
    host::RemoteServer stubClient("127.0.0.1", side.stubPort, 10'000);
    host::RemoteServer storeClient("127.0.0.1", side.storePort, 10'000);
    host::RemoteServer pgClient("127.0.0.1", side.pgPort ? side.pgPort : side.storePort, 10'000);
    protocol::Socket raw(::socket(AF_INET, SOCK_STREAM, 0));
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(side.pingPort));
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ::connect(raw.Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        protocol::SetNoDelay(raw.Fd());
    }
    std::string ping(callBytes, 'y'), payload;
    protocol::PutFrameLength(ping.data(), static_cast<std::uint32_t>(callBytes - protocol::kFrameHeaderSize));

    // Interleaved, so all three see the same machine state; each call's
    // ratio is taken against the ping-pong next to it.
    std::vector<double> callUs, storeUs, tcpUs, callRatio, storeRatio, allMs, pgUs, pgRatio;
    // The order turns each round (call, ping-pong, store call; then
    // ping-pong, call, store call), so neither side always comes first.
    for (int i = 0; i < rounds + 200; ++i) {
        const auto ping1 = [&] { return SendFrame(raw.Fd(), ping) && RecvFrame(raw.Fd(), payload, replyBytes); };
        wire::ServerResult r;
        bool pong = false;
        Clock::duration callTime, tcpTime;
        if (i % 2 == 0) {
            const auto t0 = Clock::now();
            r = stubClient.GetFiliFatur("0001");
            const auto t1 = Clock::now();
            pong = ping1();
            tcpTime = Clock::now() - t1;
            callTime = t1 - t0;
        } else {
            const auto t0 = Clock::now();
            pong = ping1();
            const auto t1 = Clock::now();
            r = stubClient.GetFiliFatur("0001");
            callTime = Clock::now() - t1;
            tcpTime = t1 - t0;
        }
        const auto t2 = Clock::now();
        auto s = storeClient.GetFiliFatur("0001");
        const auto t3 = Clock::now();
        wire::ServerResult pg;
        if (side.pgPort) pg = pgClient.GetFiliFatur("0001");
        const auto t4 = Clock::now();
        if (side.pgPort && (!pg.ok || !(*pg.packet == *s.packet))) {
            std::fprintf(stderr, "call over PostgreSQL failed: %s\n", pg.message.c_str());
            return 1;
        }
        if (!pong) {
            std::fprintf(stderr, "ping-pong failed\n");
            return 1;
        }
        if (!r.ok || !s.ok || r.packet->RowCount() != 1 || !(*r.packet == *s.packet)) {
            std::fprintf(stderr, "call failed: %s %s\n", r.message.c_str(), s.message.c_str());
            return 1;
        }
        if (i >= 200) {  // warm-up done
            const double c = Micros(callTime), t = Micros(tcpTime), st = Micros(t3 - t2);
            callUs.push_back(c);
            tcpUs.push_back(t);
            storeUs.push_back(st);
            callRatio.push_back(c / t);
            storeRatio.push_back(st / t);
            allMs.push_back(c / 1000.0);
            allMs.push_back(st / 1000.0);
            if (side.pgPort) {
                pgUs.push_back(Micros(t4 - t3));
                pgRatio.push_back(Micros(t4 - t3) / t);
            }
        }
    }
    const double callMedian = Median(callUs), tcpMedian = Median(tcpUs), storeMedian = Median(storeUs);

    // The protocol's work for one call without the sockets: the client's
    // encoding, the server's decoding, dispatch to the stub and encoding,
    // the client's decoding (for reading the figures above).
    // One small call through the dispatcher and the codec in this process,
    // µs each (negative when a call fails).
    const auto inProcessUs = [](server::ServedObject& object, bool columnar) {
        server::DispatchContext context;
        server::Dispatcher dispatcher(object, context, "bench");
        protocol::DecodeLimits limits;
        limits.maxArray = protocol::kDefaultMaxReplyFrame;
        limits.maxString = protocol::kDefaultMaxReplyFrame;
        limits.columnarPackets = columnar;
        constexpr int kLoops = 20'000;
        std::string frame;
        const auto t0 = Clock::now();
        for (int i = 0; i < kLoops; ++i) {
            protocol::Call c{static_cast<std::uint64_t>(i + 1), wire::kServerObjectName,
                             wire::kServerObjectClassId, "GetFiliFatur", {std::string("0001")}};
            const std::string callFrame = protocol::EncodeCallFrame(c);
            const auto decoded = protocol::DecodeCall(std::string_view(callFrame).substr(protocol::kFrameHeaderSize));
            protocol::EncodeReplyFrame(dispatcher.Handle(decoded), frame);
            const auto reply = protocol::DecodeReply(std::string_view(frame).substr(protocol::kFrameHeaderSize), limits);
            if (!reply.ok) return -1.0;
        }
        return Micros(Clock::now() - t0) / kLoops;
    };
    double cpuUs = 0;
    {
        StubObject local(small, big);
        cpuUs = inProcessUs(local, false);
        if (cpuUs < 0) return 1;
    }
    // The same call's work on the store in this process: decoding the call,
    // the statement and its reply's encoding, the client's decoding. With a
    // ping-pong it is the floor of a call through the store's server.
    double storeCpuUs = 0;
    {
        server::Store store(storePath);
        server::RdmApurFatGM local(store);
        storeCpuUs = inProcessUs(local, true);
        if (storeCpuUs < 0) return 1;
    }
    Print("call_frame_bytes", static_cast<double>(callBytes), "B");
    Print("reply_frame_bytes", static_cast<double>(replyBytes), "B");
    Print("call_standin_rtt_median", callMedian, "us");
    Print("call_store_rtt_median", storeMedian, "us");
    Print("tcp_rtt_median", tcpMedian, "us");
    // The median of each call against the ping-pong next to it.
    Print("call_standin_vs_tcp_ratio", Median(callRatio), "x");
    Print("call_store_vs_tcp_ratio", Median(storeRatio), "x");
    if (!pgUs.empty()) {
        Print("call_pg_rtt_median", Median(pgUs), "us");
        Print("call_pg_vs_tcp_ratio", Median(pgRatio), "x");
    }
    Print("call_inprocess_us", cpuUs, "us");
    // Floor of a call through the store: a ping-pong plus the call's work on
    // the store in this process (call_store_inprocess_us).
    Print("call_store_inprocess_us", storeCpuUs, "us");
    Print("call_store_floor_us", tcpMedian + storeCpuUs, "us");
    Print("call_store_vs_floor", storeMedian / (tcpMedian + storeCpuUs), "x");
    Print("call_max_ms", Max(allMs), "ms");
    Print("calls_over_40ms", static_cast<double>(std::count_if(allMs.begin(), allMs.end(), [](double ms) { return ms >= 40.0; })), "count");

    if (callsOnly) return 0;

    // 100,000-row client packet, as the screen takes it: the call, then
    // cdsClienFilial.LoadFromPacket of its packet (which is dropped right
    // after, as the screen drops it). Through the stub the server's part is
    // encoding the prebuilt packet; through the store it also reads it.
    // Floor: the same rows encoded and decoded with the same codec in this
    // process. Every run takes each measurement once.
    constexpr int kRuns = 9;
    protocol::DecodeLimits replyLimits;
    replyLimits.maxArray = protocol::kDefaultMaxReplyFrame;
    replyLimits.maxString = protocol::kDefaultMaxReplyFrame;
    replyLimits.columnarPackets = true;  // as the client decodes a reply
    tk::TClientDataSet cds("cdsClienFilial"), storeCds("cdsClienFilial");
    DeclareClienFilial(cds);
    DeclareClienFilial(storeCds);
    std::vector<double> e2e, callOnlyMs, storeE2e, floorMs, encodeMs, decodeMs, loadMs;
    std::size_t bytes = 0;
    for (int i = 0; i < kRuns + 1; ++i) {  // the first run warms up
        // The stub copies the packet (untimed); then the servers are given
        // time to finish releasing the previous reply, which is not part of this call.
        if (!stubClient.GetParamFilial("0001").ok) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto t0 = Clock::now();
        Clock::time_point loadStart;
        {
            auto r = stubClient.GetClienFilial(kBigBranch, "0001");
            if (!r.ok) {
                std::fprintf(stderr, "big packet failed: %s\n", r.message.c_str());
                return 1;
            }
            loadStart = Clock::now();
            cds.LoadFromPacket(std::move(*r.packet));
        }
        const auto t1 = Clock::now();
        const double stubMs = Millis(t1 - t0);
        const double loadShareMs = Millis(t1 - loadStart);
        if (cds.RecordCount() != bigClients) return 1;

        // The call alone (its packet dropped): the transport's share.
        if (!stubClient.GetParamFilial("0001").ok) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto c0 = Clock::now();
        if (!stubClient.GetClienFilial(kBigBranch, "0001").ok) return 1;
        const double callMs = Millis(Clock::now() - c0);

        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto s0 = Clock::now();
        {
            auto r = storeClient.GetClienFilial(kBigBranch, "0001");
            if (!r.ok) {
                std::fprintf(stderr, "big packet failed: %s\n", r.message.c_str());
                return 1;
            }
            storeCds.LoadFromPacket(std::move(*r.packet));
        }
        const double storeMs = Millis(Clock::now() - s0);
        if (storeCds.RecordCount() != bigClients) return 1;

        // Floor.
        const auto f0 = Clock::now();
        const auto encoded = protocol::EncodePacket(big);
        const auto f1 = Clock::now();
        auto decoded = protocol::DecodePacket(encoded, replyLimits);
        const auto f2 = Clock::now();
        if (decoded.RowCount() != big.rows.size()) return 1;
        bytes = encoded.size();

        if (i == 0) continue;
        e2e.push_back(stubMs);
        callOnlyMs.push_back(callMs);
        storeE2e.push_back(storeMs);
        floorMs.push_back(Millis(f2 - f0));
        encodeMs.push_back(Millis(f1 - f0));
        decodeMs.push_back(Millis(f2 - f1));
        loadMs.push_back(loadShareMs);
    }
    const double total = Median(e2e), floor = Median(floorMs);
    Print("packet_100k_bytes", static_cast<double>(bytes), "B");
    Print("packet_100k_ms", total, "ms");
    Print("packet_100k_floor_ms", floor, "ms");
    Print("packet_100k_ratio", total / floor, "x");
    Print("packet_100k_store_ms", Median(storeE2e), "ms");
    Print("packet_100k_floor_encode_ms", Median(encodeMs), "ms");
    Print("packet_100k_floor_decode_ms", Median(decodeMs), "ms");
    // Shares of packet_100k_ms, for reading it: the call alone (its packet
    // dropped at once), and the data-set load with the packet's release.
    Print("packet_100k_call_ms", Median(callOnlyMs), "ms");
    Print("packet_100k_dataset_load_ms", Median(loadMs), "ms");
    return 0;
}

}  // namespace
