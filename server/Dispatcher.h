#pragma once
// Turns a decoded call into a call of the server object by method name, with
// every argument checked for its wire type, and the outcome into a reply.

#include <atomic>
#include <string>

#include "protocol/Protocol.h"
#include "server/Journal.h"
#include "server/ServedObject.h"

namespace server {

/// Settings and counters shared by every connection of one server.
struct DispatchContext {
    Journal* journal = nullptr;
    /// Test setting: exit the process right after the Nth calculation call
    /// has been carried out, before its reply is sent (0 = off).
    int exitAfterCalculations = 0;
    std::atomic<int> calculations{0};
};

class Dispatcher {
public:
    Dispatcher(ServedObject& object, DispatchContext& context, std::string peer);

    /// Answers one call; never throws. Writes the journal line.
    protocol::Reply Handle(const protocol::Call& call);

    /// The reply for a frame that could not be decoded (also journaled).
    protocol::Reply Refuse(std::uint64_t id, const std::string& message);

private:
    protocol::Reply Invoke(const protocol::Call& call, bool& isCalculation);

    ServedObject& object_;
    DispatchContext& context_;
    std::string peer_;
};

}  // namespace server
