#include "server/Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <algorithm>

#include "server/ApurFat.h"
#include "server/Metrics.h"
#include "server/Postgres.h"
#include "server/Store.h"
#include "wire/Methods.h"

namespace server {

namespace {

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Descriptors one connection may hold: its socket, the store, its WAL and
// shared-memory files, and one spare for SQLite's temporary files.
constexpr std::uint64_t kDescriptorsPerConnection = 5;
// Kept for the listener, the journal, standard streams and the store probe.
constexpr std::uint64_t kDescriptorsReserved = 32;

}  // namespace

std::uint64_t RaiseDescriptorLimit()
{
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    return lim.rlim_cur == RLIM_INFINITY ? std::uint64_t{1} << 20 : static_cast<std::uint64_t>(lim.rlim_cur);
}

Server::Server(ServerOptions options, ObjectFactory factory)
    : options_(std::move(options)), factory_(std::move(factory))
{
    if (options_.healthPort >= 0) health_ = std::make_unique<HealthServer>(options_.healthPort, options_.store);
}

Server::~Server()
{
    Stop();
    std::list<std::unique_ptr<Connection>> left;
    {
        std::lock_guard lock(connectionsMutex_);
        left.swap(connections_);
    }
    for (auto& c : left)
        if (c->thread.joinable()) c->thread.join();
    {
        std::lock_guard lock(connectionsMutex_);
        reapWake_.notify_all();
    }
    if (reaper_.joinable()) reaper_.join();
    checkpointer_.reset();
}

int Server::Start()
{
    LoadSecurity();
    if (!factory_) {
        Store probe(options_.store);  // creates and migrates the schema once, up front
        probe.Verify();               // a damaged store is refused before anyone is served
        if (probe.Dialect() == sql::Dialect::Sqlite)
            checkpointer_ = std::make_unique<Checkpointer>(options_.store, options_.checkpointPages);
        if (probe.Dialect() == sql::Dialect::Postgres) {
            const int size = options_.dbPool > 0 ? options_.dbPool : ConnectionPool::DefaultSize();
            const auto warning =
                CheckDatabaseRoom(probe.Db(), size + 1, sql::GetPostgresOptions().transactionPooler);
            if (!warning.empty()) std::cerr << "apurfat-server: aviso: " << warning << "\n";
            if (health_) {
                monitor_ = &health_->Monitor();
            } else {
                ownMonitor_ = std::make_unique<HealthMonitor>();
                ownMonitor_->Add("store", StoreCheck(options_.store));
                monitor_ = ownMonitor_.get();
            }
            pool_ = std::make_shared<ConnectionPool>(options_.store, size,
                                                     std::chrono::milliseconds(options_.dbPoolWaitMs));
            if (health_)
                health_->Route("/metrics", [pool = pool_](const std::string&, const std::string&) {
                    return HttpResponse{200, "text/plain; version=0.0.4; charset=utf-8",
                                        Metrics::Global().Exposition() + OperatorExposition() +
                                            PoolExposition(pool.get())};
                });
        }
    }
    if (!options_.journal.empty()) journal_ = std::make_unique<Journal>(options_.journal, options_.journalMaxBytes);
    context_.journal = journal_.get();
    context_.exitAfterCalculations = options_.exitAfterCalculations;
    {
        rlimit lim{};
        std::uint64_t fds = 1024;
        if (::getrlimit(RLIMIT_NOFILE, &lim) == 0)
            fds = lim.rlim_cur == RLIM_INFINITY ? std::uint64_t{1} << 20 : static_cast<std::uint64_t>(lim.rlim_cur);
        const std::uint64_t fit = fds > kDescriptorsReserved + kDescriptorsPerConnection
                                      ? (fds - kDescriptorsReserved) / kDescriptorsPerConnection
                                      : 1;
        maxConnections_ = static_cast<int>(std::min<std::uint64_t>(std::max(options_.maxConnections, 1), fit));
        if (maxConnections_ < options_.maxConnections)
            std::cerr << "apurfat-server: at most " << maxConnections_ << " connections fit the descriptor limit of "
                      << fds << "\n";
    }

    listener_ = protocol::ListenTcp(options_.listen, options_.port, 64, port_);
    if (health_) healthPort_ = health_->Start();
    if (ownMonitor_) ownMonitor_->Start();
    return port_;
}

std::string Server::Address() const { return options_.listen + ":" + std::to_string(port_); }

void Server::Stop()
{
    if (stopping_.exchange(true)) return;
    {
        std::lock_guard lock(listenerMutex_);
        listener_.Shutdown();  // wakes accept()
    }
    gateWake_.notify_all();
    if (health_) health_->Stop();
    if (ownMonitor_) ownMonitor_->Stop();
    std::lock_guard lock(connectionsMutex_);
    for (auto& c : connections_) c->socket.Shutdown();
    reapWake_.notify_all();
}

void Server::Finished(Connection* conn)
{
    std::lock_guard lock(connectionsMutex_);
    finished_.push_back(conn);
    reapWake_.notify_all();
}

// Joins and frees each connection as soon as its thread is done, so its
// thread and descriptors never wait for the next accept.
void Server::Reap()
{
    std::unique_lock lock(connectionsMutex_);
    for (;;) {
        reapWake_.wait(lock, [&] { return !finished_.empty() || stopping_; });
        std::vector<Connection*> done;
        done.swap(finished_);
        std::vector<std::unique_ptr<Connection>> gone;
        for (Connection* c : done)
            for (auto it = connections_.begin(); it != connections_.end(); ++it)
                if (it->get() == c) {
                    gone.push_back(std::move(*it));
                    connections_.erase(it);
                    break;
                }
        lock.unlock();
        for (auto& c : gone)
            if (c->thread.joinable()) c->thread.join();
        gone.clear();
        lock.lock();
        if (stopping_ && finished_.empty()) return;
    }
}

bool Server::EvictIdle()
{
    Connection* oldest = nullptr;
    std::int64_t since = 0;
    const auto callArrived = [](const Connection& c) {
        pollfd p{c.socket.Fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    };
    // One whose next call has arrived is never taken.
    for (auto& c : connections_)
        if (c->state == State::Idle && !callArrived(*c) && (!oldest || c->idleSince < since)) {
            oldest = c.get();
            since = c->idleSince;
        }
    if (!oldest) return false;
    State idle = State::Idle;
    // Lost to a call that just began: that connection is busy, try another.
    if (!oldest->state.compare_exchange_strong(idle, State::Evicted)) return EvictIdle();
    oldest->socket.Shutdown();
    return true;
}

void Server::RefuseFull(protocol::Socket socket)
{
    CountRefusedFull();
    protocol::Reply reply;
    reply.id = 0;
    reply.ok = false;
    reply.error = "O servidor atingiu o limite de " + std::to_string(maxConnections_) +
                  " conexões simultâneas. Tente novamente em instantes.";
    std::string error;
    // A small reply fits the socket's buffer; a peer that reads nothing does not hold the listener.
    protocol::WriteAll(socket.Fd(), protocol::EncodeReplyFrame(reply),
                       std::chrono::steady_clock::now() + std::chrono::milliseconds(100), error);
    socket.Shutdown();
}

void Server::Run()
{
    reaper_ = std::thread([this] { Reap(); });
    if (monitor_) gate_ = std::thread([this] { Gate(); });
    while (!stopping_) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listener_.Fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) break;
            if (gated_) {
                WaitWhileGated();
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS) {
                if (errno == EMFILE || errno == ENFILE) ::usleep(10'000);
                continue;
            }
            std::cerr << "apurfat-server: accept: " << std::strerror(errno) << "\n";
            break;
        }
        protocol::SetNoDelay(fd);
        char ip[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        auto conn = std::make_unique<Connection>();
        // Idle until its first call: a peer that sends nothing may make room for another.
        conn->state = State::Idle;
        conn->idleSince = NowMs();
        conn->socket = protocol::Socket(fd);
        conn->peer = std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port));
        std::unique_lock lock(connectionsMutex_);
        if (stopping_) break;
        const std::size_t live = connections_.size() - finished_.size();
        if (live >= static_cast<std::size_t>(maxConnections_) && !EvictIdle()) {
            lock.unlock();
            RefuseFull(std::move(conn->socket));
            continue;
        }
        Connection& ref = *conn;
        connections_.push_back(std::move(conn));
        ref.thread = std::thread([this, &ref] {
            Serve(ref);
            Finished(&ref);
        });
    }
    std::list<std::unique_ptr<Connection>> left;
    {
        std::lock_guard lock(connectionsMutex_);
        stopping_ = true;
        for (auto& c : connections_) c->socket.Shutdown();
        left.swap(connections_);
        finished_.clear();
        reapWake_.notify_all();
    }
    if (reaper_.joinable()) reaper_.join();
    gateWake_.notify_all();
    if (gate_.joinable()) gate_.join();
    for (auto& c : left)
        if (c->thread.joinable()) c->thread.join();
    // Every connection is closed: the last checkpoint.
    if (checkpointer_) checkpointer_->Stop();
}

// Watches the store's check: when it fails, wakes the listener so that Run
// closes it (WaitWhileGated).
void Server::Gate()
{
    std::unique_lock lock(gateMutex_);
    while (!stopping_) {
        gateWake_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopping_.load(); });
        // Only a check that failed (the database refused, or did not answer
        // within --db-timeout-ms), not one merely slow on a busy machine.
        if (stopping_ || gated_ || !monitor_->Failed("store")) continue;
        gated_ = true;
        std::lock_guard listening(listenerMutex_);
        listener_.Shutdown();
    }
}

// While the database is down no one is accepted: the port is closed, a
// client's connect is refused at once and it takes the next server of its
// list. The clients already connected stay and get the clear message.
void Server::WaitWhileGated()
{
    {
        std::lock_guard lock(listenerMutex_);
        listener_ = protocol::Socket();
    }
    std::cerr << "apurfat-server: o banco de dados não responde; novas conexões recusadas até que volte\n";
    std::unique_lock lock(gateMutex_);
    for (;;) {
        gateWake_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopping_.load(); });
        if (stopping_) return;
        if (monitor_->Failed("store")) continue;
        try {
            int port = 0;
            auto listener = protocol::ListenTcp(options_.listen, port_, 64, port);
            std::lock_guard listening(listenerMutex_);
            if (stopping_) return;
            listener_ = std::move(listener);
        } catch (const std::exception& e) {
            std::cerr << "apurfat-server: " << e.what() << "\n";
            continue;
        }
        gated_ = false;
        std::cerr << "apurfat-server: o banco de dados voltou; novas conexões aceitas\n";
        return;
    }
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
        // A message may quote what the peer sent: the reply stays valid UTF-8 and small.
        constexpr std::size_t kMaxError = 1024;
        if (!reply.ok && (reply.error.size() > kMaxError || !ValidUtf8(reply.error))) {
            protocol::Reply safe = reply;
            safe.error.clear();
            bool cut = false;
            const auto kept = CutText(reply.error, kMaxError, cut);
            for (std::size_t i = 0; i < kept.size();) {
                const auto len = Utf8Length(kept, i);
                if (len) safe.error.append(kept.substr(i, len));
                else safe.error += "\xEF\xBF\xBD";
                i += len ? len : 1;
            }
            if (cut) safe.error += "\xE2\x80\xA6";
            protocol::EncodeReplyFrame(safe, frame);
        } else {
            protocol::EncodeReplyFrame(reply, frame);
        }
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
    // One store connection per client connection (its thread), opened
    // again when the database could not be reached: until then every call
    // gets the clear message, and the connection stays.
    std::unique_ptr<Store> store;
    std::unique_ptr<wire::IrdmApurFatGM> object;
    const auto open = [&]() -> std::string {
        try {
            if (factory_) {
                object = factory_();
                if (!object) throw std::runtime_error("nenhum objeto para a conexão");
            } else {
                store = pool_ ? std::make_unique<Store>(pool_, options_.store) : std::make_unique<Store>(options_.store);
                if (checkpointer_) checkpointer_->Attach(store->Db());
                object = std::make_unique<RdmApurFatGM>(*store);
            }
            return {};
        } catch (const sql::Error& e) {
            if (e.GetKind() != sql::Error::Kind::Unavailable && e.GetKind() != sql::Error::Kind::NoAnswer) throw;
            return StoreFailureMessage(e);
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
        // Between calls the connection may be closed: after the idle timeout,
        // or by the listener to make room for a new peer.
        if (!reader.Pending() && !stream->Buffered()) {
            // Only this thread makes it busy; the listener only evicts an idle one.
            State cur = conn.state.load();
            if (cur == State::Evicted) break;
            if (cur == State::Busy) {
                conn.idleSince = NowMs();
                if (!conn.state.compare_exchange_strong(cur, State::Idle)) break;
            }
            pollfd p{conn.socket.Fd(), POLLIN, 0};
            int r;
            do r = ::poll(&p, 1, options_.idleTimeoutMs > 0 ? options_.idleTimeoutMs : -1);
            while (r < 0 && errno == EINTR);
            State idle = State::Idle;
            if (r <= 0 || !conn.state.compare_exchange_strong(idle, State::Busy)) break;
        }
        std::size_t announced = 0;
        const auto st = reader.Read(*stream, payload, options_.maxCallFrame, protocol::kNoDeadline, error, &announced,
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
            protocol::DecodeLimits limits;
            limits.maxArgs = &wire::MaxArgs;
            call = protocol::DecodeCall(payload, limits);
        } catch (const protocol::DecodeError& e) {
            // The frame boundary is intact, so the connection can go on.
            if (payload.capacity() > kKeptFrame) std::string().swap(payload);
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
        const auto reply = dispatcher->Handle(call);
        // The database connection serves other clerks while this reply travels.
        if (store) store->Release();
        if (!send(reply)) break;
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
