// libFuzzer target: the frame decoder must refuse any input with a
// DecodeError, never crash, hang or take unbounded memory; its fast reader
// and the msgpack-c tree decoder must agree on every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/Protocol.h"

namespace {

// The outcome of a decoder as bytes: the re-encoded frame, or the error and id.
template <class F>
std::string Outcome(F&& decode)
{
    try {
        return "ok:" + decode();
    } catch (const protocol::DecodeError& e) {
        return std::string("error:") + e.what() + "#" + std::to_string(e.Id());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const auto call = Outcome([&] {
        const auto c = protocol::DecodeCall(payload);
        // What decodes must encode and decode to the same call.
        const auto frame = protocol::EncodeCallFrame(c);
        (void)protocol::DecodeCall(std::string_view(frame).substr(protocol::kFrameHeaderSize));
        return frame;
    });
    const auto callReference = Outcome([&] { return protocol::EncodeCallFrame(protocol::reference::DecodeCall(payload)); });
    if (call != callReference) std::abort();
    // With arities, as the server decodes: both paths agree too.
    protocol::DecodeLimits arities;
    arities.maxArgs = [](std::string_view method) -> std::size_t { return method == "A" ? 1 : 3; };
    const auto bounded = Outcome([&] { return protocol::EncodeCallFrame(protocol::DecodeCall(payload, arities)); });
    const auto boundedReference =
        Outcome([&] { return protocol::EncodeCallFrame(protocol::reference::DecodeCall(payload, arities)); });
    if (bounded != boundedReference) std::abort();
    // With a change packet's columns checked, as the server decodes: the same.
    arities.changeColumn = [](std::string_view method, std::string_view column) { return method != "A" || column == "C"; };
    const auto checked = Outcome([&] { return protocol::EncodeCallFrame(protocol::DecodeCall(payload, arities)); });
    const auto checkedReference =
        Outcome([&] { return protocol::EncodeCallFrame(protocol::reference::DecodeCall(payload, arities)); });
    if (checked != checkedReference) std::abort();
    (void)protocol::DecodeCost(payload, protocol::DecodeLimits{});
    const auto reply = Outcome([&] { return protocol::EncodeReplyFrame(protocol::DecodeReply(payload)); });
    const auto replyReference = Outcome([&] { return protocol::EncodeReplyFrame(protocol::reference::DecodeReply(payload)); });
    if (reply != replyReference) std::abort();
    return 0;
}
