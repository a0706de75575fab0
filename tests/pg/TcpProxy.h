#pragma once
// A TCP proxy in front of the throwaway cluster, for the tests of a database
// that stops answering: it listens on 127.0.0.1 (a free port), forwards each
// connection to the cluster's socket, and on Freeze() stops forwarding in
// both directions while keeping every connection open and accepting new
// ones, as a network partition behind a router looks to a server. Thaw()
// forwards again; what was held back is delivered then.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pgtest {

class TcpProxy {
public:
    /// In front of the database of `spec` (an address of the cluster).
    explicit TcpProxy(const std::string& spec);
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;
    ~TcpProxy();

    /// The same database through the proxy: "postgresql://USER@127.0.0.1:PORT/DB".
    const std::string& Spec() const { return spec_; }
    int Port() const { return port_; }
    /// Round trips seen so far: each time a client speaks again after the
    /// database answered (or for the first time), in all connections.
    int RoundTrips() const { return roundTrips_; }
    void Freeze() { frozen_ = true; }
    void Thaw() { frozen_ = false; }

private:
    void Run();

    std::string spec_, socketPath_;
    int port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> frozen_{false};
    std::atomic<int> roundTrips_{0};
    std::thread thread_;
};

}  // namespace pgtest
