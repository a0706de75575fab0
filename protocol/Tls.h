#pragma once
// TLS over a connected socket (OpenSSL), for a server reachable beyond
// loopback and its clients, and the credentials step that opens every TLS
// connection: the client's hello frame and the server's answer
// (docs/PROTOCOL.md, "Credentials").
//
//     auto ctx = protocol::TlsContext::Client(caFile, certFile, keyFile);
//     auto stream = ctx.Connect(fd, "app.example", deadline, error);  // nullptr + error on failure
//     stream->WriteAll(protocol::EncodeHelloFrame(token), deadline, error);

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/Socket.h"

struct ssl_st;
struct ssl_ctx_st;

namespace protocol {

namespace detail {
struct SslFree {
    void operator()(ssl_st* ssl) const;
};
struct SslCtxFree {
    void operator()(ssl_ctx_st* ctx) const;
};
}  // namespace detail

/// One TLS session over a socket it does not own; reads and writes keep
/// their deadlines as a plain stream's do. Destroying it sends the closing alert
/// without waiting for the peer's.
class TlsStream final : public Stream {
public:
    TlsStream(std::unique_ptr<ssl_st, detail::SslFree> ssl, int fd);
    ~TlsStream() override;

    IoStatus ReadSome(char* dst, std::size_t n, std::size_t& got, std::chrono::steady_clock::time_point deadline,
                      Wait wait, std::string& error) override;
    IoStatus WriteAll(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                      std::string& error) override;
    bool Buffered() const override;

    /// Server side: the peer presented a certificate and the configured CA
    /// verified it.
    bool PeerVerified() const;
    /// Why the peer's certificate was not verified ("" when it was, or when
    /// none was presented).
    std::string PeerCertificateProblem() const;

private:
    std::unique_ptr<ssl_st, detail::SslFree> ssl_;
    int fd_;
};

/// The configuration of one side: certificates, key, trusted CA. Loading
/// a file that is missing or bad throws std::runtime_error naming it.
class TlsContext {
public:
    /// The server's side: its certificate chain and key (PEM). With
    /// `clientCaFile`, a client may present a certificate, verified against
    /// it (the server decides afterwards what an unverified one means).
    static TlsContext Server(const std::string& certFile, const std::string& keyFile,
                             const std::string& clientCaFile);
    /// The client's side: the server's certificate is verified against
    /// `caFile` (empty: the system's trusted CAs) and must name the host
    /// connected to; a client certificate and its key are optional (both or
    /// neither).
    static TlsContext Client(const std::string& caFile, const std::string& certFile, const std::string& keyFile);

    /// The handshake on a connected socket within the deadline; nullptr and
    /// the reason when it fails.
    std::unique_ptr<TlsStream> Accept(int fd, std::chrono::steady_clock::time_point deadline,
                                      std::string& error) const;
    /// `host` is the name or IP address the certificate must carry.
    std::unique_ptr<TlsStream> Connect(int fd, const std::string& host,
                                       std::chrono::steady_clock::time_point deadline, std::string& error) const;

private:
    explicit TlsContext(std::unique_ptr<ssl_ctx_st, detail::SslCtxFree> ctx) : ctx_(std::move(ctx)) {}

    std::unique_ptr<ssl_ctx_st, detail::SslCtxFree> ctx_;
};

/// The shared token of a token file: its first line without the blanks
/// around it. The file must be a regular file that neither its group nor
/// others may read or write (e.g. mode 0600), and not empty. Throws
/// std::runtime_error with the reason (never the token).
std::string ReadTokenFile(const std::string& path);

/// Compares two secrets in time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b);

/// Largest hello payload the server reads.
inline constexpr std::size_t kMaxHelloFrame = 4096;

/// The client's first frame on a TLS connection: {"v":1,"type":"hello"} with
/// "token" when there is one (empty = none).
std::string EncodeHelloFrame(const std::string& token);

/// The hello's token ("" when it carries none). Throws DecodeError when the
/// payload is not a hello.
std::string DecodeHello(std::string_view payload);

}  // namespace protocol
