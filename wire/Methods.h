#pragma once
// The methods of the server object "KVB17400.rdmApurFatGM", as the wire
// carries them: for each, its name, its arguments in order (kind, label,
// width, whether required), which of them are passed by reference (the
// reply carries their final values), what a success returns and, for a
// packet, the columns it has (name, kind, size, in order). The arguments
// are declared in wire/Methods.def, the columns in wire/Methods.cpp; the
// dispatcher, the client proxy, the recording stand-in, the business's
// checks, the fixtures and the benchmarks all read this table.
//
//   const wire::MethodSpec* m = wire::FindMethod(call.method);
//   if (!m) ... unknown method;
//   m->args.size(), m->args[0].kind, m->refs, m->reply, wire::ReplyPacket(wire::Method::GetFiliFatur)
//   wire::args::GetClienFilial::branch.width   // 4

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "wire/MethodMacros.h"
#include "wire/Packet.h"

namespace wire {

inline constexpr const char* kServerObjectName = "KVB17400.rdmApurFatGM";
inline constexpr const char* kServerObjectClassId = "{EDBE1DE7-6FF8-47C7-BFB8-06D9EDE1EA22}";

/// The methods, in the table's order.
enum class Method {
#define SERVER_METHOD(Name, Reply, Effect, ...) Name,
#include "wire/Methods.def"
#undef SERVER_METHOD
};
inline constexpr std::size_t kMethodCount = 0
#define SERVER_METHOD(Name, Reply, Effect, ...) +1
#include "wire/Methods.def"
#undef SERVER_METHOD
    ;

/// What an argument is on the wire.
enum class ArgKind {
    Text,     ///< a string
    Date,     ///< days since 30/12/1899 (0 = no value), a float; an integer is taken too
    Integer,  ///< a 32-bit signed integer
    Changes,  ///< the change packet (Delta) of a table
};

/// One argument of a method, as wire/Methods.def declares it.
struct ArgSpec {
    ArgKind kind;
    bool byRef;              ///< a text passed by reference
    std::size_t position;    ///< 0-based, in the call
    std::string_view label;  ///< how the server's messages name it
    std::size_t width;       ///< the most characters of a text; 0 for the other kinds
    bool required;           ///< an empty text is refused

    // Turns the columns of an entry of wire/Methods.def into an ArgSpec.
    enum class Kind { Text, TextRef, Date, Integer, Changes };
    enum class Presence { Required, Optional };
    static constexpr ArgSpec Of(Kind kind, std::size_t position, std::string_view label, std::size_t width,
                                Presence presence)
    {
        constexpr ArgKind kinds[] = {ArgKind::Text, ArgKind::Text, ArgKind::Date, ArgKind::Integer, ArgKind::Changes};
        return {kinds[static_cast<int>(kind)], kind == Kind::TextRef, position, label, width,
                presence == Presence::Required};
    }
};

/// Each method's arguments by name: wire::args::GetNotaFiscal::cdEmprAtac.
namespace args {
#define SERVER_METHOD(Name, Reply, Effect, ...) \
    struct Name {                               \
        static constexpr ArgSpec WIRE_EACH(WIRE_NAMED_ARG_SPEC, __VA_ARGS__); \
    };
#include "wire/Methods.def"
#undef SERVER_METHOD
}  // namespace args

/// What a successful call returns besides the by-reference values.
enum class ReplyKind {
    Packet,  ///< a data packet with the method's declared columns
    Text,    ///< a text (a drawn number)
    Status,  ///< nothing: success or the server's message
};

/// One declared column of a reply packet.
struct ColumnSpec {
    std::string_view name;
    FieldKind kind;
    int size;  ///< characters for strings, 0 otherwise
};

struct MethodSpec {
    Method id;
    std::string_view name;
    std::span<const ArgSpec> args;
    /// Positions (0-based, ascending) of the by-reference arguments; all are texts.
    std::span<const std::uint32_t> refs;
    ReplyKind reply;
    std::span<const ColumnSpec> columns;  ///< empty unless reply is Packet
    bool writes;       ///< changes the store (draws a number, records, calculates)
    bool calculation;  ///< one of the two calculations

    bool IsRef(std::size_t position) const;
};

/// Every method, in the order of Method.
std::span<const MethodSpec> Methods();
const MethodSpec& Spec(Method method);
/// The method of that name (names compare exactly), or nullptr.
const MethodSpec* FindMethod(std::string_view name);
/// The most arguments any method takes.
std::size_t MaxArgs();
/// The arguments `method` takes; for an unknown method, the most any takes
/// (its call is refused by name, with the usual message). The decoder bounds
/// a call's arguments with it.
std::size_t MaxArgs(std::string_view method);

/// The declared reply columns of a packet method, as a packet carries them.
std::vector<PacketColumn> ReplyColumns(Method method);
/// An empty packet with those columns, for the server and the stand-ins to fill.
DataPacket ReplyPacket(Method method);

/// Kind names in messages: "texto", "data", "inteiro", "pacote de alterações".
const char* ArgKindName(ArgKind kind);

}  // namespace wire
