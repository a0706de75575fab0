#pragma once
// Turns a decoded call into a call of the server object by method name, with
// every argument checked for its wire type, and the outcome into a reply.

#include <atomic>
#include <string>

#include "wire/ServerObject.h"
#include "protocol/Protocol.h"
#include "server/Journal.h"
#include "server/Store.h"

namespace server {

class RdmApurFatGM;

/// Settings and counters shared by every connection of one server.
struct DispatchContext {
    Journal* journal = nullptr;
    /// The served store's identity: changes are refused once it is lost.
    StoreWatch* storeWatch = nullptr;
    /// Test setting: exit the process right after the Nth calculation call
    /// has been carried out, before its reply is sent (0 = off).
    int exitAfterCalculations = 0;
    std::atomic<int> calculations{0};
};

class Dispatcher {
public:
    Dispatcher(wire::IrdmApurFatGM& object, DispatchContext& context, std::string peer);

    /// Answers one call; never throws. Writes the journal line.
    protocol::Reply Handle(const protocol::Call& call);

    /// The reply for a frame that could not be decoded (also journaled).
    protocol::Reply Refuse(std::uint64_t id, const std::string& message);

private:
    protocol::Reply Invoke(const protocol::Call& call, bool& isCalculation);

    wire::IrdmApurFatGM& object_;
    /// The store's own object, when that is what is served: its big lists
    /// are encoded while they are read.
    RdmApurFatGM* direct_;
    DispatchContext& context_;
    std::string peer_;
};

}  // namespace server
