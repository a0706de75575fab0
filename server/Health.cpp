#include "server/Health.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "server/Metrics.h"
#include "server/Store.h"

namespace server {

namespace {

constexpr std::size_t kMaxRequest = 8192;
constexpr int kRequestTimeoutMs = 5000;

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
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

void SendAll(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

HealthServer::HealthServer(int port, std::string storeAddress) : port_(port), storeAddress_(std::move(storeAddress))
{
    Route("/health", [this](const std::string&, const std::string&) { return Health(); });
    Route("/metrics", [](const std::string&, const std::string&) {
        return HttpResponse{200, "text/plain; version=0.0.4; charset=utf-8", Metrics::Global().Exposition()};
    });
}

HealthServer::~HealthServer() { Stop(); }

void HealthServer::Route(const std::string& path, HttpHandler handler) { routes_[path] = std::move(handler); }

int HealthServer::Start()
{
    // The operator's port is never reachable from the network.
    listener_ = protocol::ListenTcp("127.0.0.1", port_, 16, port_);
    thread_ = std::thread([this] { Run(); });
    return port_;
}

void HealthServer::Stop()
{
    if (stopping_.exchange(true)) return;
    listener_.Shutdown();
    if (thread_.joinable()) thread_.join();
}

void HealthServer::Run()
{
    while (!stopping_) {
        const int fd = ::accept4(listener_.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) break;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE) {
                ::usleep(10'000);
                continue;
            }
            break;
        }
        protocol::Socket conn(fd);
        Answer(fd);
    }
}

HttpResponse HealthServer::Health()
{
    std::string storeState = "reachable";
    int version = 0;
    bool ok = true;
    {
        std::lock_guard lock(storeMutex_);
        try {
            if (watch_ && !watch_->Check()) {
                store_.reset();
                ok = false;
                storeState = "lost: " + watch_->Reason();
            } else {
                if (!store_) store_ = std::make_unique<Store>(storeAddress_);
                version = store_->SchemaVersion();
                if (version == 0) {  // emptied under the server
                    store_.reset();
                    ok = false;
                    storeState = "lost: o armazenamento está vazio (não tem o esquema do servidor)";
                }
            }
        } catch (const std::exception& e) {
            store_.reset();
            ok = false;
            storeState = std::string("unreachable: ") + e.what();
        }
    }
    std::string body = "{\"status\":" + JsonText(ok ? "ok" : "degraded") + ",\"store\":" + JsonText(storeState) +
                       ",\"schema_version\":" + std::to_string(version) + "}\n";
    return {ok ? 200 : 503, "application/json", std::move(body)};
}

void HealthServer::Answer(int fd)
{
    // The request line and headers, up to the blank line.
    std::string request;
    char buf[2048];
    while (request.find("\r\n\r\n") == std::string::npos && request.find("\n\n") == std::string::npos) {
        if (request.size() > kMaxRequest) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kRequestTimeoutMs) <= 0) return;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, static_cast<std::size_t>(n));
    }
    HttpResponse response;
    const auto lineEnd = request.find_first_of("\r\n");
    const std::string line = request.substr(0, lineEnd);
    const auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (request.size() > kMaxRequest || sp1 == std::string::npos || sp2 == sp1) {
        response = {400, "text/plain; charset=utf-8", "bad request\n"};
    } else if (line.substr(0, sp1) != "GET") {
        response = {405, "text/plain; charset=utf-8", "only GET\n"};
    } else {
        const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        const auto q = target.find('?');
        const std::string path = target.substr(0, q), query = q == std::string::npos ? "" : target.substr(q + 1);
        const auto route = routes_.find(path);
        if (route == routes_.end()) {
            response = {404, "text/plain; charset=utf-8", "not found\n"};
        } else {
            try {
                response = route->second(path, query);
            } catch (const std::exception& e) {
                response = {503, "text/plain; charset=utf-8", std::string(e.what()) + "\n"};
            }
        }
    }
    SendAll(fd, "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) +
                    "\r\nContent-Type: " + response.contentType + "\r\nContent-Length: " +
                    std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n" + response.body);
}

}  // namespace server
