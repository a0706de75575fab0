#pragma once
// A server object that answers every call with success (and "0000000001"
// for a drawn number), for the host's own tests (the screens have their own
// recording stand-in).

#include <string>

#include "wire/ForwardingServer.h"

namespace hosttest {

class StubServer : public wire::ForwardingServer {
public:
    explicit StubServer(std::string address = {}) : address(std::move(address)) {}

    std::string address;

protected:
    std::string UnansweredText(wire::Method) override { return "0000000001"; }
};

}  // namespace hosttest
