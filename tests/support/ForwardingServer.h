/*
 * Implements the server interface by passing each call, with its arguments in the same order, to a
 * target held by reference and handing the target's result back as it came. The forwarder keeps no
 * results and adds no checks, so whatever the target records or throws is what the test sees.
 * Several forwarders may share one target, and destroying one leaves the target and its state
 * alone.
 */
#pragma once
// A server object that hands every call to another one it does not own.
// The connection owns the object its factory makes and drops it on
// disconnect; a test that keeps its stand-in across connections gives each
// connection one of these instead.
//
//   host::SetServerObjectFactory([&](const std::string&, int) {
//       return std::make_unique<standin::ForwardingServer>(recording);
//   });

#include <string>

#include "wire/ServerObject.h"

namespace standin {

class ForwardingServer : public wire::IrdmApurFatGM {
public:
    // Stores only the reference, so the target must outlive this object; explicit keeps a target
    // from turning into a forwarder by accident.
    explicit ForwardingServer(wire::IrdmApurFatGM& target) : target_(target) {}

    wire::ServerResult GetClienFilial(const std::string& b, const std::string& p) override
    { return target_.GetClienFilial(b, p); }
    wire::ServerResult GetFiliFatur(const std::string& b) override { return target_.GetFiliFatur(b); }
    wire::ServerResult GetDtApuracao(const std::string& c, const std::string& b) override
    { return target_.GetDtApuracao(c, b); }
    wire::ServerResult GetApurCliente(const std::string& c, const std::string& b) override
    { return target_.GetApurCliente(c, b); }
    wire::ServerResult GetDtApurBloq(const std::string& c, const std::string& b) override
    { return target_.GetDtApurBloq(c, b); }
    wire::ServerResult GetParamFilial(const std::string& b) override { return target_.GetParamFilial(b); }
    wire::ServerResult GetNotaFiscal(const std::string& b, const std::string& e, wire::TDateTime s, wire::TDateTime f,
                               const std::string& cf, const std::string& n) override
    { return target_.GetNotaFiscal(b, e, s, f, cf, n); }
    std::string ProPrxApurFat(const std::string& p) override { return target_.ProPrxApurFat(p); }
    // The second argument is a non-const reference passed straight on, so anything the target
    // writes there lands in the caller's own string. A local copy here would lose it.
    wire::ServerResult ProInsertCtrlApurFat(const std::string& p, std::string& n, const std::string& c, wire::TDateTime s,
                                      wire::TDateTime f, const std::string& b) override
    { return target_.ProInsertCtrlApurFat(p, n, c, s, f, b); }
    wire::ServerResult ProUpdateCtrlApurFat(std::string& cb, std::string& n, const std::string& c, wire::TDateTime s,
                                      wire::TDateTime f, const std::string& b) override
    { return target_.ProUpdateCtrlApurFat(cb, n, c, s, f, b); }
    std::string ProPrxLancNFAF(const std::string& p, int k) override { return target_.ProPrxLancNFAF(p, k); }
    // Takes f before s, while the other methods with these two arguments take s before f. Both are
    // wire::TDateTime, so a swapped pair would compile unnoticed.
    wire::ServerResult UpNotaFatur(const std::string& cf, std::string& n, const std::string& b, const std::string& e,
                             wire::TDateTime f, wire::TDateTime s) override
    { return target_.UpNotaFatur(cf, n, b, e, f, s); }
    // Three strings go through by reference here: l, n and sel.
    wire::ServerResult ProApurac_GesMinte(const std::string& b, const std::string& p, std::string& l,
                                    const std::string& c, wire::TDateTime s, wire::TDateTime f, std::string& n,
                                    std::string& sel) override
    { return target_.ProApurac_GesMinte(b, p, l, c, s, f, n, sel); }
    wire::ServerResult ProApurac_GesDireta(const std::string& b, const std::string& c, wire::TDateTime s, wire::TDateTime f,
                                     std::string& n) override
    { return target_.ProApurac_GesDireta(b, c, s, f, n); }
    wire::ServerResult UpdNotaFiscal(const wire::Delta& d) override { return target_.UpdNotaFiscal(d); }

private:
    // Not owned: a reference cannot be reseated, so a forwarder serves the same target for its
    // whole life.
    wire::IrdmApurFatGM& target_;
};

}  // namespace standin
