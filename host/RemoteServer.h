#pragma once
// The socket transport behind the screen's server connection: each method of
// the server object becomes one call frame to the application server and
// waits for its reply (docs/PROTOCOL.md).
//
// A failure reply comes back as ServerResult{ok = false, message}; for the two
// drawing methods it raises tk::Exception with the server's message. A refused
// or lost connection, a timeout or a malformed reply raise tk::Exception
// naming the address. After a timeout or any transport failure the connection
// is dropped; the next call connects again, so a late reply can never be taken
// for the answer to another call. A connection the server closed between
// calls is noticed before the next call, which connects again without an
// error. Texts from the server are shown without control characters.
//
// `host` may name several servers, comma-separated, each "host" or
// "host:port" (the port argument for those without one): connecting tries
// them in order and keeps the first that answers. A call whose connection is
// lost is never sent again to another server (it may have taken effect);
// the next call connects afresh, from the first of the list (or, after
// SpreadOver, from the server it picked).
//
// Each call's exchange (connecting when needed, sending, receiving) runs
// through the installed call waiter (host/CallWaiter.h): on a worker thread
// while the screen's thread waits. A call the user gives up has its
// connection shut down at once (the worker's wait ends), is dropped, and
// raises tk::Exception with the interrupted text; the next call connects
// again.
//
// With RemoteSecurity::tls the connection is TLS: the server's certificate
// is verified (its CA, and the host name or address connected to), then the
// client presents its credentials (a client certificate, a token, or both)
// in the hello frame and waits for the server's answer before its first call.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wire/ServerObject.h"
#include "host/Settings.h"
#include "protocol/Protocol.h"
#include "protocol/Socket.h"
#include "protocol/Tls.h"
#include "wire/MethodMacros.h"
#include "wire/Methods.h"

namespace host {

/// How a client reaches a server beyond loopback (the host settings WebTls,
/// WebCaFile, WebCertFile, WebKeyFile, WebTokenFile). The files are read when
/// the client connects.
struct RemoteSecurity {
    bool tls = false;
    std::string caFile;     ///< CA of the server's certificate; empty = the system's CAs
    std::string certFile;   ///< client certificate (PEM), with keyFile; optional
    std::string keyFile;
    std::string tokenFile;  ///< shared token; optional; readable by its owner only
};

/// The process's settings of the above, for the front ends:
///
///     remote->SetSecurity(host::WebSecurity());
inline RemoteSecurity WebSecurity()
{
    return {WebTls(), WebCaFile(), WebCertFile(), WebKeyFile(), WebTokenFile()};
}

class RemoteServer : public wire::IrdmApurFatGM {
public:
    /// `callTimeoutMs` bounds each call's round trip, `connectTimeoutMs`
    /// (shorter: an unreachable server should cost the clerk little) the
    /// connect.
    RemoteServer(std::string host, int port, int callTimeoutMs = 30'000, int connectTimeoutMs = kDefaultConnectTimeoutMs);
    static constexpr int kDefaultConnectTimeoutMs = 5'000;
    ~RemoteServer() override = default;

    /// Connects now (a call connects by itself when needed). Throws tk::Exception.
    void Connect();
    void Disconnect();
    /// Connecting starts at the server of the list `seed` picks (modulo its
    /// length) instead of the first, and goes round the list from there:
    /// front ends that start with different seeds spread over the servers.
    void SpreadOver(std::uint64_t seed);
    /// TLS and credentials for the next connection (plain TCP by default).
    void SetSecurity(RemoteSecurity security);
    bool Connected() const { return socket_.Valid(); }
    /// "HOST:PORT" of the server connected to (the first of the list when
    /// none is), as the messages name it.
    std::string Address() const;

    // The methods of wire/Methods.def, each one call frame.
#define SERVER_METHOD(Name, Reply, Effect, ...) WIRE_RESULT_##Reply Name(WIRE_PARAMS(__VA_ARGS__)) override;
#include "wire/Methods.def"
#undef SERVER_METHOD

private:
    void ConnectCurrent();
    /// One call of `method`: `args` hold one value per argument of its row of
    /// the method table, in order; `refs` are where the final values of its
    /// by-reference arguments go, in the order of their positions.
    protocol::Reply Call(wire::Method method, std::vector<protocol::Arg> args, std::size_t refs = 0);
    wire::ServerResult Status(wire::Method method, std::vector<protocol::Arg> args, std::vector<std::string*> refs);
    wire::ServerResult Packet(wire::Method method, std::vector<protocol::Arg> args);
    std::string Text(wire::Method method, std::vector<protocol::Arg> args);
    [[noreturn]] void Fail(const std::string& message);
    /// One call's exchange on the wire: connects when needed, sends `frame`,
    /// reads the reply's payload. Runs on the call waiter's worker.
    void Exchange(const std::string& frame, std::string& payload);
    /// Gives the running exchange up (from the waiting thread): the
    /// connection is shut down, so a blocked send or receive ends now.
    void Abandon();
    /// The connected socket's stream: plain, or TLS with the hello answered.
    void OpenStream(std::chrono::steady_clock::time_point deadline);
    /// Drops a connection the server has closed while it was idle (its
    /// idle timeout, or room made for another peer): no call was pending,
    /// so the next one simply connects again. Skipped (no system call)
    /// while the last reply is under kFreshReply old: a connection that
    /// just answered is almost never gone, and the check cannot be exact
    /// anyway (the server may close it right after); one that is gone
    /// fails the call as a lost connection, and the next call connects.
    void DropIfClosedByServer();
    static constexpr std::chrono::milliseconds kFreshReply{100};
    std::chrono::steady_clock::time_point lastReply_{};

    struct Endpoint {
        std::string host;
        int port;
    };
    std::vector<Endpoint> endpoints_;
    std::size_t current_ = 0;  ///< the endpoint connected to, or tried last
    std::size_t first_ = 0;    ///< where connecting starts (SpreadOver)
    int timeoutMs_;
    int connectTimeoutMs_;
    RemoteSecurity security_;
    std::optional<protocol::TlsContext> tls_;  ///< made at the first TLS connection
    protocol::Socket socket_;
    std::unique_ptr<protocol::Stream> stream_;  ///< over socket_ while connected
    protocol::FrameReader reader_;  ///< read-ahead of the current connection
    std::uint64_t nextId_ = 1;
    std::mutex liveMutex_;  ///< guards liveFd_ against the waiting thread's Abandon
    int liveFd_ = -1;       ///< the socket a running exchange uses (-1: none)
    std::atomic<bool> abandoned_{false};
};

}  // namespace host
