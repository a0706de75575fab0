#pragma once
// The TCP side of the application server: a listener and one thread per
// connection, each with its own connection to the store.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Protocol.h"
#include "protocol/Socket.h"
#include "protocol/Tls.h"
#include "server/Dispatcher.h"
#include "server/Checkpointer.h"
#include "server/Health.h"
#include "server/Journal.h"
#include "server/Pool.h"

namespace server {

struct ServerOptions {
    std::string listen = "127.0.0.1";  ///< IPv4 address
    int port = 8211;                   ///< 0 = let the system choose
    std::string store = "apurfat-store.db";
    std::string journal;               ///< empty = no journal
    /// The journal becomes FILE.1 before it would pass this size (0 = never).
    std::uint64_t journalMaxBytes = 64ull << 20;
    std::size_t maxCallFrame = protocol::kDefaultMaxCallFrame;
    std::size_t maxReplyFrame = protocol::kDefaultMaxReplyFrame;
    int exitAfterCalculations = 0;
    /// Time a call frame may take from its first byte to its last; a peer
    /// slower than that is disconnected (0 = no limit).
    int frameTimeoutMs = 30'000;
    /// The operator's HTTP port on 127.0.0.1 (health, metrics); -1 = none, 0 = a free one.
    int healthPort = -1;
    /// Connections served at once. Past it, the connection idle longest
    /// between calls is closed to make room; when none is idle, the new peer
    /// gets an error reply and is closed. Lowered at start to what the
    /// descriptor limit allows.
    int maxConnections = 256;
    /// A connection without a call for this long is closed (0 = never); the
    /// client connects again on its next call.
    int idleTimeoutMs = 600'000;
    /// Pages in the store's log past which the checkpointer copies it into
    /// the database file, off the calls' path.
    int checkpointPages = Checkpointer::kDefaultPages;
    /// PostgreSQL: database connections shared by all the clerks'
    /// connections (0 = ConnectionPool::DefaultSize()), and the longest a
    /// call waits for one.
    int dbPool = 0;
    int dbPoolWaitMs = 5000;

    // Beyond loopback the server speaks TLS and every client presents
    // credentials: a certificate signed by `tlsClientCaFile`, or the token of
    // `tokenFile`. On loopback all of these may be left empty (plain TCP).
    std::string tlsCertFile;      ///< the server's certificate chain (PEM)
    std::string tlsKeyFile;       ///< its private key (PEM)
    std::string tlsClientCaFile;  ///< CA of the clients' certificates
    std::string tokenFile;        ///< the shared token; only its owner may read the file
};

/// Raises the soft limit of open descriptors to the hard limit; returns the
/// soft limit now in force.
std::uint64_t RaiseDescriptorLimit();

/// Makes the object one connection serves, on that connection's thread.
using ObjectFactory = std::function<std::unique_ptr<wire::IrdmApurFatGM>()>;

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
    /// The operator's port once started (0 when there is none).
    int HealthPort() const { return healthPort_; }
    /// The operator's HTTP server, to add routes to before Start() (null
    /// without --health-port).
    HealthServer* Health() { return health_.get(); }
    /// The connection cap in force (after Start: lowered to fit the descriptor limit).
    int MaxConnections() const { return maxConnections_; }

private:
    /// Busy: in a call (or its frame); Idle: waiting for the next call;
    /// Evicted: closed by the listener to make room.
    enum class State { Busy, Idle, Evicted };
    struct Connection {
        protocol::Socket socket;
        std::string peer;
        std::thread thread;
        std::atomic<State> state{State::Busy};
        std::atomic<std::int64_t> idleSince{0};  ///< steady clock, ms
    };

    void Serve(Connection& conn);
    void ServeConnection(Connection& conn);
    void Finished(Connection* conn);
    void Reap();
    /// With the connections' lock held: closes the connection idle longest;
    /// false when every connection is busy.
    bool EvictIdle();
    void RefuseFull(protocol::Socket socket);
    /// Checks that the address is loopback or TLS and credentials are
    /// configured, and loads them. Throws std::runtime_error.
    void LoadSecurity();
    /// The connection's stream once the peer is admitted: plain TCP, or a
    /// TLS session whose hello carried valid credentials (answered with a
    /// success reply). nullptr for a refused peer, who got an error reply
    /// when the session got that far.
    std::unique_ptr<protocol::Stream> Admit(Connection& conn);

    ServerOptions options_;
    ObjectFactory factory_;
    int port_ = 0;
    protocol::Socket listener_;
    std::unique_ptr<Journal> journal_;
    /// Outlives every connection to the store (they are attached to it).
    std::unique_ptr<Checkpointer> checkpointer_;
    std::unique_ptr<HealthServer> health_;
    std::shared_ptr<ConnectionPool> pool_;  ///< PostgreSQL: the connections every clerk's call borrows
    /// PostgreSQL: while the store's check fails, the listener is closed, so
    /// that new clients are refused and take the next server of their list
    /// (the operator's port's checks, or the server's own).
    void Gate();
    void WaitWhileGated();
    std::unique_ptr<HealthMonitor> ownMonitor_;
    HealthMonitor* monitor_ = nullptr;
    std::atomic<bool> gated_{false};
    std::mutex listenerMutex_;  ///< the listener is closed and opened again while gated
    std::mutex gateMutex_;
    std::condition_variable gateWake_;
    std::thread gate_;
    int healthPort_ = 0;
    std::optional<protocol::TlsContext> tls_;
    std::string token_;  ///< the shared token; never written anywhere
    DispatchContext context_;
    std::atomic<bool> stopping_{false};
    std::mutex connectionsMutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    int maxConnections_ = 0;
    // Finished connections, joined and freed at once by the reaper thread.
    std::condition_variable reapWake_;
    std::vector<Connection*> finished_;
    std::thread reaper_;
};

}  // namespace server
