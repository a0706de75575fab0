#pragma once
// The operator's port of a server: a small HTTP/1.1 server on 127.0.0.1
// only, apart from the clerks' port.
//   GET /health   200 when the server is alive and its store answers, 503
//                 otherwise; a JSON body {"status", "store", "schema_version"}
//   GET /metrics  the process's metrics in the Prometheus text format
// Other parts add routes of their own with Route() before Start(). One
// request per connection, GET only, small requests; a request that is not
// that gets an HTTP error, never a crash.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "protocol/Socket.h"

namespace server {

class Store;
class StoreWatch;

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
};

/// Answers GET `path` (without the query) with the query string as it came
/// ("a=1&b=2", not decoded).
using HttpHandler = std::function<HttpResponse(const std::string& path, const std::string& query)>;

class HealthServer {
public:
    /// `storeAddress` is the store /health checks (its own connection).
    HealthServer(int port, std::string storeAddress);
    HealthServer(const HealthServer&) = delete;
    HealthServer& operator=(const HealthServer&) = delete;
    ~HealthServer();

    /// Serves `path` (exact match) with `handler`; before Start().
    void Route(const std::string& path, HttpHandler handler);
    /// Listens on 127.0.0.1:port (0 = a free one) and serves on a thread of
    /// its own. Returns the port. Throws std::runtime_error.
    int Start();
    void Stop();

    /// The /health answer now.
    HttpResponse Health();

    /// The served store's identity, checked by /health (set before Start()).
    void Watch(StoreWatch* watch) { watch_ = watch; }

private:
    void Run();
    void Answer(int fd);

    int port_;
    std::string storeAddress_;
    std::map<std::string, HttpHandler> routes_;
    protocol::Socket listener_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex storeMutex_;
    std::unique_ptr<Store> store_;  ///< the health check's own connection, opened again after a failure
    StoreWatch* watch_ = nullptr;
};

}  // namespace server
