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
    PingPong pingPong(callBytes, replyBytes);
    protocol::Socket raw(::socket(AF_INET, SOCK_STREAM, 0));
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(pingPong.Port()));
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ::connect(raw.Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        protocol::SetNoDelay(raw.Fd());
    }
    std::string ping(callBytes, 'y'), payload;
    protocol::PutFrameLength(ping.data(), static_cast<std::uint32_t>(callBytes - protocol::kFrameHeaderSize));
    std::vector<double> callUs, tcpUs;
    for (int i = 0; i < rounds + 200; ++i) {
        auto t0 = Clock::now();
        auto r = client.GetParamFilial("0001");
        auto t1 = Clock::now();
        const bool pong = SendFrame(raw.Fd(), ping) && RecvFrame(raw.Fd(), payload, replyBytes);
        auto t2 = Clock::now();
        if (!pong) {
            std::fprintf(stderr, "ping-pong failed\n");
            return 1;
        }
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

    if (callsOnly) {
        client.Disconnect();
        srv.Stop();
        runner.join();
        std::filesystem::remove_all(dir);
        return 0;
    }

    // 100,000-row client packet. End to end: the call as the screen makes it
    // (server: store read and encoding; loopback; client: decoding into a
    // tk::DataPacket). Floor: the same rows encoded from a tk::DataPacket and
    // decoded back into one, with the same codec, in this process.
    constexpr int kRuns = 7;
    std::vector<double> e2e, floorMs, encodeMs, decodeMs, serverMs, readMs;
    tk::DataPacket packet = std::move(*client.GetClienFilial("BIGB", "0001").packet);  // warm-up
    server::Store store(storePath);
    server::RdmApurFatGM obj(store);
    std::size_t bytes = 0;
    // Each run takes every measurement once, so all see the same machine state.
    for (int i = 0; i < kRuns; ++i) {
        // Let the server finish releasing the previous reply: that is not part of this call.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto t0 = Clock::now();
        auto r = client.GetClienFilial("BIGB", "0001");
        auto t1 = Clock::now();
        if (!r.ok || r.packet->rows.size() != static_cast<std::size_t>(bigClients)) {
            std::fprintf(stderr, "big packet failed: %s\n", r.message.c_str());
            return 1;
        }
        e2e.push_back(Micros(t1 - t0) / 1000.0);
        packet = std::move(*r.packet);

        t0 = Clock::now();
        const auto encoded = protocol::EncodePacket(packet);
        t1 = Clock::now();
        const auto decoded = protocol::DecodePacket(encoded, {protocol::kDefaultMaxReplyFrame, 64, protocol::kDefaultMaxReplyFrame, 8});
        const auto t2 = Clock::now();
        encodeMs.push_back(Micros(t1 - t0) / 1000.0);
        decodeMs.push_back(Micros(t2 - t1) / 1000.0);
        floorMs.push_back(Micros(t2 - t0) / 1000.0);
        bytes = encoded.size();
        if (decoded.rows.size() != packet.rows.size()) return 1;

        // The server's share on its own: what the dispatcher runs for the call
        // (store read and encoding), and the store read alone (the same two
        // statements stepped, every cell read, nothing built).
        t0 = Clock::now();
        const auto direct = obj.GetClienFilialEncoded("BIGB", "0001");
        serverMs.push_back(Micros(Clock::now() - t0) / 1000.0);
        if (direct.packet.rows != static_cast<std::size_t>(bigClients)) return 1;

        t0 = Clock::now();
        {
            server::ReadTransaction tx(store);
            std::size_t cells = 0;
            server::sql::Statement g(store.Db(),
                                     "SELECT s.cdcliente FROM produto p CROSS JOIN servico_cliente s CROSS JOIN cliente c"
                                     " WHERE p.idparametrizado = 'N' AND s.cdproduto = p.cdproduto"
                                     " AND c.cdcliente = s.cdcliente AND c.cdfilial = ?1");
            g.Bind(1, std::string_view("BIGB"));
            while (g.Step()) cells += g.TextView(0).size();
            server::sql::Statement st(store.Db(),
                                      "SELECT cdcliente, nrinsjurclie, nmrazsocclie, idtpijurclie, idclienprin"
                                      " FROM cliente WHERE cdfilial = ?1 ORDER BY cdcliente");
            st.Bind(1, std::string_view("BIGB"));
            while (st.Step())
                for (int c = 0; c < 5; ++c) cells += st.TextView(c).size();
            if (cells == 0) return 1;
        }
        readMs.push_back(Micros(Clock::now() - t0) / 1000.0);
    }
    const double total = Median(e2e), floor = Median(floorMs), read = Median(readMs);
    Print("packet_100k_bytes", static_cast<double>(bytes), "B");
    Print("packet_100k_ms", total, "ms");
    Print("packet_100k_inprocess_codec_ms", floor, "ms");
    Print("packet_100k_inprocess_encode_ms", Median(encodeMs), "ms");
    Print("packet_100k_inprocess_decode_ms", Median(decodeMs), "ms");
    Print("packet_100k_ratio", total / floor, "x");
    Print("packet_100k_server_read_and_encode_ms", Median(serverMs), "ms");
    Print("packet_100k_store_read_ms", read, "ms");
    // Server encode, loopback and client decode: the call without its store read.
    Print("packet_100k_ratio_without_store_read", (total - read) / floor, "x");

    client.Disconnect();
    srv.Stop();
    runner.join();
    std::filesystem::remove_all(dir);
    return 0;
}
