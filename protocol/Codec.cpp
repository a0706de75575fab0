// MessagePack encoding of calls, replies, packets and deltas.
#ifndef MSGPACK_NO_BOOST
#define MSGPACK_NO_BOOST
#endif
#include <msgpack.hpp>

#include <cmath>
#include <cstring>
#include <limits>

#include "protocol/Protocol.h"

namespace protocol {

namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

constexpr const char* kKindNames[] = {"string", "fixed", "date", "float", "integer", "boolean"};
constexpr tk::FieldKind kKinds[] = {tk::FieldKind::String,  tk::FieldKind::FixedString, tk::FieldKind::DateTime,
                                    tk::FieldKind::Float,   tk::FieldKind::Integer,     tk::FieldKind::Boolean};

void PackStr(Packer& pk, std::string_view s)
{
    pk.pack_str(static_cast<std::uint32_t>(s.size()));
    pk.pack_str_body(s.data(), static_cast<std::uint32_t>(s.size()));
}

// msgpack-c writes a double with an integral value as an integer; a date or
// an amount keeps its float64 type on the wire, so the bytes are written here.
void PackFloat64(Packer& pk, double d)
{
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    char raw[9];
    raw[0] = static_cast<char>(0xcb);
    for (int i = 0; i < 8; ++i) raw[1 + i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xff);
    pk.pack_str_body(raw, sizeof raw);  // appends the bytes as they are
}

void PackValue(Packer& pk, const tk::Value& v)
{
    switch (v.index()) {
    case 0: pk.pack_nil(); break;
    case 1: PackStr(pk, std::get<std::string>(v)); break;
    case 2: PackFloat64(pk, std::get<double>(v)); break;
    case 3: pk.pack_int64(std::get<std::int64_t>(v)); break;
    case 4: std::get<bool>(v) ? pk.pack_true() : pk.pack_false(); break;
    }
}

void PackValues(Packer& pk, const std::vector<tk::Value>& values)
{
    pk.pack_array(static_cast<std::uint32_t>(values.size()));
    for (const auto& v : values) PackValue(pk, v);
}

void PackColumns(Packer& pk, const std::vector<tk::PacketColumn>& columns)
{
    pk.pack_array(static_cast<std::uint32_t>(columns.size()));
    for (const auto& c : columns) {
        pk.pack_array(3);
        PackStr(pk, c.name);
        PackStr(pk, KindWireName(c.kind));
        pk.pack_int64(c.size);
    }
}

void PackPacket(Packer& pk, const tk::DataPacket& p)
{
    pk.pack_map(2);
    PackStr(pk, "columns");
    PackColumns(pk, p.columns);
    PackStr(pk, "rows");
    pk.pack_array(static_cast<std::uint32_t>(p.rows.size()));
    for (const auto& row : p.rows) PackValues(pk, row);
}

void PackIndexes(Packer& pk, const std::vector<std::size_t>& idx)
{
    pk.pack_array(static_cast<std::uint32_t>(idx.size()));
    for (auto i : idx) pk.pack_uint64(i);
}

const char* DeltaKindName(tk::DeltaKind k)
{
    switch (k) {
    case tk::DeltaKind::Modified: return "modified";
    case tk::DeltaKind::Inserted: return "inserted";
    case tk::DeltaKind::Deleted: return "deleted";
    }
    return "modified";
}

void PackDelta(Packer& pk, const tk::Delta& d)
{
    pk.pack_map(4);
    PackStr(pk, "type");
    PackStr(pk, "delta");
    PackStr(pk, "columns");
    PackColumns(pk, d.columns);
    PackStr(pk, "key");
    PackIndexes(pk, d.keyColumns);
    PackStr(pk, "rows");
    pk.pack_array(static_cast<std::uint32_t>(d.rows.size()));
    for (const auto& r : d.rows) {
        pk.pack_map(4);
        PackStr(pk, "kind");
        PackStr(pk, DeltaKindName(r.kind));
        PackStr(pk, "changed");
        PackIndexes(pk, r.changed);
        PackStr(pk, "original");
        PackValues(pk, r.original);
        PackStr(pk, "current");
        PackValues(pk, r.current);
    }
}

void PackArg(Packer& pk, const Arg& a)
{
    switch (a.index()) {
    case 0: pk.pack_nil(); break;
    case 1: PackStr(pk, std::get<std::string>(a)); break;
    case 2: PackFloat64(pk, std::get<double>(a)); break;
    case 3: pk.pack_int64(std::get<std::int64_t>(a)); break;
    case 4: std::get<bool>(a) ? pk.pack_true() : pk.pack_false(); break;
    case 5: PackDelta(pk, std::get<tk::Delta>(a)); break;
    }
}

// A frame is built in one buffer: four bytes for the length, then the payload.
class FrameBuffer {
public:
    FrameBuffer() : buf_(16 * 1024) { buf_.write("\0\0\0\0", kFrameHeaderSize); }
    Packer& Pk() { return pk_; }
    std::string Take()
    {
        const std::size_t payload = buf_.size() - kFrameHeaderSize;
        if (payload > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("quadro grande demais");
        PutFrameLength(buf_.data(), static_cast<std::uint32_t>(payload));
        return std::string(buf_.data(), buf_.size());
    }

private:
    msgpack::sbuffer buf_;
    Packer pk_{buf_};
};

// ---- decoding -------------------------------------------------------------

bool ReferenceAll(msgpack::type::object_type, std::size_t, void*) { return true; }

msgpack::object_handle Unpack(std::string_view payload, const DecodeLimits& limits, std::uint64_t id = 0)
{
    msgpack::unpack_limit lim(limits.maxArray, limits.maxMap, limits.maxString, 0, 0, limits.maxDepth);
    std::size_t offset = 0;
    msgpack::object_handle oh;
    try {
        oh = msgpack::unpack(payload.data(), payload.size(), offset, ReferenceAll, nullptr, lim);
    } catch (const msgpack::insufficient_bytes&) {
        throw DecodeError("mensagem incompleta", id);
    } catch (const msgpack::size_overflow&) {
        throw DecodeError("mensagem excede os limites de tamanho", id);
    } catch (const std::exception& e) {
        throw DecodeError(std::string("mensagem malformada: ") + e.what(), id);
    }
    if (offset != payload.size()) throw DecodeError("bytes a mais após a mensagem", id);
    return oh;
}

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

std::uint64_t AsUInt(const msgpack::object& o, const char* what, std::uint64_t id)
{
    if (o.type != msgpack::type::POSITIVE_INTEGER) throw DecodeError(std::string(what) + " deve ser um inteiro não negativo", id);
    return o.via.u64;
}

const msgpack::object* Find(const msgpack::object& map, std::string_view key)
{
    for (std::uint32_t i = 0; i < map.via.map.size; ++i) {
        const auto& kv = map.via.map.ptr[i];
        if (kv.key.type == msgpack::type::STR && std::string_view(kv.key.via.str.ptr, kv.key.via.str.size) == key)
            return &kv.val;
    }
    return nullptr;
}

const msgpack::object& Need(const msgpack::object& map, std::string_view key, std::uint64_t id)
{
    const auto* v = Find(map, key);
    if (!v) throw DecodeError("campo \"" + std::string(key) + "\" ausente", id);
    return *v;
}

tk::Value ToValue(const msgpack::object& o, std::uint64_t id)
{
    switch (o.type) {
    case msgpack::type::NIL: return {};
    case msgpack::type::BOOLEAN: return o.via.boolean;
    case msgpack::type::POSITIVE_INTEGER:
        if (o.via.u64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw DecodeError("inteiro fora do intervalo", id);
        return static_cast<std::int64_t>(o.via.u64);
    case msgpack::type::NEGATIVE_INTEGER: return o.via.i64;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: return o.via.f64;
    case msgpack::type::STR: return std::string(o.via.str.ptr, o.via.str.size);
    default: throw DecodeError("valor de tipo não suportado", id);
    }
}

std::vector<tk::Value> ToValues(const msgpack::object& o, const std::vector<tk::PacketColumn>& columns,
                                bool allowEmpty, const char* what, std::uint64_t id)
{
    const auto& arr = AsArray(o, what, id);
    if (!(arr.size == columns.size() || (allowEmpty && arr.size == 0)))
        throw DecodeError(std::string(what) + ": número de valores difere do número de colunas", id);
    std::vector<tk::Value> out;
    out.reserve(arr.size);
    for (std::uint32_t i = 0; i < arr.size; ++i) {
        out.push_back(ToValue(arr.ptr[i], id));
        // Other writers may send an integral date or amount as an integer.
        const auto kind = columns[i].kind;
        if ((kind == tk::FieldKind::DateTime || kind == tk::FieldKind::Float) && std::holds_alternative<std::int64_t>(out.back()))
            out.back() = static_cast<double>(std::get<std::int64_t>(out.back()));
    }
    return out;
}

std::vector<tk::PacketColumn> ToColumns(const msgpack::object& o, std::uint64_t id)
{
    const auto& arr = AsArray(o, "columns", id);
    std::vector<tk::PacketColumn> cols;
    cols.reserve(arr.size);
    for (std::uint32_t i = 0; i < arr.size; ++i) {
        const auto& c = AsArray(arr.ptr[i], "coluna", id);
        if (c.size != 3) throw DecodeError("coluna deve ter nome, tipo e tamanho", id);
        tk::PacketColumn col;
        col.name = std::string(AsStr(c.ptr[0], "nome da coluna", id));
        const auto kind = AsStr(c.ptr[1], "tipo da coluna", id);
        bool found = false;
        for (std::size_t k = 0; k < std::size(kKindNames); ++k)
            if (kind == kKindNames[k]) { col.kind = kKinds[k]; found = true; }
        if (!found) throw DecodeError("tipo de coluna desconhecido: " + std::string(kind), id);
        const auto size = AsUInt(c.ptr[2], "tamanho da coluna", id);
        if (size > 1'000'000) throw DecodeError("tamanho de coluna fora do intervalo", id);
        col.size = static_cast<int>(size);
        cols.push_back(std::move(col));
    }
    return cols;
}

std::vector<std::size_t> ToIndexes(const msgpack::object& o, std::size_t bound, const char* what, std::uint64_t id)
{
    const auto& arr = AsArray(o, what, id);
    std::vector<std::size_t> out;
    out.reserve(arr.size);
    for (std::uint32_t i = 0; i < arr.size; ++i) {
        const auto v = AsUInt(arr.ptr[i], what, id);
        if (v >= bound) throw DecodeError(std::string(what) + ": índice de coluna fora do intervalo", id);
        out.push_back(static_cast<std::size_t>(v));
    }
    return out;
}

tk::DataPacket ToPacket(const msgpack::object& o, std::uint64_t id)
{
    if (o.type != msgpack::type::MAP) throw DecodeError("packet deve ser um mapa", id);
    tk::DataPacket p;
    p.columns = ToColumns(Need(o, "columns", id), id);
    const auto& rows = AsArray(Need(o, "rows", id), "rows", id);
    p.rows.reserve(rows.size);
    for (std::uint32_t r = 0; r < rows.size; ++r) p.rows.push_back(ToValues(rows.ptr[r], p.columns, false, "linha", id));
    return p;
}

tk::Delta ToDelta(const msgpack::object& o, std::uint64_t id)
{
    tk::Delta d;
    d.columns = ToColumns(Need(o, "columns", id), id);
    const std::size_t n = d.columns.size();
    d.keyColumns = ToIndexes(Need(o, "key", id), n, "key", id);
    const auto& rows = AsArray(Need(o, "rows", id), "rows", id);
    d.rows.reserve(rows.size);
    for (std::uint32_t r = 0; r < rows.size; ++r) {
        const auto& ro = rows.ptr[r];
        if (ro.type != msgpack::type::MAP) throw DecodeError("linha do delta deve ser um mapa", id);
        tk::DeltaRow row;
        const auto kind = AsStr(Need(ro, "kind", id), "kind", id);
        if (kind == "modified") row.kind = tk::DeltaKind::Modified;
        else if (kind == "inserted") row.kind = tk::DeltaKind::Inserted;
        else if (kind == "deleted") row.kind = tk::DeltaKind::Deleted;
        else throw DecodeError("tipo de linha do delta desconhecido: " + std::string(kind), id);
        row.changed = ToIndexes(Need(ro, "changed", id), n, "changed", id);
        row.original = ToValues(Need(ro, "original", id), d.columns, true, "original", id);
        row.current = ToValues(Need(ro, "current", id), d.columns, true, "current", id);
        d.rows.push_back(std::move(row));
    }
    return d;
}

Arg ToArg(const msgpack::object& o, std::uint64_t id)
{
    if (o.type == msgpack::type::MAP) {
        const auto* t = Find(o, "type");
        if (!t || t->type != msgpack::type::STR || std::string_view(t->via.str.ptr, t->via.str.size) != "delta")
            throw DecodeError("argumento mapa deve ser um delta", id);
        return ToDelta(o, id);
    }
    switch (o.type) {
    case msgpack::type::NIL: return {};
    case msgpack::type::BOOLEAN: return o.via.boolean;
    case msgpack::type::POSITIVE_INTEGER:
        if (o.via.u64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw DecodeError("inteiro fora do intervalo", id);
        return static_cast<std::int64_t>(o.via.u64);
    case msgpack::type::NEGATIVE_INTEGER: return o.via.i64;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: return o.via.f64;
    case msgpack::type::STR: return std::string(o.via.str.ptr, o.via.str.size);
    default: throw DecodeError("argumento de tipo não suportado", id);
    }
}

void CheckVersionAndType(const msgpack::object& root, const char* type, std::uint64_t id)
{
    const auto& t = Need(root, "type", id);
    if (AsStr(t, "type", id) != type) throw DecodeError(std::string("mensagem deve ser do tipo \"") + type + "\"", id);
    const auto& v = Need(root, "v", id);
    if (v.type != msgpack::type::POSITIVE_INTEGER || v.via.u64 != static_cast<std::uint64_t>(kVersion))
        throw DecodeError("versão de protocolo não suportada", id);
}

std::uint64_t ReadId(const msgpack::object& root)
{
    const auto* idObj = Find(root, "id");
    if (!idObj) throw DecodeError("campo \"id\" ausente");
    return AsUInt(*idObj, "id", 0);
}

}  // namespace

const char* KindWireName(tk::FieldKind kind)
{
    for (std::size_t k = 0; k < std::size(kKinds); ++k)
        if (kKinds[k] == kind) return kKindNames[k];
    return "string";
}

void PutFrameLength(char* h, std::uint32_t n)
{
    h[0] = static_cast<char>((n >> 24) & 0xff);
    h[1] = static_cast<char>((n >> 16) & 0xff);
    h[2] = static_cast<char>((n >> 8) & 0xff);
    h[3] = static_cast<char>(n & 0xff);
}

std::uint32_t GetFrameLength(const char* h)
{
    const auto* u = reinterpret_cast<const unsigned char*>(h);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | std::uint32_t{u[3]};
}

std::string EncodeCallFrame(const Call& call)
{
    FrameBuffer fb;
    auto& pk = fb.Pk();
    pk.pack_map(7);
    PackStr(pk, "v");
    pk.pack_int64(kVersion);
    PackStr(pk, "type");
    PackStr(pk, "call");
    PackStr(pk, "id");
    pk.pack_uint64(call.id);
    PackStr(pk, "object");
    PackStr(pk, call.object);
    PackStr(pk, "class");
    PackStr(pk, call.classId);
    PackStr(pk, "method");
    PackStr(pk, call.method);
    PackStr(pk, "args");
    pk.pack_array(static_cast<std::uint32_t>(call.args.size()));
    for (const auto& a : call.args) PackArg(pk, a);
    return fb.Take();
}

std::string EncodeReplyFrame(const Reply& reply)
{
    FrameBuffer fb;
    auto& pk = fb.Pk();
    const bool hasText = std::holds_alternative<std::string>(reply.result);
    const bool hasPacket = std::holds_alternative<tk::DataPacket>(reply.result);
    std::uint32_t n = 5 + (reply.ok ? 0 : 1) + (hasText ? 1 : 0) + (hasPacket ? 1 : 0);
    pk.pack_map(n);
    PackStr(pk, "v");
    pk.pack_int64(kVersion);
    PackStr(pk, "type");
    PackStr(pk, "reply");
    PackStr(pk, "id");
    pk.pack_uint64(reply.id);
    PackStr(pk, "ok");
    reply.ok ? pk.pack_true() : pk.pack_false();
    if (!reply.ok) {
        PackStr(pk, "error");
        PackStr(pk, reply.error);
    }
    if (hasText) {
        PackStr(pk, "text");
        PackStr(pk, std::get<std::string>(reply.result));
    }
    if (hasPacket) {
        PackStr(pk, "packet");
        PackPacket(pk, std::get<tk::DataPacket>(reply.result));
    }
    PackStr(pk, "refs");
    pk.pack_map(static_cast<std::uint32_t>(reply.refs.size()));
    for (const auto& [index, value] : reply.refs) {
        pk.pack_uint32(index);
        PackStr(pk, value);
    }
    return fb.Take();
}

Call DecodeCall(std::string_view payload, const DecodeLimits& limits)
{
    auto oh = Unpack(payload, limits);
    const auto& root = oh.get();
    if (root.type != msgpack::type::MAP) throw DecodeError("mensagem deve ser um mapa");
    Call call;
    call.id = ReadId(root);
    const auto id = call.id;
    CheckVersionAndType(root, "call", id);
    call.object = std::string(AsStr(Need(root, "object", id), "object", id));
    call.classId = std::string(AsStr(Need(root, "class", id), "class", id));
    call.method = std::string(AsStr(Need(root, "method", id), "method", id));
    const auto& args = AsArray(Need(root, "args", id), "args", id);
    call.args.reserve(args.size);
    for (std::uint32_t i = 0; i < args.size; ++i) call.args.push_back(ToArg(args.ptr[i], id));
    return call;
}

Reply DecodeReply(std::string_view payload, const DecodeLimits& limits)
{
    auto oh = Unpack(payload, limits);
    const auto& root = oh.get();
    if (root.type != msgpack::type::MAP) throw DecodeError("mensagem deve ser um mapa");
    Reply reply;
    reply.id = ReadId(root);
    const auto id = reply.id;
    CheckVersionAndType(root, "reply", id);
    const auto& ok = Need(root, "ok", id);
    if (ok.type != msgpack::type::BOOLEAN) throw DecodeError("ok deve ser verdadeiro ou falso", id);
    reply.ok = ok.via.boolean;
    if (!reply.ok) reply.error = std::string(AsStr(Need(root, "error", id), "error", id));
    const auto* text = Find(root, "text");
    const auto* packet = Find(root, "packet");
    if (text && packet) throw DecodeError("resposta com texto e pacote ao mesmo tempo", id);
    if (text) reply.result = std::string(AsStr(*text, "text", id));
    if (packet) reply.result = ToPacket(*packet, id);
    if (const auto* refs = Find(root, "refs")) {
        if (refs->type != msgpack::type::MAP) throw DecodeError("refs deve ser um mapa", id);
        for (std::uint32_t i = 0; i < refs->via.map.size; ++i) {
            const auto& kv = refs->via.map.ptr[i];
            const auto index = AsUInt(kv.key, "índice de refs", id);
            if (index > 64) throw DecodeError("índice de refs fora do intervalo", id);
            reply.refs.emplace_back(static_cast<std::uint32_t>(index), std::string(AsStr(kv.val, "valor de refs", id)));
        }
    }
    return reply;
}

std::string EncodePacket(const tk::DataPacket& packet)
{
    msgpack::sbuffer buf(16 * 1024);
    Packer pk(buf);
    PackPacket(pk, packet);
    return std::string(buf.data(), buf.size());
}

tk::DataPacket DecodePacket(std::string_view bytes, const DecodeLimits& limits)
{
    auto oh = Unpack(bytes, limits);
    return ToPacket(oh.get(), 0);
}

}  // namespace protocol
