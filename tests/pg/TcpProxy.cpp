/*
 * Carries bytes between TCP clients and the cluster's Unix socket on a single thread. The
 * constructor takes the address apart, binds the listener and only then starts Run, which alone
 * opens, reads and closes the connections. Other threads influence it through two means: the
 * atomic frozen_, looked at once per round, and the wake pipe, by which the destructor ends the
 * loop before it joins the thread.
 */
#include "TcpProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <stdexcept>

namespace pgtest {

namespace {

// The value of `key=` in the query of a cluster address.
std::string Param(const std::string& spec, const std::string& key)
{
    const auto at = spec.find(key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 1;
    return spec.substr(start, spec.find('&', start) - start);
}

}  // namespace

TcpProxy::TcpProxy(const std::string& spec)
{
    // "postgresql://USER@/DB?host=DIR&port=N"
    const auto scheme = spec.find("://") + 3;
    const auto at = spec.find('@', scheme);
    const auto slash = spec.find('/', at);
    const auto query = spec.find('?', slash);
    const std::string user = spec.substr(scheme, at - scheme);
    const std::string db = spec.substr(slash + 1, query - slash - 1);
    socketPath_ = Param(spec, "host") + "/.s.PGSQL." + Param(spec, "port");

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one; getsockname below reads back which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error(std::string("proxy: ") + std::strerror(errno));
    port_ = ntohs(a.sin_port);
    spec_ = "postgresql://" + user + "@127.0.0.1:" + std::to_string(port_) + "/" + db;
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("proxy: pipe");
    // Started last, since Run uses the listener, the pipe and the socket path from its first
    // round.
    thread_ = std::thread([this] { Run(); });
}

TcpProxy::~TcpProxy()
{
    const char c = 0;
    // The byte makes poll return at once. The descriptors are closed only after the join, as the
    // thread may still be using them.
    [[maybe_unused]] const auto n = ::write(wake_[1], &c, 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void TcpProxy::Run()
{
    struct Pair {
        int client, server;
        bool clientSpoke = false;  ///< the last bytes passed were the client's
    };
    std::vector<Pair> pairs;
    char buf[16384];
    for (;;) {
        // Rebuilt in each round: the pipe at 0, the listener at 1, then pair i at 2 + 2i for its
        // client and 3 + 2i for its server.
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        // Read once, so that a Freeze() in the middle of a round cannot make the polled set and
        // its handling disagree.
        const bool frozen = frozen_;
        if (!frozen)
            for (const auto& p : pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
        // Frozen, nothing is read: look again for the thaw every few milliseconds.
        if (::poll(fds.data(), fds.size(), frozen ? 20 : 200) < 0) continue;
        if (fds[0].revents) break;
        const std::size_t polled = frozen ? 0 : pairs.size();  // a pair accepted now was not polled
        if (fds[1].revents & POLLIN) {
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un u{};
                u.sun_family = AF_UNIX;
                std::strncpy(u.sun_path, socketPath_.c_str(), sizeof u.sun_path - 1);
                if (::connect(s, reinterpret_cast<sockaddr*>(&u), sizeof u) == 0) {
                    pairs.push_back({c, s, false});
                } else {
                    ::close(s);
                    ::close(c);
                }
            }
        }
        // Unread bytes wait in the kernel's buffers, which is how they survive until the thaw.
        if (frozen) continue;
        // Starts with the pairs accepted in this round; without them the swap below would lose
        // their connections.
        std::vector<Pair> kept(pairs.begin() + static_cast<std::ptrdiff_t>(polled), pairs.end());
        for (std::size_t i = 0; i < polled; ++i) {
            bool closed = false;
            const pollfd& pc = fds[2 + 2 * i];
            const pollfd& ps = fds[3 + 2 * i];
            const auto pass = [&](int from, int to) {
                // Must not block: one thread serves all connections. Zero bytes means the other
                // side has closed.
                const ssize_t n = ::recv(from, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    closed = true;
                    return;
                }
                // send may take only part of the bytes, so it goes on from there. MSG_NOSIGNAL
                // turns a vanished receiver into an error instead of a SIGPIPE that could end the
                // test process.
                for (ssize_t sent = 0; n > 0 && sent < n;) {
                    const ssize_t w = ::send(to, buf + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
                    if (w <= 0) {
                        closed = true;
                        return;
                    }
                    sent += w;
                }
            };
            if (pc.revents) {
                // Only a change of direction counts: client, client, server, client makes two
                // round trips.
                if (!pairs[i].clientSpoke) ++roundTrips_;
                pairs[i].clientSpoke = true;
                pass(pairs[i].client, pairs[i].server);
            }
            if (!closed && ps.revents) {
                pairs[i].clientSpoke = false;
                pass(pairs[i].server, pairs[i].client);
            }
            // The loss of either end closes both, so each side sees the other's disconnect.
            if (closed) {
                ::close(pairs[i].client);
                ::close(pairs[i].server);
            } else {
                kept.push_back(pairs[i]);
            }
        }
        pairs.swap(kept);
    }
    for (const auto& p : pairs) {
        ::close(p.client);
        ::close(p.server);
    }
}

}  // namespace pgtest
