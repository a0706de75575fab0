/*
 * Runs TLS sessions with OpenSSL over sockets that stay in blocking mode, and handles the token a
 * client presents in its hello frame. A TlsContext holds the settings and certificates; Accept and
 * Connect make a session from it, put a small socket BIO under it and drive the handshake, which
 * yields a TlsStream. Handshake, reads and writes share one pattern: try the OpenSSL call, let
 * Retry wait for what the session asks, then try again until done or past the deadline. OpenSSL's
 * error queue belongs to the thread and outlives a call, so it is emptied before each such
 * attempt; otherwise an old entry would be taken for the new result.
 */
#include "protocol/Tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <msgpack.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "protocol/Protocol.h"

namespace protocol {

namespace detail {
void SslFree::operator()(ssl_st* ssl) const { SSL_free(ssl); }
void SslCtxFree::operator()(ssl_ctx_st* ctx) const { SSL_CTX_free(ctx); }
}  // namespace detail

namespace {

// The reasons OpenSSL queued for the last failure, and the queue emptied.
std::string ErrorText()
{
    std::string text;
    // Reading an entry also removes it, so the loop empties the queue even when a reason is
    // skipped as already contained in the text.
    while (const unsigned long e = ERR_get_error()) {
        const char* reason = ERR_reason_error_string(e);
        std::string one = reason ? reason : ("erro " + std::to_string(ERR_GET_REASON(e)));
        if (text.find(one) != std::string::npos) continue;
        if (!text.empty()) text += "; ";
        text += one;
    }
    return text.empty() ? "erro desconhecido" : text;
}

// The socket under a session: written with MSG_NOSIGNAL (a peer that went
// away must not raise SIGPIPE in a process, the screen's, that keeps it),
// read without waiting unless the stream allows one blocking read. The
// socket itself stays in blocking mode, as a plain stream's.
struct SocketIo {
    // Borrowed: BioDestroy frees this struct and leaves the descriptor open.
    int fd;
    // Set by TlsStream::ReadSome for its first read and used up by the next BioRead.
    bool blockingRead = false;
};

// Valid only once NewSession has attached the SocketIo; a BIO fresh from BIO_new has none.
SocketIo& IoOf(BIO* bio) { return *static_cast<SocketIo*>(BIO_get_data(bio)); }

int BioWrite(BIO* bio, const char* data, int len)
{
    BIO_clear_retry_flags(bio);
    for (;;) {
        // MSG_DONTWAIT makes this one call non-blocking although the socket is not, so a full send
        // buffer comes back here and the deadline is kept by Retry's poll. A short count is fine:
        // OpenSSL keeps the rest of the record and calls again.
        const ssize_t r = ::send(IoOf(bio).fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) return static_cast<int>(r);
        if (errno == EINTR) continue;
        // The retry flag is what turns the -1 into SSL_ERROR_WANT_WRITE; without it the session
        // would report a failed system call.
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
        return -1;
    }
}

int BioRead(BIO* bio, char* data, int len)
{
    BIO_clear_retry_flags(bio);
    SocketIo& io = IoOf(bio);
    const bool block = io.blockingRead;
    io.blockingRead = false;  // at most one blocking read a time it is allowed
    for (;;) {
        const ssize_t r = ::recv(io.fd, data, static_cast<std::size_t>(len), block ? 0 : MSG_DONTWAIT);
        if (r >= 0) return static_cast<int>(r);
        if (errno == EINTR) continue;
        // A blocking recv can end here too, when the socket's receive timeout runs out; Retry then
        // polls for whatever is left of the deadline.
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
        return -1;
    }
}

// The handshake flushes its output through the BIO and fails unless the flush reports success.
// Nothing is buffered here, so there is nothing to do; other requests are answered with 0.
long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio)
{
    // OpenSSL refuses reads and writes on a BIO not marked as initialised. The SocketIo comes
    // later, from NewSession.
    BIO_set_init(bio, 1);
    return 1;
}

int BioDestroy(BIO* bio)
{
    delete static_cast<SocketIo*>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

BIO_METHOD* SocketMethod()
{
    // Built once, on first use, and shared by all sessions; the language makes this initialisation
    // thread-safe. If it throws, the next call tries again.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "apurfat socket");
        if (!m) throw std::runtime_error("TLS: " + ErrorText());
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        BIO_meth_set_create(m, BioCreate);
        BIO_meth_set_destroy(m, BioDestroy);
        return m;
    }();
    return method;
}

// After an operation that did not complete: waits for what the session asks
// (Ok = try again), or says why it cannot go on.
IoStatus Retry(SSL* ssl, int fd, int rc, std::chrono::steady_clock::time_point deadline, std::string& error)
{
    // Taken first, because the OpenSSL calls below may change errno.
    const int savedErrno = errno;
    switch (SSL_get_error(ssl, rc)) {
    case SSL_ERROR_WANT_READ: return WaitReady(fd, POLLIN, deadline, error);
    case SSL_ERROR_WANT_WRITE: return WaitReady(fd, POLLOUT, deadline, error);
    case SSL_ERROR_ZERO_RETURN: return IoStatus::Closed;
    case SSL_ERROR_SYSCALL:
        // An empty queue means the failure came from the socket and errno tells why. A missing
        // error number, a reset and a broken pipe all count as the peer having gone, so callers
        // see Closed as they would for an ordinary end.
        if (ERR_peek_error() == 0) {
            if (savedErrno == 0 || savedErrno == ECONNRESET || savedErrno == EPIPE) return IoStatus::Closed;
            error = std::strerror(savedErrno);
            return IoStatus::Error;
        }
        error = ErrorText();
        return IoStatus::Error;
    default:
        // A peer that drops the connection without a closing alert is reported as Closed, not as a
        // protocol error. The entry is removed so that it does not linger in the thread's queue.
        if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            return IoStatus::Closed;
        }
        error = ErrorText();
        return IoStatus::Error;
    }
}

// The verification of a client's certificate goes on to the end of the
// handshake whatever it finds; the first problem is kept (as the session's
// application data: the error code + 1) and the server refuses the peer with
// a reply that says so.
int KeepFirstProblem(int ok, X509_STORE_CTX* store)
{
    // Called for each step of the chain check, with ok = 0 for a problem. Null application data
    // means none so far, hence the + 1: code 10 is stored as 11, and even code 0 would be
    // distinguishable from null. Later problems leave the first in place.
    if (!ok) {
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        if (ssl && !SSL_get_app_data(ssl)) {
            const std::intptr_t code = X509_STORE_CTX_get_error(store);
            SSL_set_app_data(ssl, reinterpret_cast<char*>(code + 1));
        }
    }
    // Returning 1 lets the handshake complete despite the problem, so PeerVerified must be asked
    // before the peer's certificate counts for anything.
    return 1;
}

using SslCtxPtr = std::unique_ptr<SSL_CTX, detail::SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, detail::SslFree>;

SslCtxPtr NewContext(const SSL_METHOD* method)
{
    SslCtxPtr ctx(SSL_CTX_new(method));
    if (!ctx) throw std::runtime_error("TLS: " + ErrorText());
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // A TLS 1.2 peer cannot start a second handshake inside a session, so the certificate findings
    // of the first one keep holding.
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
    // A small call and its reply: fewer reads when records come together.
    SSL_CTX_set_read_ahead(ctx.get(), 1);
    return ctx;
}

void LoadCertificate(SSL_CTX* ctx, const std::string& certFile, const std::string& keyFile)
{
    // The certificate goes in before the key, because OpenSSL compares a key with the certificate
    // already loaded. Stale queue entries are dropped first so that the thrown text names only
    // this failure.
    ERR_clear_error();
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1)
        throw std::runtime_error("certificado '" + certFile + "' não pôde ser lido: " + ErrorText());
    const auto mismatch = [&] {
        ERR_clear_error();
        return std::runtime_error("a chave '" + keyFile + "' não pertence ao certificado '" + certFile + "'");
    };
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        // Loading the key already detects one that belongs to another certificate; this gets the
        // clearer text, while an unreadable or malformed file gets OpenSSL's reasons.
        if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) throw mismatch();
        throw std::runtime_error("chave '" + keyFile + "' não pôde ser lida: " + ErrorText());
    }
    if (SSL_CTX_check_private_key(ctx) != 1) throw mismatch();
}

void LoadTrusted(SSL_CTX* ctx, const std::string& caFile)
{
    ERR_clear_error();
    // The null argument is the CA directory: only the given file is trusted.
    if (SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1)
        throw std::runtime_error("certificado de CA '" + caFile + "' não pôde ser lido: " + ErrorText());
}

std::unique_ptr<TlsStream> Handshake(SslPtr ssl, int fd, bool client, std::chrono::steady_clock::time_point deadline,
                                     std::string& error)
{
    for (;;) {
        ERR_clear_error();
        // The session is owned by this function: success moves it into the stream, and failure
        // frees it with its BIO on return. The socket stays open in both cases, for the caller to
        // close.
        const int rc = SSL_do_handshake(ssl.get());
        if (rc == 1) return std::make_unique<TlsStream>(std::move(ssl), fd);
        std::string why;
        const auto st = Retry(ssl.get(), fd, rc, deadline, why);
        if (st == IoStatus::Ok) continue;
        // On the client a rejected certificate aborts the handshake and Retry sees just a generic
        // failure, so the verification result is looked at first. The server skips this, since
        // KeepFirstProblem lets its handshake go on.
        const long verified = SSL_get_verify_result(ssl.get());
        if (client && verified != X509_V_OK)
            error = std::string("certificado do servidor recusado: ") + X509_verify_cert_error_string(verified);
        else if (st == IoStatus::Timeout)
            error = "tempo esgotado na negociação TLS";
        else if (st == IoStatus::Closed)
            error = "a conexão foi encerrada durante a negociação TLS";
        else
            error = "a negociação TLS falhou: " + why;
        ERR_clear_error();
        return nullptr;
    }
}

SslPtr NewSession(SSL_CTX* ctx, int fd, std::string& error)
{
    SslPtr ssl(SSL_new(ctx));
    BIO* bio = ssl ? BIO_new(SocketMethod()) : nullptr;
    if (!bio) {
        error = "TLS: " + ErrorText();
        return nullptr;
    }
    // From SSL_set_bio on, the session owns the BIO, and with the same BIO for both directions it
    // takes a single reference. SSL_free therefore ends in BioDestroy, which deletes this
    // SocketIo.
    BIO_set_data(bio, new SocketIo{fd});
    SSL_set_bio(ssl.get(), bio, bio);
    return ssl;
}

}  // namespace

// Takes a session whose handshake is done. The descriptor is the one under its BIO, kept here for
// waiting on readiness and not closed by the stream.
TlsStream::TlsStream(std::unique_ptr<ssl_st, detail::SslFree> ssl, int fd) : ssl_(std::move(ssl)), fd_(fd) {}

TlsStream::~TlsStream()
{
    // The closing alert, once, without waiting for the peer's.
    ERR_clear_error();
    // BioWrite does not wait, so with a full send buffer the alert is given up rather than holding
    // the destructor. The socket must still be open at this point: destroy the stream before
    // closing it.
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
}

IoStatus TlsStream::ReadSome(char* dst, std::size_t n, std::size_t& got,
                             std::chrono::steady_clock::time_point deadline, Wait wait, std::string& error)
{
    // Bytes the session holds already (decrypted, or read ahead) are taken
    // at once. Otherwise the first read may block as a plain one would (the
    // socket's receive timeout bounding it), or, when nothing can be there
    // yet, wait first; later reads wait up to the deadline.
    SocketIo& io = IoOf(SSL_get_rbio(ssl_.get()));
    io.blockingRead = wait == Wait::Block;
    // SSL_has_pending also counts bytes read ahead but not yet decrypted. They have left the
    // socket, so polling without this check could wait for data that is already here.
    if (wait == Wait::PollFirst && SSL_has_pending(ssl_.get()) == 0) {
        const auto st = WaitReady(fd_, POLLIN, deadline, error);
        if (st != IoStatus::Ok) return st;
    }
    for (;;) {
        ERR_clear_error();
        std::size_t r = 0;
        const int rc = SSL_read_ex(ssl_.get(), dst, n, &r);
        // Cleared here as well, because a read served from the session's own buffer does not reach
        // BioRead, and the flag would then make some later read block past its deadline.
        io.blockingRead = false;
        if (rc == 1) {
            got = r;
            return IoStatus::Ok;
        }
        // Part of a record is not enough to return. If 400 bytes of a 1000-byte record arrive, the
        // next recv finds nothing, the session asks to read, and Retry polls for the remainder up
        // to the deadline.
        const auto st = Retry(ssl_.get(), fd_, rc, deadline, error);
        if (st != IoStatus::Ok) return st;
    }
}

IoStatus TlsStream::WriteAll(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                             std::string& error)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ERR_clear_error();
        std::size_t w = 0;
        // OpenSSL requires an unfinished write to be repeated with the same data. That holds
        // because `sent` moves only on success, so the retry passes the same pointer and length.
        // After a timeout or error part of the frame may already be out. Empty input returns Ok
        // without a call.
        const int rc = SSL_write_ex(ssl_.get(), bytes.data() + sent, bytes.size() - sent, &w);
        if (rc == 1) {
            sent += w;
            continue;
        }
        const auto st = Retry(ssl_.get(), fd_, rc, deadline, error);
        if (st != IoStatus::Ok) return st;
    }
    return IoStatus::Ok;
}

// True may also mean an incomplete record, so a read that follows can still have to wait.
bool TlsStream::Buffered() const { return SSL_has_pending(ssl_.get()) == 1; }

bool TlsStream::PeerVerified() const
{
    // All three tests are needed: the verification result is also X509_V_OK when the peer sent no
    // certificate, and the application data holds a problem that KeepFirstProblem let pass.
    return SSL_get0_peer_certificate(ssl_.get()) != nullptr && SSL_get_verify_result(ssl_.get()) == X509_V_OK &&
           SSL_get_app_data(ssl_.get()) == nullptr;
}

std::string TlsStream::PeerCertificateProblem() const
{
    // Empty both when no certificate was sent and when it has no problem; PeerVerified tells the
    // two apart.
    if (!SSL_get0_peer_certificate(ssl_.get())) return {};
    long code = SSL_get_verify_result(ssl_.get());
    // The first recorded problem takes precedence over the session's final result; the stored 11
    // becomes code 10 again.
    if (const void* first = SSL_get_app_data(ssl_.get()))
        code = static_cast<long>(reinterpret_cast<std::intptr_t>(first) - 1);
    return code == X509_V_OK ? std::string() : X509_verify_cert_error_string(code);
}

TlsContext TlsContext::Server(const std::string& certFile, const std::string& keyFile,
                              const std::string& clientCaFile)
{
    SslCtxPtr ctx = NewContext(TLS_server_method());
    // Every connection is a new session: nothing to resume.
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(ctx.get(), 0);
    // The chain sent is the certificate file's, never completed from the
    // clients' CA.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_NO_AUTO_CHAIN);
    LoadCertificate(ctx.get(), certFile, keyFile);
    // Without a client CA no certificate is requested at all.
    if (!clientCaFile.empty()) {
        LoadTrusted(ctx.get(), clientCaFile);
        // The CA names offered to the client, so it picks the right certificate.
        if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(clientCaFile.c_str()))
            SSL_CTX_set_client_CA_list(ctx.get(), names);
        // SSL_VERIFY_PEER alone asks for a certificate but accepts a client that sends none. Such
        // a client, like one with a bad certificate, completes the handshake and is left to the
        // caller's checks.
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, KeepFirstProblem);
    }
    ERR_clear_error();
    return TlsContext(std::move(ctx));
}

TlsContext TlsContext::Client(const std::string& caFile, const std::string& certFile, const std::string& keyFile)
{
    SslCtxPtr ctx = NewContext(TLS_client_method());
    // A given CA file replaces the system's certificates rather than adding to them.
    if (caFile.empty()) {
        if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1)
            throw std::runtime_error("os certificados de CA do sistema não puderam ser lidos: " + ErrorText());
    } else {
        LoadTrusted(ctx.get(), caFile);
    }
    // With no callback a bad server certificate ends the handshake, unlike on the server side.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // Both empty means no client certificate; exactly one given is an error.
    if (certFile.empty() != keyFile.empty())
        throw std::runtime_error("o certificado de cliente e a sua chave são dados juntos");
    if (!certFile.empty()) LoadCertificate(ctx.get(), certFile, keyFile);
    ERR_clear_error();
    return TlsContext(std::move(ctx));
}

std::unique_ptr<TlsStream> TlsContext::Accept(int fd, std::chrono::steady_clock::time_point deadline,
                                              std::string& error) const
{
    SslPtr ssl = NewSession(ctx_.get(), fd, error);
    if (!ssl) return nullptr;
    // The role must be set before SSL_do_handshake, which would otherwise not know which side to
    // play.
    SSL_set_accept_state(ssl.get());
    return Handshake(std::move(ssl), fd, false, deadline, error);
}

std::unique_ptr<TlsStream> TlsContext::Connect(int fd, const std::string& host,
                                               std::chrono::steady_clock::time_point deadline,
                                               std::string& error) const
{
    SslPtr ssl = NewSession(ctx_.get(), fd, error);
    if (!ssl) return nullptr;
    // The certificate must name the host as it was given: an address or a name.
    in6_addr any{};
    // The parsed address is discarded; only whether it parses matters. An in6_addr has room for
    // either family.
    const bool isAddress = ::inet_pton(AF_INET, host.c_str(), &any) == 1 || ::inet_pton(AF_INET6, host.c_str(), &any) == 1;
    const bool named = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) == 1
                                 : SSL_set_tlsext_host_name(ssl.get(), host.c_str()) == 1 &&
                                       SSL_set1_host(ssl.get(), host.c_str()) == 1;
    if (!named) {
        error = "TLS: nome de servidor inválido: " + host;
        ERR_clear_error();
        return nullptr;
    }
    SSL_set_connect_state(ssl.get());
    return Handshake(std::move(ssl), fd, true, deadline, error);
}

std::string ReadTokenFile(const std::string& path)
{
    const std::string what = "o arquivo de token '" + path + "'";
    // Not blocking on open: a FIFO given by mistake is refused below, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw std::runtime_error(what + " não pôde ser aberto: " + std::strerror(errno));
    Socket owner(fd);  // closes it on every path
    struct stat st {};
    // Asked of the open descriptor, not the path, so the type and permissions checked are those of
    // the very file read below.
    if (::fstat(fd, &st) != 0) throw std::runtime_error(what + " não pôde ser lido: " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw std::runtime_error(what + " não é um arquivo comum");
    // Any group or other bit refuses the file: 0640 leaves 0040 and throws, 0600 leaves 0 and
    // passes.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw std::runtime_error(what + " pode ser lido ou alterado por outros usuários (permissões " + mode +
                                 "); só o dono pode ter acesso a ele: chmod 600 '" + path + "'");
    }
    constexpr std::size_t kMaxFile = 4096;
    // One byte more than allowed, to tell a full file from one too long: 4096 bytes pass, 4097
    // fail. The size is fixed up front so the string does not reallocate and leave a copy of the
    // token behind unwiped.
    std::string text(kMaxFile + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t r = ::read(fd, text.data() + got, text.size() - got);
        if (r == 0) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            OPENSSL_cleanse(text.data(), text.size());
            throw std::runtime_error(what + " não pôde ser lido: " + std::strerror(errno));
        }
        got += static_cast<std::size_t>(r);
    }
    // Does not return: it wipes the buffer and throws, and the lines after each call rely on that.
    const auto fail = [&](const std::string& why) {
        OPENSSL_cleanse(text.data(), text.size());
        throw std::runtime_error(what + " " + why);
    };
    if (got > kMaxFile) fail("é grande demais");
    std::string_view line(text.data(), got);
    // Only the first line counts, without blanks at its ends: "\tabc \r\nnote" gives "abc". An
    // empty first line is refused even if text follows.
    line = line.substr(0, line.find('\n'));
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
    if (line.empty()) fail("está vazio");
    // Copied before the wipe, because `line` points into `text`.
    std::string token(line);
    OPENSSL_cleanse(text.data(), text.size());
    return token;
}

bool SameSecret(std::string_view a, std::string_view b)
{
    // CRYPTO_memcmp takes the same time wherever the first difference lies; it needs equal
    // lengths, so those are compared first. Two empty strings are equal.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string EncodeHelloFrame(const std::string& token)
{
    msgpack::sbuffer payload;
    msgpack::packer<msgpack::sbuffer> pk(payload);
    // The count must match the pairs packed below: version and type, plus the token when there is
    // one.
    pk.pack_map(token.empty() ? 2 : 3);
    pk.pack(std::string_view("v"));
    pk.pack(kVersion);
    pk.pack(std::string_view("type"));
    pk.pack(std::string_view("hello"));
    if (!token.empty()) {
        pk.pack(std::string_view("token"));
        pk.pack(std::string_view(token));
    }
    std::string frame(kFrameHeaderSize, '\0');
    // The header holds the payload's length without the header itself.
    PutFrameLength(frame.data(), static_cast<std::uint32_t>(payload.size()));
    frame.append(payload.data(), payload.size());
    // Wipes the working copy of the token; the returned frame still contains it.
    OPENSSL_cleanse(payload.data(), payload.size());
    return frame;
}

std::string DecodeHello(std::string_view payload)
{
    const auto bad = [](const std::string& why) -> DecodeError { return DecodeError("apresentação inválida: " + why); };
    // In order: array entries, map entries, string bytes, binary bytes, extension bytes and
    // nesting depth. Input beyond these limits makes unpack throw, which ends as a malformed
    // message.
    msgpack::unpack_limit limits(16, 16, kMaxHelloFrame, 0, 0, 2);
    msgpack::object_handle handle;
    std::size_t offset = 0;
    try {
        handle = msgpack::unpack(payload.data(), payload.size(), offset, nullptr, nullptr, limits);
    } catch (const std::exception&) {
        throw bad("mensagem malformada");
    }
    // unpack stops after the first object, so trailing bytes show only in the offset.
    if (offset != payload.size()) throw bad("bytes a mais após a mensagem");
    const msgpack::object& root = handle.get();
    if (root.type != msgpack::type::MAP) throw bad("a mensagem deve ser um mapa");
    // Keys may come in any order and unknown ones are skipped, so the flags are judged after the
    // loop; a missing key leaves its flag false. If a key is repeated, the last one counts.
    bool isHello = false, versionOk = false;
    std::string token;
    for (std::uint32_t i = 0; i < root.via.map.size; ++i) {
        const auto& kv = root.via.map.ptr[i];
        if (kv.key.type != msgpack::type::STR) throw bad("chave que não é texto");
        const std::string_view key(kv.key.via.str.ptr, kv.key.via.str.size);
        if (key == "type") {
            isHello = kv.val.type == msgpack::type::STR &&
                      std::string_view(kv.val.via.str.ptr, kv.val.via.str.size) == "hello";
        } else if (key == "v") {
            versionOk = kv.val.type == msgpack::type::POSITIVE_INTEGER &&
                        kv.val.via.u64 == static_cast<std::uint64_t>(kVersion);
        } else if (key == "token") {
            if (kv.val.type != msgpack::type::STR) throw bad("\"token\" deve ser texto");
            // Copied, since the unpacked object is gone on return. A hello without a token yields
            // an empty string, the same as one with an empty token.
            token.assign(kv.val.via.str.ptr, kv.val.via.str.size);
        }
    }
    if (!isHello) throw bad("a conexão deve começar pela apresentação (\"type\": \"hello\")");
    if (!versionOk) throw bad("versão do protocolo desconhecida");
    return token;
}

}  // namespace protocol
