#pragma once
// A stand-in for the application server object: it records every call with
// its arguments, in order, and answers from a script. Screen tests and the
// headless driver's frame tests install it through the connection's
// server-object factory.
//
// It is a library of its own rather than a test's because a front end uses
// it: the driver's `--server fake` is a RecordingServer without scripted
// replies (driver::ScriptFakeServer).
//
//   standin::RecordingServer server;
//   server.Script("GetFiliFatur", standin::Reply::WithPacket(packet));
//   server.Script("ProPrxApurFat", standin::Reply::Text("0000000042"));
//   server.Handle("ProInsertCtrlApurFat", [](const RecordedCall& call) {
//       return standin::Reply::Ok().SetRef(1, std::string("0000000077"));
//   });
//   ... drive the screen ...
//   EXPECT_EQ(server.CallNames(), (std::vector<std::string>{"GetFiliFatur", ...}));

#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "wire/ServerObject.h"
#include "toolkit/Exceptions.h"
#include "wire/MethodMacros.h"
#include "wire/Methods.h"

namespace standin {

/// One call as the screen made it: the method and its arguments in order,
/// by-reference arguments with the value the caller passed. `refsAfter` holds
/// the by-reference arguments as the stand-in left them.
struct RecordedCall {
    std::string method;
    std::vector<wire::Value> args;
    std::map<std::size_t, wire::Value> refsAfter;
    std::optional<wire::Delta> delta;  ///< UpdNotaFiscal only

    /// "Method(arg, arg, ...)": texts as they are, dates and numbers in
    /// their shortest decimal form, for readable assertions.
    std::string ToString() const;
};

/// A scripted answer.
struct Reply {
    bool ok = true;
    std::string message;                   ///< failure text when !ok
    std::optional<wire::DataPacket> packet;  ///< for the "Get" methods
    std::string text;                      ///< for ProPrxApurFat / ProPrxLancNFAF
    std::map<std::size_t, wire::Value> refs; ///< by-reference arguments to rewrite, by position
    bool throwLostConnection = false;      ///< raise as a lost connection would

    static Reply Ok() { return {}; }
    static Reply WithPacket(wire::DataPacket p) { Reply r; r.packet = std::move(p); return r; }
    static Reply Text(std::string t) { Reply r; r.text = std::move(t); return r; }
    static Reply Failure(std::string m) { Reply r; r.ok = false; r.message = std::move(m); return r; }
    static Reply LostConnection() { Reply r; r.throwLostConnection = true; return r; }
    Reply& SetRef(std::size_t position, wire::Value v) { refs[position] = std::move(v); return *this; }
};

inline std::string FormatRecordedValue(const wire::Value& v)
{
    if (std::holds_alternative<std::monostate>(v)) return "null";
    if (auto s = std::get_if<std::string>(&v)) return *s;
    if (auto d = std::get_if<double>(&v)) {
        char buffer[64];
        if (std::floor(*d) == *d && std::fabs(*d) < 1e15)
            std::snprintf(buffer, sizeof buffer, "%.0f", *d);
        else
            std::snprintf(buffer, sizeof buffer, "%.10g", *d);
        return buffer;
    }
    if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    return std::get<bool>(v) ? "true" : "false";
}

inline std::string RecordedCall::ToString() const
{
    std::string out = method + "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        out += FormatRecordedValue(args[i]);
    }
    if (delta) out += std::to_string(delta->rows.size()) + " rows";
    return out + ")";
}

class RecordingServer : public wire::IrdmApurFatGM {
public:
    using Handler = std::function<Reply(const RecordedCall&)>;

    /// Queues a reply for the next call of the method (replies are used in order).
    void Script(const std::string& method, Reply reply) { queues_[Known(method)].push_back(std::move(reply)); }
    /// Answers every call of the method that finds no queued reply.
    void Handle(const std::string& method, Handler handler) { handlers_[Known(method)] = std::move(handler); }
    /// Answers calls that find neither a queued reply nor a handler. Without
    /// it such a call fails with "no scripted reply for METHOD".
    void HandleOthers(Handler handler) { fallback_ = std::move(handler); }

    const std::vector<RecordedCall>& Calls() const { return calls_; }
    std::vector<std::string> CallNames() const
    {
        std::vector<std::string> names;
        for (const auto& c : calls_) names.push_back(c.method);
        return names;
    }
    std::vector<std::string> CallStrings() const
    {
        std::vector<std::string> out;
        for (const auto& c : calls_) out.push_back(c.ToString());
        return out;
    }
    void ClearCalls() { calls_.clear(); }

    // The methods of wire/Methods.def, each recorded and answered by Answer.
#define SERVER_METHOD(Name, Reply, Effect, ...)                                     \
    WIRE_RESULT_##Reply Name(WIRE_PARAMS(__VA_ARGS__)) override                    \
    {                                                                               \
        return Recorded<WIRE_RESULT_##Reply>(wire::Method::Name, WIRE_NAMES(__VA_ARGS__)); \
    }
#include "wire/Methods.def"
#undef SERVER_METHOD

private:
    using M = wire::Method;

    /// One call: its arguments recorded in order (the change packet apart),
    /// the answer found, its by-reference arguments (the std::string&
    /// parameters) given the scripted values, the result made.
    template <class R, class... A>
    R Recorded(M method, A&... args)
    {
        RecordedCall call{std::string(wire::Spec(method).name), {}, {}, std::nullopt};
        const auto record = [&call]<class T>(T& value) {
            if constexpr (std::is_same_v<std::remove_const_t<T>, wire::Delta>) call.delta = value;
            else if constexpr (std::is_same_v<T, int>) call.args.emplace_back(std::int64_t{value});
            else call.args.emplace_back(value);
        };
        (record(args), ...);
        Reply r = Answer(std::move(call));
        std::size_t position = 0;
        const auto take = [&]<class T>(T& value) {
            if constexpr (std::is_same_v<T, std::string>) ApplyRef(r, position, value);
            ++position;
        };
        (take(args), ...);
        if constexpr (std::is_same_v<R, std::string>) return TextOf(std::move(r));
        else return Result(std::move(r));
    }

    Reply Answer(RecordedCall call)
    {
        calls_.push_back(call);
        Reply reply;
        if (auto q = queues_.find(call.method); q != queues_.end() && !q->second.empty()) {
            reply = std::move(q->second.front());
            q->second.pop_front();
        } else if (auto h = handlers_.find(call.method); h != handlers_.end()) {
            reply = h->second(calls_.back());
        } else if (fallback_) {
            reply = fallback_(calls_.back());
        } else {
            reply = Reply::Failure("no scripted reply for " + call.method);
        }
        if (reply.throwLostConnection)
            throw tk::Exception("Conexão com o servidor perdida durante " + call.method + ".");
        calls_.back().refsAfter = reply.refs;
        return reply;
    }

    void ApplyRef(const Reply& reply, std::size_t position, std::string& target)
    {
        auto it = reply.refs.find(position);
        if (it == reply.refs.end()) {
            calls_.back().refsAfter[position] = target;
            return;
        }
        if (auto s = std::get_if<std::string>(&it->second)) target = *s;
        calls_.back().refsAfter[position] = target;
    }

    static wire::ServerResult Result(Reply reply)
    {
        if (!reply.ok) return wire::ServerResult::Failure(std::move(reply.message));
        wire::ServerResult r;
        r.packet = std::move(reply.packet);
        return r;
    }

    static std::string TextOf(Reply reply)
    {
        if (!reply.ok) throw tk::Exception(reply.message);
        return reply.text;
    }

    /// A method the table does not list can never be called: a script for it is a mistake.
    static const std::string& Known(const std::string& method)
    {
        if (!wire::FindMethod(method)) throw std::invalid_argument("RecordingServer: no server method " + method);
        return method;
    }

    std::vector<RecordedCall> calls_;
    std::map<std::string, std::deque<Reply>> queues_;
    std::map<std::string, Handler> handlers_;
    Handler fallback_;
};

}  // namespace standin
