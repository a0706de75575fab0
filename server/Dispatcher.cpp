#include "server/Dispatcher.h"

#include <atomic>
#include <memory>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "server/Metrics.h"
#include "wire/Methods.h"

namespace server {

namespace {

using protocol::Arg;
using protocol::Reply;

/// A call that does not fit its method's row of the table.
class BadCall : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The arguments of one call, checked against its method's row of the table:
// their number and kinds first, then typed access; the by-reference texts are
// copies the method may change, sent back in the reply.
class Args {
public:
    Args(const protocol::Call& call, const wire::MethodSpec& spec) : call_(call), spec_(spec)
    {
        if (call_.args.size() != spec_.args.size())
            throw BadCall("O método " + call_.method + " espera " + std::to_string(spec_.args.size()) +
                          " argumentos, recebeu " + std::to_string(call_.args.size()) + ".");
        for (std::size_t i = 0; i < spec_.args.size(); ++i) Check(i);
        for (auto r : spec_.refs) refs_.emplace_back(r, std::get<std::string>(call_.args[r]));
    }

    /// The argument at position i as the method's parameter of type P takes it.
    template <class P>
    decltype(auto) Get(std::size_t i)
    {
        using T = std::remove_cvref_t<P>;
        if constexpr (std::is_same_v<P, std::string&>) return Ref(i);
        else if constexpr (std::is_same_v<T, std::string>) return static_cast<const std::string&>(std::get<std::string>(call_.args[i]));
        else if constexpr (std::is_same_v<T, wire::TDateTime>) {
            // A date may come as an integer.
            if (const auto* n = std::get_if<std::int64_t>(&call_.args[i])) return static_cast<double>(*n);
            return static_cast<double>(std::get<double>(call_.args[i]));
        }
        else if constexpr (std::is_same_v<T, int>) return static_cast<int>(std::get<std::int64_t>(call_.args[i]));
        else {
            static_assert(std::is_same_v<T, wire::Delta>, "a parameter type the method table does not have");
            return static_cast<const wire::Delta&>(std::get<wire::Delta>(call_.args[i]));
        }
    }
    /// The by-reference text at position i, as the method leaves it.
    std::string& Ref(std::size_t i)
    {
        for (auto& [position, value] : refs_)
            if (position == i) return value;
        throw std::logic_error("argument " + std::to_string(i + 1) + " of " + call_.method + " is not by reference");
    }
    /// The final by-reference values, in the table's order.
    std::vector<std::pair<std::uint32_t, std::string>> TakeRefs() { return std::move(refs_); }

private:
    void Check(std::size_t i) const
    {
        const Arg& a = call_.args[i];
        switch (spec_.args[i].kind) {
        case wire::ArgKind::Text:
            if (std::holds_alternative<std::string>(a)) return;
            throw BadCall(Where(i) + " deve ser texto.");
        case wire::ArgKind::Date:
            if (std::holds_alternative<double>(a) || std::holds_alternative<std::int64_t>(a)) return;
            throw BadCall(Where(i) + " deve ser uma data (dias desde 30/12/1899).");
        case wire::ArgKind::Integer:
            if (const auto* n = std::get_if<std::int64_t>(&a))
                if (*n >= std::numeric_limits<int>::min() && *n <= std::numeric_limits<int>::max()) return;
            throw BadCall(Where(i) + " deve ser um inteiro.");
        case wire::ArgKind::Changes:
            if (std::holds_alternative<wire::Delta>(a)) return;
            throw BadCall(Where(i) + " deve ser um pacote de alterações.");
        }
    }
    std::string Where(std::size_t i) const
    {
        return "O argumento " + std::to_string(i + 1) + " de " + call_.method;
    }
    const protocol::Call& call_;
    const wire::MethodSpec& spec_;
    std::vector<std::pair<std::uint32_t, std::string>> refs_;
};

Reply FromResult(wire::ServerResult r)
{
    Reply reply;
    reply.ok = r.ok;
    if (!r.ok) reply.error = std::move(r.message);
    else if (r.packet) reply.result = std::move(*r.packet);
    return reply;
}

Reply FromEncoded(EncodedResult r)
{
    Reply reply;
    reply.ok = r.ok;
    if (!r.ok) reply.error = std::move(r.message);
    else reply.result = std::move(r.packet);
    return reply;
}

Reply FromResult(std::string s)
{
    Reply reply;
    reply.result = std::move(s);
    return reply;
}

// A call of one method: its parameters' types, read off the member, say how
// each argument is taken from the call.
template <class R, class... P>
Reply Plain(ServedObject& o, R (wire::IrdmApurFatGM::*method)(P...), Args& a)
{
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return FromResult((o.*method)(a.Get<P>(I)...));
    }(std::index_sequence_for<P...>{});
}

// A packet method: encoded while it is read when the object can, else built.
template <class... P>
Reply Packet(ServedObject& o, wire::ServerResult (wire::IrdmApurFatGM::*method)(P...),
             std::optional<EncodedResult> (ServedObject::*encoded)(P...), Args& a)
{
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        if (auto r = (o.*encoded)(a.Get<P>(I)...)) return FromEncoded(std::move(*r));
        return FromResult((o.*method)(a.Get<P>(I)...));
    }(std::index_sequence_for<P...>{});
}

// One case per method, its arguments already checked against the table.
Reply Dispatch(ServedObject& o, wire::Method method, Args& a)
{
    using M = wire::Method;
    switch (method) {
#define SERVER_METHOD_Packet(Name) \
    return Packet(o, &wire::IrdmApurFatGM::Name, &ServedObject::Name##Encoded, a);
#define SERVER_METHOD_Text(Name) return Plain(o, &wire::IrdmApurFatGM::Name, a);
#define SERVER_METHOD_Status(Name) return Plain(o, &wire::IrdmApurFatGM::Name, a);
#define SERVER_METHOD(Name, Reply, Effect, ...) \
    case M::Name:                               \
        SERVER_METHOD_##Reply(Name)
#include "wire/Methods.def"
#undef SERVER_METHOD
#undef SERVER_METHOD_Packet
#undef SERVER_METHOD_Text
#undef SERVER_METHOD_Status
    }
    throw std::logic_error("no case for " + std::string(wire::Spec(method).name));
}

}  // namespace

Dispatcher::Dispatcher(ServedObject& object, DispatchContext& context, std::string peer)
    : object_(object), context_(context), peer_(std::move(peer))
{
}

Reply Dispatcher::Invoke(const protocol::Call& call, const wire::MethodSpec* spec, bool& isCalculation)
{
    if (call.object != wire::kServerObjectName) throw BadCall("Objeto desconhecido: \"" + call.object + "\".");
    if (call.classId != wire::kServerObjectClassId)
        throw BadCall("Identificador de classe \"" + call.classId + "\" não corresponde ao objeto " + call.object + ".");
    if (!spec) throw BadCall("Método desconhecido: " + call.object + "." + call.method + ".");
    Args a(call, *spec);
    isCalculation = spec->calculation;
    Reply reply = Dispatch(object_, spec->id, a);
    reply.refs = a.TakeRefs();
    return reply;
}

Reply Dispatcher::Handle(const protocol::Call& call)
{
    const auto started = std::chrono::steady_clock::now();
    Reply reply;
    bool isCalculation = false;
    // The method looked up once, for the checks, the call, the metrics and the journal.
    const wire::MethodSpec* spec = wire::FindMethod(call.method);
    try {
        // A change that could not be journaled is not made.
        if (spec && spec->writes && context_.journal && !context_.journal->Ready())
            throw BadCall("O diário de auditoria do servidor não pode ser gravado; operações que alteram dados estão "
                          "suspensas. Avise o suporte.");
        // Nor one that would go into a store file no longer the one served.
        if (spec && spec->writes && context_.storeWatch && !context_.storeWatch->Check())
            throw BadCall(StoreWatch::ClerkMessage());
        reply = Invoke(call, spec, isCalculation);
    } catch (const BadCall& e) {
        reply = Reply{};
        reply.ok = false;
        reply.error = e.what();
    } catch (const wire::ServerError& e) {
        reply = Reply{};
        reply.ok = false;
        reply.error = e.what();
    } catch (const std::exception& e) {
        reply = Reply{};
        reply.ok = false;
        reply.error = std::string("Erro interno do servidor: ") + e.what();
    }
    reply.id = call.id;
    if (!reply.ok) reply.refs.clear();
    Metrics::Global().Call(spec, reply.ok, std::chrono::steady_clock::now() - started);
    if (context_.journal) {
        // A change that was made keeps its line whatever the journal's bound.
        context_.journal->Write(peer_, call.object, call.method, call.args, reply, spec && spec->writes && reply.ok);
    }
    if (isCalculation && context_.afterCalculation) context_.afterCalculation();
    return reply;
}

std::function<void()> ExitAfterCalculations(int n)
{
    auto count = std::make_shared<std::atomic<int>>(0);
    return [count, n] {
        // The calculation is committed; its reply is never sent.
        if (++*count == n) std::_Exit(3);
    };
}

Reply Dispatcher::Refuse(std::uint64_t id, const std::string& message)
{
    Reply reply;
    reply.id = id;
    reply.ok = false;
    reply.error = message;
    if (context_.journal) context_.journal->Write(peer_, "", "", {}, reply);
    return reply;
}

}  // namespace server
