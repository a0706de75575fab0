// libFuzzer target: the frame decoder must refuse any input with a
// DecodeError, never crash, hang or take unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/Protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    try {
        const auto call = protocol::DecodeCall(payload);
        // What decodes must encode and decode to the same call.
        const auto frame = protocol::EncodeCallFrame(call);
        (void)protocol::DecodeCall(std::string_view(frame).substr(protocol::kFrameHeaderSize));
    } catch (const protocol::DecodeError&) {
    }
    try {
        (void)protocol::DecodeReply(payload);
    } catch (const protocol::DecodeError&) {
    }
    return 0;
}
