#pragma once
// A server object that hands every call to another one it does not own.
// The connection owns the object its factory makes and drops it on
// disconnect; a test that keeps its stand-in across connections gives each
// connection one of these instead.
//
//   host::SetServerObjectFactory([&](const std::string&, int) {
//       return std::make_unique<contracts::ForwardingServer>(recording);
//   });

#include <string>

#include "contracts/ServerObject.h"

namespace contracts {

class ForwardingServer : public IrdmApurFatGM {
public:
    explicit ForwardingServer(IrdmApurFatGM& target) : target_(target) {}

    ServerResult GetClienFilial(const std::string& b, const std::string& p) override
    { return target_.GetClienFilial(b, p); }
    ServerResult GetFiliFatur(const std::string& b) override { return target_.GetFiliFatur(b); }
    ServerResult GetDtApuracao(const std::string& c, const std::string& b) override
    { return target_.GetDtApuracao(c, b); }
    ServerResult GetApurCliente(const std::string& c, const std::string& b) override
    { return target_.GetApurCliente(c, b); }
    ServerResult GetDtApurBloq(const std::string& c, const std::string& b) override
    { return target_.GetDtApurBloq(c, b); }
    ServerResult GetParamFilial(const std::string& b) override { return target_.GetParamFilial(b); }
    ServerResult GetNotaFiscal(const std::string& b, const std::string& e, tk::TDateTime s, tk::TDateTime f,
                               const std::string& cf, const std::string& n) override
    { return target_.GetNotaFiscal(b, e, s, f, cf, n); }
    std::string ProPrxApurFat(const std::string& p) override { return target_.ProPrxApurFat(p); }
    ServerResult ProInsertCtrlApurFat(const std::string& p, std::string& n, const std::string& c, tk::TDateTime s,
                                      tk::TDateTime f, const std::string& b) override
    { return target_.ProInsertCtrlApurFat(p, n, c, s, f, b); }
    ServerResult ProUpdateCtrlApurFat(std::string& cb, std::string& n, const std::string& c, tk::TDateTime s,
                                      tk::TDateTime f, const std::string& b) override
    { return target_.ProUpdateCtrlApurFat(cb, n, c, s, f, b); }
    std::string ProPrxLancNFAF(const std::string& p, int k) override { return target_.ProPrxLancNFAF(p, k); }
    ServerResult UpNotaFatur(const std::string& cf, std::string& n, const std::string& b, const std::string& e,
                             tk::TDateTime f, tk::TDateTime s) override
    { return target_.UpNotaFatur(cf, n, b, e, f, s); }
    ServerResult ProApurac_GesMinte(const std::string& b, const std::string& p, std::string& l,
                                    const std::string& c, tk::TDateTime s, tk::TDateTime f, std::string& n,
                                    std::string& sel) override
    { return target_.ProApurac_GesMinte(b, p, l, c, s, f, n, sel); }
    ServerResult ProApurac_GesDireta(const std::string& b, const std::string& c, tk::TDateTime s, tk::TDateTime f,
                                     std::string& n) override
    { return target_.ProApurac_GesDireta(b, c, s, f, n); }
    ServerResult UpdNotaFiscal(const tk::Delta& d) override { return target_.UpdNotaFiscal(d); }

private:
    IrdmApurFatGM& target_;
};

}  // namespace contracts
