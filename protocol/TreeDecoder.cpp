// The decoder of the msgpack-c object tree: it reads any payload, gives the
// answer (or the error) for everything the fast decoder does not take, and
// is the reference both paths are tested against.

#ifndef MSGPACK_NO_BOOST
#define MSGPACK_NO_BOOST
#endif
#include <msgpack.hpp>

#include <cmath>
#include <limits>

#include "protocol/CodecDetail.h"
#include "protocol/Protocol.h"

namespace protocol {

using detail::kKindNames;
using detail::kKinds;

namespace {

// ---- decoding -------------------------------------------------------------

bool ReferenceAll(msgpack::type::object_type, std::size_t, void*) { return true; }

// Builds the object tree of one whole payload. ReferenceAll answers true for each string, so the
// string objects point into `payload` instead of holding copies: the payload must stay alive while
// the tree is read. The handle owns the rest of the tree, so it must outlive every reference taken
// from it.
msgpack::object_handle Unpack(std::string_view payload, const DecodeLimits& limits, std::uint64_t id = 0)
{
    // The two zeros are the limits for binary and extension data: a non-empty binary value already
    // fails here as too large, and ToScalar has no case for one either.
    msgpack::unpack_limit lim(limits.maxArray, limits.maxMap, limits.maxString, 0, 0, limits.maxDepth);
    std::size_t offset = 0;
    msgpack::object_handle oh;
    // The handlers go from narrow to wide. The first two types also derive from std::exception, so
    // putting the last handler first would report a cut-off or oversized message as a malformed
    // one.
    try {
        oh = msgpack::unpack(payload.data(), payload.size(), offset, ReferenceAll, nullptr, lim);
    } catch (const msgpack::insufficient_bytes&) {
        throw DecodeError("mensagem incompleta", id);
    } catch (const msgpack::size_overflow&) {
        throw DecodeError("mensagem excede os limites de tamanho", id);
    } catch (const std::exception&) {
        // msgpack-c's own texts are not for the clerk.
        throw DecodeError("mensagem malformada", id);
    }
    // Given an offset, unpack stops after the first object and does not complain about what
    // follows it. Comparing the offset with the size is what refuses a second message or stray
    // bytes at the end.
    if (offset != payload.size()) throw DecodeError("bytes a mais após a mensagem", id);
    return oh;
}

// The view points into the payload, so callers that keep the text copy it into a std::string.
// `what` opens the error message and `id` names the call it belongs to.
std::string_view AsStr(const msgpack::object& o, const char* what, std::uint64_t id)
{
    if (o.type != msgpack::type::STR) throw DecodeError(std::string(what) + " deve ser texto", id);
    return {o.via.str.ptr, o.via.str.size};
}

const msgpack::object_array& AsArray(const msgpack::object& o, const char* what, std::uint64_t id)
{
    if (o.type != msgpack::type::ARRAY) throw DecodeError(std::string(what) + " deve ser uma lista", id);
    return o.via.array;
}

// Only an integer passes: a float is refused even when its value is whole, such as 3.0.
std::uint64_t AsUInt(const msgpack::object& o, const char* what, std::uint64_t id)
{
    if (o.type != msgpack::type::POSITIVE_INTEGER) throw DecodeError(std::string(what) + " deve ser um inteiro não negativo", id);
    return o.via.u64;
}

// The first match wins when a key is repeated, and keys that are not text are skipped. The caller
// must have checked that `map` is a map, because the union is read here without a test.
const msgpack::object* Find(const msgpack::object& map, std::string_view key)
{
    for (std::uint32_t i = 0; i < map.via.map.size; ++i) {
        const auto& kv = map.via.map.ptr[i];
        if (kv.key.type == msgpack::type::STR && std::string_view(kv.key.via.str.ptr, kv.key.via.str.size) == key)
            return &kv.val;
    }
    return nullptr;
}

// A field that is present but nil counts as present; it is then up to the caller's type check to
// refuse it.
const msgpack::object& Need(const msgpack::object& map, std::string_view key, std::uint64_t id)
{
    const auto* v = Find(map, key);
    if (!v) throw DecodeError("campo \"" + std::string(key) + "\" ausente", id);
    return *v;
}

// A plain value (null, flag, integer, float, text) as a cell or an argument;
// `unsupported` is the error for any other kind.
template <class V>
V ToScalar(const msgpack::object& o, std::uint64_t id, const char* unsupported)
{
    // Nil gives a default-constructed V. Text is copied, so the result does not depend on the
    // payload. Both float widths are read from the same f64 member, where msgpack-c stores either.
    switch (o.type) {
    case msgpack::type::NIL: return {};
    case msgpack::type::BOOLEAN: return o.via.boolean;
    case msgpack::type::POSITIVE_INTEGER:
        // Cells and arguments hold signed 64-bit integers. 9223372036854775807 still fits; one
        // more would turn negative in the cast below, so it is an error.
        if (o.via.u64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw DecodeError("inteiro fora do intervalo", id);
        return static_cast<std::int64_t>(o.via.u64);
    case msgpack::type::NEGATIVE_INTEGER: return o.via.i64;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: return o.via.f64;
    case msgpack::type::STR: return std::string(o.via.str.ptr, o.via.str.size);
    default: throw DecodeError(unsupported, id);
    }
}

wire::Value ToValue(const msgpack::object& o, std::uint64_t id)
{
    return ToScalar<wire::Value>(o, id, "valor de tipo não suportado");
}

// Reads one row of cells, matched to `columns` by position. The columns must be decoded first,
// since both the expected count and the conversion of integers depend on them.
std::vector<wire::Value> ToValues(const msgpack::object& o, const std::vector<wire::PacketColumn>& columns,
                                bool allowEmpty, const char* what, std::uint64_t id)
{
    const auto& arr = AsArray(o, what, id);
    // With three columns a row needs exactly three values, or none where `allowEmpty` is set. This
    // check also keeps columns[i] within range in the loop.
    if (!(arr.size == columns.size() || (allowEmpty && arr.size == 0)))
        throw DecodeError(std::string(what) + ": número de valores difere do número de colunas", id);
    std::vector<wire::Value> out;
    out.reserve(arr.size);
    for (std::uint32_t i = 0; i < arr.size; ++i) {
        out.push_back(ToValue(arr.ptr[i], id));
        // Other writers may send an integral date or amount as an integer.
        const auto kind = columns[i].kind;
        // Without this, the same column could hold an integer in one row and a double in the next,
        // depending on who wrote it: 45292 becomes 45292.0 here. Nil and text cells stay as they
        // are.
        if ((kind == wire::FieldKind::DateTime || kind == wire::FieldKind::Float) && std::holds_alternative<std::int64_t>(out.back()))
            out.back() = static_cast<double>(std::get<std::int64_t>(out.back()));
    }
    return out;
}

// Each column is a list of exactly three items in fixed order: name, kind, size.
std::vector<wire::PacketColumn> ToColumns(const msgpack::object& o, std::uint64_t id)
{
    const auto& arr = AsArray(o, "columns", id);
    std::vector<wire::PacketColumn> cols;
    cols.reserve(arr.size);
    for (std::uint32_t i = 0; i < arr.size; ++i) {
        const auto& c = AsArray(arr.ptr[i], "coluna", id);
        if (c.size != 3) throw DecodeError("coluna deve ter nome, tipo e tamanho", id);
        wire::PacketColumn col;
        col.name = std::string(AsStr(c.ptr[0], "nome da coluna", id));
        const auto kind = AsStr(c.ptr[1], "tipo da coluna", id);
        bool found = false;
        // The two tables are parallel: the name at position k stands for the kind at position k,
        // so they must be kept in the same order and of the same length.
        for (std::size_t k = 0; k < std::size(kKindNames); ++k)
            if (kind == kKindNames[k]) { col.kind = kKinds[k]; found = true; }
        if (!found) throw DecodeError("tipo de coluna desconhecido: " + std::string(kind), id);
        const auto size = AsUInt(c.ptr[2], "tamanho da coluna", id);
        // The bound comes before the cast, so the value is known to fit an int.
        if (size > 1'000'000) throw DecodeError("tamanho de coluna fora do intervalo", id);
        col.size = static_cast<int>(size);
        cols.push_back(std::move(col));
    }
    return cols;
}

// Reads column positions counted from zero. Order and repeated entries are kept as sent.
std::vector<std::size_t> ToIndexes(const msgpack::object& o, std::size_t bound, const char* what, std::uint64_t id)
{
    const auto& arr = AsArray(o, what, id);
    std::vector<std::size_t> out;
    out.reserve(arr.size);
    for (std::uint32_t i = 0; i < arr.size; ++i) {
        const auto v = AsUInt(arr.ptr[i], what, id);
        // With three columns, 0 to 2 pass and 3 fails. With no columns only an empty list can
        // pass.
        if (v >= bound) throw DecodeError(std::string(what) + ": índice de coluna fora do intervalo", id);
        out.push_back(static_cast<std::size_t>(v));
    }
    return out;
}

wire::DataPacket ToPacket(const msgpack::object& o, std::uint64_t id)
{
    if (o.type != msgpack::type::MAP) throw DecodeError("packet deve ser um mapa", id);
    wire::DataPacket p;
    // The columns are decoded before the rows whatever their order in the message, since fields
    // are looked up by name and each row is measured against p.columns.
    p.columns = ToColumns(Need(o, "columns", id), id);
    const auto& rows = AsArray(Need(o, "rows", id), "rows", id);
    p.rows.reserve(rows.size);
    for (std::uint32_t r = 0; r < rows.size; ++r) p.rows.push_back(ToValues(rows.ptr[r], p.columns, false, "linha", id));
    return p;
}

// Expects a map, which ToArg has checked. The columns come first here too: their count bounds the
// indexes in "key" and "changed", and they give the shape of both row images.
wire::Delta ToDelta(const msgpack::object& o, std::uint64_t id)
{
    wire::Delta d;
    d.columns = ToColumns(Need(o, "columns", id), id);
    const std::size_t n = d.columns.size();
    d.keyColumns = ToIndexes(Need(o, "key", id), n, "key", id);
    const auto& rows = AsArray(Need(o, "rows", id), "rows", id);
    d.rows.reserve(rows.size);
    for (std::uint32_t r = 0; r < rows.size; ++r) {
        const auto& ro = rows.ptr[r];
        if (ro.type != msgpack::type::MAP) throw DecodeError("linha do delta deve ser um mapa", id);
        wire::DeltaRow row;
        const auto kind = AsStr(Need(ro, "kind", id), "kind", id);
        if (kind == "modified") row.kind = wire::DeltaKind::Modified;
        else if (kind == "inserted") row.kind = wire::DeltaKind::Inserted;
        else if (kind == "deleted") row.kind = wire::DeltaKind::Deleted;
        else throw DecodeError("tipo de linha do delta desconhecido: " + std::string(kind), id);
        row.changed = ToIndexes(Need(ro, "changed", id), n, "changed", id);
        // Either image may be an empty list, whatever the row's kind; one that is not empty must
        // have a value for each column.
        row.original = ToValues(Need(ro, "original", id), d.columns, true, "original", id);
        row.current = ToValues(Need(ro, "current", id), d.columns, true, "current", id);
        d.rows.push_back(std::move(row));
    }
    return d;
}

// The only map accepted as an argument is one whose "type" is "delta". Everything else goes
// through ToScalar, which refuses lists.
Arg ToArg(const msgpack::object& o, std::uint64_t id)
{
    if (o.type == msgpack::type::MAP) {
        const auto* t = Find(o, "type");
        if (!t || t->type != msgpack::type::STR || std::string_view(t->via.str.ptr, t->via.str.size) != "delta")
            throw DecodeError("argumento mapa deve ser um delta", id);
        return ToDelta(o, id);
    }
    return ToScalar<Arg>(o, id, "argumento de tipo não suportado");
}

// The type is looked at before the version, so a message that is wrong in both is reported by its
// type.
void CheckVersionAndType(const msgpack::object& root, const char* type, std::uint64_t id)
{
    const auto& t = Need(root, "type", id);
    if (AsStr(t, "type", id) != type) throw DecodeError(std::string("mensagem deve ser do tipo \"") + type + "\"", id);
    const auto& v = Need(root, "v", id);
    if (v.type != msgpack::type::POSITIVE_INTEGER || v.via.u64 != static_cast<std::uint64_t>(kVersion))
        throw DecodeError("versão de protocolo não suportada", id);
}

// Until the id is read no error can name the call, so a missing or badly typed id is reported
// without one.
std::uint64_t ReadId(const msgpack::object& root)
{
    const auto* idObj = Find(root, "id");
    if (!idObj) throw DecodeError("campo \"id\" ausente");
    return AsUInt(*idObj, "id", 0);
}

// The envelope of a message: a map, its id (read first, so that every later
// error names the call), its version and its type. Returns the id.
std::uint64_t Envelope(const msgpack::object& root, const char* type)
{
    if (root.type != msgpack::type::MAP) throw DecodeError("mensagem deve ser um mapa");
    const std::uint64_t id = ReadId(root);
    CheckVersionAndType(root, type, id);
    return id;
}

}  // namespace

namespace reference {

// Turns a call payload into a Call that owns all its text, so neither the tree nor the payload is
// needed once it returns.
Call DecodeCall(std::string_view payload, const DecodeLimits& limits)
{
    // These two work on the raw bytes, before any tree is built, so an error they throw comes
    // ahead of those from Unpack and Envelope.
    detail::CheckChangeColumns(payload, limits);
    detail::PrecheckCall(payload, limits);
    auto oh = Unpack(payload, limits);
    const auto& root = oh.get();
    Call call;
    call.id = Envelope(root, "call");
    const auto id = call.id;
    call.object = std::string(AsStr(Need(root, "object", id), "object", id));
    call.classId = std::string(AsStr(Need(root, "class", id), "class", id));
    call.method = std::string(AsStr(Need(root, "method", id), "method", id));
    const auto& args = AsArray(Need(root, "args", id), "args", id);
    call.args.reserve(args.size);
    for (std::uint32_t i = 0; i < args.size; ++i) call.args.push_back(ToArg(args.ptr[i], id));
    return call;
}

// "ok" is required, and "error" only when it is false. "text", "packet" and "refs" are optional;
// with neither of the first two, the result stays as Reply constructs it.
Reply DecodeReply(std::string_view payload, const DecodeLimits& limits)
{
    auto oh = Unpack(payload, limits);
    const auto& root = oh.get();
    Reply reply;
    reply.id = Envelope(root, "reply");
    const auto id = reply.id;
    const auto& ok = Need(root, "ok", id);
    if (ok.type != msgpack::type::BOOLEAN) throw DecodeError("ok deve ser verdadeiro ou falso", id);
    reply.ok = ok.via.boolean;
    if (!reply.ok) reply.error = std::string(AsStr(Need(root, "error", id), "error", id));
    const auto* text = Find(root, "text");
    const auto* packet = Find(root, "packet");
    // Both would be stored in reply.result, where the second would silently replace the first.
    if (text && packet) throw DecodeError("resposta com texto e pacote ao mesmo tempo", id);
    if (text) reply.result = std::string(AsStr(*text, "text", id));
    if (packet) reply.result = ToPacket(*packet, id);
    if (const auto* refs = Find(root, "refs")) {
        if (refs->type != msgpack::type::MAP) throw DecodeError("refs deve ser um mapa", id);
        for (std::uint32_t i = 0; i < refs->via.map.size; ++i) {
            const auto& kv = refs->via.map.ptr[i];
            const auto index = AsUInt(kv.key, "índice de refs", id);
            // 64 is the last index accepted and 65 is an error, so the narrowing to 32 bits loses
            // nothing. Pairs are kept in the order sent.
            if (index > 64) throw DecodeError("índice de refs fora do intervalo", id);
            reply.refs.emplace_back(static_cast<std::uint32_t>(index), std::string(AsStr(kv.val, "valor de refs", id)));
        }
    }
    return reply;
}

// A packet on its own has no envelope, hence the id 0 in its errors.
wire::DataPacket DecodePacket(std::string_view bytes, const DecodeLimits& limits)
{
    auto oh = Unpack(bytes, limits);
    return ToPacket(oh.get(), 0);
}

}  // namespace reference

}  // namespace protocol
