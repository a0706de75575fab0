#pragma once
// The TCP side of the application server: a listener and one thread per
// connection (server/Connection.h), each with its own connection to the
// store; the listener chooses whom to close when the server is full.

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
#include "server/Limits.h"
#include "server/Pool.h"

namespace server {

struct ServerOptions {
    std::string listen = "127.0.0.1";  ///< IPv4 address
    int port = 8211;                   ///< 0 = let the system choose
    std::string store = "apurfat-store.db";
    /// Create the store when it is missing or empty (else it must exist).
    bool createStore = false;
    std::string journal;               ///< empty = no journal
    /// The journal becomes FILE.1 before it would pass this size (0 = never).
    std::uint64_t journalMaxBytes = 64ull << 20;
    std::size_t maxCallFrame = protocol::kDefaultMaxCallFrame;
    std::size_t maxReplyFrame = protocol::kDefaultMaxReplyFrame;
    /// Bytes the calls being received and decoded may take together (a
    /// large call waits for them, up to its frame timeout, or is refused);
    /// 0 = 16 times maxCallFrame.
    std::size_t maxDecodeBytes = 0;
    /// A fault injected on purpose (--exit-after-calculations, for the
    /// tests of a server lost mid-run): the process ends right after the
    /// Nth calculation, before its reply (0 = never).
    int exitAfterCalculations = 0;
    /// Time a call frame may take from its first byte to its last; a peer
    /// slower than that is disconnected (0 = no limit).
    int frameTimeoutMs = 30'000;
    /// The operator's HTTP port on 127.0.0.1 (health, metrics); -1 = none, 0 = a free one.
    int healthPort = -1;
    /// Connections served at once. Past it one is closed to make room: a
    /// connection still before its hello first, then one whose call frame
    /// is still arriving, then the one idle longest between calls; one in a
    /// call, or whose call has arrived, is never taken. When none can be,
    /// the new peer gets an error reply and is closed. Connections before
    /// their hello are also held to a quarter of the cap apart. Lowered at
    /// start to what the descriptor limit allows.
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
using ObjectFactory = std::function<std::unique_ptr<ServedObject>()>;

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
    /// Opens the journal's file again (SIGHUP, after logrotate moved it);
    /// thread-safe, nothing without a journal.
    void ReopenJournal();

    /// "HOST:PORT" once started.
    std::string Address() const;
    /// The operator's port once started (0 when there is none).
    int HealthPort() const { return healthPort_; }
    /// The operator's HTTP server, to add routes to before Start() (null
    /// without --health-port).
    HealthServer* Health() { return health_.get(); }
    /// The connection cap in force (after Start: lowered to fit the descriptor limit).
    int MaxConnections() const { return maxConnections_; }
    /// Whether the store was lost while served (its file removed or
    /// replaced, its database emptied).
    bool StoreIsLost() const;
    /// How it was lost (empty when it was not).
    std::string StoreLost() const;

private:
    class Connection;

    void Finished(Connection* conn);
    void Reap();
    /// With the connections' lock held: closes one connection to make room
    /// (among those before their hello only, with `helloOnly`), in the
    /// order of ServerOptions::maxConnections; false when none may be taken.
    bool Evict(bool helloOnly);
    void RefuseFull(protocol::Socket socket);
    /// Checks that the address is loopback or TLS and credentials are
    /// configured, and loads them. Throws std::runtime_error.
    void LoadSecurity();
    ServerOptions options_;
    ObjectFactory factory_;
    int port_ = 0;
    protocol::Socket listener_;
    std::unique_ptr<Journal> journal_;
    /// Outlives every connection to the store (they are attached to it).
    std::unique_ptr<StoreWatch> storeWatch_;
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
    int maxHello_ = 0;  ///< connections before their hello, apart
    DecodeBudget budget_;
    LogLimiter refusedLog_;  ///< refused handshakes and hellos
    // Finished connections, joined and freed at once by the reaper thread.
    std::condition_variable reapWake_;
    std::vector<Connection*> finished_;
    std::thread reaper_;
};

}  // namespace server
