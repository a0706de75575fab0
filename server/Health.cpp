/*
 * Answers small HTTP GET requests for an operator and runs background checks whose latest results
 * feed the health answer. Run accepts connections and reads requests on one thread; Dispatch
 * answers the two built-in paths there and passes the rest through queue_ to the Work threads,
 * which call Respond and then send the body whole or through Stream. Each check loops on its own
 * thread and leaves its outcome in an Entry under the monitor's mutex, where Health picks it up.
 * Routes and checks are read without a lock once threads run, so they must all be added before
 * Start.
 */
#include "server/Health.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <streambuf>
#include <stdexcept>

#include "server/Metrics.h"
#include "server/Store.h"

namespace server {

namespace {

// Reading stops at the first read that passes this size, so with the 2048-byte buffer in Run a
// request string can reach 8192 + 2048 = 10240 bytes before Respond turns it into a 400.
constexpr std::size_t kMaxRequest = 8192;
// Counted from the accept, not from the last byte: a client sending one byte at a time does not
// extend it.
constexpr int kRequestTimeoutMs = 5000;
// A response not taken by the client within this long is given up.
constexpr int kIoTimeoutMs = 5000;
// Connections accepted beyond the busy threads; past it a client gets 503 at once.
constexpr std::size_t kMaxQueued = 64;
// The longest a client may take to receive one answer (a report included).
constexpr int kSendLimitMs = 120'000;

// A status not listed, such as the 500 Stream sends, gets the word "Error"; the number is what
// tells clients apart.
const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

std::string JsonText(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c < 0x20) {
            // Six characters and the terminating zero fit.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

// Writes `data`, giving up (false) on a client that takes the answer slower
// than `deadline` allows in all (each write is bounded by the socket's send
// timeout).
bool SendAll(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        // Looked at between writes, so a write that blocks can overrun the deadline by up to the
        // socket's send timeout.
        if (std::chrono::steady_clock::now() > deadline) return false;
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would by
        // default end the process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            // A signal is retried. A send timeout shows up as EAGAIN and ends the transfer like
            // any other error.
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool SendAll(int fd, std::string_view data)
{
    return SendAll(fd, data, std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendLimitMs));
}

// A streamed body is sent in pieces of about this size.
constexpr std::size_t kChunk = 64 * 1024;

// The client stopped taking a streamed body.
struct ClientGone : std::runtime_error {
    // Derives from runtime_error, so Stream has to catch it before std::exception.
    ClientGone() : std::runtime_error("o cliente deixou de receber a resposta") {}
};

// The stream a streamed body is written to: it keeps up to kChunk, then
// sends the head (chunked) and the pieces. A body that never fills it is
// left for the caller to send whole.
class ChunkedBuf final : public std::streambuf {
public:
    ChunkedBuf(int fd, std::string head) : fd_(fd), head_(std::move(head)) { pending_.reserve(kChunk + 1024); }

    bool Started() const { return started_; }
    std::string& Pending() { return pending_; }
    /// The last piece and the end of the body.
    void Finish()
    {
        // Flush also sends the head if nothing has gone out yet, so the closing zero-size chunk
        // cannot precede it.
        Flush();
        Send("0\r\n\r\n");
    }

protected:
    // No put area is ever set, so single characters arrive here one by one and longer runs go to
    // xsputn.
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof()) {
            pending_ += traits_type::to_char_type(c);
            if (pending_.size() >= kChunk) Flush();
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        // The whole run is appended before the size is looked at, so one large write leaves as one
        // chunk bigger than kChunk.
        pending_.append(s, static_cast<std::size_t>(n));
        if (pending_.size() >= kChunk) Flush();
        return n;
    }

private:
    void Flush()
    {
        if (!started_) {
            // Set before sending: if the head fails halfway, Started() is already true and no
            // second answer is attempted on the same connection.
            started_ = true;
            Send(head_);
        }
        // A chunk of size zero would mean the end of the body to the client.
        if (pending_.empty()) return;
        char size[24];
        // The size is in hexadecimal and taken before the line end is appended, since that does
        // not count: 65536 bytes give "10000".
        const int k = std::snprintf(size, sizeof size, "%zx\r\n", pending_.size());
        pending_ += "\r\n";
        Send(std::string_view(size, static_cast<std::size_t>(k)));
        Send(pending_);
        pending_.clear();
    }
    void Send(std::string_view data)
    {
        if (!SendAll(fd_, data, deadline_)) throw ClientGone();
    }

    int fd_;
    std::string head_, pending_;
    bool started_ = false;
    // Runs from construction, so the time the writer spends producing the body counts against the
    // limit as well as the sending.
    const std::chrono::steady_clock::time_point deadline_ =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendLimitMs);
};

}  // namespace

// ---- the checks ------------------------------------------------------------

HealthMonitor::HealthMonitor(std::chrono::milliseconds interval, std::chrono::milliseconds bound)
    : interval_(interval), bound_(bound)
{
}

// Loop uses the mutex and the entries, so the threads must be joined before those members are
// destroyed.
HealthMonitor::~HealthMonitor() { Stop(); }

void HealthMonitor::Add(std::string name, Check check)
{
    // Allocated on its own so that the reference each thread holds does not depend on where the
    // vector keeps its elements.
    auto e = std::make_unique<Entry>();
    e->name = std::move(name);
    e->check = std::move(check);
    entries_.push_back(std::move(e));
}

void HealthMonitor::Start()
{
    // An entry whose thread is already running is skipped. stopping_ is not cleared here, so a
    // monitor once stopped does not run checks again.
    for (auto& e : entries_)
        if (!e->thread.joinable()) e->thread = std::thread([this, &entry = *e] { Loop(entry); });
}

void HealthMonitor::Stop()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a Loop that has just tested its predicate, but is not yet
        // asleep, cannot miss the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& e : entries_)
        if (e->thread.joinable()) e->thread.join();
}

void HealthMonitor::Loop(Entry& e)
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        e.running = true;
        e.since = std::chrono::steady_clock::now();
        // The check runs unlocked, so Current, Ok and Failed can read the entry while it blocks.
        // Until it ends, `reason` still holds the previous run's outcome.
        lock.unlock();
        std::string reason;
        try {
            reason = e.check();
        } catch (const std::exception& ex) {
            reason = ex.what();
        }
        lock.lock();
        e.running = false;
        e.reason = std::move(reason);
        // The interval is the pause between the end of one run and the start of the next, cut
        // short by Stop.
        wake_.wait_for(lock, interval_, [&] { return stopping_; });
    }
}

HealthMonitor::Status HealthMonitor::StatusOf(const Entry& e, std::chrono::steady_clock::time_point now) const
{
    // A run that began after `now` was taken gives a negative difference and so counts as within
    // bound. With a bound of 1000 ms, a run 2.7 s old reports "há 2 s"; with a shorter bound, 0
    // whole seconds is shown as 1.
    if (e.running && now - e.since > bound_) {
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(now - e.since).count();
        return {e.name, false, "sem resposta há " + std::to_string(s < 1 ? 1 : s) + " s"};
    }
    // Covers an idle check and one running within its bound: the last finished result stands.
    // Before the first run ends the reason is empty, which counts as passing.
    return {e.name, e.reason.empty(), e.reason};
}

std::vector<HealthMonitor::Status> HealthMonitor::Current() const
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    std::vector<Status> out;
    for (const auto& e : entries_) out.push_back(StatusOf(*e, now));
    return out;
}

bool HealthMonitor::Ok(const std::string& name) const
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if (e->name == name) return StatusOf(*e, now).ok;
    // An unknown name passes, so a misspelt one goes unnoticed.
    return true;
}

HealthMonitor::Check StoreCheck(const std::string& address, std::shared_ptr<std::atomic<int>> version,
                                StoreWatch* watch)
{
    // The connection is kept between runs. std::function needs a copyable callable, which a
    // unique_ptr captured directly would prevent; the shared_ptr allows it, and copies of the
    // check share one connection.
    auto store = std::make_shared<std::unique_ptr<Store>>();
    return [address, version, store, watch]() -> std::string {
        try {
            // The file served removed or replaced: never checked (nor made) anew.
            if (watch && !watch->Check()) {
                // The "lost: " prefix is a contract with Health, which shows such a reason as it
                // is instead of calling the store unreachable.
                store->reset();
                return "lost: " + watch->Reason();
            }
            if (!*store) {
                try {
                    *store = std::make_unique<Store>(address);
                } catch (const StoreMissing& e) {
                    // Gone or emptied under the server: changes refused from now on.
                    if (watch) watch->MarkLost(e.what());
                    return std::string("lost: ") + e.what();
                }
            }
            const int v = (*store)->SchemaVersion();
            // Stored before the zero test, so an emptied store is also reported as version 0.
            if (version) *version = v;
            if (v == 0) {  // emptied under the server: changes refused from now on
                store->reset();
                const std::string what = "o armazenamento está vazio (não tem o esquema do servidor)";
                if (watch) watch->MarkLost(what);
                return "lost: " + what;
            }
            return {};
        } catch (const std::exception& e) {
            // Dropping the connection makes the next run open a new one, so a passing failure
            // heals without a restart.
            store->reset();
            return e.what();
        }
    };
}

bool HealthMonitor::Failed(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    // Unlike Ok, this ignores `running`: a check that hangs after a good run is not Ok but has not
    // Failed.
    for (const auto& e : entries_)
        if (e->name == name) return !e->reason.empty();
    return false;
}

// ---- the HTTP side ---------------------------------------------------------

HealthServer::HealthServer(int port, std::string storeAddress) : port_(port), storeAddress_(std::move(storeAddress))
{
    Route("/health", [this](const std::string&, const std::string&) { return Health(); });
    Route("/metrics", [](const std::string&, const std::string&) {
        return HttpResponse{200, "text/plain; version=0.0.4; charset=utf-8",
                            Metrics::Global().Exposition() + OperatorExposition()};
    });
}

HealthServer::~HealthServer() { Stop(); }

// A second handler for the same path replaces the first. Several workers may call a handler at the
// same time, so it must guard what it shares.
void HealthServer::Route(const std::string& path, HttpHandler handler) { routes_[path] = std::move(handler); }

// Listening comes first, so if it throws no thread has been started yet. The store check is added
// before the monitor starts because Start walks the entries once.
int HealthServer::Start()
{
    // The operator's port is never reachable from the network.
    listener_ = protocol::ListenTcp("127.0.0.1", port_, 16, port_);
    // The store's check knows the served file's identity (Watch, before Start).
    monitor_.Add("store", StoreCheck(storeAddress_, schemaVersion_, watch_));
    monitor_.Start();
    for (int i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { Work(); });
    thread_ = std::thread([this] { Run(); });
    return port_;
}

void HealthServer::Stop()
{
    // Only the first call does the work; a later one, such as the destructor's, returns at once.
    if (stopping_.exchange(true)) return;
    listener_.Shutdown();
    // Run is joined first, so nothing more is put in queue_ while the steps below empty it.
    if (thread_.joinable()) thread_.join();
    {
        // A worker writing to a stalled client stops at once.
        std::lock_guard lock(queueMutex_);
        // stopping_ was set before this lock was taken, so no worker can add to active_ after the
        // loop. Taking the lock also ensures that a worker about to sleep gets the notify below.
        for (int fd : active_) ::shutdown(fd, SHUT_RDWR);
    }
    queueWake_.notify_all();
    for (auto& w : workers_)
        if (w.joinable()) w.join();
    {
        std::lock_guard lock(queueMutex_);
        // Jobs no worker took still own their descriptors.
        for (const auto& job : queue_) ::close(job.fd);
        queue_.clear();
    }
    monitor_.Stop();
}

// One thread reads every request (poll over the connections, each with its
// deadline), answers /health and /metrics itself (small answers from memory,
// written without waiting), and hands the other routes to the workers, whose
// writes are bounded in time: a silent or stalled client never holds the
// health check's answer.
void HealthServer::Run()
{
    struct Pending {
        int fd;
        std::string request;
        std::chrono::steady_clock::time_point deadline;
    };
    std::vector<Pending> pending;
    char buf[2048];
    while (!stopping_) {
        // Rebuilt each round: slot 0 is the listener and slot i + 1 belongs to pending[i], so
        // `pending` must not change until the swap.
        std::vector<pollfd> fds{{listener_.Fd(), POLLIN, 0}};
        for (const auto& p : pending) fds.push_back({p.fd, POLLIN, 0});
        // The 100 ms limit bounds how late a passed deadline or a stop is noticed when no traffic
        // arrives.
        const int r = ::poll(fds.data(), fds.size(), 100);
        if (stopping_) break;
        if (r < 0 && errno != EINTR) break;
        const auto now = std::chrono::steady_clock::now();
        std::vector<Pending> kept;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            auto& p = pending[i];
            bool done = false, drop = false;
            if (fds[i + 1].revents) {
                const ssize_t n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
                // The client closed, or the connection failed, before a full request came.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) drop = true;
                if (n > 0) p.request.append(buf, static_cast<std::size_t>(n));
                // Either a blank line ends the headers or the request is too large; the latter
                // still goes on, to be answered with a 400.
                done = p.request.size() > kMaxRequest || p.request.find("\r\n\r\n") != std::string::npos ||
                       p.request.find("\n\n") != std::string::npos;
            }
            if (!done && !drop && now > p.deadline) drop = true;  // too slow to ask: closed without an answer
            if (drop) {
                ::close(p.fd);
            } else if (done) {
                Dispatch(p.fd, std::move(p.request));
            } else {
                kept.push_back(std::move(p));
            }
        }
        pending.swap(kept);
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listener_.Fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Out of descriptors, the waiting connection keeps the listener readable and poll
            // would return at once; the pause prevents a busy loop.
            if (errno == EMFILE || errno == ENFILE) ::usleep(10'000);
            continue;
        }
        if (pending.size() >= kMaxQueued) {
            ::close(fd);
            continue;
        }
        pending.push_back({fd, {}, now + std::chrono::milliseconds(kRequestTimeoutMs)});
    }
    for (const auto& p : pending) ::close(p.fd);
}

// Takes over the descriptor: it is closed here or handed to Queue. The target lies between the
// first and last space, so "GET /health?x=1 HTTP/1.1" gives the path "/health". Malformed requests
// go to a worker, where Respond words the error.
void HealthServer::Dispatch(int fd, std::string request)
{
    const auto line = request.substr(0, request.find_first_of("\r\n"));
    const auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    const std::string target = sp1 != std::string::npos && sp2 > sp1 ? line.substr(sp1 + 1, sp2 - sp1 - 1) : "";
    const std::string path = target.substr(0, target.find('?'));
    if (line.rfind("GET ", 0) == 0 && (path == "/health" || path == "/metrics") && request.size() <= kMaxRequest) {
        const std::string out = Format(Respond(request));
        const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // Everything was sent, or the client is gone; only a full socket buffer leaves something
        // to do. If 400 of 1000 bytes were taken, the remaining 600 are queued.
        if (n == static_cast<ssize_t>(out.size()) || (n < 0 && errno != EAGAIN)) {
            ::close(fd);
            return;
        }
        // The rest waits for a worker (a client reading slowly).
        Queue(fd, {}, out.substr(n > 0 ? static_cast<std::size_t>(n) : 0));
        return;
    }
    Queue(fd, std::move(request), {});
}

// Exactly one of `request` and `rest` is filled, and Work tells the jobs apart by `request` being
// empty.
void HealthServer::Queue(int fd, std::string request, std::string rest)
{
    std::unique_lock lock(queueMutex_);
    if (queue_.size() >= kMaxQueued) {
        lock.unlock();
        const std::string busy = Format({503, "text/plain; charset=utf-8", "servidor ocupado\n"});
        // Run's thread is the caller, so this must not block; a client that cannot take the short
        // answer just sees the close.
        [[maybe_unused]] const auto n = ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        return;
    }
    queue_.push_back({fd, std::move(request), std::move(rest)});
    queueWake_.notify_one();
}

void HealthServer::Work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(queueMutex_);
            queueWake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Tested before the queue, so a stop leaves waiting jobs for Stop to close.
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            active_.insert(job.fd);
        }
        protocol::Socket conn(job.fd);
        // Declared after `conn` and so destroyed before it: the number leaves active_ while the
        // descriptor is still held, and Stop cannot shut down an unrelated connection that reused
        // it.
        struct Done {
            HealthServer& self;
            int fd;
            ~Done()
            {
                std::lock_guard lock(self.queueMutex_);
                self.active_.erase(fd);
            }
        } done{*this, job.fd};
        // Blocking writes now, each bounded, and the whole answer too.
        const int flags = ::fcntl(job.fd, F_GETFL);
        ::fcntl(job.fd, F_SETFL, flags & ~O_NONBLOCK);
        // Split into seconds and microseconds: 5000 ms gives 5 and 0. The timeout has effect only
        // on a blocking socket, hence the flag cleared above.
        const timeval io{kIoTimeoutMs / 1000, (kIoTimeoutMs % 1000) * 1000};
        ::setsockopt(job.fd, SOL_SOCKET, SO_SNDTIMEO, &io, sizeof io);
        if (!job.request.empty()) {
            const HttpResponse response = Respond(job.request);
            if (response.write) Stream(job.fd, response);
            else SendAll(job.fd, Format(response));
        } else {
            SendAll(job.fd, job.rest);
        }
    }
}

void HealthServer::Stream(int fd, const HttpResponse& response)
{
    ChunkedBuf buf(fd, "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) +
                           "\r\nContent-Type: " + response.contentType +
                           "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    std::ostream out(&buf);
    // Stream insertions catch what the buffer throws and merely set badbit; with this mask they
    // rethrow it, so ClientGone reaches the catch below instead of the writer running on for
    // nobody.
    out.exceptions(std::ios::badbit);
    try {
        response.write(out);
        // The body stayed below kChunk and nothing was sent, so its length is known and Format can
        // state it.
        if (!buf.Started()) {
            HttpResponse whole = response;
            whole.body = std::move(buf.Pending());
            SendAll(fd, Format(whole));
            return;
        }
        buf.Finish();
    } catch (const ClientGone&) {
        // Given up; the connection closes.
    } catch (const std::exception& e) {
        // Begun: the client sees the body end without its last chunk.
        if (!buf.Started())
            SendAll(fd, Format({500, "text/plain; charset=utf-8", std::string(e.what()) + "\n"}));
    }
}

// Builds the answer from the monitor's latest results, so it does not wait for a check. A failing
// store with the reason "timeout" is shown as "unreachable: timeout". The version is 0 until the
// first check has read one.
HttpResponse HealthServer::Health()
{
    const auto checks = monitor_.Current();
    bool ok = true;
    std::string storeState = "reachable", list;
    for (const auto& c : checks) {
        ok = ok && c.ok;
        if (c.name == "store" && !c.ok)
            storeState = c.reason.rfind("lost: ", 0) == 0 ? c.reason : "unreachable: " + c.reason;
        if (!list.empty()) list += ",";
        list += "{\"name\":" + JsonText(c.name) + ",\"ok\":" + (c.ok ? "true" : "false") +
                ",\"reason\":" + JsonText(c.reason) + "}";
    }
    std::string body = "{\"status\":" + JsonText(ok ? "ok" : "degraded") + ",\"store\":" + JsonText(storeState) +
                       ",\"schema_version\":" + std::to_string(schemaVersion_->load()) + ",\"checks\":[" + list +
                       "]}\n";
    return {ok ? 200 : 503, "application/json", std::move(body)};
}

HttpResponse HealthServer::Respond(const std::string& request)
{
    const auto lineEnd = request.find_first_of("\r\n");
    const std::string line = request.substr(0, lineEnd);
    const auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    // "GET /x" without a version has a single space, so both searches find the same one and it is
    // refused.
    if (request.size() > kMaxRequest || sp1 == std::string::npos || sp2 == sp1)
        return {400, "text/plain; charset=utf-8", "pedido inválido\n"};
    if (line.substr(0, sp1) != "GET") return {405, "text/plain; charset=utf-8", "somente GET\n"};
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const auto q = target.find('?');
    // "/r?a=1&b=2" splits into "/r" and "a=1&b=2".
    const std::string path = target.substr(0, q), query = q == std::string::npos ? "" : target.substr(q + 1);
    const auto route = routes_.find(path);
    if (route == routes_.end()) return {404, "text/plain; charset=utf-8", "caminho desconhecido\n"};
    try {
        return route->second(path, query);
    } catch (const std::exception& e) {
        // A handler's exception becomes the answer, so it does not end the thread that called it.
        return {503, "text/plain; charset=utf-8", std::string(e.what()) + "\n"};
    }
}

// Uses `body` alone: a response with `write` set has to go through Stream. Content-Length counts
// bytes, so accented text needs no special care.
std::string HealthServer::Format(const HttpResponse& response)
{
    return "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) +
           "\r\nContent-Type: " + response.contentType + "\r\nContent-Length: " + std::to_string(response.body.size()) +
           "\r\nConnection: close\r\n\r\n" + response.body;
}

}  // namespace server
