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

// Converts calls, replies, packets and deltas to MessagePack and back, with a length header before
// each call or reply frame. Encoding goes through Writer, which appends to one string;
// PacketEncoder drives it cell by cell and fills in the row count at the end. Decoding first tries
// the one-pass Reader. When that throws GiveUp, the functions in namespace reference parse the
// same payload into a msgpack-c tree and give the result or the DecodeError. What the fast route
// accepts, the tree route must accept with the same result, so a rule changed in one has to be
// changed in the other.
constexpr const char* kKindNames[] = {"string", "fixed", "date", "float", "integer", "boolean"};
// Parallel to kKindNames: the same position in both arrays pairs a kind with its wire name, so an
// entry is added or moved in both at once. KindWireName, ToColumns and FastColumns rely on it.
constexpr wire::FieldKind kKinds[] = {wire::FieldKind::String,  wire::FieldKind::FixedString, wire::FieldKind::DateTime,
                                    wire::FieldKind::Float,   wire::FieldKind::Integer,     wire::FieldKind::Boolean};

// ---- encoding --------------------------------------------------------------
//
// MessagePack written straight into a std::string: each value asks for its
// room once and stores its bytes, with the smallest encoding for lengths and
// integers (as msgpack-c writes them) and float64 for every double, so dates
// and amounts keep their kind even when integral.

void Put16(char* p, std::uint16_t v)
{
    // High byte first, as MessagePack wants: 300 is 0x012c and is stored as 01 2c. The second cast
    // keeps just the low eight bits.
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
}

void Put32(char* p, std::uint32_t v)
{
    // The swap gives big-endian order on a little-endian machine. memcpy does the store because p
    // can be at any address, and a direct 32-bit store there could be misaligned.
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

void Put64(char* p, std::uint64_t v)
{
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// A cursor over a string it borrows. While it works, the string's own size() is the room made and
// Size() is the part written; the rest is filler until Done() cuts it off. cur_ and end_ point
// into the string, so nothing else may resize it in the meantime.
class Writer {
public:
    /// Appends to `out` from its current size, or from `pos` (the bytes of
    /// `out` past `pos` are room already made). Done() or Size() first
    /// before `out` is used again.
    explicit Writer(std::string& out) : Writer(out, out.size()) {}
    Writer(std::string& out, std::size_t pos) : out_(out), cur_(out.data() + pos), end_(out.data() + out.size()) {}

    // Hands out n bytes in a row and counts them as written, so the caller has to fill every one.
    // The pointer is good only until the next call that may grow the string.
    char* Room(std::size_t n)
    {
        if (static_cast<std::size_t>(end_ - cur_) < n) [[unlikely]]
            Grow(n);
        char* p = cur_;
        cur_ += n;
        return p;
    }
    // total is the wanted size of the whole string, not the extra room. It never shrinks anything.
    void Reserve(std::size_t total)
    {
        if (out_.size() < total) Resize(total);
    }
    std::size_t Size() const { return static_cast<std::size_t>(cur_ - out_.data()); }
    /// Cuts the buffer to what was written.
    void Done() { out_.resize(Size()); }

    void Byte(unsigned char b) { *Room(1) = static_cast<char>(b); }
    void Nil() { Byte(0xc0); }
    void Bool(bool b) { Byte(b ? 0xc3 : 0xc2); }
    // Chooses the form by value: 127 is the single byte 7f, 200 becomes cc c8, 300 becomes cd 01
    // 2c, and 70000 needs ce and four bytes.
    void UInt(std::uint64_t v)
    {
        if (v < 128) {
            Byte(static_cast<unsigned char>(v));
        } else if (v < 256) {
            char* p = Room(2);
            p[0] = static_cast<char>(0xcc);
            p[1] = static_cast<char>(v);
        } else if (v < 65536) {
            char* p = Room(3);
            p[0] = static_cast<char>(0xcd);
            Put16(p + 1, static_cast<std::uint16_t>(v));
        } else if (v <= 0xffffffffu) {
            char* p = Room(5);
            p[0] = static_cast<char>(0xce);
            Put32(p + 1, static_cast<std::uint32_t>(v));
        } else {
            char* p = Room(9);
            p[0] = static_cast<char>(0xcf);
            Put64(p + 1, v);
        }
    }
    // Non-negative values take the unsigned forms, so the signed ones below serve only negative
    // numbers: -5 is the single byte fb, -100 becomes d0 9c, and -200 takes d1 and two bytes.
    void Int(std::int64_t v)
    {
        if (v >= 0) return UInt(static_cast<std::uint64_t>(v));
        if (v >= -32) {
            Byte(static_cast<unsigned char>(v));
        } else if (v >= -128) {
            char* p = Room(2);
            p[0] = static_cast<char>(0xd0);
            p[1] = static_cast<char>(v);
        } else if (v >= -32768) {
            char* p = Room(3);
            p[0] = static_cast<char>(0xd1);
            Put16(p + 1, static_cast<std::uint16_t>(v));
        } else if (v >= -2147483648LL) {
            char* p = Room(5);
            p[0] = static_cast<char>(0xd2);
            Put32(p + 1, static_cast<std::uint32_t>(v));
        } else {
            char* p = Room(9);
            p[0] = static_cast<char>(0xd3);
            Put64(p + 1, static_cast<std::uint64_t>(v));
        }
    }
    // Moves the bit pattern into an integer with memcpy, since reading a double through an integer
    // pointer is undefined, and stores that big-endian. 1.0 becomes cb 3f f0 followed by six zero
    // bytes.
    void Float64(double d)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        char* p = Room(9);
        p[0] = static_cast<char>(0xcb);
        Put64(p + 1, bits);
    }
    // Asks for header and text in one Room call, so one growth at most is needed. The length
    // counts bytes, not characters: 5 bytes get the header a5, 40 bytes get d9 28. s must not
    // point into the string being written, as growing may move it.
    void Str(std::string_view s)
    {
        const std::size_t n = s.size();
        if (n > 0xffffffffu) throw std::length_error("texto grande demais");
        char* p;
        if (n < 32) {
            p = Room(1 + n);
            *p++ = static_cast<char>(0xa0 | n);
        } else if (n < 256) {
            p = Room(2 + n);
            *p++ = static_cast<char>(0xd9);
            *p++ = static_cast<char>(n);
        } else if (n < 65536) {
            p = Room(3 + n);
            *p++ = static_cast<char>(0xda);
            Put16(p, static_cast<std::uint16_t>(n));
            p += 2;
        } else {
            p = Room(5 + n);
            *p++ = static_cast<char>(0xdb);
            Put32(p, static_cast<std::uint32_t>(n));
            p += 4;
        }
        // An empty view can hold a null pointer, which memcpy must not receive even for zero
        // bytes.
        if (n) std::memcpy(p, s.data(), n);
    }
    // Writes only the header. The caller must follow it with exactly n values, or n keys and n
    // values for a map, or whatever comes next is read as part of the container. OR works for the
    // short form because n is below 16 and the low four bits of fix are zero: a list of 3 is 0x93.
    void Container(std::size_t n, unsigned char fix, unsigned char c16, unsigned char c32)
    {
        if (n > 0xffffffffu) throw std::length_error("lista grande demais");
        if (n < 16) {
            Byte(static_cast<unsigned char>(fix | n));
        } else if (n < 65536) {
            char* p = Room(3);
            p[0] = static_cast<char>(c16);
            Put16(p + 1, static_cast<std::uint16_t>(n));
        } else {
            char* p = Room(5);
            p[0] = static_cast<char>(c32);
            Put32(p + 1, static_cast<std::uint32_t>(n));
        }
    }
    void Array(std::size_t n) { Container(n, 0x90, 0xdc, 0xdd); }
    void Map(std::size_t n) { Container(n, 0x80, 0xde, 0xdf); }

private:
    // Doubling keeps the number of reallocations low over many small writes. The second term
    // guarantees that the n bytes fit, and its 1024 gives a short or empty string a useful start,
    // where doubling alone would add little or nothing.
    [[gnu::noinline]] void Grow(std::size_t n) { Resize(std::max(out_.size() * 2, Size() + n + 1024)); }
    void Resize(std::size_t total)
    {
        // The position is saved as an offset because resize may move the string, which would leave
        // cur_ and end_ dangling.
        const std::size_t pos = Size();
        out_.resize(total);
        cur_ = out_.data() + pos;
        end_ = out_.data() + out_.size();
    }

    std::string& out_;
    char* cur_;
    char* end_;
};

// Switches on the position of the alternative, so it depends on the order of types in wire::Value:
// none, text, double, integer, boolean. get_if needs no null check, as index() has just settled
// the type. PackArg relies on the same order, with the delta in sixth place.
void PackValue(Writer& w, const wire::Value& v)
{
    switch (v.index()) {
    case 0: w.Nil(); break;
    case 1: w.Str(*std::get_if<std::string>(&v)); break;
    case 2: w.Float64(*std::get_if<double>(&v)); break;
    case 3: w.Int(*std::get_if<std::int64_t>(&v)); break;
    case 4: w.Bool(*std::get_if<bool>(&v)); break;
    }
}

void PackValues(Writer& w, const std::vector<wire::Value>& values)
{
    w.Array(values.size());
    for (const auto& v : values) PackValue(w, v);
}

// A column is a list of name, kind and size. ToColumns and FastColumns insist on three entries in
// this order.
void PackColumns(Writer& w, const std::vector<wire::PacketColumn>& columns)
{
    w.Array(columns.size());
    for (const auto& c : columns) {
        w.Array(3);
        w.Str(c.name);
        w.Str(KindWireName(c.kind));
        w.Int(c.size);
    }
}

// Writes "columns" before "rows" because FastPacket accepts only that order: it needs the width
// and the kinds before the first cell. The other order would still decode, but through the slower
// tree.
void PackPacket(Writer& w, const wire::DataPacket& p)
{
    w.Map(2);
    w.Str("columns");
    PackColumns(w, p.columns);
    w.Str("rows");
    w.Array(p.rows.size());
    // Size the buffer once from the first rows instead of doubling through it.
    const std::size_t start = w.Size();
    constexpr std::size_t kSample = 64;
    for (std::size_t r = 0; r < p.rows.size(); ++r) {
        // Applied once, and only above 128 rows. With 1000 rows whose first 64 took 6400 bytes,
        // perRow is 101 and the 936 rows left are given 101 * 936 * 9 / 8 + 4096 = 110449 bytes
        // more. A wrong estimate does no harm, since Room still grows when needed.
        if (r == kSample && p.rows.size() > 2 * kSample) {
            const std::size_t perRow = (w.Size() - start) / kSample + 1;
            w.Reserve(w.Size() + perRow * (p.rows.size() - kSample) * 9 / 8 + 4096);
        }
        PackValues(w, p.rows[r]);
    }
}

void PackIndexes(Writer& w, const std::vector<std::size_t>& idx)
{
    w.Array(idx.size());
    for (auto i : idx) w.UInt(i);
}

const char* DeltaKindName(wire::DeltaKind k)
{
    switch (k) {
    case wire::DeltaKind::Modified: return "modified";
    case wire::DeltaKind::Inserted: return "inserted";
    case wire::DeltaKind::Deleted: return "deleted";
    }
    // Only a value outside the three enumerators gets here, and the wire still carries a kind that
    // ToDelta knows.
    return "modified";
}

// The "type" entry is how ToArg tells a delta from any other map. "original" and "current" are
// written as they stand, so a side without values becomes an empty list, which ToDelta accepts
// beside one of full width.
void PackDelta(Writer& w, const wire::Delta& d)
{
    w.Map(4);
    w.Str("type");
    w.Str("delta");
    w.Str("columns");
    PackColumns(w, d.columns);
    w.Str("key");
    PackIndexes(w, d.keyColumns);
    w.Str("rows");
    w.Array(d.rows.size());
    for (const auto& r : d.rows) {
        w.Map(4);
        w.Str("kind");
        w.Str(DeltaKindName(r.kind));
        w.Str("changed");
        PackIndexes(w, r.changed);
        w.Str("original");
        PackValues(w, r.original);
        w.Str("current");
        PackValues(w, r.current);
    }
}

void PackArg(Writer& w, const Arg& a)
{
    switch (a.index()) {
    case 0: w.Nil(); break;
    case 1: w.Str(std::get<std::string>(a)); break;
    case 2: w.Float64(std::get<double>(a)); break;
    case 3: w.Int(std::get<std::int64_t>(a)); break;
    case 4: w.Bool(std::get<bool>(a)); break;
    case 5: PackDelta(w, std::get<wire::Delta>(a)); break;
    }
}

// A frame is built in one buffer: four bytes for the length, then the payload.
void BeginFrame(std::string& frame)
{
    // The header bytes are placeholders that EndFrame fills in. Clearing first lets a caller use
    // one string for frame after frame.
    frame.clear();
    frame.append(kFrameHeaderSize, '\0');
}

// Done has to come first: until then frame.size() also counts the spare room and the length would
// be too large. The header does not count itself, so a frame of 104 bytes announces 100.
void EndFrame(Writer& w, std::string& frame)
{
    w.Done();
    const std::size_t payload = frame.size() - kFrameHeaderSize;
    if (payload > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("quadro grande demais");
    PutFrameLength(frame.data(), static_cast<std::uint32_t>(payload));
}

// ---- decoding -------------------------------------------------------------

bool ReferenceAll(msgpack::type::object_type, std::size_t, void*) { return true; }

// Parses one value and requires it to fill the payload. Because of ReferenceAll the strings in the
// tree point into payload instead of being copied, so payload must stay alive and unchanged while
// the handle is in use. Failures of msgpack-c come out as DecodeError carrying id.
msgpack::object_handle Unpack(std::string_view payload, const DecodeLimits& limits, std::uint64_t id = 0)
{
    // The two zeros are the size limits for bin and ext values. The protocol has neither, so a
    // body longer than zero bytes is refused while parsing.
    msgpack::unpack_limit lim(limits.maxArray, limits.maxMap, limits.maxString, 0, 0, limits.maxDepth);
    std::size_t offset = 0;
    msgpack::object_handle oh;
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
    // unpack stops after the first complete value and leaves offset there, so a second message
    // glued to the first shows up here.
    if (offset != payload.size()) throw DecodeError("bytes a mais após a mensagem", id);
    return oh;
}

// The view points into the payload behind the tree. Callers that keep the text copy it into a
// std::string.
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

// The caller must already know that map is a map, because the union is read without a check. Keys
// that are not text are passed over, and of a repeated key the first one counts. Null means the
// key is absent, which differs from a key present with nil.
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

wire::Value ToValue(const msgpack::object& o, std::uint64_t id)
{
    switch (o.type) {
    case msgpack::type::NIL: return {};
    case msgpack::type::BOOLEAN: return o.via.boolean;
    case msgpack::type::POSITIVE_INTEGER:
        // Values are kept as signed 64-bit integers, so anything above 2^63 - 1 is refused here
        // and not turned into a negative number by the cast.
        if (o.via.u64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw DecodeError("inteiro fora do intervalo", id);
        return static_cast<std::int64_t>(o.via.u64);
    case msgpack::type::NEGATIVE_INTEGER: return o.via.i64;
    // msgpack-c stores both float widths in f64, so one read serves both.
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: return o.via.f64;
    case msgpack::type::STR: return std::string(o.via.str.ptr, o.via.str.size);
    default: throw DecodeError("valor de tipo não suportado", id);
    }
}

// Reads one row. It must be as wide as columns, or empty where allowEmpty permits, as for the two
// sides of a delta row. That check is also what keeps columns[i] within bounds in the loop.
std::vector<wire::Value> ToValues(const msgpack::object& o, const std::vector<wire::PacketColumn>& columns,
                                bool allowEmpty, const char* what, std::uint64_t id)
{
    const auto& arr = AsArray(o, what, id);
    if (!(arr.size == columns.size() || (allowEmpty && arr.size == 0)))
        throw DecodeError(std::string(what) + ": número de valores difere do número de colunas", id);
    std::vector<wire::Value> out;
    out.reserve(arr.size);
    for (std::uint32_t i = 0; i < arr.size; ++i) {
        out.push_back(ToValue(arr.ptr[i], id));
        // Other writers may send an integral date or amount as an integer.
        const auto kind = columns[i].kind;
        // In a Float column the integer 3 becomes 3.0, while in an Integer column it stays 3.
        // Reader::Scalar does the same through asDouble, so both decoders give the same type.
        if ((kind == wire::FieldKind::DateTime || kind == wire::FieldKind::Float) && std::holds_alternative<std::int64_t>(out.back()))
            out.back() = static_cast<double>(std::get<std::int64_t>(out.back()));
    }
    return out;
}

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
        for (std::size_t k = 0; k < std::size(kKindNames); ++k)
            if (kind == kKindNames[k]) { col.kind = kKinds[k]; found = true; }
        if (!found) throw DecodeError("tipo de coluna desconhecido: " + std::string(kind), id);
        const auto size = AsUInt(c.ptr[2], "tamanho da coluna", id);
        // Checked while still 64 bits wide, so the cast to int cannot lose anything. FastColumns
        // has the same bound.
        if (size > 1'000'000) throw DecodeError("tamanho de coluna fora do intervalo", id);
        col.size = static_cast<int>(size);
        cols.push_back(std::move(col));
    }
    return cols;
}

// bound is the number of columns, so each index returned can be used on the column list without
// another check. With 4 columns the valid values are 0 to 3. Order and repetition are not checked.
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

// Need searches by name, so the columns are read first wherever they stand in the map; their kinds
// and count are required for each row.
wire::DataPacket ToPacket(const msgpack::object& o, std::uint64_t id)
{
    if (o.type != msgpack::type::MAP) throw DecodeError("packet deve ser um mapa", id);
    wire::DataPacket p;
    p.columns = ToColumns(Need(o, "columns", id), id);
    const auto& rows = AsArray(Need(o, "rows", id), "rows", id);
    p.rows.reserve(rows.size);
    for (std::uint32_t r = 0; r < rows.size; ++r) p.rows.push_back(ToValues(rows.ptr[r], p.columns, false, "linha", id));
    return p;
}

// The columns come first here too: their count bounds the key and changed indexes, and their kinds
// steer the conversion of the original and current values.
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
        row.original = ToValues(Need(ro, "original", id), d.columns, true, "original", id);
        row.current = ToValues(Need(ro, "current", id), d.columns, true, "current", id);
        d.rows.push_back(std::move(row));
    }
    return d;
}

// The one map accepted is a delta marked as such by its "type" entry. Plain values follow the same
// rules as ToValue, but without a column to consult an integer stays an integer.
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

// Called after ReadId, so its errors carry the id of the message they refer to.
void CheckVersionAndType(const msgpack::object& root, const char* type, std::uint64_t id)
{
    const auto& t = Need(root, "type", id);
    if (AsStr(t, "type", id) != type) throw DecodeError(std::string("mensagem deve ser do tipo \"") + type + "\"", id);
    const auto& v = Need(root, "v", id);
    if (v.type != msgpack::type::POSITIVE_INTEGER || v.via.u64 != static_cast<std::uint64_t>(kVersion))
        throw DecodeError("versão de protocolo não suportada", id);
}

// No id is known while it is being read, so errors from here carry none, or 0.
std::uint64_t ReadId(const msgpack::object& root)
{
    const auto* idObj = Find(root, "id");
    if (!idObj) throw DecodeError("campo \"id\" ausente");
    return AsUInt(*idObj, "id", 0);
}


// ---- fast decoding ----------------------------------------------------------
//
// The usual layout of each message (the one this codec writes: every key
// once, known keys only, "columns" before "rows", plain arguments) is read
// in one pass straight into the result, with the same size and depth limits.
// Anything else, errors included, makes the fast reader give up; the
// msgpack-c tree decoder then reads the payload again and gives the answer,
// so both paths agree on every input by construction.

struct GiveUp {};

// A cursor that compares each read with the bytes left before it moves. It returns a value or
// throws GiveUp without a reason, since the tree decoder words the errors. The views it returns
// point into the payload and limits_ is a reference, so both must outlive it. level is the nesting
// depth of the container about to be read, 1 for the outermost.
class Reader {
public:
    Reader(std::string_view bytes, const DecodeLimits& limits)
        : p_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(p_ + bytes.size()), limits_(limits)
    {
    }

    [[noreturn]] static void Fail() { throw GiveUp{}; }
    bool AtEnd() const { return p_ == end_; }

    unsigned char Byte()
    {
        if (p_ == end_) Fail();
        return *p_++;
    }
    // Reads n bytes, the most significant first: 01 2c gives 1 * 256 + 44 = 300. With n at most 8
    // the shifts fit into 64 bits.
    std::uint64_t Be(int n)
    {
        if (end_ - p_ < n) Fail();
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | p_[i];
        p_ += n;
        return v;
    }
    std::size_t Remaining() const { return static_cast<std::size_t>(end_ - p_); }

    // Returns only the count and leaves the cursor at the first element; the caller must read
    // exactly that many.
    std::uint32_t Array(std::size_t level)
    {
        const unsigned char t = Byte();
        std::uint64_t n;
        if ((t & 0xf0) == 0x90) n = t & 0x0f;
        else if (t == 0xdc) n = Be(2);
        else if (t == 0xdd) n = Be(4);
        else Fail();
        // Every element takes at least a byte: a longer claim is never reserved for.
        if (level > limits_.maxDepth || n > limits_.maxArray || n > Remaining()) Fail();
        return static_cast<std::uint32_t>(n);
    }
    std::uint32_t Map(std::size_t level)
    {
        const unsigned char t = Byte();
        std::uint64_t n;
        if ((t & 0xf0) == 0x80) n = t & 0x0f;
        else if (t == 0xde) n = Be(2);
        else if (t == 0xdf) n = Be(4);
        else Fail();
        // An entry is a key and a value, two bytes at the least, so a claim of 10 entries with 15
        // bytes left fails. n comes from 32 bits at most and doubling it cannot overflow.
        if (level > limits_.maxDepth || n > limits_.maxMap || 2 * n > Remaining()) Fail();
        return static_cast<std::uint32_t>(n);
    }
    // Takes a length already decoded from the header. It is compared with the bytes left before p_
    // moves, so the cursor never passes end_.
    std::string_view StrBody(std::uint64_t n)
    {
        if (n > limits_.maxString || n > Remaining()) Fail();
        const char* s = reinterpret_cast<const char*>(p_);
        p_ += n;
        return {s, static_cast<std::size_t>(n)};
    }
    std::string_view Str()
    {
        const unsigned char t = Byte();
        if ((t & 0xe0) == 0xa0) return StrBody(t & 0x1f);
        if (t == 0xd9) return StrBody(Be(1));
        if (t == 0xda) return StrBody(Be(2));
        if (t == 0xdb) return StrBody(Be(4));
        Fail();
    }
    bool Bool()
    {
        const unsigned char t = Byte();
        if (t == 0xc2) return false;
        if (t == 0xc3) return true;
        Fail();
    }
    /// A non-negative integer in any encoding.
    std::uint64_t UInt()
    {
        const unsigned char t = Byte();
        if (t < 0x80) return t;
        // Some writers use a signed form for a small positive number. d0 05 is read as 5, while d0
        // fb is -5 and gives up. This matches the tree decoder, where msgpack-c reports a signed
        // form holding a non-negative value as a positive integer.
        std::int64_t s;
        switch (t) {
        case 0xcc: return Be(1);
        case 0xcd: return Be(2);
        case 0xce: return Be(4);
        case 0xcf: return Be(8);
        case 0xd0: s = static_cast<std::int8_t>(Be(1)); break;
        case 0xd1: s = static_cast<std::int16_t>(Be(2)); break;
        case 0xd2: s = static_cast<std::int32_t>(Be(4)); break;
        case 0xd3: s = static_cast<std::int64_t>(Be(8)); break;
        default: Fail();
        }
        if (s < 0) Fail();
        return static_cast<std::uint64_t>(s);
    }

    /// Appends a plain value (an argument or a packet cell) to `out`, a
    /// vector of wire::Value or of Arg (same first five kinds); integers become
    /// doubles where `asDouble` (dates and floats).
    template <class Vector>
    void Scalar(Vector& out, bool asDouble)
    {
        const unsigned char t = Byte();
        if ((t & 0xe0) == 0xa0) return SetStr(out, StrBody(t & 0x1f));
        if (t < 0x80) return SetInt(out, t, asDouble);
        // The byte is itself the number in two's complement, from e0 for -32 to ff for -1.
        if (t >= 0xe0) return SetInt(out, static_cast<std::int8_t>(t), asDouble);
        switch (t) {
        case 0xc0: out.emplace_back(); return;
        // The alternative is named by position, so no implicit conversion can turn a boolean into
        // a number. The positions are those that PackValue and PackArg switch on.
        case 0xc2: out.emplace_back(std::in_place_index<4>, false); return;
        case 0xc3: out.emplace_back(std::in_place_index<4>, true); return;
        case 0xca: {
            // The four bytes are reinterpreted as a float and then widened, which is exact. The
            // result is a double like that of the 64-bit form.
            const auto bits = static_cast<std::uint32_t>(Be(4));
            float f;
            std::memcpy(&f, &bits, sizeof f);
            out.emplace_back(std::in_place_index<2>, static_cast<double>(f));
            return;
        }
        case 0xcb: {
            const std::uint64_t bits = Be(8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            out.emplace_back(std::in_place_index<2>, d);
            return;
        }
        case 0xcc: return SetInt(out, static_cast<std::int64_t>(Be(1)), asDouble);
        case 0xcd: return SetInt(out, static_cast<std::int64_t>(Be(2)), asDouble);
        case 0xce: return SetInt(out, static_cast<std::int64_t>(Be(4)), asDouble);
        case 0xcf: {
            const std::uint64_t u = Be(8);
            // Gives up at the same bound as ToValue and ToArg, which then report the number as out
            // of range.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) Fail();
            return SetInt(out, static_cast<std::int64_t>(u), asDouble);
        }
        case 0xd0: return SetInt(out, static_cast<std::int8_t>(Be(1)), asDouble);
        case 0xd1: return SetInt(out, static_cast<std::int16_t>(Be(2)), asDouble);
        case 0xd2: return SetInt(out, static_cast<std::int32_t>(Be(4)), asDouble);
        case 0xd3: return SetInt(out, static_cast<std::int64_t>(Be(8)), asDouble);
        case 0xd9: return SetStr(out, StrBody(Be(1)));
        case 0xda: return SetStr(out, StrBody(Be(2)));
        case 0xdb: return SetStr(out, StrBody(Be(4)));
        default: Fail();  // containers, bin, ext, reserved
        }
    }

private:
    // With asDouble, an integer beyond 2^53 may be rounded, just as by the cast in ToValues.
    template <class Vector>
    static void SetInt(Vector& out, std::int64_t v, bool asDouble)
    {
        if (asDouble) out.emplace_back(std::in_place_index<2>, static_cast<double>(v));
        else out.emplace_back(std::in_place_index<3>, v);
    }
    template <class Vector>
    static void SetStr(Vector& out, std::string_view s)
    {
        out.emplace_back(std::in_place_index<1>, s.data(), s.size());
    }

    const unsigned char* p_;
    const unsigned char* end_;
    const DecodeLimits& limits_;
};

// The vector can be sized at once because Array has already held the count to the limit and to the
// bytes left.
std::vector<wire::PacketColumn> FastColumns(Reader& r, std::size_t level)
{
    const std::uint32_t n = r.Array(level);
    std::vector<wire::PacketColumn> cols(n);
    for (auto& col : cols) {
        if (r.Array(level + 1) != 3) Reader::Fail();
        col.name = r.Str();
        const auto kind = r.Str();
        std::size_t k = 0;
        while (k < std::size(kKindNames) && kind != kKindNames[k]) ++k;
        // k reaches the size of the table only when no name matched. The tree decoder then names
        // the unknown kind in its error.
        if (k == std::size(kKindNames)) Reader::Fail();
        col.kind = kKinds[k];
        const auto size = r.UInt();
        if (size > 1'000'000) Reader::Fail();
        col.size = static_cast<int>(size);
    }
    return cols;
}

// Accepts exactly two keys, "columns" and then "rows", with every row as wide as the column list.
// A packet laid out otherwise may still be valid and is left to ToPacket.
wire::DataPacket FastPacket(Reader& r, std::size_t level)
{
    if (r.Map(level) != 2) Reader::Fail();
    if (r.Str() != "columns") Reader::Fail();
    wire::DataPacket p;
    p.columns = FastColumns(r, level + 1);
    if (r.Str() != "rows") Reader::Fail();
    const std::size_t width = p.columns.size();
    // Which cells take an integer as a double (dates and floats).
    std::vector<char> asDouble(width);
    // Worked out once per column, so the loop over the cells does not compare kinds again for
    // every row.
    for (std::size_t c = 0; c < width; ++c)
        asDouble[c] = p.columns[c].kind == wire::FieldKind::DateTime || p.columns[c].kind == wire::FieldKind::Float;
    const std::uint32_t rows = r.Array(level + 1);
    p.rows.resize(rows);
    for (auto& row : p.rows) {
        if (r.Array(level + 2) != width) Reader::Fail();
        row.reserve(width);
        for (std::size_t c = 0; c < width; ++c) r.Scalar(row, asDouble[c] != 0);
    }
    return p;
}

// Bits of the keys seen in a message: each must come once.
enum : unsigned {
    kV = 1, kType = 2, kId = 4, kOk = 8, kError = 16, kText = 32, kPacket = 64, kRefs = 128,
    kObject = 256, kClass = 512, kMethod = 1024, kArgs = 2048,
};

// Gives up on a key that comes twice. The tree decoder has its own rule for that, the first one
// counts, and this reader would otherwise let the last one win.
unsigned Seen(unsigned& seen, unsigned bit)
{
    if (seen & bit) Reader::Fail();
    seen |= bit;
    return bit;
}

// Takes the keys in any order and notes each in seen. An unknown key gives up, although the tree
// decoder then ignores it and may accept the reply.
Reply FastReply(std::string_view payload, const DecodeLimits& limits)
{
    Reader r(payload, limits);
    Reply reply;
    unsigned seen = 0;
    std::string_view error;
    bool hasText = false, hasPacket = false;
    const std::uint32_t n = r.Map(1);
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto key = r.Str();
        if (key == "v") {
            Seen(seen, kV);
            if (r.UInt() != static_cast<std::uint64_t>(kVersion)) Reader::Fail();
        } else if (key == "type") {
            Seen(seen, kType);
            if (r.Str() != "reply") Reader::Fail();
        } else if (key == "id") {
            Seen(seen, kId);
            reply.id = r.UInt();
        } else if (key == "ok") {
            Seen(seen, kOk);
            reply.ok = r.Bool();
        } else if (key == "error") {
            Seen(seen, kError);
            error = r.Str();
        } else if (key == "text") {
            Seen(seen, kText);
            reply.result = std::string(r.Str());
            hasText = true;
        } else if (key == "packet") {
            Seen(seen, kPacket);
            // The packet is a value inside the outermost map, hence level 2.
            reply.result = FastPacket(r, 2);
            hasPacket = true;
        } else if (key == "refs") {
            Seen(seen, kRefs);
            const std::uint32_t m = r.Map(2);
            reply.refs.reserve(m);
            for (std::uint32_t k = 0; k < m; ++k) {
                const auto index = r.UInt();
                if (index > 64) Reader::Fail();
                reply.refs.emplace_back(static_cast<std::uint32_t>(index), std::string(r.Str()));
            }
        } else {
            Reader::Fail();
        }
    }
    // v, type, id and ok must all be there, which is 1 + 2 + 4 + 8 = 15 in seen. The other keys
    // are optional, but text and packet exclude each other.
    if (!r.AtEnd() || (seen & (kV | kType | kId | kOk)) != (kV | kType | kId | kOk) || (hasText && hasPacket))
        Reader::Fail();
    // A failed reply must bring its error text. A text that comes with ok true is dropped, as in
    // the tree decoder.
    if (!reply.ok) {
        if (!(seen & kError)) Reader::Fail();
        reply.error = error;
    }
    return reply;
}

// The same key loop as FastReply, but here each of the seven keys is compulsory. Only plain
// arguments are read; a delta is a map, at which Scalar gives up.
Call FastCall(std::string_view payload, const DecodeLimits& limits)
{
    Reader r(payload, limits);
    Call call;
    unsigned seen = 0;
    const std::uint32_t n = r.Map(1);
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto key = r.Str();
        if (key == "v") {
            Seen(seen, kV);
            if (r.UInt() != static_cast<std::uint64_t>(kVersion)) Reader::Fail();
        } else if (key == "type") {
            Seen(seen, kType);
            if (r.Str() != "call") Reader::Fail();
        } else if (key == "id") {
            Seen(seen, kId);
            call.id = r.UInt();
        } else if (key == "object") {
            Seen(seen, kObject);
            call.object = r.Str();
        } else if (key == "class") {
            Seen(seen, kClass);
            call.classId = r.Str();
        } else if (key == "method") {
            Seen(seen, kMethod);
            call.method = r.Str();
        } else if (key == "args") {
            Seen(seen, kArgs);
            const std::uint32_t count = r.Array(2);
            // More than the method takes: the exact path gives the error.
            if (limits.maxArgs && count > limits.maxArgs((seen & kMethod) ? std::string_view(call.method) : "")) Reader::Fail();
            call.args.reserve(count);
            // Asks for no conversion to double, because an argument has no column kind to call for
            // one.
            for (std::uint32_t k = 0; k < count; ++k) r.Scalar(call.args, false);  // a change packet takes the other path
        } else {
            Reader::Fail();
        }
    }
    constexpr unsigned kAll = kV | kType | kId | kObject | kClass | kMethod | kArgs;
    if (!r.AtEnd() || seen != kAll) Reader::Fail();
    // "args" may come before "method", and then the check in the loop could only ask with an empty
    // name. By now the method is known for certain.
    if (limits.maxArgs && call.args.size() > limits.maxArgs(call.method)) Reader::Fail();
    return call;
}

// Walks a value without building anything, checking each length against
// the limits and against the bytes left, so the tree decoder never
// allocates for a claim the frame cannot hold. Adds up the elements the
// containers claim: the tree decoder allocates a node for each.
void Skip(Reader& r, std::size_t level, const DecodeLimits& limits, std::size_t& claimed)
{
    const unsigned char t = r.Byte();
    std::uint64_t n = 0;
    bool array = false, map = false;
    // Values that are complete in their first byte: small integers, nil and the booleans.
    if (t < 0x80 || t >= 0xe0 || t == 0xc0 || t == 0xc2 || t == 0xc3) return;
    if ((t & 0xe0) == 0xa0) { r.StrBody(t & 0x1f); return; }
    if ((t & 0xf0) == 0x90) { n = t & 0x0f; array = true; }
    else if ((t & 0xf0) == 0x80) { n = t & 0x0f; map = true; }
    else switch (t) {
        case 0xcc: case 0xd0: r.Be(1); return;
        case 0xcd: case 0xd1: r.Be(2); return;
        case 0xca: case 0xce: case 0xd2: r.Be(4); return;
        case 0xcb: case 0xcf: case 0xd3: r.Be(8); return;
        case 0xd9: r.StrBody(r.Be(1)); return;
        case 0xda: r.StrBody(r.Be(2)); return;
        case 0xdb: r.StrBody(r.Be(4)); return;
        case 0xdc: n = r.Be(2); array = true; break;
        case 0xdd: n = r.Be(4); array = true; break;
        case 0xde: n = r.Be(2); map = true; break;
        case 0xdf: n = r.Be(4); map = true; break;
        default: Reader::Fail();  // bin, ext, reserved: refused by the tree decoder before it allocates
    }
    // Checked before going down a level, so maxDepth also bounds the recursion of this function.
    if (level > limits.maxDepth) Reader::Fail();
    if ((array && n > limits.maxArray) || (map && n > limits.maxMap)) Reader::Fail();
    // Every value takes a byte at least.
    if ((map ? 2 * n : n) > r.Remaining()) throw DecodeError("mensagem incompleta");
    // Keys count as well as values, so a map of 5 entries adds 10.
    claimed += map ? 2 * n : n;
    for (std::uint64_t i = 0; i < (map ? 2 * n : n); ++i) Skip(r, level + 1, limits, claimed);
}

// The tree decoder takes a node (24 bytes) per element; a call whose
// elements average under 3 bytes on the wire would cost more than 8 times
// its size (the calls of this system take 4 or more).
bool OverTreeBudget(std::size_t claimed, std::size_t payload) { return claimed > payload / 3 + 64; }

// Before the tree decoder builds anything: every length fits the frame, and
// the call has no more arguments than its method takes.
void PrecheckCall(std::string_view payload, const DecodeLimits& limits)
{
    // What the walk collects: the id and method for the error text, the number of arguments, and
    // in values the elements claimed so far.
    std::uint64_t id = 0;
    std::string_view method;
    std::size_t count = 0;
    bool hasId = false, hasMethod = false, hasArgs = false;
    std::size_t values = 0;
    try {
        Reader r(payload, limits);
        // Peeks at the first byte without consuming it. Whatever is not a map, an empty payload
        // included, is left to Unpack and DecodeCall to refuse.
        const unsigned char t = payload.empty() ? 0 : static_cast<unsigned char>(payload[0]);
        if (!((t & 0xf0) == 0x80 || t == 0xde || t == 0xdf)) return;
        const std::uint32_t n = r.Map(1);
        values += 2 * std::size_t{n};
        for (std::uint32_t i = 0; i < n; ++i) {
            // The payload size less the bytes remaining is the reader's position. A key that is
            // not text is walked over and key stays empty, so it matches none of the names below.
            const unsigned char k = r.Remaining() ? static_cast<unsigned char>(payload[payload.size() - r.Remaining()]) : 0;
            std::string_view key;
            if ((k & 0xe0) == 0xa0 || k == 0xd9 || k == 0xda || k == 0xdb) key = r.Str();
            else Skip(r, 2, limits, values);
            const std::size_t at = payload.size() - r.Remaining();
            const unsigned char v = r.Remaining() ? static_cast<unsigned char>(payload[at]) : 0;
            // Takes the first id, and only in an unsigned form that UInt is sure to read. Any
            // other value goes to Skip and is judged later by the decoder.
            if (key == "id" && !hasId && (v < 0x80 || (v >= 0xcc && v <= 0xcf))) {
                hasId = true;
                id = r.UInt();
            } else if (key == "method" && !hasMethod && ((v & 0xe0) == 0xa0 || (v >= 0xd9 && v <= 0xdb))) {
                hasMethod = true;
                method = r.Str();
            } else if (key == "args" && !hasArgs && ((v & 0xf0) == 0x90 || v == 0xdc || v == 0xdd)) {
                hasArgs = true;
                // A second reader looks at the count while r stays in front of the list for Skip.
                // The header is read by hand because Array would give up on a count above its
                // limits, and the error below is meant to name it: dc 00 14 means 20.
                Reader h(payload.substr(at), limits);
                const unsigned char a = h.Byte();
                count = (a & 0xf0) == 0x90 ? (a & 0x0f) : a == 0xdc ? h.Be(2) : h.Be(4);
                if (limits.maxArgs && count > limits.maxArgs(method)) break;  // before walking them
                Skip(r, 2, limits, values);
            } else {
                Skip(r, 2, limits, values);
            }
        }
    } catch (const GiveUp&) {
        // Malformed: the tree decoder says how, unless what it would build
        // before it finds out is already too much.
        if (limits.maxArgs && OverTreeBudget(values, payload.size()))
            throw DecodeError("mensagem excede os limites de tamanho");
        return;
    }
    // With the arities known the fast path never takes more than a few
    // nodes, so the budget cannot make the two paths disagree.
    if (limits.maxArgs && OverTreeBudget(values, payload.size()))
        throw DecodeError("mensagem excede os limites de tamanho");
    if (hasArgs && limits.maxArgs) {
        // When no method was seen before the walk ended, the limit is the one maxArgs gives for an
        // empty name, and the error speaks of any method.
        const std::size_t most = limits.maxArgs(hasMethod ? method : std::string_view());
        if (count > most)
            throw DecodeError(hasMethod ? "o método " + std::string(method) + " espera no máximo " + std::to_string(most) +
                                              " argumentos, recebeu " + std::to_string(count)
                                        : "a chamada tem " + std::to_string(count) + " argumentos, mais que qualquer método",
                              hasId ? id : 0);
    }
}

}  // namespace

const char* KindWireName(wire::FieldKind kind)
{
    for (std::size_t k = 0; k < std::size(kKinds); ++k)
        if (kKinds[k] == kind) return kKindNames[k];
    // A kind outside the table is written as text, so the column still has a name the decoders
    // know.
    return "string";
}

void PutFrameLength(char* h, std::uint32_t n)
{
    // Built with shifts, so the result does not depend on the byte order of the machine: 300
    // becomes 00 00 01 2c. h must have room for four bytes.
    h[0] = static_cast<char>((n >> 24) & 0xff);
    h[1] = static_cast<char>((n >> 16) & 0xff);
    h[2] = static_cast<char>((n >> 8) & 0xff);
    h[3] = static_cast<char>(n & 0xff);
}

std::uint32_t GetFrameLength(const char* h)
{
    // Read as unsigned because a plain char from 0x80 up can be negative, and its sign would then
    // spread over the higher bits.
    const auto* u = reinterpret_cast<const unsigned char*>(h);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | std::uint32_t{u[3]};
}

std::string EncodeCallFrame(const Call& call)
{
    std::string frame;
    frame.reserve(256);
    BeginFrame(frame);
    Writer w(frame);
    // Must equal the number of pairs written below. FastCall demands these same seven keys.
    w.Map(7);
    w.Str("v");
    w.Int(kVersion);
    w.Str("type");
    w.Str("call");
    w.Str("id");
    w.UInt(call.id);
    w.Str("object");
    w.Str(call.object);
    w.Str("class");
    w.Str(call.classId);
    w.Str("method");
    w.Str(call.method);
    w.Str("args");
    w.Array(call.args.size());
    for (const auto& a : call.args) PackArg(w, a);
    EndFrame(w, frame);
    return frame;
}

// Replaces whatever frame held. A result that is none of the three kinds sends neither "text" nor
// "packet", and the reply is still valid.
void EncodeReplyFrame(const Reply& reply, std::string& frame)
{
    const auto* text = std::get_if<std::string>(&reply.result);
    const auto* packet = std::get_if<wire::DataPacket>(&reply.result);
    const auto* encoded = std::get_if<EncodedPacket>(&reply.result);
    BeginFrame(frame);
    if (encoded) frame.reserve(kFrameHeaderSize + encoded->bytes.size() + 128);
    Writer w(frame);
    // v, type, id, ok and refs are always written, which makes five. A failed reply that also has
    // a text has 5 + 1 + 1 = 7 entries.
    const std::size_t n = 5 + (reply.ok ? 0 : 1) + (text ? 1 : 0) + (packet || encoded ? 1 : 0);
    w.Map(n);
    w.Str("v");
    w.Int(kVersion);
    w.Str("type");
    w.Str("reply");
    w.Str("id");
    w.UInt(reply.id);
    w.Str("ok");
    w.Bool(reply.ok);
    if (!reply.ok) {
        w.Str("error");
        w.Str(reply.error);
    }
    if (text) {
        w.Str("text");
        w.Str(*text);
    }
    if (packet) {
        w.Str("packet");
        PackPacket(w, *packet);
    }
    if (encoded) {
        w.Str("packet");
        // The bytes go in unread as the value of "packet", so they must be one complete packed
        // packet, such as EncodePacket or PacketEncoder::Finish produces.
        const auto& b = encoded->bytes;
        if (!b.empty()) std::memcpy(w.Room(b.size()), b.data(), b.size());
    }
    w.Str("refs");
    w.Map(reply.refs.size());
    for (const auto& [index, value] : reply.refs) {
        w.UInt(index);
        w.Str(value);
    }
    EndFrame(w, frame);
}

std::string EncodeReplyFrame(const Reply& reply)
{
    std::string frame;
    frame.reserve(256);
    EncodeReplyFrame(reply, frame);
    return frame;
}

// The result has no frame header. DecodePacket reads it back, and it can stand as the packet of a
// reply.
std::string EncodePacket(const wire::DataPacket& packet)
{
    std::string out;
    Writer w(out);
    PackPacket(w, packet);
    w.Done();
    return out;
}

// The fast route builds its own Call, so when it gives up nothing half read survives and the
// second route starts from the first byte.
Call DecodeCall(std::string_view payload, const DecodeLimits& limits)
{
    try {
        return FastCall(payload, limits);
    } catch (const GiveUp&) {
    }
    return reference::DecodeCall(payload, limits);
}

Reply DecodeReply(std::string_view payload, const DecodeLimits& limits)
{
    try {
        return FastReply(payload, limits);
    } catch (const GiveUp&) {
    }
    return reference::DecodeReply(payload, limits);
}

wire::DataPacket DecodePacket(std::string_view bytes, const DecodeLimits& limits)
{
    try {
        Reader r(bytes, limits);
        auto p = FastPacket(r, 1);
        // Bytes after the packet send the input to the tree decoder, where Unpack reports them.
        if (!r.AtEnd()) Reader::Fail();
        return p;
    } catch (const GiveUp&) {
    }
    return reference::DecodePacket(bytes, limits);
}

// ---- PacketEncoder ----------------------------------------------------------

PacketEncoder::PacketEncoder(const std::vector<wire::PacketColumn>& columns) : columns_(columns.size())
{
    // Writes everything up to the first row. The writer is not closed with Done, so out_ keeps its
    // spare room and pos_ alone tells where the content ends.
    Writer w(out_);
    w.Map(2);
    w.Str("columns");
    PackColumns(w, columns);
    w.Str("rows");
    // The number of rows is not known yet, so the five-byte form is used whatever it turns out to
    // be. Its four count bytes can then be overwritten without moving the rows behind them.
    char* p = w.Room(5);
    p[0] = static_cast<char>(0xdd);  // array 32: the count is written at the end
    rowsAt_ = w.Size() - 4;
    pos_ = w.Size();
}

// Counts down the cells of the open row. One too many only sets badRow_; the cell is still written
// and Finish throws, so a fault in any row spoils the whole packet.
void PacketEncoder::Cell()
{
    if (cellsLeft_ == 0) badRow_ = true;
    else --cellsLeft_;
}

// Opens a row and checks the one before it: with 3 columns and only 2 cells written, cellsLeft_ is
// still 1 and the packet is marked bad. The row header already promises columns_ values.
void PacketEncoder::BeginRow()
{
    if (cellsLeft_ != 0) badRow_ = true;
    cellsLeft_ = columns_;
    ++rows_;
    Writer w(out_, pos_);
    w.Array(columns_);
    pos_ = w.Size();
}

void PacketEncoder::Null()
{
    Cell();
    // Each cell gets a short-lived Writer that resumes at pos_ and uses the spare room left by the
    // last one. pos_ must be saved afterwards, or the next cell would overwrite this one.
    Writer w(out_, pos_);
    w.Nil();
    pos_ = w.Size();
}

void PacketEncoder::Text(std::string_view text)
{
    Cell();
    Writer w(out_, pos_);
    w.Str(text);
    pos_ = w.Size();
}

void PacketEncoder::Float(double value)
{
    Cell();
    Writer w(out_, pos_);
    w.Float64(value);
    pos_ = w.Size();
}

void PacketEncoder::Integer(std::int64_t value)
{
    Cell();
    Writer w(out_, pos_);
    w.Int(value);
    pos_ = w.Size();
}

void PacketEncoder::Boolean(bool value)
{
    Cell();
    Writer w(out_, pos_);
    w.Bool(value);
    pos_ = w.Size();
}

EncodedPacket PacketEncoder::Finish()
{
    // The second test catches a last row left short, which no later BeginRow has checked.
    if (badRow_ || cellsLeft_ != 0) throw std::logic_error("linha do pacote com número de valores diferente das colunas");
    if (rows_ > 0xffffffffu) throw std::length_error("pacote grande demais");
    // Overwrites the count reserved by the constructor. A packet without rows gets 0 and stays
    // valid.
    Put32(out_.data() + rowsAt_, static_cast<std::uint32_t>(rows_));
    out_.resize(pos_);
    EncodedPacket e{std::move(out_), rows_};
    // The encoder is spent after this: the columns header went out with the string and only the
    // constructor writes it.
    out_.clear();
    pos_ = 0;
    return e;
}

// ---- reference decoders -------------------------------------------------------

namespace reference {

Call DecodeCall(std::string_view payload, const DecodeLimits& limits)
{
    // Comes before Unpack, which allocates for the lengths a message claims. Overlong claims and
    // surplus arguments are thus refused before any tree is built.
    PrecheckCall(payload, limits);
    auto oh = Unpack(payload, limits);
    const auto& root = oh.get();
    if (root.type != msgpack::type::MAP) throw DecodeError("mensagem deve ser um mapa");
    Call call;
    // Read first, so that the errors that follow can carry it and reach the right call.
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
    // The error text is compulsory only when ok is false; otherwise it is not even looked at.
    if (!reply.ok) reply.error = std::string(AsStr(Need(root, "error", id), "error", id));
    const auto* text = Find(root, "text");
    const auto* packet = Find(root, "packet");
    if (text && packet) throw DecodeError("resposta com texto e pacote ao mesmo tempo", id);
    if (text) reply.result = std::string(AsStr(*text, "text", id));
    if (packet) reply.result = ToPacket(*packet, id);
    // refs may be missing, which leaves the list empty. Entries keep the order of the wire, and
    // neither decoder checks for a repeated index.
    if (const auto* refs = Find(root, "refs")) {
        if (refs->type != msgpack::type::MAP) throw DecodeError("refs deve ser um mapa", id);
        for (std::uint32_t i = 0; i < refs->via.map.size; ++i) {
            const auto& kv = refs->via.map.ptr[i];
            const auto index = AsUInt(kv.key, "índice de refs", id);
            // The same bound as in FastReply; checking it first also makes the cast to 32 bits
            // lossless.
            if (index > 64) throw DecodeError("índice de refs fora do intervalo", id);
            reply.refs.emplace_back(static_cast<std::uint32_t>(index), std::string(AsStr(kv.val, "valor de refs", id)));
        }
    }
    return reply;
}

wire::DataPacket DecodePacket(std::string_view bytes, const DecodeLimits& limits)
{
    auto oh = Unpack(bytes, limits);
    // A packet on its own has no message id, so its errors carry 0.
    return ToPacket(oh.get(), 0);
}

}  // namespace reference

}  // namespace protocol
