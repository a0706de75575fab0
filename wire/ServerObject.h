#pragma once
// The application server object "KVB17400.rdmApurFatGM" as a C++ interface:
// one method per entry of wire/Methods.def, arguments in the server's order. A `std::string&` argument is passed by reference: the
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

#include "wire/MethodMacros.h"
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

/// The methods of wire/Methods.def, each as
///     ServerResult GetClienFilial(const std::string& branch, const std::string& proc);
/// (std::string for the two drawing methods; a TextRef argument is a
/// std::string&, a Date a TDateTime, an Integer an int, Changes a const Delta&).
class IrdmApurFatGM {
public:
    virtual ~IrdmApurFatGM() = default;

#define SERVER_METHOD(Name, Reply, Effect, ...) virtual WIRE_RESULT_##Reply Name(WIRE_PARAMS(__VA_ARGS__)) = 0;
#include "wire/Methods.def"
#undef SERVER_METHOD
};

}  // namespace wire
