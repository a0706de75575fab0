#include "protocol/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "protocol/Protocol.h"

namespace protocol {

IoStatus WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline, std::string& error)
{
    for (;;) {
        int timeoutMs = -1;
        if (deadline != kNoDeadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return IoStatus::Timeout;
            timeoutMs = static_cast<int>(std::min<long long>(left, 60'000));
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r > 0) return IoStatus::Ok;  // errors and hang-ups show in the following read/write
        if (r == 0) continue;            // re-check the deadline
        if (errno == EINTR) continue;
        error = std::strerror(errno);
        return IoStatus::Error;
    }
}

namespace {

IoStatus ReadExactly(Stream& stream, char* dst, std::size_t n, std::chrono::steady_clock::time_point deadline,
                     std::string& error)
{
    // With a deadline, read what is there first and wait only when nothing is.
    const auto wait = deadline != kNoDeadline ? Stream::Wait::TryFirst : Stream::Wait::Block;
    std::size_t got = 0;
    while (got < n) {
        std::size_t r = 0;
        const auto st = stream.ReadSome(dst + got, n - got, r, deadline, wait, error);
        if (st != IoStatus::Ok) return st;
        got += r;
    }
    return IoStatus::Ok;
}

}  // namespace

IoStatus PlainStream::ReadSome(char* dst, std::size_t n, std::size_t& got,
                               std::chrono::steady_clock::time_point deadline, Wait wait, std::string& error)
{
    bool blocking = wait == Wait::Block;
    if (wait == Wait::PollFirst) {
        const auto st = WaitReady(fd_, POLLIN, deadline, error);
        if (st != IoStatus::Ok) return st;
    }
    for (;;) {
        const ssize_t r = ::recv(fd_, dst, n, blocking ? 0 : MSG_DONTWAIT);
        if (r > 0) {
            got = static_cast<std::size_t>(r);
            return IoStatus::Ok;
        }
        if (r == 0) return IoStatus::Closed;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A blocking read that timed out (the socket's receive timeout):
            // from here on, wait up to the deadline.
            blocking = false;
            const auto st = WaitReady(fd_, POLLIN, deadline, error);
            if (st != IoStatus::Ok) return st;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == ECONNRESET) return IoStatus::Closed;
        error = std::strerror(errno);
        return IoStatus::Error;
    }
}

IoStatus PlainStream::WriteAll(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                               std::string& error)
{
    std::size_t sent = 0;
    const int flags = MSG_NOSIGNAL | (deadline != kNoDeadline ? MSG_DONTWAIT : 0);
    while (sent < bytes.size()) {
        const ssize_t r = ::send(fd_, bytes.data() + sent, bytes.size() - sent, flags);
        if (r >= 0) {
            sent += static_cast<std::size_t>(r);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const auto st = WaitReady(fd_, POLLOUT, deadline, error);
            if (st != IoStatus::Ok) return st;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == ECONNRESET) return IoStatus::Closed;
        error = std::strerror(errno);
        return IoStatus::Error;
    }
    return IoStatus::Ok;
}

Socket ListenTcp(const std::string& address, int port, int backlog, int& boundPort)
{
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.Valid()) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(s.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("endereço de escuta inválido: " + address);
    if (::bind(s.Fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("não foi possível escutar em " + address + ":" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    if (::listen(s.Fd(), backlog) != 0) throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(s.Fd(), reinterpret_cast<sockaddr*>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    return s;
}

Socket& Socket::operator=(Socket&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

int Socket::Release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Socket::Close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Socket::Shutdown()
{
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void SetNoDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

IoStatus ReadFrame(int fd, std::string& payload, std::size_t maxPayload,
                   std::chrono::steady_clock::time_point deadline, std::string& error, std::size_t* announced)
{
    PlainStream stream(fd);
    return ReadFrame(stream, payload, maxPayload, deadline, error, announced);
}

IoStatus ReadFrame(Stream& stream, std::string& payload, std::size_t maxPayload,
                   std::chrono::steady_clock::time_point deadline, std::string& error, std::size_t* announced)
{
    char header[kFrameHeaderSize];
    payload.clear();
    auto st = ReadExactly(stream, header, sizeof header, deadline, error);
    if (st != IoStatus::Ok) return st;
    const std::size_t n = GetFrameLength(header);
    if (announced) *announced = n;
    if (n == 0) return IoStatus::Invalid;
    if (n > maxPayload) return IoStatus::TooLarge;
    // Grow with the data, so an announced length alone costs nothing.
    constexpr std::size_t kStep = 1u << 20;
    std::size_t got = 0;
    while (got < n) {
        const std::size_t chunk = std::min(kStep, n - got);
        payload.resize(got + chunk);
        st = ReadExactly(stream, payload.data() + got, chunk, deadline, error);
        if (st != IoStatus::Ok) return st;
        got += chunk;
    }
    return IoStatus::Ok;
}

namespace {
constexpr std::size_t kReadAhead = 64 * 1024;
}

// Reads what is there into the buffer (at least one byte), waiting as
// needed: a blocking read without a deadline, else poll and read.
IoStatus FrameReader::Fill(Stream& stream, std::chrono::steady_clock::time_point deadline, bool& waited,
                           std::string& error)
{
    if (begin_ == end_) begin_ = end_ = 0;
    if (buffer_.size() < kReadAhead) buffer_.resize(kReadAhead);
    if (end_ == buffer_.size()) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // The first wait of a read: nothing is there yet. With the socket's own
    // receive timeout bounding it, one blocking read waits and reads;
    // otherwise poll first.
    auto wait = Stream::Wait::TryFirst;
    if (deadline == kNoDeadline) {
        wait = Stream::Wait::Block;
    } else if (!waited) {
        waited = true;
        wait = firstWaitBlocks_ ? Stream::Wait::Block : Stream::Wait::PollFirst;
    }
    std::size_t got = 0;
    const auto st = stream.ReadSome(buffer_.data() + end_, buffer_.size() - end_, got, deadline, wait, error);
    if (st == IoStatus::Ok) end_ += got;
    return st;
}

IoStatus FrameReader::Read(int fd, std::string& payload, std::size_t maxPayload,
                           std::chrono::steady_clock::time_point deadline, std::string& error, std::size_t* announced,
                           std::chrono::milliseconds frameTimeout)
{
    PlainStream stream(fd);
    return Read(stream, payload, maxPayload, deadline, error, announced, frameTimeout);
}

IoStatus FrameReader::Read(Stream& stream, std::string& payload, std::size_t maxPayload,
                           std::chrono::steady_clock::time_point deadline, std::string& error, std::size_t* announced,
                           std::chrono::milliseconds frameTimeout)
{
    payload.clear();
    bool waited = false;
    auto frameDeadline = deadline;
    const auto started = [&] {
        if (frameTimeout.count() > 0)
            frameDeadline = std::min(deadline, std::chrono::steady_clock::now() + frameTimeout);
        if (hooks_) hooks_->FrameStarted();
    };
    if (begin_ != end_) started();
    while (end_ - begin_ < kFrameHeaderSize) {
        const bool empty = begin_ == end_;
        const auto st = Fill(stream, empty ? deadline : frameDeadline, waited, error);
        if (st != IoStatus::Ok) return st;
        if (empty) started();
    }
    const std::size_t n = GetFrameLength(buffer_.data() + begin_);
    begin_ += kFrameHeaderSize;
    if (announced) *announced = n;
    if (n == 0) return IoStatus::Invalid;
    if (n > maxPayload) {
        Reset();
        return IoStatus::TooLarge;
    }
    if (hooks_ && !hooks_->FrameAnnounced(n, frameDeadline)) return IoStatus::Refused;
    // What the read-ahead holds, then the rest straight into the payload; it
    // grows with the data, doubling (never more than the bytes that came
    // ahead of them), so an announced length alone costs nothing and a large
    // frame is copied a bounded number of times.
    std::size_t got = std::min(n, end_ - begin_);
    if (n <= kReadAhead) {
        while (end_ - begin_ < n) {
            const auto st = Fill(stream, frameDeadline, waited, error);
            if (st != IoStatus::Ok) return st;
        }
        payload.assign(buffer_.data() + begin_, n);
        begin_ += n;
        return IoStatus::Ok;
    }
    // A large frame: room for all of it at once (address space only: a page
    // costs memory once bytes arrive in it, so an announced length alone
    // still costs nothing), filled through the read-ahead buffer; no copy
    // of a half-read payload into a larger one.
    payload.reserve(n);
    payload.assign(buffer_.data() + begin_, got);
    begin_ = end_ = 0;
    if (buffer_.size() < kReadAhead) buffer_.resize(kReadAhead);
    while (payload.size() < n) {
        const std::size_t chunk = std::min(n - payload.size(), kReadAhead);
        const auto st = ReadExactly(stream, buffer_.data(), chunk, frameDeadline, error);
        if (st != IoStatus::Ok) return st;
        payload.append(buffer_.data(), chunk);
    }
    return IoStatus::Ok;
}

IoStatus FrameReader::Discard(Stream& stream, std::size_t length, std::chrono::steady_clock::time_point deadline,
                              std::string& error)
{
    bool waited = true;  // the frame has begun: no first wait
    for (;;) {
        const std::size_t here = std::min(length, end_ - begin_);
        begin_ += here;
        length -= here;
        if (length == 0) return IoStatus::Ok;
        const auto st = Fill(stream, deadline, waited, error);
        if (st != IoStatus::Ok) return st;
    }
}

IoStatus WriteAll(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline, std::string& error)
{
    return PlainStream(fd).WriteAll(bytes, deadline, error);
}

}  // namespace protocol
