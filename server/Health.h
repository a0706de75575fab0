#pragma once
// The operator's port of a server: a small HTTP/1.1 server on 127.0.0.1
// only, apart from the clerks' port.
//   GET /health   200 when the server is alive and every check passes, 503
//                 with the failing checks' reasons otherwise; a JSON body
//                 {"status", "store", "schema_version", "checks": [{"name",
//                 "ok", "reason"}]}
//   GET /metrics  the process's metrics in the Prometheus text format
// Other parts add routes of their own with Route() before Start(). Requests
// are answered by a few threads at once, each read and write bounded in
// time, GET only, small requests; a request that is not that gets an HTTP
// error, never a crash. /health never waits for the store: its checks run
// on threads of their own (HealthMonitor) and it answers from their latest
// result.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Socket.h"

namespace server {

class Store;
class StoreWatch;

/// Writes a body as it is produced, to a stream that sends it on (see
/// HttpResponse::write). Throws to give up: before anything was sent the
/// client gets an error answer with the exception's text, after it the
/// connection is closed with the body unfinished.
using HttpBodyWriter = std::function<void(std::ostream& out)>;

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    /// When set, the body is what this writes instead of `body`, on the
    /// worker thread, sent as it comes: a body that fits a buffer goes out
    /// whole with its Content-Length, a larger one in chunks (HTTP/1.1
    /// chunked transfer encoding), each write bounded in time as any other,
    /// so a large report never sits whole in memory. A client that stops
    /// taking it makes the writes to `out` throw.
    HttpBodyWriter write{};
};

/// Answers GET `path` (without the query) with the query string as it came
/// ("a=1&b=2", not decoded).
using HttpHandler = std::function<HttpResponse(const std::string& path, const std::string& query)>;

/// The checks behind /health (and behind a server's refusal of new clerks
/// while its database is down), each run again and again on a thread of its
/// own, so that asking for their state never waits. A check that has been
/// running longer than its bound counts as failed ("sem resposta há N s").
class HealthMonitor {
public:
    /// "" when all is well, else the reason, for the operator. May block:
    /// the monitor bounds how long it waits to hear.
    using Check = std::function<std::string()>;
    struct Status {
        std::string name;
        bool ok = true;
        std::string reason;
    };

    explicit HealthMonitor(std::chrono::milliseconds interval = std::chrono::milliseconds(1000),
                           std::chrono::milliseconds bound = std::chrono::milliseconds(1000));
    HealthMonitor(const HealthMonitor&) = delete;
    HealthMonitor& operator=(const HealthMonitor&) = delete;
    ~HealthMonitor();

    /// Before Start().
    void Add(std::string name, Check check);
    void Start();
    /// Ends the checks' threads (a check in flight is waited for).
    void Stop();

    std::vector<Status> Current() const;
    /// Whether the check of that name passes now (true for no such check).
    bool Ok(const std::string& name) const;
    /// Whether the last run of that check that ended failed (a run still
    /// going, however long, does not count): for acting on the failure, not
    /// only reporting it.
    bool Failed(const std::string& name) const;

private:
    struct Entry {
        std::string name;
        Check check;
        std::string reason;        ///< of the last run
        bool running = false;
        std::chrono::steady_clock::time_point since;  ///< start of the run in flight
        std::thread thread;
    };
    void Loop(Entry& e);
    Status StatusOf(const Entry& e, std::chrono::steady_clock::time_point now) const;

    std::chrono::milliseconds interval_, bound_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Entry>> entries_;
};

/// The check of a store: a small query on a connection of its own, opened
/// again after a failure; `version` receives the schema version read.
HealthMonitor::Check StoreCheck(const std::string& address, std::shared_ptr<std::atomic<int>> version = {},
                                StoreWatch* watch = nullptr);

class HealthServer {
public:
    /// `storeAddress` is the store /health checks (its own connection, on the
    /// monitor's thread).
    HealthServer(int port, std::string storeAddress);
    HealthServer(const HealthServer&) = delete;
    HealthServer& operator=(const HealthServer&) = delete;
    ~HealthServer();

    /// Serves `path` (exact match) with `handler`; before Start().
    void Route(const std::string& path, HttpHandler handler);
    /// The checks /health reports; more may be added before Start().
    HealthMonitor& Monitor() { return monitor_; }
    /// Starts the checks, listens on 127.0.0.1:port (0 = a free one) and
    /// serves on threads of its own. Returns the port. Throws std::runtime_error.
    int Start();
    void Stop();

    /// The /health answer now.
    HttpResponse Health();

    /// The served store's identity, checked by /health (set before Start()).
    void Watch(StoreWatch* watch) { watch_ = watch; }
    /// Requests other than /health and /metrics answered at once; more wait
    /// for a free thread.
    static constexpr int kWorkers = 4;

private:
    struct Job {
        int fd = -1;
        std::string request;  ///< to answer; empty: only `rest` to write
        std::string rest;     ///< an answer's part not yet written
    };
    void Run();
    void Dispatch(int fd, std::string request);
    void Queue(int fd, std::string request, std::string rest);
    void Work();
    HttpResponse Respond(const std::string& request);
    static std::string Format(const HttpResponse& response);
    /// Sends `response`, whose body is written by response.write.
    static void Stream(int fd, const HttpResponse& response);

    int port_;
    std::string storeAddress_;
    std::map<std::string, HttpHandler> routes_;
    HealthMonitor monitor_;
    std::shared_ptr<std::atomic<int>> schemaVersion_ = std::make_shared<std::atomic<int>>(0);
    protocol::Socket listener_;
    std::thread thread_;
    std::vector<std::thread> workers_;
    std::mutex queueMutex_;
    std::condition_variable queueWake_;
    std::deque<Job> queue_;  ///< read, not yet answered
    std::set<int> active_;   ///< being answered by a worker
    std::atomic<bool> stopping_{false};
    StoreWatch* watch_ = nullptr;
};

}  // namespace server
