#pragma once
// A server object that answers every call with success, for the host's own
// tests (the screens have their own recording fake).

#include <string>

#include "wire/ServerObject.h"

namespace hosttest {

class StubServer : public wire::IrdmApurFatGM {
public:
    using Result = wire::ServerResult;
    explicit StubServer(std::string address = {}) : address(std::move(address)) {}

    Result GetClienFilial(const std::string&, const std::string&) override { return Result::Success(); }
    Result GetFiliFatur(const std::string&) override { return Result::Success(); }
    Result GetDtApuracao(const std::string&, const std::string&) override { return Result::Success(); }
    Result GetApurCliente(const std::string&, const std::string&) override { return Result::Success(); }
    Result GetDtApurBloq(const std::string&, const std::string&) override { return Result::Success(); }
    Result GetParamFilial(const std::string&) override { return Result::Success(); }
    Result GetNotaFiscal(const std::string&, const std::string&, wire::TDateTime, wire::TDateTime, const std::string&,
                         const std::string&) override { return Result::Success(); }
    std::string ProPrxApurFat(const std::string&) override { return "0000000001"; }
    Result ProInsertCtrlApurFat(const std::string&, std::string&, const std::string&, wire::TDateTime, wire::TDateTime,
                                const std::string&) override { return Result::Success(); }
    Result ProUpdateCtrlApurFat(std::string&, std::string&, const std::string&, wire::TDateTime, wire::TDateTime,
                                const std::string&) override { return Result::Success(); }
    std::string ProPrxLancNFAF(const std::string&, int) override { return "0000000001"; }
    Result UpNotaFatur(const std::string&, std::string&, const std::string&, const std::string&, wire::TDateTime,
                       wire::TDateTime) override { return Result::Success(); }
    Result ProApurac_GesMinte(const std::string&, const std::string&, std::string&, const std::string&, wire::TDateTime,
                              wire::TDateTime, std::string&, std::string&) override { return Result::Success(); }
    Result ProApurac_GesDireta(const std::string&, const std::string&, wire::TDateTime, wire::TDateTime,
                               std::string&) override { return Result::Success(); }
    Result UpdNotaFiscal(const wire::Delta&) override { return Result::Success(); }

    std::string address;
};

}  // namespace hosttest
