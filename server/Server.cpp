#include "server/Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "server/ApurFat.h"
#include "server/Store.h"

namespace server {

Server::Server(ServerOptions options, ObjectFactory factory)
    : options_(std::move(options)), factory_(std::move(factory))
{
}

Server::~Server()
{
    Stop();
    std::lock_guard lock(connectionsMutex_);
    for (auto& c : connections_)
        if (c->thread.joinable()) c->thread.join();
}

int Server::Start()
{
    LoadSecurity();
    if (!factory_) {
        Store probe(options_.store);  // creates and migrates the schema once, up front
    }
    if (!options_.journal.empty()) journal_ = std::make_unique<Journal>(options_.journal);
    context_.journal = journal_.get();
    context_.exitAfterCalculations = options_.exitAfterCalculations;

    protocol::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.Valid()) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(s.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(options_.port));
    if (::inet_pton(AF_INET, options_.listen.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("endereço de escuta inválido: " + options_.listen);
    if (::bind(s.Fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("não foi possível escutar em " + options_.listen + ":" + std::to_string(options_.port) +
                                 ": " + std::strerror(errno));
    if (::listen(s.Fd(), 64) != 0) throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(s.Fd(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listener_ = std::move(s);
    return port_;
}

std::string Server::Address() const { return options_.listen + ":" + std::to_string(port_); }

void Server::Stop()
{
    if (stopping_.exchange(true)) return;
    listener_.Shutdown();  // wakes accept()
    std::lock_guard lock(connectionsMutex_);
    for (auto& c : connections_) c->socket.Shutdown();
}

void Server::ReapFinished()
{
    std::lock_guard lock(connectionsMutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::Run()
{
    while (!stopping_) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listener_.Fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) break;
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS) {
                if (errno == EMFILE || errno == ENFILE) ::usleep(10'000);
                continue;
            }
            std::cerr << "apurfat-server: accept: " << std::strerror(errno) << "\n";
            break;
        }
        ReapFinished();
        protocol::SetNoDelay(fd);
        char ip[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        auto conn = std::make_unique<Connection>();
        conn->socket = protocol::Socket(fd);
        conn->peer = std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port));
        std::lock_guard lock(connectionsMutex_);
        if (stopping_) break;
        Connection& ref = *conn;
        connections_.push_back(std::move(conn));
        ref.thread = std::thread([this, &ref] {
            Serve(ref);
            ref.done = true;
        });
    }
    std::list<std::unique_ptr<Connection>> left;
    {
        std::lock_guard lock(connectionsMutex_);
        for (auto& c : connections_) c->socket.Shutdown();
        left.swap(connections_);
    }
    for (auto& c : left)
        if (c->thread.joinable()) c->thread.join();
}

void Server::Serve(Connection& conn)
{
    const std::unique_ptr<protocol::Stream> stream = Admit(conn);
    if (!stream) {
        conn.socket.Shutdown();
        return;
    }
    std::string error;
    // One buffer for every reply of the connection; a large one is given
    // back after it was sent.
    std::string frame;
    constexpr std::size_t kKeptFrame = 1u << 20;
    const auto send = [&](const protocol::Reply& reply) {
        protocol::EncodeReplyFrame(reply, frame);
        if (frame.size() - protocol::kFrameHeaderSize > options_.maxReplyFrame) {
            protocol::Reply tooBig;
            tooBig.id = reply.id;
            tooBig.ok = false;
            tooBig.error = "A resposta de " + std::to_string(frame.size()) + " bytes excede o limite de " +
                           std::to_string(options_.maxReplyFrame) + " bytes.";
            protocol::EncodeReplyFrame(tooBig, frame);
        }
        const bool ok = stream->WriteAll(frame, protocol::kNoDeadline, error) == protocol::IoStatus::Ok;
        if (frame.capacity() > kKeptFrame) std::string().swap(frame);
        return ok;
    };
    std::unique_ptr<Store> store;
    std::unique_ptr<contracts::IrdmApurFatGM> object;
    try {
        if (factory_) {
            object = factory_();
            if (!object) throw std::runtime_error("nenhum objeto para a conexão");
        } else {
            store = std::make_unique<Store>(options_.store);
            object = std::make_unique<RdmApurFatGM>(*store);
        }
    } catch (const std::exception& e) {
        std::cerr << "apurfat-server: " << conn.peer << ": " << e.what() << "\n";
        return;
    }
    Dispatcher dispatcher(*object, context_, conn.peer);
    protocol::FrameReader reader;
    const auto frameTimeout = std::chrono::milliseconds(options_.frameTimeoutMs);
    std::string payload;
    while (!stopping_) {
        std::size_t announced = 0;
        const auto st = reader.Read(*stream, payload, options_.maxCallFrame, protocol::kNoDeadline, error, &announced,
                                    frameTimeout);
        if (st == protocol::IoStatus::TooLarge) {
            // The rest of that frame is not read: answer and close.
            send(dispatcher.Refuse(0, "O quadro de " + std::to_string(announced) + " bytes excede o limite de " +
                                          std::to_string(options_.maxCallFrame) + " bytes."));
            break;
        }
        if (st == protocol::IoStatus::Invalid) {
            send(dispatcher.Refuse(0, "Quadro vazio."));
            break;
        }
        // Closed, cut off, too slow to finish its frame, or failed: nothing to answer.
        if (st != protocol::IoStatus::Ok) break;
        protocol::Call call;
        try {
            call = protocol::DecodeCall(payload);
        } catch (const protocol::DecodeError& e) {
            // The frame boundary is intact, so the connection can go on.
            if (!send(dispatcher.Refuse(e.Id(), std::string("Chamada inválida: ") + e.what() + "."))) break;
            continue;
        }
        if (payload.capacity() > kKeptFrame) std::string().swap(payload);
        if (!send(dispatcher.Handle(call))) break;
    }
    conn.socket.Shutdown();
}

// ---- admission: loopback, or TLS with credentials -------------------------

namespace {

bool IsLoopback(const std::string& address)
{
    in_addr a{};
    return ::inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

}  // namespace

void Server::LoadSecurity()
{
    const auto& o = options_;
    const bool tls = !o.tlsCertFile.empty() || !o.tlsKeyFile.empty();
    const bool credentials = !o.tlsClientCaFile.empty() || !o.tokenFile.empty();
    if (tls && (o.tlsCertFile.empty() || o.tlsKeyFile.empty()))
        throw std::runtime_error("TLS precisa do certificado e da chave do servidor (--tls-cert e --tls-key)");
    // Credentials over plain TCP would travel in the clear.
    if (!tls && credentials)
        throw std::runtime_error("--tls-client-ca e --token-file exigem TLS (--tls-cert e --tls-key)");
    if (tls && !credentials)
        throw std::runtime_error(
            "com TLS os clientes apresentam credenciais: falta --tls-client-ca (certificados de cliente) ou "
            "--token-file (token compartilhado)");
    if (!tls && !IsLoopback(o.listen))
        throw std::runtime_error("escutar em " + o.listen +
                                 ", fora da interface de loopback, exige TLS e credenciais dos clientes: --tls-cert, "
                                 "--tls-key e --tls-client-ca ou --token-file (docs/SERVER.md)");
    if (!tls) return;
    if (!o.tokenFile.empty()) token_ = protocol::ReadTokenFile(o.tokenFile);
    tls_ = protocol::TlsContext::Server(o.tlsCertFile, o.tlsKeyFile, o.tlsClientCaFile);
}

std::unique_ptr<protocol::Stream> Server::Admit(Connection& conn)
{
    const int fd = conn.socket.Fd();
    if (!tls_) return std::make_unique<protocol::PlainStream>(fd);
    // The handshake and the hello are bounded as a call frame is, so a peer
    // that connects and stays silent cannot hold a thread.
    const auto deadline = options_.frameTimeoutMs > 0
                              ? std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.frameTimeoutMs)
                              : protocol::kNoDeadline;
    std::string error;
    auto stream = tls_->Accept(fd, deadline, error);
    if (!stream) {
        std::cerr << "apurfat-server: " << conn.peer << ": " << error << "\n";
        return nullptr;
    }
    const auto answer = [&](bool ok, const std::string& message) {
        protocol::Reply reply;
        reply.ok = ok;
        reply.error = message;
        std::string ignored;
        stream->WriteAll(protocol::EncodeReplyFrame(reply), deadline, ignored);
    };
    const auto refuse = [&](const std::string& why) -> std::unique_ptr<protocol::Stream> {
        std::cerr << "apurfat-server: " << conn.peer << ": acesso negado: " << why << "\n";
        answer(false, "Acesso negado: " + why + ".");
        return nullptr;
    };
    // Exactly the hello: what follows it stays in the session for the calls.
    std::string payload;
    const auto st = protocol::ReadFrame(*stream, payload, protocol::kMaxHelloFrame, deadline, error);
    if (st == protocol::IoStatus::TooLarge || st == protocol::IoStatus::Invalid)
        return refuse("a apresentação do cliente é inválida");
    if (st != protocol::IoStatus::Ok) return nullptr;  // gone or silent: nothing to answer
    std::string token;
    try {
        token = protocol::DecodeHello(payload);
    } catch (const protocol::DecodeError& e) {
        return refuse(e.what());
    }
    if (stream->PeerVerified()) {
        // A client certificate signed by the configured CA.
    } else if (const auto problem = stream->PeerCertificateProblem(); !problem.empty()) {
        return refuse("certificado de cliente não reconhecido (" + problem + ")");
    } else if (token.empty()) {
        return refuse("o servidor exige um certificado de cliente ou um token");
    } else if (token_.empty() || !protocol::SameSecret(token, token_)) {
        return refuse("token inválido");
    }
    answer(true, {});
    return stream;
}

}  // namespace server
