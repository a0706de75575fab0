#pragma once
// The wire protocol between the screen's connection and the application
// server: calls and replies encoded as MessagePack maps, each sent as one
// frame (a 4-byte big-endian payload length, then the payload). The format is
// documented in docs/PROTOCOL.md; this header is its C++ face, shared by the
// client transport and the server.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "wire/Packet.h"
#include "wire/Value.h"

namespace protocol {

/// Version written into every call and reply ("v").
inline constexpr std::int64_t kVersion = 1;
/// Bytes of the length prefix of a frame.
inline constexpr std::size_t kFrameHeaderSize = 4;
/// Largest payload a client accepts in a reply (a 100,000-row packet is ~10 MiB).
inline constexpr std::size_t kDefaultMaxReplyFrame = 64u << 20;
/// Largest payload the server accepts in a call: calls are small, a change
/// packet of a few thousand rows fits easily.
inline constexpr std::size_t kDefaultMaxCallFrame = 4u << 20;

/// One argument of a call: a text, a date or other number, an integer, a flag,
/// or the change packet of UpdNotaFiscal. Dates travel as doubles (days since
/// 30/12/1899, 0 = no value).
using Arg = std::variant<std::monostate, std::string, double, std::int64_t, bool, wire::Delta>;

struct Call {
    std::uint64_t id = 0;  ///< chosen by the client, echoed by the reply
    std::string object;    ///< "KVB17400.rdmApurFatGM"
    std::string classId;   ///< the object's class identifier
    std::string method;
    std::vector<Arg> args;

    bool operator==(const Call&) const = default;
};

/// A packet already encoded as its MessagePack map (the value of a reply's
/// "packet"), written row by row by PacketEncoder: the server streams rows
/// from its store into it without building a wire::DataPacket first.
struct EncodedPacket {
    std::string bytes;
    std::size_t rows = 0;

    bool operator==(const EncodedPacket&) const = default;
};

/// What a successful reply carries besides its status. Decoding a reply
/// gives a wire::DataPacket; EncodedPacket is for the sending side only.
using Result = std::variant<std::monostate, std::string, wire::DataPacket, EncodedPacket>;

struct Reply {
    std::uint64_t id = 0;  ///< the call's id; 0 when the call could not be read
    bool ok = true;
    std::string error;     ///< the server's message when !ok
    Result result;
    /// Final values of the by-reference arguments: (argument index, value).
    std::vector<std::pair<std::uint32_t, std::string>> refs;

    bool operator==(const Reply&) const = default;
};

/// A payload that is not a well-formed call or reply. `id` is the call's id
/// when it could be read before the fault, else 0.
class DecodeError : public std::runtime_error {
public:
    DecodeError(const std::string& what, std::uint64_t id = 0) : std::runtime_error(what), id_(id) {}
    std::uint64_t Id() const { return id_; }

private:
    std::uint64_t id_;
};

/// Limits applied while decoding untrusted input; they bound the memory a
/// peer can make the decoder take for a payload of a given size.
struct DecodeLimits {
    std::size_t maxArray = 2'000'000;  ///< elements of one array
    std::size_t maxMap = 64;           ///< pairs of one map
    std::size_t maxString = 1u << 20;  ///< bytes of one text
    std::size_t maxDepth = 8;          ///< nesting
    /// Calls only: the number of arguments a method takes (for an unknown
    /// method, the most any method takes). A call announcing more is refused
    /// before anything is reserved for them; so is a call whose containers
    /// claim more elements than a third of its bytes (the tree decoder would
    /// take over 8 times its size). Null: only the limits above apply.
    std::size_t (*maxArgs)(std::string_view method) = nullptr;
    /// Calls only: whether a change packet passed to `method` may carry a
    /// column of that name. With it, a packet with any other column, or one
    /// column twice, is refused before any of its rows is read.
    bool (*changeColumn)(std::string_view method, std::string_view column) = nullptr;
    /// Replies only: a packet in the usual layout is decoded straight into
    /// columns (wire::DataPacket::columnar), the form a data set keeps its
    /// rows in; a packet the tree decoder reads comes as rows.
    bool columnarPackets = false;
};

/// Encodes a call or a reply as a whole frame (length prefix included).
std::string EncodeCallFrame(const Call& call);
std::string EncodeReplyFrame(const Reply& reply);
/// The same into `frame` (replacing its contents), so a connection can
/// reuse one buffer for every reply.
void EncodeReplyFrame(const Reply& reply, std::string& frame);

/// Decodes one frame payload (without its length prefix). Throws DecodeError.
Call DecodeCall(std::string_view payload, const DecodeLimits& limits = {});
/// The memory decoding this call payload takes at most on the fast path,
/// the payload itself included, found by one walk over its bytes before
/// anything is built (a decoded value per element, and the texts too long
/// to be kept in place). Applies the change packet's column check of
/// DecodeCall first (throws DecodeError).
std::size_t DecodeCost(std::string_view payload, const DecodeLimits& limits = {});
Reply DecodeReply(std::string_view payload, const DecodeLimits& limits = {});

/// A packet alone, as it appears inside a reply (for benchmarks and tests).
std::string EncodePacket(const wire::DataPacket& packet);
wire::DataPacket DecodePacket(std::string_view bytes, const DecodeLimits& limits = {});

/// Writes a packet cell by cell: the columns first (constructor), then for
/// each row BeginRow() and exactly one value per column, then Finish().
/// The row count is written as a 32-bit array length once it is known
/// (standard MessagePack, decoded like any other length).
class PacketEncoder {
public:
    explicit PacketEncoder(const std::vector<wire::PacketColumn>& columns);

    void BeginRow();
    void Null();
    void Text(std::string_view text);
    /// A date (days since 30/12/1899) or a float: always float64.
    void Float(double value);
    void Integer(std::int64_t value);
    void Boolean(bool value);

    /// Throws std::logic_error when a row lacks values or has too many.
    EncodedPacket Finish();

private:
    void Cell();

    std::string out_;
    std::size_t pos_ = 0;
    std::size_t rowsAt_ = 0;      ///< offset of the rows array's length
    std::size_t columns_ = 0;
    std::size_t rows_ = 0;
    std::size_t cellsLeft_ = 0;   ///< values still due in the current row
    bool badRow_ = false;
};

/// The decoders of the msgpack-c object tree that DecodeCall, DecodeReply
/// and DecodePacket fall back on for any payload outside the usual layout
/// (errors included). Exposed so tests and the fuzz target can check that
/// both paths agree.
namespace reference {
Call DecodeCall(std::string_view payload, const DecodeLimits& limits = {});
Reply DecodeReply(std::string_view payload, const DecodeLimits& limits = {});
wire::DataPacket DecodePacket(std::string_view bytes, const DecodeLimits& limits = {});
}  // namespace reference

/// Wire names of the field kinds: "string", "fixed", "date", "float",
/// "integer", "boolean".
const char* KindWireName(wire::FieldKind kind);

/// Big-endian length prefix helpers.
void PutFrameLength(char* header, std::uint32_t length);
std::uint32_t GetFrameLength(const char* header);

}  // namespace protocol
