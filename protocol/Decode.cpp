// Decoding a payload: the fast decoder first, the tree decoder for anything
// it gives up on (errors included), so both paths agree on every input.

#include "protocol/CodecDetail.h"
#include "protocol/Protocol.h"

namespace protocol {

Call DecodeCall(std::string_view payload, const DecodeLimits& limits)
{
    detail::CheckChangeColumns(payload, limits);
    try {
        return detail::FastCall(payload, limits);
    } catch (const detail::GiveUp&) {
    }
    return reference::DecodeCall(payload, limits);
}

Reply DecodeReply(std::string_view payload, const DecodeLimits& limits)
{
    try {
        return detail::FastReply(payload, limits);
    } catch (const detail::GiveUp&) {
    }
    return reference::DecodeReply(payload, limits);
}

std::size_t DecodeCost(std::string_view payload, const DecodeLimits& limits)
{
    return detail::DecodeCost(payload, limits);
}

wire::DataPacket DecodePacket(std::string_view bytes, const DecodeLimits& limits)
{
    try {
        return detail::FastPacket(bytes, limits);
    } catch (const detail::GiveUp&) {
    }
    return reference::DecodePacket(bytes, limits);
}

}  // namespace protocol
