#pragma once
// Turns a decoded call into a call of the server object by method name, with
// every argument checked for its wire type, and the outcome into a reply.

#include <functional>
#include <string>

#include "protocol/Protocol.h"
#include "server/Journal.h"
#include "server/Store.h"
#include "server/ServedObject.h"
#include "wire/Methods.h"

namespace server {

/// Settings and counters shared by every connection of one server.
struct DispatchContext {
    Journal* journal = nullptr;
    /// The served store's identity: changes are refused once it is lost.
    StoreWatch* storeWatch = nullptr;
    /// The fault point "after a calculation", reached right after each
    /// calculation call has been carried out, before its reply is sent.
    /// Empty in service; the server's --exit-after-calculations sets it
    /// (ExitAfterCalculations).
    std::function<void()> afterCalculation;
};

/// A fault injected on purpose, for the tests of a server lost mid-run: a
/// hook for DispatchContext::afterCalculation that ends the process at once
/// (status 3, no reply, nothing unwound) after the Nth calculation.
std::function<void()> ExitAfterCalculations(int n);

class Dispatcher {
public:
    Dispatcher(ServedObject& object, DispatchContext& context, std::string peer);

    /// Answers one call; never throws. Writes the journal line.
    protocol::Reply Handle(const protocol::Call& call);

    /// The reply for a frame that could not be decoded (also journaled).
    protocol::Reply Refuse(std::uint64_t id, const std::string& message);

private:
    protocol::Reply Invoke(const protocol::Call& call, const wire::MethodSpec* spec, bool& isCalculation);

    ServedObject& object_;
    DispatchContext& context_;
    std::string peer_;
};

}  // namespace server
