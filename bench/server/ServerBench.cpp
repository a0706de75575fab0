// Round trips of a call against a raw TCP ping-pong of the same sizes, and a
// 100,000-row client packet end to end against encode+decode in one process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "host/RemoteServer.h"
#include "protocol/Protocol.h"
#include "protocol/Socket.h"
#include "server/ApurFat.h"
#include "server/Server.h"
#include "server/Store.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Print(const char* name, double value, const char* unit) { std::printf("%s %.3f %s\n", name, value, unit); }

void Seed(const std::string& path, int bigClients)
{
    server::Store store(path);
    server::WriteTransaction tx(store);
    store.Db().Exec(
        "INSERT INTO filial_fatur VALUES ('0001'); INSERT INTO param_filial VALUES ('0001', '01');"
        "INSERT INTO produto VALUES ('P1', 'Produto', 'S');");
    server::sql::Statement cli(store.Db(),
                               "INSERT INTO cliente (cdcliente, cdfilial, nrinsjurclie, nmrazsocclie, idtpijurclie,"
                               " idclienprin) VALUES (?1, 'BIGB', ?2, ?3, 'J', ?4)");
    server::sql::Statement serv(store.Db(), "INSERT INTO servico_cliente VALUES (?1, 'P1')");
    char code[32], reg[32];
    for (int i = 0; i < bigClients; ++i) {
        std::snprintf(code, sizeof code, "BIGB%08d", i);
        std::snprintf(reg, sizeof reg, "%014d", i * 7919);
        cli.Bind(1, std::string_view(code)).Bind(2, std::string_view(reg));
        cli.Bind(3, "Cliente de demonstração número " + std::to_string(i) + " Ltda");
        cli.Bind(4, std::string_view(i % 3 == 0 ? "S" : "N")).Run();
        cli.Reset();
        serv.Bind(1, std::string_view(code)).Run();
        serv.Reset();
    }
    tx.Commit();
}

// A raw TCP peer that answers every frame of the call's size with a frame of the reply's size.
class PingPong {
public:
    explicit PingPong(std::size_t replyBytes) : reply_(replyBytes, 'x')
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
        thread_ = std::thread([this] {
            protocol::Socket c(::accept(listener_.Fd(), nullptr, nullptr));
            protocol::SetNoDelay(c.Fd());
            std::string payload, err;
            while (protocol::ReadFrame(c.Fd(), payload, 1 << 20, protocol::kNoDeadline, err) == protocol::IoStatus::Ok)
                if (protocol::WriteAll(c.Fd(), reply_, protocol::kNoDeadline, err) != protocol::IoStatus::Ok) break;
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

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int bigClients = 100'000;
    const auto dir = std::filesystem::temp_directory_path() / ("apurfat-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string storePath = (dir / "store.db").string();
    Seed(storePath, bigClients);

    server::ServerOptions options;
    options.port = 0;
    options.store = storePath;
    server::Server srv(options);
    const int port = srv.Start();
    std::thread runner([&] { srv.Run(); });

    // The sizes of the measured call and its reply.
    const protocol::Call call{1, contracts::kServerObjectName, contracts::kServerObjectClassId, "GetParamFilial",
                              {std::string("0001")}};
    const std::size_t callBytes = protocol::EncodeCallFrame(call).size();
    std::size_t replyBytes = 0;
    {
        server::Store store(storePath);
        server::RdmApurFatGM obj(store);
        protocol::Reply r;
        r.result = *obj.GetParamFilial("0001").packet;
        replyBytes = protocol::EncodeReplyFrame(r).size();
    }

    // Interleave the two measurements so both see the same machine state.
    host::RemoteServer client("127.0.0.1", port, 10'000);
    PingPong pingPong(replyBytes);
    protocol::Socket raw(::socket(AF_INET, SOCK_STREAM, 0));
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(pingPong.Port()));
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ::connect(raw.Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        protocol::SetNoDelay(raw.Fd());
    }
    std::string ping(callBytes, 'y'), payload, err;
    protocol::PutFrameLength(ping.data(), static_cast<std::uint32_t>(callBytes - protocol::kFrameHeaderSize));
    std::vector<double> callUs, tcpUs;
    for (int i = 0; i < rounds + 200; ++i) {
        auto t0 = Clock::now();
        auto r = client.GetParamFilial("0001");
        auto t1 = Clock::now();
        protocol::WriteAll(raw.Fd(), ping, protocol::kNoDeadline, err);
        protocol::ReadFrame(raw.Fd(), payload, 1 << 20, protocol::kNoDeadline, err);
        auto t2 = Clock::now();
        if (!r.ok) {
            std::fprintf(stderr, "call failed: %s\n", r.message.c_str());
            return 1;
        }
        if (i >= 200) {  // warm-up done
            callUs.push_back(Micros(t1 - t0));
            tcpUs.push_back(Micros(t2 - t1));
        }
    }
    const double callMedian = Median(callUs), tcpMedian = Median(tcpUs);
    Print("call_frame_bytes", static_cast<double>(callBytes), "B");
    Print("reply_frame_bytes", static_cast<double>(replyBytes), "B");
    Print("call_rtt_median", callMedian, "us");
    Print("tcp_rtt_median", tcpMedian, "us");
    Print("call_vs_tcp_ratio", callMedian / tcpMedian, "x");
    Print("call_rtt_max", *std::max_element(callUs.begin(), callUs.end()) / 1000.0, "ms");
    Print("calls_over_40ms", static_cast<double>(std::count_if(callUs.begin(), callUs.end(), [](double u) { return u >= 40'000; })), "count");

    // 100,000-row client packet: server query + encode, loopback, client decode.
    std::vector<double> e2e, local, query;
    tk::DataPacket packet;
    for (int i = 0; i < 5; ++i) {
        // Let the server finish releasing the previous reply: that is not part of this call.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto t0 = Clock::now();
        auto r = client.GetClienFilial("BIGB", "0001");
        auto t1 = Clock::now();
        if (!r.ok || r.packet->rows.size() != static_cast<std::size_t>(bigClients)) {
            std::fprintf(stderr, "big packet failed: %s\n", r.message.c_str());
            return 1;
        }
        e2e.push_back(Micros(t1 - t0) / 1000.0);
        packet = std::move(*r.packet);
    }
    {
        server::Store store(storePath);
        server::RdmApurFatGM obj(store);
        for (int i = 0; i < 5; ++i) {
            auto t0 = Clock::now();
            auto r = obj.GetClienFilial("BIGB", "0001");
            query.push_back(Micros(Clock::now() - t0) / 1000.0);
        }
    }
    std::size_t bytes = 0;
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        const auto encoded = protocol::EncodePacket(packet);
        const auto decoded = protocol::DecodePacket(encoded, {protocol::kDefaultMaxReplyFrame, 64, protocol::kDefaultMaxReplyFrame, 8});
        local.push_back(Micros(Clock::now() - t0) / 1000.0);
        bytes = encoded.size();
        if (decoded.rows.size() != packet.rows.size()) return 1;
    }
    // The reply frame's halves, each on its own.
    std::vector<double> encodeMs, decodeMs;
    for (int i = 0; i < 5; ++i) {
        protocol::Reply reply;
        reply.id = 1;
        reply.result = packet;
        auto t0 = Clock::now();
        const auto frame = protocol::EncodeReplyFrame(reply);
        auto t1 = Clock::now();
        protocol::DecodeLimits limits;
        limits.maxArray = limits.maxString = protocol::kDefaultMaxReplyFrame;
        const auto back = protocol::DecodeReply(std::string_view(frame).substr(protocol::kFrameHeaderSize), limits);
        auto t2 = Clock::now();
        encodeMs.push_back(Micros(t1 - t0) / 1000.0);
        decodeMs.push_back(Micros(t2 - t1) / 1000.0);
    }
    Print("packet_100k_reply_encode_ms", Median(encodeMs), "ms");
    Print("packet_100k_reply_decode_ms", Median(decodeMs), "ms");
    Print("packet_100k_bytes", static_cast<double>(bytes), "B");
    Print("packet_100k_ms", Median(e2e), "ms");
    Print("packet_100k_inprocess_codec_ms", Median(local), "ms");
    Print("packet_100k_ratio", Median(e2e) / Median(local), "x");
    Print("packet_100k_query_ms", Median(query), "ms");
    Print("packet_100k_ratio_without_query", (Median(e2e) - Median(query)) / Median(local), "x");

    client.Disconnect();
    srv.Stop();
    runner.join();
    std::filesystem::remove_all(dir);
    return 0;
}
