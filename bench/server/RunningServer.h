#pragma once
// A server of the benchmark's own process on a free loopback port.

#include <thread>
#include <utility>

#include "server/Server.h"

namespace benchsupport {

/// A server of this process on a free loopback port, run on its own thread.
class RunningServer {
public:
    RunningServer(server::ServerOptions options, server::ObjectFactory factory = {})
        : server_(std::move(options), std::move(factory))
    {
        port_ = server_.Start();
        runner_ = std::thread([this] { server_.Run(); });
    }
    ~RunningServer()
    {
        server_.Stop();
        runner_.join();
    }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;
    int Port() const { return port_; }

private:
    server::Server server_;
    int port_ = 0;
    std::thread runner_;
};

}  // namespace benchsupport
