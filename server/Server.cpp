#include "server/Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <algorithm>

#include "server/Connection.h"
#include "server/Metrics.h"
#include "server/Postgres.h"
#include "server/Store.h"

namespace server {

namespace {

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A connection this young is not taken to keep those before their hello to their share.
constexpr std::int64_t kYoungMs = 250;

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
        // Migrates the schema once, up front; creates the store only when asked to.
        std::unique_ptr<Store> probe;
        if (!sql::IsPostgresAddress(options_.store) && RemoveStaleSharedMemory(options_.store))
            std::cerr << "apurfat-server: removido " << options_.store
                      << "-shm, que este servidor não podia gravar e nenhum processo usava (o SQLite o refaz)\n";
        try {
            probe = std::make_unique<Store>(options_.store,
                                            options_.createStore ? StoreOpen::Create : StoreOpen::Existing);
        } catch (const StoreMissing& e) {
            throw std::runtime_error(std::string(e.what()) +
                                     "; para criar um armazenamento novo, vazio, inicie o servidor com --create-store "
                                     "(ou gere o de demonstração com --generate-demo)");
        }
        if (probe->Created()) std::cerr << "apurfat-server: armazenamento " << probe->Describe() << " criado\n";
        probe->Verify();  // a damaged store is refused before anyone is served
        probe->RequireWritable();  // and one this process could only read
        storeWatch_ = std::make_unique<StoreWatch>(options_.store);
        context_.storeWatch = storeWatch_.get();
        if (health_) health_->Watch(storeWatch_.get());
        if (probe->Dialect() == sql::Dialect::Sqlite)
            checkpointer_ = std::make_unique<Checkpointer>(options_.store, options_.checkpointPages, storeWatch_.get());
        if (probe->Dialect() == sql::Dialect::Postgres) {
            const int size = options_.dbPool > 0 ? options_.dbPool : ConnectionPool::DefaultSize();
            const auto warning =
                CheckDatabaseRoom(probe->Db(), size + 1, sql::GetPostgresOptions().transactionPooler);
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
    if (options_.exitAfterCalculations > 0) context_.afterCalculation = ExitAfterCalculations(options_.exitAfterCalculations);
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

    maxHello_ = std::max(1, maxConnections_ / 4);
    budget_.SetLimit(options_.maxDecodeBytes ? options_.maxDecodeBytes : 16 * options_.maxCallFrame);

    // A deep queue of connections not yet accepted: under a flood of peers
    // a clerk's connection waits there instead of being dropped.
    listener_ = protocol::ListenTcp(options_.listen, options_.port, SOMAXCONN, port_);
    if (health_) healthPort_ = health_->Start();
    if (ownMonitor_) ownMonitor_->Start();
    return port_;
}

bool Server::StoreIsLost() const { return storeWatch_ && storeWatch_->Lost(); }

std::string Server::StoreLost() const
{
    return storeWatch_ && storeWatch_->Lost() ? storeWatch_->Reason() : std::string();
}

void Server::ReopenJournal()
{
    if (journal_) journal_->Reopen();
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
    for (auto& c : connections_) c->Shutdown();
    reapWake_.notify_all();
    budget_.Stop();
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

bool Server::Evict(bool helloOnly)
{
    using Phase = Connection::Phase;
    // Before its hello first (one that sent part of a call before one that
    // sent nothing yet), then a frame still arriving, then idle; the oldest
    // of each (connected, first byte, last call) first. A connection under
    // kYoungMs old is left its time to send its call: only the cap as a
    // whole takes it, last.
    const std::int64_t young = NowMs() - kYoungMs;
    const auto rank = [&](const Connection& c, Phase p) {
        if (p == Phase::Hello) return c.Since() > young ? 4 : c.StartedInHello() ? 0 : 1;
        return p == Phase::Receiving ? 2 : 3;
    };
    // A snapshot: the connections' threads move their phases on meanwhile.
    struct Candidate {
        Connection* conn;
        Phase phase;
        int rank;
        std::int64_t since;
    };
    std::vector<Candidate> candidates;
    for (auto& c : connections_) {
        const Phase p = c->CurrentPhase();
        if (p == Phase::Working || p == Phase::Evicted || (helloOnly && p != Phase::Hello)) continue;
        const int r = rank(*c, p);
        if (!helloOnly || r < 2) candidates.push_back({c.get(), p, r, c->Since()});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.since < b.since;
    });
    for (const auto& c : candidates)
        // One whose call has arrived is about to be served: never taken. A
        // call that just began moves it on, and the next is tried.
        if (!c.conn->CallWaiting() && c.conn->Evict(c.phase)) return true;
    return false;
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
        auto conn = std::make_unique<Connection>(*this, protocol::Socket(fd),
                                                 std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port)));
        std::unique_lock lock(connectionsMutex_);
        if (stopping_) break;
        // Connections before their hello have a share of the cap of their
        // own: past it the oldest of them makes room.
        std::size_t hello = 0;
        for (const auto& c : connections_) hello += c->CurrentPhase() == Connection::Phase::Hello;
        while (hello >= static_cast<std::size_t>(maxHello_) && Evict(true)) --hello;
        const std::size_t live = connections_.size() - finished_.size();
        if (live >= static_cast<std::size_t>(maxConnections_) && !Evict(false)) {
            lock.unlock();
            RefuseFull(protocol::Socket(conn->Release()));
            continue;
        }
        Connection& ref = *conn;
        connections_.push_back(std::move(conn));
        ref.thread = std::thread([this, &ref] {
            ref.Run();
            Finished(&ref);
        });
    }
    std::list<std::unique_ptr<Connection>> left;
    {
        std::lock_guard lock(connectionsMutex_);
        stopping_ = true;
        for (auto& c : connections_) c->Shutdown();
        left.swap(connections_);
        finished_.clear();
        reapWake_.notify_all();
    }
    budget_.Stop();
    if (reaper_.joinable()) reaper_.join();
    gateWake_.notify_all();
    if (gate_.joinable()) gate_.join();
    for (auto& c : left)
        if (c->thread.joinable()) c->thread.join();
    left.clear();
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
        // A store lost (emptied) is not a database away: the clerks are told
        // so on their calls rather than refused a connection.
        if (stopping_ || gated_ || !monitor_->Failed("store") || StoreIsLost()) continue;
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
        if (monitor_->Failed("store") && !StoreIsLost()) continue;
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

// ---- admission: loopback, or TLS with credentials -------------------------

namespace {

bool IsLoopback(const std::string& address)
{
    in_addr a{};
    return ::inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

}  // namespace

namespace {

// A credential file is read only when it is a regular file (a FIFO would
// hold the start); the server's private key, as PostgreSQL asks of its own,
// only when no one else may read it: at most 0600 when owned by the
// server's user, 0640 when owned by root.
void CheckCredentialFile(const std::string& path, const std::string& what, bool privateKey)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error(what + " '" + path + "' não pôde ser aberto: " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw std::runtime_error(what + " '" + path + "' não é um arquivo comum");
    if (!privateKey) return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (st.st_uid == 0) {
        if ((st.st_mode & (S_IWGRP | S_IXGRP | S_IRWXO)) != 0)
            throw std::runtime_error(what + " '" + path + "' pode ser lida ou alterada por outros usuários "
                                     "(permissões " + mode + "); de root, ela admite no máximo 0640: chmod 640 '" +
                                     path + "'");
    } else if (st.st_uid == ::geteuid()) {
        if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            throw std::runtime_error(what + " '" + path + "' pode ser lida ou alterada por outros usuários "
                                     "(permissões " + mode + "); só o dono pode ter acesso a ela: chmod 600 '" + path +
                                     "'");
    } else {
        throw std::runtime_error(what + " '" + path + "' pertence a outro usuário; ela deve ser do usuário do "
                                 "servidor (permissões 0600) ou de root (0640)");
    }
}

// A shared token guessable in fewer than 2^128 tries is no credential: 32
// hexadecimal digits, or 22 characters of a richer alphabet (base64).
void RequireStrongToken(const std::string& token, const std::string& path)
{
    const bool hex = std::all_of(token.begin(), token.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    const std::size_t need = hex ? 32 : 22;
    if (token.size() >= need) return;
    throw std::runtime_error("o token do arquivo de token '" + path + "' é curto demais (" +
                             std::to_string(token.size()) + (token.size() == 1 ? " caractere" : " caracteres") +
                             "): são precisos ao menos 128 bits, 22 "
                             "caracteres base64 ou 32 hexadecimais; gere um com: openssl rand -base64 24");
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
    CheckCredentialFile(o.tlsCertFile, "o certificado", false);
    CheckCredentialFile(o.tlsKeyFile, "a chave", true);
    if (!o.tlsClientCaFile.empty()) CheckCredentialFile(o.tlsClientCaFile, "o certificado de CA", false);
    if (!o.tokenFile.empty()) {
        token_ = protocol::ReadTokenFile(o.tokenFile);
        try {
            RequireStrongToken(token_, o.tokenFile);
        } catch (...) {
            OPENSSL_cleanse(token_.data(), token_.size());
            token_.clear();
            throw;
        }
    }
    tls_ = protocol::TlsContext::Server(o.tlsCertFile, o.tlsKeyFile, o.tlsClientCaFile);
}

}  // namespace server
