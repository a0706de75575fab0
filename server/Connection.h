#pragma once
// One client connection of the application server, served on its own
// thread: its admission (the TLS handshake and the hello), then its calls,
// one after another. The listener reads each connection's phase to choose
// whom to close when the server is full (docs/SERVER.md, "Connections").

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "protocol/Protocol.h"
#include "protocol/Socket.h"
#include "server/Dispatcher.h"
#include "server/Server.h"
#include "server/Store.h"

namespace server {

class Server::Connection final : private protocol::FrameReader::Hooks {
public:
    /// Hello: accepted, before its hello (TLS) or its first whole call
    /// (plain TCP). Idle: between calls. Receiving: a call's frame is
    /// arriving. Working: a whole call is being answered (never evicted).
    /// Evicted: closed by the listener to make room, or the thread is done.
    enum class Phase { Hello, Idle, Receiving, Working, Evicted };

    Connection(Server& server, protocol::Socket socket, std::string peer);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() override;

    /// The connection's thread: admission, then calls until the peer
    /// leaves, the connection is evicted or idle too long, or the server stops.
    void Run();

    // For the listener (with the connections' lock held).
    Phase CurrentPhase() const { return phase_.load(); }
    /// Steady clock (ms) at which the phase began: the connection, the
    /// frame's first byte, or the end of the last call.
    std::int64_t Since() const { return since_.load(); }
    /// Bytes of a call came before the hello was done (plain TCP): a peer
    /// that sends its call whole is past them at once.
    bool StartedInHello() const { return startedInHello_.load(); }
    /// A whole call waits in the socket, not yet read: the connection is
    /// about to be Working and is not taken (plain TCP; with TLS any byte).
    bool CallWaiting() const;
    /// Closes the connection if it is still in `seen`; false when it moved on.
    bool Evict(Phase seen);
    /// Wakes the thread (the server stops).
    void Shutdown() { socket_.Shutdown(); }
    /// Gives up the socket of a connection never run (the server is full).
    int Release() { return socket_.Release(); }

    std::thread thread;

private:
    // FrameReader::Hooks
    void FrameStarted() override;
    bool FrameAnnounced(std::size_t length, std::chrono::steady_clock::time_point frameDeadline) override;

    /// The stream once the peer is admitted, or null (refused or gone).
    std::unique_ptr<protocol::Stream> Admit();
    /// Reads and answers one call; false when the connection ends.
    bool ServeCall();
    /// Decodes and answers a whole frame; false when the reply could not be sent.
    bool Answer();
    /// Makes the business object on the first call (and again while the
    /// store is unavailable); empty, or the message for the call.
    std::string Open();
    bool Send(const protocol::Reply& reply);
    protocol::Reply Refuse(std::uint64_t id, const std::string& message);
    /// Moves `from` to `to`; false when the listener evicted it first.
    bool Enter(Phase from, Phase to);
    /// Reserves `bytes` in all from the decode budget (what the frame's
    /// length reserved counts); empty, or why the call is refused.
    std::string Reserve(std::size_t bytes, std::chrono::steady_clock::time_point deadline);
    void ReleaseBudget();

    Server& server_;
    protocol::Socket socket_;
    std::string peer_;
    std::atomic<Phase> phase_{Phase::Hello};
    std::atomic<std::int64_t> since_{0};
    std::atomic<bool> startedInHello_{false};

    std::unique_ptr<protocol::Stream> stream_;
    protocol::FrameReader reader_;
    std::string payload_;
    std::string frame_;        ///< one buffer for every reply
    std::size_t reserved_ = 0;  ///< bytes this connection holds of the decode budget
    std::string refusal_;       ///< why FrameAnnounced refused the frame
    std::unique_ptr<Store> store_;
    std::unique_ptr<ServedObject> object_;
    std::unique_ptr<Dispatcher> dispatcher_;
    bool counted_ = false;  ///< counted in the metrics' open connections
};

}  // namespace server
