#pragma once
// The TCP side of the application server: a listener and one thread per
// connection, each with its own connection to the store.

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "protocol/Protocol.h"
#include "protocol/Socket.h"
#include "server/Dispatcher.h"
#include "server/Health.h"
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
    /// The operator's HTTP port on 127.0.0.1 (health, metrics); -1 = none, 0 = a free one.
    int healthPort = -1;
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
    /// The operator's port once started (0 when there is none).
    int HealthPort() const { return healthPort_; }
    /// The operator's HTTP server, to add routes to before Start() (null
    /// without --health-port).
    HealthServer* Health() { return health_.get(); }

private:
    struct Connection {
        protocol::Socket socket;
        std::string peer;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void Serve(Connection& conn);
    void ReapFinished();

    ServerOptions options_;
    ObjectFactory factory_;
    int port_ = 0;
    protocol::Socket listener_;
    std::unique_ptr<Journal> journal_;
    std::unique_ptr<HealthServer> health_;
    int healthPort_ = 0;
    DispatchContext context_;
    std::atomic<bool> stopping_{false};
    std::mutex connectionsMutex_;
    std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace server
