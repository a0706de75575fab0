#pragma once
// The server object as the dispatcher serves it: the interface, and for
// each packet method the same call answered with its rows already in their
// wire bytes (the store's own object writes them as it reads them, with no
// wire::DataPacket in between). An object without that form answers
// std::nullopt there, and the dispatcher calls the plain method.
//
//   std::optional<EncodedResult> GetClienFilialEncoded(const std::string& branch, const std::string& proc);
//
// wire::Forwarding<ServedObject> serves any other object through its plain
// methods.

#include <optional>
#include <string>

#include "protocol/Protocol.h"
#include "wire/MethodMacros.h"
#include "wire/ServerObject.h"

namespace server {

/// A packet already encoded for the wire, or the refusal.
struct EncodedResult {
    bool ok = true;
    std::string message;  ///< the clerk's message when !ok
    protocol::EncodedPacket packet;

    static EncodedResult Failure(std::string text) { return {false, std::move(text), {}}; }
};

class ServedObject : public wire::IrdmApurFatGM {
public:
#define SERVER_METHOD_Packet(Name, ...) \
    virtual std::optional<EncodedResult> Name##Encoded(WIRE_TYPES(__VA_ARGS__)) { return std::nullopt; }
#define SERVER_METHOD_Text(Name, ...)
#define SERVER_METHOD_Status(Name, ...)
#define SERVER_METHOD(Name, Reply, Effect, ...) SERVER_METHOD_##Reply(Name, __VA_ARGS__)
#include "wire/Methods.def"
#undef SERVER_METHOD
#undef SERVER_METHOD_Packet
#undef SERVER_METHOD_Text
#undef SERVER_METHOD_Status
};

}  // namespace server
