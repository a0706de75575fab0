#pragma once
// The application server object "KVB17400.rdmApurFatGM" as a C++ interface:
// one method per row of the method table (wire/Methods.h), arguments in the
// server's order. A `std::string&` argument is passed by reference: the
// server may change it and the caller keeps the value the server leaves.
// Dates are TDateTime values, an empty date as 0.
//
// Results: every method but ProPrxApurFat and ProPrxLancNFAF returns a
// ServerResult that the screen passes to CheckResultServ. The two drawing
// methods return their text directly; a failure there raises an exception
// derived from std::runtime_error with the server's message (the server's
// own object raises ServerError, the socket client tk::Exception), so a
// failed draw is never stored as a number.
//
// It lives with the wire contract because both sides implement it: the
// client's socket proxy and stand-ins, and the server's business, which
// tests and the dispatcher call in-process. The screen calls it under these
// names too.

#include <optional>
#include <stdexcept>
#include <string>

#include "wire/Packet.h"
#include "wire/Value.h"

namespace wire {

/// A request the server turns down, with the clerk's message.
class ServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A server reply: the status (ok, or the server's error text) and, for the
/// "Get" methods, the packet.
struct ServerResult {
    bool ok = true;
    std::string message;                  ///< the server's error text when !ok
    std::optional<DataPacket> packet;     ///< set for the "Get" methods

    static ServerResult Success() { return {}; }
    static ServerResult Packet(DataPacket p) { return {true, {}, std::move(p)}; }
    static ServerResult Failure(std::string text) { return {false, std::move(text), std::nullopt}; }
};

class IrdmApurFatGM {
public:
    virtual ~IrdmApurFatGM() = default;

    virtual ServerResult GetClienFilial(const std::string& branch, const std::string& proc) = 0;
    virtual ServerResult GetFiliFatur(const std::string& branch) = 0;
    virtual ServerResult GetDtApuracao(const std::string& client, const std::string& branch) = 0;
    virtual ServerResult GetApurCliente(const std::string& client, const std::string& branch) = 0;
    virtual ServerResult GetDtApurBloq(const std::string& client, const std::string& branch) = 0;
    virtual ServerResult GetParamFilial(const std::string& branch) = 0;
    virtual ServerResult GetNotaFiscal(const std::string& branch, const std::string& cdEmprAtac,
                                       TDateTime start, TDateTime end,
                                       const std::string& cdFilial, const std::string& nrApuracFat) = 0;
    virtual std::string ProPrxApurFat(const std::string& proc) = 0;
    virtual ServerResult ProInsertCtrlApurFat(const std::string& proc, std::string& controlNumber,
                                              const std::string& client, TDateTime start,
                                              TDateTime end, const std::string& branch) = 0;
    virtual ServerResult ProUpdateCtrlApurFat(std::string& controlBranch, std::string& controlNumber,
                                              const std::string& client, TDateTime start,
                                              TDateTime end, const std::string& branch) = 0;
    virtual std::string ProPrxLancNFAF(const std::string& proc, int kind) = 0;
    virtual ServerResult UpNotaFatur(const std::string& cdFilial, std::string& controlNumber,
                                     const std::string& branch, const std::string& cdEmprAtac,
                                     TDateTime end, TDateTime start) = 0;
    virtual ServerResult ProApurac_GesMinte(const std::string& branch, const std::string& proc,
                                            std::string& lancNFAF, const std::string& client,
                                            TDateTime start, TDateTime end,
                                            std::string& controlNumber, std::string& selectedOnly) = 0;
    virtual ServerResult ProApurac_GesDireta(const std::string& branch, const std::string& client,
                                             TDateTime start, TDateTime end,
                                             std::string& controlNumber) = 0;
    virtual ServerResult UpdNotaFiscal(const Delta& delta) = 0;
};

}  // namespace wire
