#pragma once
// The TCP side of the application server: a listener and one thread per
// connection, each with its own connection to the store.

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "protocol/Protocol.h"
#include "protocol/Socket.h"
#include "protocol/Tls.h"
#include "server/Dispatcher.h"
#include "server/Journal.h"

namespace server {

struct ServerOptions {
    std::string listen = "127.0.0.1";  ///< IPv4 address
    int port = 8211;                   ///< 0 = let the system choose
    std::string store = "apurfat-store.db";
    std::string journal;               ///< empty = no journal
    std::size_t maxCallFrame = protocol::kDefaultMaxCallFrame;
    std::size_t maxReplyFrame = protocol::kDefaultMaxReplyFrame;
    int exitAfterCalculations = 0;
    /// Time a call frame may take from its first byte to its last; a peer
    /// slower than that is disconnected (0 = no limit).
    int frameTimeoutMs = 30'000;

    // Beyond loopback the server speaks TLS and every client presents
    // credentials: a certificate signed by `tlsClientCaFile`, or the token of
    // `tokenFile`. On loopback all of these may be left empty (plain TCP).
    std::string tlsCertFile;      ///< the server's certificate chain (PEM)
    std::string tlsKeyFile;       ///< its private key (PEM)
    std::string tlsClientCaFile;  ///< CA of the clients' certificates
    std::string tokenFile;        ///< the shared token; only its owner may read the file
};

/// Makes the object one connection serves, on that connection's thread.
using ObjectFactory = std::function<std::unique_ptr<contracts::IrdmApurFatGM>()>;

class Server {
public:
    /// Serves the store's business object (`server::RdmApurFatGM` over its
    /// own connection to `options.store`), or, with `factory`, the objects it
    /// makes (one per connection; the store is then never opened).
    explicit Server(ServerOptions options, ObjectFactory factory = {});
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server();

    /// Opens (and migrates) the store (unless a factory was given), the
    /// journal, and starts listening.
    /// Returns the port actually bound. Throws std::runtime_error.
    int Start();
    /// Accepts connections until Stop(); then closes them and joins their threads.
    void Run();
    /// Thread-safe; wakes Run() and every connection.
    void Stop();

    /// "HOST:PORT" once started.
    std::string Address() const;

private:
    struct Connection {
        protocol::Socket socket;
        std::string peer;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void Serve(Connection& conn);
    /// Checks that the address is loopback or TLS and credentials are
    /// configured, and loads them. Throws std::runtime_error.
    void LoadSecurity();
    /// The connection's stream once the peer is admitted: plain TCP, or a
    /// TLS session whose hello carried valid credentials (answered with a
    /// success reply). nullptr for a refused peer, who got an error reply
    /// when the session got that far.
    std::unique_ptr<protocol::Stream> Admit(Connection& conn);
    void ReapFinished();

    ServerOptions options_;
    ObjectFactory factory_;
    int port_ = 0;
    protocol::Socket listener_;
    std::unique_ptr<Journal> journal_;
    std::optional<protocol::TlsContext> tls_;
    std::string token_;  ///< the shared token; never written anywhere
    DispatchContext context_;
    std::atomic<bool> stopping_{false};
    std::mutex connectionsMutex_;
    std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace server
