#pragma once
// What the codec's files share (not part of the protocol's interface): the
// wire names of the field kinds, and the fast decoder's entry points, which
// give up (GiveUp) on anything outside the usual layout so that the
// msgpack-c tree decoder answers instead.

#include <string_view>

#include "protocol/Protocol.h"

namespace protocol::detail {

inline constexpr const char* kKindNames[] = {"string", "fixed", "date", "float", "integer", "boolean"};
inline constexpr wire::FieldKind kKinds[] = {wire::FieldKind::String,  wire::FieldKind::FixedString,
                                             wire::FieldKind::DateTime, wire::FieldKind::Float,
                                             wire::FieldKind::Integer, wire::FieldKind::Boolean};

/// Thrown by the fast decoder: the payload is not in the usual layout.
struct GiveUp {};

/// One pass over the usual layout, straight into the result (FastDecoder.cpp).
Call FastCall(std::string_view payload, const DecodeLimits& limits);
Reply FastReply(std::string_view payload, const DecodeLimits& limits);
wire::DataPacket FastPacket(std::string_view bytes, const DecodeLimits& limits);

/// Before the tree decoder builds anything for a call: every length fits
/// the frame, and the call has no more arguments than its method takes.
/// Throws DecodeError.
void PrecheckCall(std::string_view payload, const DecodeLimits& limits);

/// With `limits.changeColumn`: every column of a change packet is one its
/// method declares, each once. Runs first on both paths, before anything
/// is built. Throws DecodeError; a malformed call passes (the decoders say how).
void CheckChangeColumns(std::string_view payload, const DecodeLimits& limits);
std::size_t DecodeCost(std::string_view payload, const DecodeLimits& limits);

}  // namespace protocol::detail
