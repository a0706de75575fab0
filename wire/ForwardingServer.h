#pragma once
// The base of the server object's stand-ins: every method hands its call to
// a target object it does not own, or, without one, answers with
// Unanswered(method) (success, and an empty text for the two drawing
// methods). A stand-in overrides the methods it answers itself, and
// Unanswered for the rest; Before and After run around every forwarded call
// (to count or time them).
//
//   class Stub : public wire::ForwardingServer {           // answers everything with success
//       wire::ServerResult GetFiliFatur(const std::string&) override { return ...; }
//   };
//   wire::ForwardingServer view(recording);                 // a connection's own object over a shared one
//
// Forwarding<Base> does the same for an interface derived from
// IrdmApurFatGM (the server's ServedObject).

#include <string>

#include "wire/Methods.h"
#include "wire/ServerObject.h"

namespace wire {

template <class Base = IrdmApurFatGM>
class Forwarding : public Base {
public:
    Forwarding() = default;
    explicit Forwarding(IrdmApurFatGM& target) : target_(&target) {}

#define WIRE_UNANSWERED_Packet Unanswered
#define WIRE_UNANSWERED_Status Unanswered
#define WIRE_UNANSWERED_Text UnansweredText
#define SERVER_METHOD(Name, Reply, Effect, ...)                                \
    WIRE_RESULT_##Reply Name(WIRE_PARAMS(__VA_ARGS__)) override                \
    {                                                                          \
        if (!target_) return WIRE_UNANSWERED_##Reply(Method::Name);            \
        Before(Method::Name);                                                  \
        auto result = target_->Name(WIRE_NAMES(__VA_ARGS__));                 \
        After(Method::Name);                                                   \
        return result;                                                         \
    }
#include "wire/Methods.def"
#undef SERVER_METHOD
#undef WIRE_UNANSWERED_Packet
#undef WIRE_UNANSWERED_Status
#undef WIRE_UNANSWERED_Text

protected:
    /// The answer of a packet or status method without a target.
    virtual ServerResult Unanswered(Method) { return ServerResult::Success(); }
    /// The answer of a drawing method without a target.
    virtual std::string UnansweredText(Method) { return {}; }
    virtual void Before(Method) {}
    virtual void After(Method) {}

private:
    IrdmApurFatGM* target_ = nullptr;
};

using ForwardingServer = Forwarding<>;

}  // namespace wire
