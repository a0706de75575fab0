// What preparing a client list costs per client. The screen is created as
// the shell creates it; the list is loaded into cdsClienFilial, which runs
// the two-pass preparation of every row against a fast in-process server
// object. The server's own time (building its replies) is measured alone on
// the same calls and taken out of the per-client figure, so that the figure
// is the screen's and the toolkit's work.
//
// Clients cycle through the record states the preparation tells apart: no
// control record, a locked one, an unlocked one; every fourth client is
// principal (and so visited again by the second pass).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "wire/ForwardingServer.h"
#include "wire/ServerObject.h"
#include "host/Application.h"
#include "host/NetConnection.h"
#include "host/Settings.h"
#include "screen/Cli_kvb17400.h"
#include "wire/Methods.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class RecordState { None, Locked, Unlocked };

RecordState StateOf(int client) { return static_cast<RecordState>(client % 3); }
bool Principal(int client) { return client % 4 == 0; }

std::string ClientCode(int client) { return std::to_string(1000000 + client); }

wire::DataPacket ClientPacket(int clients)
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetClienFilial);
    p.rows.reserve(static_cast<std::size_t>(clients));
    for (int i = 0; i < clients; ++i)
        p.AddRow({ClientCode(i), "12345678000190", "Cliente " + std::to_string(i), wire::Value{}, wire::Value{}, "N", "J",
                  "N", wire::Value{}, Principal(i) ? "S" : "N", wire::Value{}});
    return p;
}

wire::DataPacket ControlRecordPacket(RecordState state)
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetDtApuracao);
    if (state != RecordState::None)
        p.AddRow({45292.0, 45322.0, state == RecordState::Locked ? "S" : "N", "0000000123", "0001"});
    return p;
}

wire::DataPacket HistoryPacket(int calculations)
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetApurCliente);
    for (int i = 0; i < calculations; ++i)
        p.AddRow({45000.0 + i});
    return p;
}

// The replies, made once; a call copies one, as a reply off the wire is a
// fresh value too.
struct Replies {
    wire::DataPacket records[3] = {ControlRecordPacket(RecordState::None), ControlRecordPacket(RecordState::Locked),
                                 ControlRecordPacket(RecordState::Unlocked)};
    wire::DataPacket histories[3] = {HistoryPacket(0), HistoryPacket(1), HistoryPacket(2)};
    wire::DataPacket clients;
    wire::DataPacket billing;
    long long numbersDrawn = 0;

    // Client codes are 1000000 + the client's position: the stand-in finds a
    // client in constant time without touching memory, so what grows with
    // the list is the screen's work, not the stand-in's.
    static int IndexOf(const std::string& client) { return std::stoi(client) - 1000000; }
};

Replies* replies = nullptr;

class FastServer : public wire::ForwardingServer {
public:
    using ServerResult = wire::ServerResult;

    ServerResult GetClienFilial(const std::string&, const std::string&) override
    {
        return ServerResult::Packet(replies->clients);
    }
    ServerResult GetFiliFatur(const std::string&) override { return ServerResult::Packet(replies->billing); }
    ServerResult GetDtApuracao(const std::string& client, const std::string&) override
    {
        return ServerResult::Packet(replies->records[static_cast<int>(StateOf(replies->IndexOf(client)))]);
    }
    ServerResult GetApurCliente(const std::string& client, const std::string&) override
    {
        return ServerResult::Packet(replies->histories[replies->IndexOf(client) % 3]);
    }
    std::string ProPrxApurFat(const std::string&) override
    {
        const std::string n = std::to_string(++replies->numbersDrawn);
        return std::string(10 - n.size(), '0') + n;
    }

private:
    ServerResult Unanswered(wire::Method) override { return ServerResult::Failure("not used by the preparation"); }
};

void UseClients(Replies& r, int clients)
{
    r.clients = ClientPacket(clients);
}

// The server calls the preparation makes for these clients, in its order,
// made straight to the server object: the server's share of the time.
double ServerOnlyMs(wire::IrdmApurFatGM& server, int clients)
{
    std::size_t sink = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < clients; ++i) {
        const std::string code = ClientCode(i);
        sink += server.GetDtApuracao(code, "0001").packet->RowCount();
        if (StateOf(i) != RecordState::Locked)
            sink += server.GetApurCliente(code, "0001").packet->RowCount();
    }
    for (int i = 0; i < clients; ++i) {
        if (!Principal(i))
            continue;
        const std::string code = ClientCode(i);
        sink += server.GetDtApuracao(code, "0001").packet->RowCount();
        if (StateOf(i) != RecordState::Unlocked)
            sink += server.ProPrxApurFat("0001").size();
    }
    const auto t1 = Clock::now();
    if (sink == 0)
        std::puts("# no replies");
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

struct Figures {
    double totalMs = 0;
    double serverMs = 0;
};

// Best of a few runs: the figure of the work, not of the machine's noise.
Figures Prepare(screen::TfrmApurFatGM& form, FastServer& direct, int clients, int runs)
{
    UseClients(*replies, clients);
    Figures best{1e300, 1e300};
    for (int run = 0; run < runs; ++run) {
        form.cdsClienFilial.Close();
        const auto t0 = Clock::now();
        form.cdsClienFilial.LoadFromPacket(replies->clients);
        const auto t1 = Clock::now();
        if (form.cdsClienFilial.RecordCount() != clients)
            std::printf("# loaded %d of %d clients\n", form.cdsClienFilial.RecordCount(), clients);
        best.totalMs = std::min(best.totalMs, std::chrono::duration<double, std::milli>(t1 - t0).count());
        best.serverMs = std::min(best.serverMs, ServerOnlyMs(direct, clients));
    }
    return best;
}

}  // namespace

// With `--profile N` the program prepares one list of N clients and prints
// only its time: a run short enough for an instruction-counting profiler.
int main(int argc, char** argv)
{
    const int profileClients = argc == 3 && std::string(argv[1]) == "--profile" ? std::stoi(argv[2]) : 0;

    Replies data;
    replies = &data;
    data.billing = wire::ReplyPacket(wire::Method::GetFiliFatur);
    data.billing.AddRow({"0001"});

    host::InstallSettings(host::Settings::Defaults());
    host::SetSetting("DataProc", "15/03/2024");
    host::SetServerObjectFactory([](const std::string&, int) { return std::make_unique<FastServer>(); });

    screen::ModuleLoad();
    auto& form = host::Application().CreateForm<screen::TfrmApurFatGM>();
    screen::frmApurFatGM = &form;
    form.medCdFilial.SetText("0001");

    FastServer direct;
    if (profileClients > 0) {
        const Figures one = Prepare(form, direct, profileClients, 1);
        std::printf("prepare_profile_ms %.2f ms\n", one.totalMs);
        host::Application().DestroyAllForms();
        screen::frmApurFatGM = nullptr;
        screen::ModuleUnload();
        return 0;
    }
    const Figures small = Prepare(form, direct, 10'000, 10);
    const Figures large = Prepare(form, direct, 100'000, 4);

    const double ownUsPerClient = (small.totalMs - small.serverMs) * 1000.0 / 10'000;
    std::printf("prepare_10k_standin_ms %.2f ms\n", small.totalMs);
    std::printf("prepare_100k_standin_ms %.2f ms\n", large.totalMs);
    std::printf("server_standin_10k_ms %.2f ms\n", small.serverMs);
    std::printf("prepare_standin_us_per_client %.3f us\n", ownUsPerClient);
    std::printf("prepare_standin_us_per_client_100k %.3f us\n", (large.totalMs - large.serverMs) * 1000.0 / 100'000);
    std::printf("prepare_standin_100k_over_10k %.2f x\n", large.totalMs / small.totalMs);

    host::Application().DestroyAllForms();
    screen::frmApurFatGM = nullptr;
    screen::ModuleUnload();
    return 0;
}
