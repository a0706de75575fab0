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
#include "server/Metrics.h"
#include "server/Store.h"

namespace server {

Server::Server(ServerOptions options, ObjectFactory factory)
    : options_(std::move(options)), factory_(std::move(factory))
{
    if (options_.healthPort >= 0) health_ = std::make_unique<HealthServer>(options_.healthPort, options_.store);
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
    if (health_) healthPort_ = health_->Start();
    return port_;
}

std::string Server::Address() const { return options_.listen + ":" + std::to_string(port_); }

void Server::Stop()
{
    if (stopping_.exchange(true)) return;
    listener_.Shutdown();  // wakes accept()
    if (health_) health_->Stop();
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
    const int fd = conn.socket.Fd();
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
        const bool ok = protocol::WriteAll(fd, frame, protocol::kNoDeadline, error) == protocol::IoStatus::Ok;
        if (frame.capacity() > kKeptFrame) std::string().swap(frame);
        return ok;
    };
    // One store connection per client connection (its thread), opened
    // again when the database could not be reached: until then every call
    // gets the clear message, and the connection stays.
    std::unique_ptr<Store> store;
    std::unique_ptr<contracts::IrdmApurFatGM> object;
    const auto open = [&]() -> std::string {
        try {
            if (factory_) {
                object = factory_();
                if (!object) throw std::runtime_error("nenhum objeto para a conexão");
            } else {
                store = std::make_unique<Store>(options_.store);
                object = std::make_unique<RdmApurFatGM>(*store);
            }
            return {};
        } catch (const sql::Error& e) {
            if (e.GetKind() != sql::Error::Kind::Unavailable) throw;
            Metrics::Global().StoreError();
            return std::string("O banco de dados do servidor está indisponível; nada foi gravado. Tente novamente "
                               "em instantes. (") + e.what() + ")";
        }
    };
    std::string unavailable;
    try {
        unavailable = open();
    } catch (const std::exception& e) {
        std::cerr << "apurfat-server: " << conn.peer << ": " << e.what() << "\n";
        return;
    }
    Metrics::Global().ConnectionOpened();
    struct Closed {
        ~Closed() { Metrics::Global().ConnectionClosed(); }
    } closed;
    std::unique_ptr<Dispatcher> dispatcher;
    if (object) dispatcher = std::make_unique<Dispatcher>(*object, context_, conn.peer);
    const auto refuse = [&](std::uint64_t id, const std::string& message) {
        if (dispatcher) return dispatcher->Refuse(id, message);
        protocol::Reply reply;
        reply.id = id;
        reply.ok = false;
        reply.error = message;
        return reply;
    };
    protocol::FrameReader reader;
    const auto frameTimeout = std::chrono::milliseconds(options_.frameTimeoutMs);
    std::string payload;
    while (!stopping_) {
        std::size_t announced = 0;
        const auto st = reader.Read(fd, payload, options_.maxCallFrame, protocol::kNoDeadline, error, &announced,
                                    frameTimeout);
        if (st == protocol::IoStatus::TooLarge) {
            // The rest of that frame is not read: answer and close.
            send(refuse(0, "O quadro de " + std::to_string(announced) + " bytes excede o limite de " +
                                          std::to_string(options_.maxCallFrame) + " bytes."));
            break;
        }
        if (st == protocol::IoStatus::Invalid) {
            send(refuse(0, "Quadro vazio."));
            break;
        }
        // Closed, cut off, too slow to finish its frame, or failed: nothing to answer.
        if (st != protocol::IoStatus::Ok) break;
        protocol::Call call;
        try {
            call = protocol::DecodeCall(payload);
        } catch (const protocol::DecodeError& e) {
            // The frame boundary is intact, so the connection can go on.
            if (!send(refuse(e.Id(), std::string("Chamada inválida: ") + e.what() + "."))) break;
            continue;
        }
        if (payload.capacity() > kKeptFrame) std::string().swap(payload);
        if (!object) {
            unavailable = open();
            if (object) dispatcher = std::make_unique<Dispatcher>(*object, context_, conn.peer);
        }
        if (!object) {
            if (!send(refuse(call.id, unavailable))) break;
            continue;
        }
        if (!send(dispatcher->Handle(call))) break;
    }
    conn.socket.Shutdown();
}

}  // namespace server
