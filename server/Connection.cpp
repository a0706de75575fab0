#include "server/Connection.h"

#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "protocol/Tls.h"
#include "server/ApurFat.h"
#include "server/Metrics.h"
#include "server/Store.h"
#include "wire/Methods.h"

namespace server {

namespace {

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What a frame's length reserves before its payload is read, per byte: a
// change packet in the usual layout decodes to under 12 times its size.
constexpr std::size_t kAnnouncedFactor = 12;
// A call that reserved more than this gives its memory back to the system.
constexpr std::size_t kTrimAfter = 4u << 20;
// A large buffer is given back once its frame was sent or decoded.
constexpr std::size_t kKeptFrame = 1u << 20;

// The change packet of UpdNotaFiscal is the invoice table GetNotaFiscal
// loads: it may carry that table's columns only.
bool ChangeColumn(std::string_view method, std::string_view column)
{
    const wire::MethodSpec* m = wire::FindMethod(method);
    if (!m || std::none_of(m->args.begin(), m->args.end(),
                           [](const wire::ArgSpec& a) { return a.kind == wire::ArgKind::Changes; }))
        return true;  // the dispatcher refuses the argument's kind, or the method by name
    for (const auto& c : wire::Spec(wire::Method::GetNotaFiscal).columns)
        if (c.name == column) return true;
    return false;
}

std::chrono::steady_clock::time_point After(int ms)
{
    return ms > 0 ? std::chrono::steady_clock::now() + std::chrono::milliseconds(ms) : protocol::kNoDeadline;
}

}  // namespace

// ---- the connection -----------------------------------------------------------

Server::Connection::Connection(Server& server, protocol::Socket socket, std::string peer)
    : server_(server), socket_(std::move(socket)), peer_(std::move(peer))
{
    since_ = NowMs();
}

Server::Connection::~Connection()
{
    ReleaseBudget();
    if (counted_) Metrics::Global().ConnectionClosed();
}

bool Server::Connection::Enter(Phase from, Phase to)
{
    if (!phase_.compare_exchange_strong(from, to)) return false;
    if (to != Phase::Working) since_ = NowMs();
    return true;
}

bool Server::Connection::Evict(Phase seen)
{
    if (seen == Phase::Working || seen == Phase::Evicted || !phase_.compare_exchange_strong(seen, Phase::Evicted))
        return false;
    socket_.Shutdown();
    return true;
}

bool Server::Connection::CallWaiting() const
{
    const int fd = socket_.Fd();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (server_.tls_) return true;  // encrypted: any byte may be the call
    // Plain TCP: the whole frame, its length first, is in the socket's buffer.
    unsigned char header[protocol::kFrameHeaderSize];
    if (::recv(fd, header, sizeof header, MSG_PEEK | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof header)) return false;
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0) return false;
    const std::size_t length = protocol::GetFrameLength(reinterpret_cast<const char*>(header));
    return static_cast<std::size_t>(queued) >= protocol::kFrameHeaderSize + length;
}

void Server::Connection::Run()
{
    stream_ = Admit();
    if (!stream_ || (server_.tls_ && !Enter(Phase::Hello, Phase::Idle))) {
        // Refused, gone, or evicted during its hello. With TLS the hello is
        // done here; a plain connection is past it once its first call came whole.
        socket_.Shutdown();
        phase_ = Phase::Evicted;
        return;
    }
    const auto& o = server_.options_;
    if (o.idleTimeoutMs > 0) {
        // Between calls the thread waits in one blocking read: the socket's
        // receive timeout ends it when the connection was idle too long, a
        // shutdown (stop, eviction) wakes it. The rest of a frame is waited
        // for up to its own deadline.
        timeval tv{};
        tv.tv_sec = o.idleTimeoutMs / 1000;
        tv.tv_usec = (o.idleTimeoutMs % 1000) * 1000;
        if (::setsockopt(socket_.Fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) reader_.SetFirstWaitBlocks(true);
    }
    reader_.SetHooks(this);
    while (!server_.stopping_ && ServeCall()) {
    }
    socket_.Shutdown();
    phase_ = Phase::Evicted;  // done: the listener no longer counts or takes it
    ReleaseBudget();
    // The store connection is closed on the thread that used it.
    dispatcher_.reset();
    object_.reset();
    store_.reset();
}

void Server::Connection::FrameStarted()
{
    // A plain connection's first call stays in Hello: the cap apart counts it.
    if (!Enter(Phase::Idle, Phase::Receiving) && phase_ == Phase::Hello) startedInHello_ = true;
}

bool Server::Connection::FrameAnnounced(std::size_t length, std::chrono::steady_clock::time_point frameDeadline)
{
    if (length <= DecodeBudget::kUncounted) return true;
    const std::size_t limit = server_.budget_.Limit();
    refusal_ = Reserve(std::min(limit, length * kAnnouncedFactor), frameDeadline);
    return refusal_.empty();
}

std::string Server::Connection::Reserve(std::size_t bytes, std::chrono::steady_clock::time_point deadline)
{
    DecodeBudget& budget = server_.budget_;
    if (bytes <= reserved_) {
        budget.Release(reserved_ - bytes);
        reserved_ = bytes;
        return {};
    }
    if (bytes > budget.Limit())
        return "A chamada precisaria de " + std::to_string(bytes) + " bytes para ser decodificada, mais que o limite de " +
               std::to_string(budget.Limit()) + " bytes do servidor (--max-decode-bytes); nada foi feito.";
    if (!budget.Acquire(bytes - reserved_, deadline, [this] { return phase_ == Phase::Evicted || server_.stopping_; }))
        return "O servidor está decodificando outras chamadas grandes (limite de " + std::to_string(budget.Limit()) +
               " bytes); nada foi feito. Tente novamente em instantes.";
    reserved_ = bytes;
    return {};
}

void Server::Connection::ReleaseBudget()
{
    server_.budget_.Release(reserved_);
    reserved_ = 0;
}

bool Server::Connection::ServeCall()
{
    const auto& o = server_.options_;
    std::string error;
    std::size_t announced = 0;
    const auto st = reader_.Read(*stream_, payload_, o.maxCallFrame, After(o.idleTimeoutMs), error, &announced,
                                 std::chrono::milliseconds(o.frameTimeoutMs));
    // A refused frame was not read: answer and close.
    if (st == protocol::IoStatus::TooLarge) {
        Send(Refuse(0, "O quadro de " + std::to_string(announced) + " bytes excede o limite de " +
                           std::to_string(o.maxCallFrame) + " bytes."));
        return false;
    }
    if (st == protocol::IoStatus::Invalid) {
        Send(Refuse(0, "Quadro vazio."));
        return false;
    }
    if (st == protocol::IoStatus::Refused) {
        // Its payload is read and dropped so the peer gets the message and
        // the connection goes on; one that does not arrive in time is closed.
        if (reader_.Discard(*stream_, announced, After(o.frameTimeoutMs), error) != protocol::IoStatus::Ok) return false;
        const Phase from = phase_.load();
        if (from == Phase::Receiving && !Enter(from, Phase::Idle)) return false;
        return from != Phase::Evicted && Send(Refuse(0, refusal_));
    }
    // Closed, cut off, idle or too slow to finish its frame, or failed: nothing to answer.
    if (st != protocol::IoStatus::Ok) return false;
    const Phase from = phase_.load();
    if (from != Phase::Hello && from != Phase::Receiving) return false;
    if (!Enter(from, Phase::Working)) return false;  // evicted as the frame completed
    const bool sent = Answer();
    // What a large call took is given back to the system before its share
    // of the bound is: each thread allocates from an arena of its own, and
    // what one frees another would not reuse.
    if (reserved_ > kTrimAfter) ::malloc_trim(0);
    ReleaseBudget();
    return sent && Enter(Phase::Working, Phase::Idle);
}

bool Server::Connection::Answer()
{
    const auto freePayload = [this] {
        if (payload_.capacity() > kKeptFrame) std::string().swap(payload_);
    };
    protocol::DecodeLimits limits;
    limits.maxArgs = &wire::MaxArgs;
    limits.changeColumn = &ChangeColumn;
    protocol::Call call;
    try {
        // What the decoding will take, reserved before anything is built.
        const std::size_t cost = protocol::DecodeCost(payload_, limits);
        if (cost > DecodeBudget::kUncounted || reserved_ > 0) {
            const auto why = Reserve(cost, After(server_.options_.frameTimeoutMs));
            if (!why.empty()) {
                freePayload();
                return Send(Refuse(0, why));
            }
        }
        call = protocol::DecodeCall(payload_, limits);
    } catch (const protocol::DecodeError& e) {
        // The frame boundary is intact, so the connection can go on.
        freePayload();
        return Send(Refuse(e.Id(), std::string("Chamada inválida: ") + e.what() + "."));
    }
    freePayload();
    std::string unavailable;
    if (!object_) {
        try {
            unavailable = Open();
        } catch (const std::exception& e) {
            std::cerr << "apurfat-server: " << peer_ << ": " << e.what() << "\n";
            return false;
        }
    }
    if (!object_) return Send(Refuse(call.id, unavailable));
    const auto reply = dispatcher_->Handle(call);
    // The database connection serves other clerks while this reply travels.
    if (store_) store_->Release();
    return Send(reply);
}

// One store connection per client connection (its thread), opened on its
// first call and again when the database could not be reached: until then
// every call gets the clear message, and the connection stays.
std::string Server::Connection::Open()
{
    try {
        if (server_.factory_) {
            object_ = server_.factory_();
            if (!object_) throw std::runtime_error("nenhum objeto para a conexão");
        } else {
            // A connection opens the file served, never another one put in
            // its place, nor a new one where it was.
            StoreWatch* const watch = server_.storeWatch_.get();
            if (watch && !watch->Check()) return StoreWatch::ClerkMessage();
            try {
                store_ = server_.pool_ ? std::make_unique<Store>(server_.pool_, server_.options_.store)
                                       : std::make_unique<Store>(server_.options_.store);
            } catch (const StoreMissing& e) {
                // Gone (or emptied) since the start: never made anew.
                if (watch && watch->Check()) watch->MarkLost(e.what());
                return StoreWatch::ClerkMessage();
            }
            if (watch && !watch->Check()) {
                store_.reset();
                return StoreWatch::ClerkMessage();
            }
            if (server_.checkpointer_) server_.checkpointer_->Attach(store_->Db());
            object_ = std::make_unique<RdmApurFatGM>(*store_);
        }
    } catch (const sql::Error& e) {
        if (e.GetKind() != sql::Error::Kind::Unavailable && e.GetKind() != sql::Error::Kind::NoAnswer) throw;
        return StoreFailureMessage(e);
    }
    dispatcher_ = std::make_unique<Dispatcher>(*object_, server_.context_, peer_);
    if (!counted_) Metrics::Global().ConnectionOpened();
    counted_ = true;
    return {};
}

protocol::Reply Server::Connection::Refuse(std::uint64_t id, const std::string& message)
{
    if (dispatcher_) return dispatcher_->Refuse(id, message);
    protocol::Reply reply;
    reply.id = id;
    reply.ok = false;
    reply.error = message;
    return reply;
}

bool Server::Connection::Send(const protocol::Reply& reply)
{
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
        protocol::EncodeReplyFrame(safe, frame_);
    } else {
        protocol::EncodeReplyFrame(reply, frame_);
    }
    const std::size_t maxReply = server_.options_.maxReplyFrame;
    if (frame_.size() - protocol::kFrameHeaderSize > maxReply) {
        protocol::Reply tooBig;
        tooBig.id = reply.id;
        tooBig.ok = false;
        tooBig.error = "A resposta de " + std::to_string(frame_.size()) + " bytes excede o limite de " +
                       std::to_string(maxReply) + " bytes.";
        protocol::EncodeReplyFrame(tooBig, frame_);
    }
    std::string error;
    const bool ok = stream_->WriteAll(frame_, protocol::kNoDeadline, error) == protocol::IoStatus::Ok;
    if (frame_.capacity() > kKeptFrame) std::string().swap(frame_);
    return ok;
}

// ---- admission: loopback, or TLS with credentials -------------------------

std::unique_ptr<protocol::Stream> Server::Connection::Admit()
{
    const int fd = socket_.Fd();
    if (!server_.tls_) return std::make_unique<protocol::PlainStream>(fd);
    // The handshake and the hello are bounded as a call frame is, so a peer
    // that connects and stays silent cannot hold a thread.
    const auto deadline = After(server_.options_.frameTimeoutMs);
    std::string error;
    auto stream = server_.tls_->Accept(fd, deadline, error);
    if (!stream) {
        if (phase_ != Phase::Evicted && !server_.stopping_) server_.refusedLog_.Write(peer_ + ": " + error);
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
        server_.refusedLog_.Write(peer_ + ": acesso negado: " + why);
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
    } else if (server_.token_.empty() || !protocol::SameSecret(token, server_.token_)) {
        return refuse("token inválido");
    }
    answer(true, {});
    return stream;
}

}  // namespace server
