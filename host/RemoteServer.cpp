/*
 * Carries each method of the server object as one request and one reply over a socket kept open
 * between calls. A method generated from wire/Methods.def packs its arguments and goes through
 * Packet, Text or Status to Call, which checks them against the method table, encodes the frame
 * and has the CallWaiter run Exchange. Exchange connects when needed, trying the configured
 * servers in turn, then writes the frame and reads the reply. A failed exchange drops the
 * connection, so the next call starts on a fresh one. Abandon interrupts from another thread,
 * using liveFd_ under liveMutex_ and the flag abandoned_.
 */
#include "host/RemoteServer.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host/CallWaiter.h"
#include "toolkit/Exceptions.h"

namespace host {

using wire::ServerResult;
using protocol::Arg;
using M = wire::Method;

namespace {

// Tests which alternative the variant holds, without converting: an Integer argument must already
// be an int64, which is why Pack widens int.
bool FitsKind(const Arg& arg, wire::ArgKind kind)
{
    switch (kind) {
    case wire::ArgKind::Text: return std::holds_alternative<std::string>(arg);
    case wire::ArgKind::Date: return std::holds_alternative<double>(arg);
    case wire::ArgKind::Integer: return std::holds_alternative<std::int64_t>(arg);
    case wire::ArgKind::Changes: return std::holds_alternative<wire::Delta>(arg);
    }
    return false;
}

// The clerk's text for a system error.
std::string SystemText(int err)
{
    switch (err) {
    case ECONNREFUSED: return "conexão recusada";
    case ETIMEDOUT: return "tempo de conexão esgotado";
    case EHOSTUNREACH: return "máquina inacessível";
    case ENETUNREACH: return "rede inacessível";
    case ECONNRESET: return "conexão reiniciada pelo servidor";
    case EPIPE: return "conexão encerrada";
    case ECONNABORTED: return "conexão abortada";
    case EADDRNOTAVAIL: return "endereço indisponível";
    case EMFILE:
    case ENFILE: return "arquivos abertos demais neste computador";
    case ENOMEM:
    case ENOBUFS: return "memória insuficiente";
    default: return "erro do sistema " + std::to_string(err);
    }
}

// A server's text as the clerk may see it: no control characters, and
// malformed UTF-8 replaced.
std::string Printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the sequence. 0 marks a byte that cannot start one: a
        // continuation byte, 0xC0 or 0xC1 (always overlong), or anything above 0xF4.
        std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        // The length is checked against the end of the text before any following byte is read.
        bool ok = len > 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (ok && len == 3) {
            const auto d = static_cast<unsigned char>(text[i + 1]);
            // After 0xE0 a second byte below 0xA0 is an overlong form; after 0xED one above 0x9F
            // is a UTF-16 surrogate.
            ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d > 0x9F);
        }
        if (ok && len == 4) {
            const auto d = static_cast<unsigned char>(text[i + 1]);
            // After 0xF0 a second byte below 0x90 is overlong; after 0xF4 one above 0x8F lies
            // beyond U+10FFFF.
            ok = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d > 0x8F);
        }
        if (!ok) {
            out += "\xEF\xBF\xBD";
            // Only the bad byte is skipped, so valid text after it survives: E2 28 41 gives one
            // replacement character and then "(A".
            ++i;
        } else if (len == 1 && (c < 0x20 || c == 0x7F)) {
            out += ' ';
            ++i;
        } else if (len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            out += ' ';  // C1 controls
            i += 2;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

// Connects one address within the time left; returns the socket or an error text.
protocol::Socket ConnectOne(const addrinfo& ai, std::chrono::steady_clock::time_point deadline, int callTimeoutMs,
                            const std::atomic<bool>& abandoned, std::string& error)
{
    // Non-blocking, so that connect returns at once and the wait below can watch the deadline and
    // the abandoned flag. Close-on-exec keeps the descriptor out of programs started from here.
    protocol::Socket s(::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol));
    if (!s.Valid()) {
        error = SystemText(errno);
        return {};
    }
    if (::connect(s.Fd(), ai.ai_addr, ai.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            error = SystemText(errno);
            return {};
        }
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                error = "tempo de conexão esgotado";
                return {};
            }
            if (abandoned) {
                error = "espera cancelada";
                return {};
            }
            // In slices, so that a call given up stops connecting soon.
            pollfd p{s.Fd(), POLLOUT, 0};
            // With 5000 ms left the poll waits 100 ms, with 40 ms left only 40. The minimum also
            // keeps the value within int.
            const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
            if (r < 0 && errno == EINTR) continue;
            // Nothing has happened yet; the loop goes back to check the deadline and the flag.
            if (r <= 0) continue;
            // A writable socket only says that the attempt has ended. SO_ERROR tells whether it
            // succeeded (0) or why it failed.
            int soErr = 0;
            socklen_t len = sizeof soErr;
            ::getsockopt(s.Fd(), SOL_SOCKET, SO_ERROR, &soErr, &len);
            if (soErr != 0) {
                error = SystemText(soErr);
                return {};
            }
            break;
        }
    }
    // Only the connect needed the non-blocking mode; the receive timeout set below has an effect
    // on blocking reads only.
    const int flags = ::fcntl(s.Fd(), F_GETFL);
    ::fcntl(s.Fd(), F_SETFL, flags & ~O_NONBLOCK);
    protocol::SetNoDelay(s.Fd());
    // A wait for a reply never outlasts the call's timeout: the reply's
    // first wait can then be one blocking recv.
    timeval tv{};
    // For example, 2500 ms becomes 2 s and 500000 µs; tv_usec must stay below one million.
    tv.tv_sec = callTimeoutMs / 1000;
    tv.tv_usec = static_cast<suseconds_t>(callTimeoutMs % 1000) * 1000;
    ::setsockopt(s.Fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

}  // namespace

// Splits the host text into the server list and settles the two timeouts. The connect timeout
// never exceeds a positive call timeout: 5000 with a call timeout of 3000 becomes 3000. A connect
// timeout of 0 or less takes the call timeout.
RemoteServer::RemoteServer(std::string host, int port, int callTimeoutMs, int connectTimeoutMs)
    : timeoutMs_(callTimeoutMs),
      connectTimeoutMs_(connectTimeoutMs > 0 ? std::min(connectTimeoutMs, callTimeoutMs > 0 ? callTimeoutMs : connectTimeoutMs)
                                             : callTimeoutMs)
{
    // "a, b:8212, c": each item trimmed; "[v6]:port" keeps its brackets apart.
    std::size_t start = 0;
    // A trailing comma leaves start equal to the size and gives one last empty item, which is
    // skipped. After the last item start is size + 1, which ends the loop.
    while (start <= host.size()) {
        auto end = host.find(',', start);
        if (end == std::string::npos) end = host.size();
        std::string item = host.substr(start, end - start);
        while (!item.empty() && item.front() == ' ') item.erase(item.begin());
        while (!item.empty() && item.back() == ' ') item.pop_back();
        start = end + 1;
        if (item.empty()) continue;
        Endpoint e{item, port};
        const auto colon = item.rfind(':');
        const bool bracketed = item.front() == '[';
        // Without brackets, a port is taken only when the item has a single colon, so "::1" stays
        // whole and uses the default port. With brackets, the last colon must follow "]":
        // "[::1]:8212" gives "[::1]" and 8212, and the brackets are removed below.
        if (colon != std::string::npos && (bracketed ? item[colon - 1] == ']' : item.find(':') == colon)) {
            const std::string digits = item.substr(colon + 1);
            // At most five digits, so std::stoi cannot overflow. When the part after the colon
            // does not qualify, the item remains the host as written, with the default port.
            if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos && digits.size() <= 5) {
                e.host = item.substr(0, colon);
                e.port = std::stoi(digits);
            }
        }
        if (e.host.size() > 2 && e.host.front() == '[' && e.host.back() == ']') e.host = e.host.substr(1, e.host.size() - 2);
        endpoints_.push_back(std::move(e));
    }
    // The list is never empty: Address indexes it, and Connect and SpreadOver take a remainder by
    // its size.
    if (endpoints_.empty()) endpoints_.push_back({host, port});
    // A receive timeout of 0 would mean none at all.
    reader_.SetFirstWaitBlocks(timeoutMs_ > 0);
}

std::string RemoteServer::Address() const
{
    const auto& e = endpoints_[current_];
    return e.host + ":" + std::to_string(e.port);
}

void RemoteServer::Connect()
{
    if (Connected()) return;
    // Each server in order; the first that answers is kept.
    std::string errors;
    for (std::size_t i = 0; i < endpoints_.size(); ++i) {
        // Starts at first_ and wraps around: with three servers and first_ 1, the order is 1, 2,
        // 0.
        current_ = (first_ + i) % endpoints_.size();
        try {
            ConnectCurrent();
            return;
        } catch (const tk::Exception& e) {
            // A single server's error already says everything; with several, the texts are joined
            // into one message.
            if (endpoints_.size() == 1) throw;
            errors += std::string(errors.empty() ? "" : "; ") + e.what();
        }
    }
    // The next Connect begins at first_ anyway; until then Address names that server and not the
    // last one tried.
    current_ = first_;
    throw tk::Exception("Nenhum dos servidores respondeu: " + errors);
}

// Picks the server that Connect tries first: seed 7 over three servers gives index 1. An open
// connection stays where it is, so current_ must go on naming its server.
void RemoteServer::SpreadOver(std::uint64_t seed)
{
    first_ = static_cast<std::size_t>(seed % endpoints_.size());
    if (!Connected()) current_ = first_;
}

void RemoteServer::ConnectCurrent()
{
    // Each server gets its own deadline, shared by its addresses, the TLS handshake and the
    // greeting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs_);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(endpoints_[current_].port);
    const int rc = ::getaddrinfo(endpoints_[current_].host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0)
        throw tk::Exception("Não foi possível conectar ao servidor " + Address() + ": " +
                            (rc == EAI_SYSTEM ? SystemText(errno) : std::string("endereço não encontrado")) + ".");
    // Stands when the list holds no address; otherwise the error of the last address tried
    // replaces it.
    std::string error = "endereço não encontrado";
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        auto s = ConnectOne(*ai, deadline, timeoutMs_, abandoned_, error);
        if (s.Valid()) {
            // Abandon reads liveFd_ from another thread, so the socket and the number it may shut
            // down change together under the lock.
            std::lock_guard lock(liveMutex_);
            socket_ = std::move(s);
            liveFd_ = socket_.Fd();
            // Bytes left over from an earlier connection must not be taken for the start of a
            // reply on this one.
            reader_.Reset();
            break;
        }
    }
    ::freeaddrinfo(list);
    if (!Connected()) throw tk::Exception("Não foi possível conectar ao servidor " + Address() + ": " + error + ".");
    OpenStream(deadline);
}

// The old connection and the cached TLS context were made with the previous settings. Dropping
// both makes the next call connect with the new ones.
void RemoteServer::SetSecurity(RemoteSecurity security)
{
    Disconnect();
    tls_.reset();
    security_ = std::move(security);
}

// Puts the stream on the connected socket. Without TLS that is all; with TLS a handshake and a
// greeting with the token follow, and the server must accept the greeting before any call is sent.
// Each failure goes through Fail, which leaves no half-open connection behind.
void RemoteServer::OpenStream(std::chrono::steady_clock::time_point deadline)
{
    if (!security_.tls) {
        stream_ = std::make_unique<protocol::PlainStream>(socket_.Fd());
        return;
    }
    const auto cannot = [this](const std::string& why) {
        return "Não foi possível conectar ao servidor " + Address() + ": " + why;
    };
    std::string token;
    try {
        // The context is built once and kept across reconnects, until SetSecurity drops it; the
        // token file is read again at each connect.
        if (!tls_) tls_ = protocol::TlsContext::Client(security_.caFile, security_.certFile, security_.keyFile);
        if (!security_.tokenFile.empty()) token = protocol::ReadTokenFile(security_.tokenFile);
    } catch (const std::runtime_error& e) {
        Fail(cannot(e.what()));
    }
    std::string error;
    stream_ = tls_->Connect(socket_.Fd(), endpoints_[current_].host, deadline, error);
    if (!stream_) Fail(cannot(error));
    // The credentials, answered before any call.
    const auto st = stream_->WriteAll(protocol::EncodeHelloFrame(token), deadline, error);
    std::string payload;
    // The answer is read only after a complete write. Otherwise the status of the write goes
    // through the same switch.
    const auto answer = st == protocol::IoStatus::Ok
                            ? reader_.Read(*stream_, payload, protocol::kMaxHelloFrame, deadline, error)
                            : st;
    switch (answer) {
    case protocol::IoStatus::Ok: break;
    case protocol::IoStatus::Timeout:
        // Fail always throws, so this case does not run on into the next.
        Fail(cannot("o servidor não respondeu à apresentação em " + std::to_string(connectTimeoutMs_) + " ms"));
    case protocol::IoStatus::Closed: Fail(cannot("o servidor encerrou a conexão na apresentação"));
    case protocol::IoStatus::Error: Fail(cannot(error));
    default: Fail(cannot("resposta inválida à apresentação"));
    }
    protocol::Reply reply;
    try {
        reply = protocol::DecodeReply(payload);
    } catch (const protocol::DecodeError& e) {
        Fail(cannot(std::string("resposta inválida à apresentação: ") + e.what()));
    }
    if (!reply.ok) Fail("O servidor " + Address() + " recusou a conexão: " + reply.error);
}

// Drops the connection and everything tied to it; harmless when there is none. The stream goes
// before the socket, since it was made on that descriptor.
void RemoteServer::Disconnect()
{
    // Under the lock: the waiting thread's Abandon never shuts down a
    // descriptor number that has been closed and given to another file.
    std::lock_guard lock(liveMutex_);
    liveFd_ = -1;
    stream_.reset();
    socket_.Close();
    reader_.Reset();
}

// Ends a call from outside the thread that runs it. The shutdown wakes a blocked read or write but
// closes nothing: closing is left to Disconnect. While no socket is live yet, the flag alone stops
// the connecting.
void RemoteServer::Abandon()
{
    std::lock_guard lock(liveMutex_);
    abandoned_ = true;
    if (liveFd_ >= 0)
        ::shutdown(liveFd_, SHUT_RDWR);
}

// Raises the error only after disconnecting, so a late or partial reply can never be read as the
// answer to the next call.
void RemoteServer::Fail(const std::string& message)
{
    Disconnect();
    throw tk::Exception(message);
}

// Looks for a dead connection before a call is sent, when reconnecting is still harmless. Once the
// frame is out, a failure is raised and not retried, since the server may already have run the
// call.
void RemoteServer::DropIfClosedByServer()
{
    if (!Connected() || reader_.Pending()) {
        if (reader_.Pending()) Disconnect();  // bytes nobody asked for: start afresh
        return;
    }
    // Right after a reply the check is skipped, which saves a system call in a quick series of
    // calls.
    if (std::chrono::steady_clock::now() - lastReply_ < kFreshReply) return;
    pollfd p{socket_.Fd(), POLLIN | POLLRDHUP, 0};
    // Readable between calls: the end of the stream, or a farewell reply.
    if (::poll(&p, 1, 0) > 0) Disconnect();
}

void RemoteServer::Exchange(const std::string& frame, std::string& payload)
{
    DropIfClosedByServer();
    Connect();
    // An Abandon that came while connecting may have found no socket to shut down; this check
    // keeps the frame from being sent.
    if (abandoned_)
        Fail("espera cancelada");
    // The time starts after connecting, so a slow connect does not shorten the wait for the reply.
    // Writing and reading share it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    std::string error;
    // The messages are made only when they are needed.
    const auto lost = [this](const std::string& why) { return "Conexão com o servidor " + Address() + " perdida: " + why; };
    const auto closed = [&] { return lost("o servidor encerrou a conexão."); };
    const auto timeout = [this] {
        return "O servidor " + Address() + " não respondeu em " + std::to_string(timeoutMs_) +
               " ms; a conexão foi encerrada.";
    };
    switch (stream_->WriteAll(frame, deadline, error)) {
    case protocol::IoStatus::Ok: break;
    case protocol::IoStatus::Timeout: Fail(timeout());
    case protocol::IoStatus::Closed: Fail(closed());
    default: Fail(lost(security_.tls ? error : SystemText(errno)));  // a TLS failure says its own reason
    }
    std::size_t announced = 0;
    switch (reader_.Read(*stream_, payload, protocol::kDefaultMaxReplyFrame, deadline, error, &announced)) {
    case protocol::IoStatus::Ok: break;
    case protocol::IoStatus::Timeout: Fail(timeout());
    case protocol::IoStatus::Closed: Fail(closed());
    case protocol::IoStatus::TooLarge:
        Fail("Resposta inválida do servidor " + Address() + ": quadro de " + std::to_string(announced) +
             " bytes excede o limite.");
    case protocol::IoStatus::Invalid: Fail("Resposta inválida do servidor " + Address() + ": quadro vazio.");
    default: Fail(lost(security_.tls ? error : SystemText(errno)));  // a TLS failure says its own reason
    }
    lastReply_ = std::chrono::steady_clock::now();
}

// Runs one call from check to decoded reply. An error reported by the server comes back in the
// reply with ok false; a broken connection, an invalid reply or an interrupted wait raises
// tk::Exception. refs is the number of by-reference results the caller can take.
protocol::Reply RemoteServer::Call(wire::Method method, std::vector<Arg> args, std::size_t refs)
{
    const wire::MethodSpec& spec = wire::Spec(method);
    // The counts are compared first, so the loop never indexes past the end of spec.args.
    bool fits = args.size() == spec.args.size() && refs == spec.refs.size();
    for (std::size_t i = 0; fits && i < args.size(); ++i) fits = FitsKind(args[i], spec.args[i].kind);
    if (!fits)
        throw std::logic_error("RemoteServer: " + std::string(spec.name) + " called against its row of the method table");
    protocol::Call call;
    call.id = nextId_++;
    call.object = wire::kServerObjectName;
    call.classId = wire::kServerObjectClassId;
    call.method = spec.name;
    call.args = std::move(args);
    const std::string frame = protocol::EncodeCallFrame(call);
    std::string payload;
    // An earlier call that was given up leaves the flag set, and it would stop this one at once.
    abandoned_ = false;
    const bool answered =
        CallWaiter().Wait(CallWait{std::string(spec.name), spec.writes}, [&] { Exchange(frame, payload); }, [this] { Abandon(); });
    if (!answered) {
        // Given up: whatever the server does with the call, its reply is
        // never read; the next call connects afresh.
        Disconnect();
        throw tk::Exception(InterruptedText(CallWait{std::string(spec.name), spec.writes}));
    }
    protocol::Reply reply;
    try {
        protocol::DecodeLimits limits;
        limits.maxArray = protocol::kDefaultMaxReplyFrame;
        limits.maxString = protocol::kDefaultMaxReplyFrame;
        limits.columnarPackets = true;  // a packet goes into a data set: decoded as its storage
        reply = protocol::DecodeReply(payload, limits);
    } catch (const protocol::DecodeError& e) {
        Fail("Resposta inválida do servidor " + Address() + ": " + Printable(e.what()) + ".");
    }
    if (!reply.ok) reply.error = Printable(reply.error);
    // Id 0 answers no particular call, as ids are otherwise echoed. The error is still returned to
    // the caller, but the connection is not used again.
    if (reply.id == 0 && !reply.ok) {
        // The server could not read the call; it may close the connection.
        Disconnect();
        return reply;
    }
    // A reply to another call means that requests and replies are out of step, so the connection
    // cannot be kept.
    if (reply.id != call.id)
        Fail("Resposta inválida do servidor " + Address() + ": resposta da chamada " + std::to_string(reply.id) +
             ", esperada " + std::to_string(call.id) + ".");
    return reply;
}

// Runs a call that returns success or failure and fills the caller's by-reference strings. After a
// failure these keep their values.
ServerResult RemoteServer::Status(wire::Method method, std::vector<Arg> args, std::vector<std::string*> refs)
{
    auto reply = Call(method, std::move(args), refs.size());
    if (!reply.ok) return ServerResult::Failure(std::move(reply.error));
    // The reply names each final value by its argument's position.
    const auto& positions = wire::Spec(method).refs;
    // With by-reference arguments at positions 1 and 3, a value for index 3 matches k = 1 and goes
    // to *refs[1]. An index that is not in the list is ignored.
    for (const auto& [index, value] : reply.refs)
        for (std::size_t k = 0; k < positions.size(); ++k)
            if (positions[k] == index) *refs[k] = value;
    return ServerResult::Success();
}

ServerResult RemoteServer::Packet(wire::Method method, std::vector<Arg> args)
{
    auto reply = Call(method, std::move(args));
    if (!reply.ok) return ServerResult::Failure(std::move(reply.error));
    // A successful reply of another type breaks the protocol, so it raises and disconnects instead
    // of returning a Failure.
    auto* packet = std::get_if<wire::DataPacket>(&reply.result);
    if (!packet)
        Fail("Resposta inválida do servidor " + Address() + ": " + std::string(wire::Spec(method).name) +
             " não devolveu pacote.");
    return ServerResult::Packet(std::move(*packet));
}

// The plain string result has no room for a failure, so a server error is raised here, where
// Packet and Status return it. The connection stays open in that case.
std::string RemoteServer::Text(wire::Method method, std::vector<Arg> args)
{
    auto reply = Call(method, std::move(args));
    if (!reply.ok) throw tk::Exception(reply.error);
    auto* text = std::get_if<std::string>(&reply.result);
    if (!text)
        Fail("Resposta inválida do servidor " + Address() + ": " + std::string(wire::Spec(method).name) +
             " não devolveu texto.");
    return std::move(*text);
}

namespace {

// A call's arguments as the wire carries them, and where the final values of
// its by-reference ones (the std::string& parameters) go, in their order.
struct Packed {
    std::vector<Arg> args;
    std::vector<std::string*> refs;
};

template <class... A>
Packed Pack(A&... a)
{
    Packed p;
    p.args.reserve(sizeof...(A));
    // A const std::string& parameter deduces T as const std::string and is only sent; a plain
    // std::string& is also recorded as a place for a result. The pointers refer to the caller's
    // variables, which outlive the call. The fold below runs left to right, which keeps refs in
    // parameter order.
    const auto one = [&p]<class T>(T& value) {
        if constexpr (std::is_same_v<T, int>) {
            p.args.emplace_back(static_cast<std::int64_t>(value));
        } else {
            p.args.emplace_back(value);
            if constexpr (std::is_same_v<T, std::string>) p.refs.push_back(&value);
        }
    };
    (one(a), ...);
    return p;
}

}  // namespace

// One body for each reply kind; SERVER_METHOD chooses among them by pasting the row's Reply onto
// the name.
#define SERVER_METHOD_Packet(Name, ...) return Packet(M::Name, Pack(WIRE_NAMES(__VA_ARGS__)).args);
#define SERVER_METHOD_Text(Name, ...) return Text(M::Name, Pack(WIRE_NAMES(__VA_ARGS__)).args);
// Needs a named Packed, because both its arguments and its result pointers are passed on.
#define SERVER_METHOD_Status(Name, ...)                  \
    auto packed = Pack(WIRE_NAMES(__VA_ARGS__));         \
    return Status(M::Name, std::move(packed.args), std::move(packed.refs));
// Each row of Methods.def expands to one member function, so a method added there gets its
// definition here. Effect is not used in the expansion: Call takes spec.writes from the method
// table.
#define SERVER_METHOD(Name, Reply, Effect, ...)                           \
    WIRE_RESULT_##Reply RemoteServer::Name(WIRE_PARAMS(__VA_ARGS__))      \
    {                                                                     \
        SERVER_METHOD_##Reply(Name, __VA_ARGS__)                          \
    }
#include "wire/Methods.def"
#undef SERVER_METHOD
#undef SERVER_METHOD_Packet
#undef SERVER_METHOD_Text
#undef SERVER_METHOD_Status

}  // namespace host
