#include "server/Dispatcher.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "server/ApurFat.h"
#include "server/Metrics.h"
#include "server/Methods.h"
#include "toolkit/Exceptions.h"

namespace server {

namespace {

using protocol::Arg;
using protocol::Reply;

/// A call that does not fit its method's signature.
class BadCall : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Args {
public:
    Args(const protocol::Call& call) : call_(call) {}

    void Expect(std::size_t count) const
    {
        if (call_.args.size() != count)
            throw BadCall("O método " + call_.method + " espera " + std::to_string(count) + " argumentos, recebeu " +
                          std::to_string(call_.args.size()) + ".");
    }
    std::string Text(std::size_t i) const
    {
        if (const auto* s = std::get_if<std::string>(&call_.args[i])) return *s;
        throw BadCall(Where(i) + " deve ser texto.");
    }
    double Date(std::size_t i) const
    {
        if (const auto* d = std::get_if<double>(&call_.args[i])) return *d;
        if (const auto* n = std::get_if<std::int64_t>(&call_.args[i])) return static_cast<double>(*n);
        throw BadCall(Where(i) + " deve ser uma data (dias desde 30/12/1899).");
    }
    int Int(std::size_t i) const
    {
        if (const auto* n = std::get_if<std::int64_t>(&call_.args[i]))
            if (*n >= std::numeric_limits<int>::min() && *n <= std::numeric_limits<int>::max()) return static_cast<int>(*n);
        throw BadCall(Where(i) + " deve ser um inteiro.");
    }
    const tk::Delta& DeltaArg(std::size_t i) const
    {
        if (const auto* d = std::get_if<tk::Delta>(&call_.args[i])) return *d;
        throw BadCall(Where(i) + " deve ser um pacote de alterações.");
    }

private:
    std::string Where(std::size_t i) const
    {
        return "O argumento " + std::to_string(i + 1) + " de " + call_.method;
    }
    const protocol::Call& call_;
};

Reply FromResult(contracts::ServerResult r)
{
    Reply reply;
    reply.ok = r.ok;
    if (!r.ok) reply.error = std::move(r.message);
    else if (r.packet) reply.result = std::move(*r.packet);
    return reply;
}

Reply FromEncoded(server::EncodedResult r)
{
    Reply reply;
    reply.ok = r.ok;
    if (!r.ok) reply.error = std::move(r.message);
    else reply.result = std::move(r.packet);
    return reply;
}

Reply Text(std::string s)
{
    Reply reply;
    reply.result = std::move(s);
    return reply;
}

}  // namespace

Dispatcher::Dispatcher(contracts::IrdmApurFatGM& object, DispatchContext& context, std::string peer)
    : object_(object), direct_(dynamic_cast<RdmApurFatGM*>(&object)), context_(context), peer_(std::move(peer))
{
}

Reply Dispatcher::Invoke(const protocol::Call& call, bool& isCalculation)
{
    if (call.object != contracts::kServerObjectName) throw BadCall("Objeto desconhecido: \"" + call.object + "\".");
    if (call.classId != contracts::kServerObjectClassId)
        throw BadCall("Identificador de classe \"" + call.classId + "\" não corresponde ao objeto " + call.object + ".");
    const Args a(call);
    const auto& m = call.method;
    auto& o = object_;
    if (m == "GetClienFilial") {
        a.Expect(2);
        if (direct_) return FromEncoded(direct_->GetClienFilialEncoded(a.Text(0), a.Text(1)));
        return FromResult(o.GetClienFilial(a.Text(0), a.Text(1)));
    }
    if (m == "GetFiliFatur") {
        a.Expect(1);
        if (direct_) return FromEncoded(direct_->GetFiliFaturEncoded(a.Text(0)));
        return FromResult(o.GetFiliFatur(a.Text(0)));
    }
    if (m == "GetDtApuracao") {
        a.Expect(2);
        if (direct_) return FromEncoded(direct_->GetDtApuracaoEncoded(a.Text(0), a.Text(1)));
        return FromResult(o.GetDtApuracao(a.Text(0), a.Text(1)));
    }
    if (m == "GetApurCliente") {
        a.Expect(2);
        if (direct_) return FromEncoded(direct_->GetApurClienteEncoded(a.Text(0), a.Text(1)));
        return FromResult(o.GetApurCliente(a.Text(0), a.Text(1)));
    }
    if (m == "GetDtApurBloq") {
        a.Expect(2);
        if (direct_) return FromEncoded(direct_->GetDtApurBloqEncoded(a.Text(0), a.Text(1)));
        return FromResult(o.GetDtApurBloq(a.Text(0), a.Text(1)));
    }
    if (m == "GetParamFilial") {
        a.Expect(1);
        if (direct_) return FromEncoded(direct_->GetParamFilialEncoded(a.Text(0)));
        return FromResult(o.GetParamFilial(a.Text(0)));
    }
    if (m == "GetNotaFiscal") {
        a.Expect(6);
        if (direct_)
            return FromEncoded(direct_->GetNotaFiscalEncoded(a.Text(0), a.Text(1), a.Date(2), a.Date(3), a.Text(4), a.Text(5)));
        return FromResult(o.GetNotaFiscal(a.Text(0), a.Text(1), a.Date(2), a.Date(3), a.Text(4), a.Text(5)));
    }
    if (m == "ProPrxApurFat") {
        a.Expect(1);
        return Text(o.ProPrxApurFat(a.Text(0)));
    }
    if (m == "ProInsertCtrlApurFat") {
        a.Expect(6);
        std::string nr = a.Text(1);
        auto r = FromResult(o.ProInsertCtrlApurFat(a.Text(0), nr, a.Text(2), a.Date(3), a.Date(4), a.Text(5)));
        r.refs = {{1, nr}};
        return r;
    }
    if (m == "ProUpdateCtrlApurFat") {
        a.Expect(6);
        std::string branch = a.Text(0), nr = a.Text(1);
        auto r = FromResult(o.ProUpdateCtrlApurFat(branch, nr, a.Text(2), a.Date(3), a.Date(4), a.Text(5)));
        r.refs = {{0, branch}, {1, nr}};
        return r;
    }
    if (m == "ProPrxLancNFAF") {
        a.Expect(2);
        return Text(o.ProPrxLancNFAF(a.Text(0), a.Int(1)));
    }
    if (m == "UpNotaFatur") {
        a.Expect(6);
        std::string nr = a.Text(1);
        auto r = FromResult(o.UpNotaFatur(a.Text(0), nr, a.Text(2), a.Text(3), a.Date(4), a.Date(5)));
        r.refs = {{1, nr}};
        return r;
    }
    if (m == "ProApurac_GesMinte") {
        a.Expect(8);
        isCalculation = true;
        std::string lanc = a.Text(2), nr = a.Text(6), flag = a.Text(7);
        auto r = FromResult(o.ProApurac_GesMinte(a.Text(0), a.Text(1), lanc, a.Text(3), a.Date(4), a.Date(5), nr, flag));
        r.refs = {{2, lanc}, {6, nr}, {7, flag}};
        return r;
    }
    if (m == "ProApurac_GesDireta") {
        a.Expect(5);
        isCalculation = true;
        std::string nr = a.Text(4);
        auto r = FromResult(o.ProApurac_GesDireta(a.Text(0), a.Text(1), a.Date(2), a.Date(3), nr));
        r.refs = {{4, nr}};
        return r;
    }
    if (m == "UpdNotaFiscal") {
        a.Expect(1);
        return FromResult(o.UpdNotaFiscal(a.DeltaArg(0)));
    }
    throw BadCall("Método desconhecido: " + call.object + "." + m + ".");
}

namespace {
// The methods' names as the metrics count them; anything else is "unknown",
// so a client cannot make up labels.
const std::string& MetricName(const std::string& method)
{
    static const std::string kKnown[] = {
        "GetClienFilial", "GetFiliFatur",    "GetDtApuracao",  "GetApurCliente",     "GetDtApurBloq",
        "GetParamFilial", "GetNotaFiscal",   "ProPrxApurFat",  "ProInsertCtrlApurFat", "ProUpdateCtrlApurFat",
        "ProPrxLancNFAF", "UpNotaFatur",     "ProApurac_GesMinte", "ProApurac_GesDireta", "UpdNotaFiscal"};
    static const std::string kUnknown = "unknown";
    for (const auto& k : kKnown)
        if (k == method) return k;
    return kUnknown;
}
}  // namespace

Reply Dispatcher::Handle(const protocol::Call& call)
{
    const auto started = std::chrono::steady_clock::now();
    Reply reply;
    bool isCalculation = false;
    try {
        // A change that could not be journaled is not made.
        if (const auto* spec = FindMethod(call.method); spec && spec->mutates && context_.journal &&
                                                        !context_.journal->Ready())
            throw BadCall("O diário de auditoria do servidor não pode ser gravado; operações que alteram dados estão "
                          "suspensas. Avise o suporte.");
        reply = Invoke(call, isCalculation);
    } catch (const BadCall& e) {
        reply = Reply{};
        reply.ok = false;
        reply.error = e.what();
    } catch (const tk::Exception& e) {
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
    Metrics::Global().Call(MetricName(call.method), reply.ok, std::chrono::steady_clock::now() - started);
    if (context_.journal) context_.journal->Write(peer_, call.object, call.method, call.args, reply);
    if (isCalculation && context_.exitAfterCalculations > 0 &&
        ++context_.calculations == context_.exitAfterCalculations) {
        // Test setting: the calculation is committed, its reply is never sent.
        std::_Exit(3);
    }
    return reply;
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
