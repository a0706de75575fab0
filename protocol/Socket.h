#pragma once
// Blocking TCP helpers shared by the client transport and the server: an
// owning socket handle, the byte stream of a connection (plain TCP here, TLS
// in protocol/Tls.h), and frame reading/writing with an optional deadline.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace protocol {

/// Owns a socket descriptor; closes it when destroyed.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& other) noexcept : fd_(other.Release()) {}
    Socket& operator=(Socket&& other) noexcept;
    ~Socket() { Close(); }

    int Fd() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release();
    void Close();
    /// Wakes a thread blocked on this socket (shutdown of both directions).
    void Shutdown();

private:
    int fd_ = -1;
};

/// Turns off Nagle's algorithm: a call is one write and must leave at once.
void SetNoDelay(int fd);

/// A TCP listener on `address` (dotted IPv4) and `port` (0 picks a free one),
/// with address reuse; `boundPort` receives the port it listens on. Throws
/// std::runtime_error with a clerk-readable text when it cannot listen.
Socket ListenTcp(const std::string& address, int port, int backlog, int& boundPort);

/// No deadline: wait as long as it takes.
inline constexpr std::chrono::steady_clock::time_point kNoDeadline = std::chrono::steady_clock::time_point::max();

enum class IoStatus {
    Ok,
    Closed,    ///< the peer closed the connection (before or inside a frame)
    Timeout,   ///< the deadline passed
    TooLarge,  ///< the frame's length exceeds the limit (nothing of it was read)
    Invalid,   ///< a frame of length 0
    Error,     ///< a socket error; see the text
    Refused,   ///< the reader's hooks refused the frame once its length was known (its payload not read)
};

/// Waits until fd is ready for `events` (POLLIN, POLLOUT) or the deadline
/// passes. Errors and hang-ups show in the read or write that follows.
IoStatus WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline, std::string& error);

/// The bytes of one connection, in both directions. The socket belongs to
/// whoever made the stream; shutting the socket down wakes a blocked read.
class Stream {
public:
    /// How a read may wait when nothing has arrived yet.
    enum class Wait {
        Block,      ///< one blocking read (no deadline, or the socket's receive timeout bounds it)
        PollFirst,  ///< wait for readiness first: nothing can be there yet
        TryFirst,   ///< read what is there, wait only when nothing is
    };

    virtual ~Stream() = default;
    /// Reads at least one and at most `n` bytes into `dst` (`got` says how
    /// many), waiting up to the deadline.
    virtual IoStatus ReadSome(char* dst, std::size_t n, std::size_t& got,
                              std::chrono::steady_clock::time_point deadline, Wait wait, std::string& error) = 0;
    /// Writes all bytes (a whole frame). Never raises SIGPIPE.
    virtual IoStatus WriteAll(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                              std::string& error) = 0;
    /// True when bytes already taken off the socket wait to be read (a TLS
    /// session's records): a wait on the socket alone would not see them.
    virtual bool Buffered() const { return false; }
};

/// Plain TCP over a socket it does not own.
class PlainStream final : public Stream {
public:
    explicit PlainStream(int fd) : fd_(fd) {}
    IoStatus ReadSome(char* dst, std::size_t n, std::size_t& got, std::chrono::steady_clock::time_point deadline,
                      Wait wait, std::string& error) override;
    IoStatus WriteAll(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                      std::string& error) override;

private:
    int fd_;
};

/// Reads one frame's payload. Memory grows with the bytes that actually
/// arrive (at most 1 MiB ahead of them), never with the announced length alone.
IoStatus ReadFrame(Stream& stream, std::string& payload, std::size_t maxPayload,
                   std::chrono::steady_clock::time_point deadline, std::string& error,
                   std::size_t* announced = nullptr);
/// The same on a plain socket.
IoStatus ReadFrame(int fd, std::string& payload, std::size_t maxPayload,
                   std::chrono::steady_clock::time_point deadline, std::string& error,
                   std::size_t* announced = nullptr);

/// Reads the frames of one connection through a read-ahead buffer, so a
/// small frame (header and payload) comes in one recv. Bytes read past a
/// frame stay for the next Read; Reset() drops them (with the connection).
class FrameReader {
public:
    /// What the owner of a reader hears about each frame while it arrives.
    class Hooks {
    public:
        virtual ~Hooks() = default;
        /// The frame's first byte has arrived; its frame timeout runs from now.
        virtual void FrameStarted() {}
        /// The frame's length is known (within the limit), before its
        /// payload is read; may wait, at most until `frameDeadline`. False
        /// refuses the frame: Read returns IoStatus::Refused, its payload
        /// unread (Discard drops it).
        virtual bool FrameAnnounced(std::size_t length, std::chrono::steady_clock::time_point frameDeadline)
        {
            (void)length;
            (void)frameDeadline;
            return true;
        }
    };

    /// Like ReadFrame. `frameTimeout` (zero = none) bounds the time from the
    /// frame's first byte to its last, so a peer that starts a frame and
    /// stops cannot hold the reader; waiting for the first byte is bounded
    /// by `deadline` only. With a deadline, the first wait is a poll (the
    /// answer to a call just sent is never there yet), or a blocking recv
    /// (SetFirstWaitBlocks).
    IoStatus Read(Stream& stream, std::string& payload, std::size_t maxPayload,
                  std::chrono::steady_clock::time_point deadline, std::string& error,
                  std::size_t* announced = nullptr,
                  std::chrono::milliseconds frameTimeout = std::chrono::milliseconds::zero());
    /// The same on a plain socket.
    IoStatus Read(int fd, std::string& payload, std::size_t maxPayload,
                  std::chrono::steady_clock::time_point deadline, std::string& error,
                  std::size_t* announced = nullptr,
                  std::chrono::milliseconds frameTimeout = std::chrono::milliseconds::zero());
    /// Reads and drops the payload of a frame its hooks refused (`length`
    /// from its header), so that the next frame can be read; memory stays
    /// that of the read-ahead.
    IoStatus Discard(Stream& stream, std::size_t length, std::chrono::steady_clock::time_point deadline,
                     std::string& error);
    void Reset() { begin_ = end_ = 0; }
    /// Bytes of a next frame are already read ahead.
    bool Pending() const { return begin_ != end_; }
    /// For a socket whose receive timeout (SO_RCVTIMEO) is at most the time
    /// a read may wait for its reply: the first wait of a read with a
    /// deadline is then one blocking recv instead of a poll and a recv (the
    /// later waits poll up to the deadline as before).
    void SetFirstWaitBlocks(bool on) { firstWaitBlocks_ = on; }
    /// Told of every frame's start and length (null: nobody); not owned.
    void SetHooks(Hooks* hooks) { hooks_ = hooks; }

private:
    IoStatus Fill(Stream& stream, std::chrono::steady_clock::time_point deadline, bool& waited, std::string& error);

    std::string buffer_;
    std::size_t begin_ = 0, end_ = 0;
    bool firstWaitBlocks_ = false;
    Hooks* hooks_ = nullptr;
};

/// Writes all bytes (a whole frame) on a plain socket. Never raises SIGPIPE.
IoStatus WriteAll(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                  std::string& error);

}  // namespace protocol
