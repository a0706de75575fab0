// The fast decoder of calls, replies and packets in the usual layout, and
// the checks the tree decoder runs before it builds anything.

#include <algorithm>
#include <cstring>
#include <limits>

#include "protocol/CodecDetail.h"
#include "protocol/Protocol.h"

namespace protocol::detail {

namespace {

// ---- fast decoding ----------------------------------------------------------
//
// The usual layout of each message (the one this codec writes: every key
// once, known keys only, "columns" before "rows", plain arguments) is read
// in one pass straight into the result, with the same size and depth limits.
// Anything else, errors included, makes the fast reader give up; the
// msgpack-c tree decoder then reads the payload again and gives the answer,
// so both paths agree on every input by construction.

class Reader {
public:
    Reader(std::string_view bytes, const DecodeLimits& limits)
        : p_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(p_ + bytes.size()), limits_(limits)
    {
    }

    [[noreturn]] static void Fail() { throw GiveUp{}; }
    bool AtEnd() const { return p_ == end_; }
    unsigned char Peek() const
    {
        if (p_ == end_) Fail();
        return *p_;
    }

    unsigned char Byte()
    {
        if (p_ == end_) Fail();
        return *p_++;
    }
    std::uint64_t Be(int n)
    {
        if (end_ - p_ < n) Fail();
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | p_[i];
        p_ += n;
        return v;
    }
    std::size_t Remaining() const { return static_cast<std::size_t>(end_ - p_); }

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
        if (level > limits_.maxDepth || n > limits_.maxMap || 2 * n > Remaining()) Fail();
        return static_cast<std::uint32_t>(n);
    }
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
        if (t >= 0xe0) return SetInt(out, static_cast<std::int8_t>(t), asDouble);
        switch (t) {
        case 0xc0: out.emplace_back(); return;
        case 0xc2: out.emplace_back(std::in_place_index<4>, false); return;
        case 0xc3: out.emplace_back(std::in_place_index<4>, true); return;
        case 0xca: {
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

    /// Appends a packet cell to column `c` of `block`; integers become
    /// doubles where `asDouble`, as Scalar does.
    void Cell(wire::ColumnBlock& block, std::size_t c, bool asDouble)
    {
        const unsigned char t = Byte();
        if ((t & 0xe0) == 0xa0) return block.AppendText(c, StrBody(t & 0x1f));
        if (t < 0x80) return CellInt(block, c, t, asDouble);
        if (t >= 0xe0) return CellInt(block, c, static_cast<std::int8_t>(t), asDouble);
        switch (t) {
        case 0xc0: return block.AppendNull(c);
        case 0xc2: return block.AppendBoolean(c, false);
        case 0xc3: return block.AppendBoolean(c, true);
        case 0xca: {
            const auto bits = static_cast<std::uint32_t>(Be(4));
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return block.AppendDouble(c, static_cast<double>(f));
        }
        case 0xcb: {
            const std::uint64_t bits = Be(8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return block.AppendDouble(c, d);
        }
        case 0xcc: return CellInt(block, c, static_cast<std::int64_t>(Be(1)), asDouble);
        case 0xcd: return CellInt(block, c, static_cast<std::int64_t>(Be(2)), asDouble);
        case 0xce: return CellInt(block, c, static_cast<std::int64_t>(Be(4)), asDouble);
        case 0xcf: {
            const std::uint64_t u = Be(8);
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) Fail();
            return CellInt(block, c, static_cast<std::int64_t>(u), asDouble);
        }
        case 0xd0: return CellInt(block, c, static_cast<std::int8_t>(Be(1)), asDouble);
        case 0xd1: return CellInt(block, c, static_cast<std::int16_t>(Be(2)), asDouble);
        case 0xd2: return CellInt(block, c, static_cast<std::int32_t>(Be(4)), asDouble);
        case 0xd3: return CellInt(block, c, static_cast<std::int64_t>(Be(8)), asDouble);
        case 0xd9: return block.AppendText(c, StrBody(Be(1)));
        case 0xda: return block.AppendText(c, StrBody(Be(2)));
        case 0xdb: return block.AppendText(c, StrBody(Be(4)));
        default: Fail();  // containers, bin, ext, reserved
        }
    }

private:
    static void CellInt(wire::ColumnBlock& block, std::size_t c, std::int64_t v, bool asDouble)
    {
        if (asDouble)
            block.AppendDouble(c, static_cast<double>(v));
        else
            block.AppendInteger(c, v);
    }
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
        if (k == std::size(kKindNames)) Reader::Fail();
        col.kind = kKinds[k];
        const auto size = r.UInt();
        if (size > 1'000'000) Reader::Fail();
        col.size = static_cast<int>(size);
    }
    return cols;
}

wire::DataPacket FastPacket(Reader& r, std::size_t level, bool columnar = false)
{
    if (r.Map(level) != 2) Reader::Fail();
    if (r.Str() != "columns") Reader::Fail();
    wire::DataPacket p;
    p.columns = FastColumns(r, level + 1);
    if (r.Str() != "rows") Reader::Fail();
    const std::size_t width = p.columns.size();
    // Which cells take an integer as a double (dates and floats).
    std::vector<char> asDouble(width);
    for (std::size_t c = 0; c < width; ++c)
        asDouble[c] = p.columns[c].kind == wire::FieldKind::DateTime || p.columns[c].kind == wire::FieldKind::Float;
    const std::uint32_t rows = r.Array(level + 1);
    if (columnar) {
        // Straight into columns, sized once: the rows are known, and the
        // texts take no more than the bytes left.
        std::vector<wire::ColumnBlock::Store> stores(width);
        for (std::size_t c = 0; c < width; ++c) stores[c] = wire::ColumnBlock::StoreFor(p.columns[c].kind);
        p.columnar = true;
        p.block = wire::ColumnBlock(stores);
        p.block.Reserve(rows, r.Remaining());
        for (std::uint32_t i = 0; i < rows; ++i) {
            if (r.Array(level + 2) != width) Reader::Fail();
            for (std::size_t c = 0; c < width; ++c) r.Cell(p.block, c, asDouble[c] != 0);
            p.block.EndRow();
        }
        return p;
    }
    p.rows.resize(rows);
    for (auto& row : p.rows) {
        if (r.Array(level + 2) != width) Reader::Fail();
        row.reserve(width);
        for (std::size_t c = 0; c < width; ++c) r.Scalar(row, asDouble[c] != 0);
    }
    return p;
}

std::vector<std::size_t> FastIndexes(Reader& r, std::size_t level, std::size_t bound)
{
    const std::uint32_t n = r.Array(level);
    std::vector<std::size_t> out;
    out.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto v = r.UInt();
        if (v >= bound) Reader::Fail();
        out.push_back(static_cast<std::size_t>(v));
    }
    return out;
}

// The values of a delta row: one per column, or none.
void FastRowValues(Reader& r, std::size_t level, const std::vector<char>& asDouble, std::vector<wire::Value>& out)
{
    const std::uint32_t n = r.Array(level);
    if (n != 0 && n != asDouble.size()) Reader::Fail();
    out.reserve(n);
    for (std::uint32_t c = 0; c < n; ++c) r.Scalar(out, asDouble[c] != 0);
}

// The change packet of a call, in the layout the encoder writes: "type",
// "columns", "key", "rows", and in each row "kind", "changed", "original",
// "current".
wire::Delta FastDelta(Reader& r, std::size_t level)
{
    if (r.Map(level) != 4) Reader::Fail();
    if (r.Str() != "type" || r.Str() != "delta" || r.Str() != "columns") Reader::Fail();
    wire::Delta d;
    d.columns = FastColumns(r, level + 1);
    const std::size_t width = d.columns.size();
    if (r.Str() != "key") Reader::Fail();
    d.keyColumns = FastIndexes(r, level + 1, width);
    if (r.Str() != "rows") Reader::Fail();
    std::vector<char> asDouble(width);
    for (std::size_t c = 0; c < width; ++c)
        asDouble[c] = d.columns[c].kind == wire::FieldKind::DateTime || d.columns[c].kind == wire::FieldKind::Float;
    const std::uint32_t rows = r.Array(level + 1);
    // A row's keys alone take 40 bytes: a longer claim is never reserved for.
    constexpr std::size_t kSmallestRow = 40;
    if (rows > r.Remaining() / kSmallestRow) Reader::Fail();
    d.rows.reserve(rows);
    for (std::uint32_t i = 0; i < rows; ++i) {
        wire::DeltaRow& row = d.rows.emplace_back();
        if (r.Map(level + 2) != 4 || r.Str() != "kind") Reader::Fail();
        const auto kind = r.Str();
        if (kind == "modified") row.kind = wire::DeltaKind::Modified;
        else if (kind == "inserted") row.kind = wire::DeltaKind::Inserted;
        else if (kind == "deleted") row.kind = wire::DeltaKind::Deleted;
        else Reader::Fail();
        if (r.Str() != "changed") Reader::Fail();
        row.changed = FastIndexes(r, level + 3, width);
        if (r.Str() != "original") Reader::Fail();
        FastRowValues(r, level + 3, asDouble, row.original);
        if (r.Str() != "current") Reader::Fail();
        FastRowValues(r, level + 3, asDouble, row.current);
    }
    return d;
}

// Bits of the keys seen in a message: each must come once.
enum : unsigned {
    kV = 1, kType = 2, kId = 4, kOk = 8, kError = 16, kText = 32, kPacket = 64, kRefs = 128,
    kObject = 256, kClass = 512, kMethod = 1024, kArgs = 2048,
};

unsigned Seen(unsigned& seen, unsigned bit)
{
    if (seen & bit) Reader::Fail();
    seen |= bit;
    return bit;
}

// The envelope of every message, read the same way for a call and a reply:
// "v" (the protocol's version), "type" and "id", each once. False when
// `key` is none of them.
bool Envelope(Reader& r, std::string_view key, std::string_view type, unsigned& seen, std::uint64_t& id)
{
    if (key == "v") {
        Seen(seen, kV);
        if (r.UInt() != static_cast<std::uint64_t>(kVersion)) Reader::Fail();
    } else if (key == "type") {
        Seen(seen, kType);
        if (r.Str() != type) Reader::Fail();
    } else if (key == "id") {
        Seen(seen, kId);
        id = r.UInt();
    } else {
        return false;
    }
    return true;
}

// Walks a value without building anything, checking each length against
// the limits and against the bytes left, so the tree decoder never
// allocates for a claim the frame cannot hold. Adds up the elements the
// containers claim: the tree decoder allocates a node for each.
// With `text`, also adds up the bytes of the texts too long to be kept in
// place (a decoded text takes them again on the heap).
void Skip(Reader& r, std::size_t level, const DecodeLimits& limits, std::size_t& claimed, std::size_t* text = nullptr)
{
    const unsigned char t = r.Byte();
    std::uint64_t n = 0;
    bool array = false, map = false;
    const auto str = [&](std::uint64_t len) {
        r.StrBody(len);
        constexpr std::size_t kInPlace = 15;  // a short std::string keeps its bytes in place
        if (text && len > kInPlace) *text += static_cast<std::size_t>(len) + 1;
    };
    if (t < 0x80 || t >= 0xe0 || t == 0xc0 || t == 0xc2 || t == 0xc3) return;
    if ((t & 0xe0) == 0xa0) { str(t & 0x1f); return; }
    if ((t & 0xf0) == 0x90) { n = t & 0x0f; array = true; }
    else if ((t & 0xf0) == 0x80) { n = t & 0x0f; map = true; }
    else switch (t) {
        case 0xcc: case 0xd0: r.Be(1); return;
        case 0xcd: case 0xd1: r.Be(2); return;
        case 0xca: case 0xce: case 0xd2: r.Be(4); return;
        case 0xcb: case 0xcf: case 0xd3: r.Be(8); return;
        case 0xd9: str(r.Be(1)); return;
        case 0xda: str(r.Be(2)); return;
        case 0xdb: str(r.Be(4)); return;
        case 0xdc: n = r.Be(2); array = true; break;
        case 0xdd: n = r.Be(4); array = true; break;
        case 0xde: n = r.Be(2); map = true; break;
        case 0xdf: n = r.Be(4); map = true; break;
        default: Reader::Fail();  // bin, ext, reserved: refused by the tree decoder before it allocates
    }
    if (level > limits.maxDepth) Reader::Fail();
    if ((array && n > limits.maxArray) || (map && n > limits.maxMap)) Reader::Fail();
    // Every value takes a byte at least.
    if ((map ? 2 * n : n) > r.Remaining()) throw DecodeError("mensagem incompleta");
    claimed += map ? 2 * n : n;
    for (std::uint64_t i = 0; i < (map ? 2 * n : n); ++i) Skip(r, level + 1, limits, claimed, text);
}

// The tree decoder takes a node (24 bytes) per element; a call whose
// elements average under 3 bytes on the wire would cost more than 8 times
// its size (the calls of this system take 4 or more).
bool OverTreeBudget(std::size_t claimed, std::size_t payload) { return claimed > payload / 3 + 64; }

}  // namespace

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
        if (Envelope(r, key, "reply", seen, reply.id)) continue;
        if (key == "ok") {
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
            reply.result = FastPacket(r, 2, limits.columnarPackets);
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
    if (!r.AtEnd() || (seen & (kV | kType | kId | kOk)) != (kV | kType | kId | kOk) || (hasText && hasPacket))
        Reader::Fail();
    if (!reply.ok) {
        if (!(seen & kError)) Reader::Fail();
        reply.error = error;
    }
    return reply;
}

Call FastCall(std::string_view payload, const DecodeLimits& limits)
{
    Reader r(payload, limits);
    Call call;
    unsigned seen = 0;
    const std::uint32_t n = r.Map(1);
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto key = r.Str();
        if (Envelope(r, key, "call", seen, call.id)) continue;
        if (key == "object") {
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
            for (std::uint32_t k = 0; k < count; ++k) {
                const unsigned char t = r.Peek();
                if ((t & 0xf0) == 0x80 || t == 0xde || t == 0xdf) call.args.emplace_back(std::in_place_index<5>, FastDelta(r, 3));
                else r.Scalar(call.args, false);
            }
        } else {
            Reader::Fail();
        }
    }
    constexpr unsigned kAll = kV | kType | kId | kObject | kClass | kMethod | kArgs;
    if (!r.AtEnd() || seen != kAll) Reader::Fail();
    if (limits.maxArgs && call.args.size() > limits.maxArgs(call.method)) Reader::Fail();
    return call;
}

// Before the tree decoder builds anything: every length fits the frame, and
// the call has no more arguments than its method takes.
void PrecheckCall(std::string_view payload, const DecodeLimits& limits)
{
    std::uint64_t id = 0;
    std::string_view method;
    std::size_t count = 0;
    bool hasId = false, hasMethod = false, hasArgs = false;
    std::size_t values = 0;
    try {
        Reader r(payload, limits);
        const unsigned char t = payload.empty() ? 0 : static_cast<unsigned char>(payload[0]);
        if (!((t & 0xf0) == 0x80 || t == 0xde || t == 0xdf)) return;
        const std::uint32_t n = r.Map(1);
        values += 2 * std::size_t{n};
        for (std::uint32_t i = 0; i < n; ++i) {
            const unsigned char k = r.Remaining() ? static_cast<unsigned char>(payload[payload.size() - r.Remaining()]) : 0;
            std::string_view key;
            if ((k & 0xe0) == 0xa0 || k == 0xd9 || k == 0xda || k == 0xdb) key = r.Str();
            else Skip(r, 2, limits, values);
            const std::size_t at = payload.size() - r.Remaining();
            const unsigned char v = r.Remaining() ? static_cast<unsigned char>(payload[at]) : 0;
            if (key == "id" && !hasId && (v < 0x80 || (v >= 0xcc && v <= 0xcf))) {
                hasId = true;
                id = r.UInt();
            } else if (key == "method" && !hasMethod && ((v & 0xe0) == 0xa0 || (v >= 0xd9 && v <= 0xdb))) {
                hasMethod = true;
                method = r.Str();
            } else if (key == "args" && !hasArgs && ((v & 0xf0) == 0x90 || v == 0xdc || v == 0xdd)) {
                hasArgs = true;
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
        const std::size_t most = limits.maxArgs(hasMethod ? method : std::string_view());
        if (count > most)
            throw DecodeError(hasMethod ? "o método " + std::string(method) + " espera no máximo " + std::to_string(most) +
                                              " argumentos, recebeu " + std::to_string(count)
                                        : "a chamada tem " + std::to_string(count) + " argumentos, mais que qualquer método",
                              hasId ? id : 0);
    }
}

void CheckChangeColumns(std::string_view payload, const DecodeLimits& limits)
{
    if (!limits.changeColumn) return;
    std::uint64_t id = 0;
    std::string_view method, bad;
    bool twice = false;
    try {
        Reader r(payload, limits);
        const std::uint32_t n = r.Map(1);
        std::size_t ignored = 0;
        std::size_t argsAt = payload.size();
        bool hasId = false, hasMethod = false;
        const auto isStr = [](unsigned char t) { return (t & 0xe0) == 0xa0 || (t >= 0xd9 && t <= 0xdb); };
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!isStr(r.Peek())) return;
            const auto key = r.Str();
            const unsigned char v = r.Peek();
            if (key == "id" && !hasId && (v < 0x80 || (v >= 0xcc && v <= 0xcf))) {
                hasId = true;
                id = r.UInt();
            } else if (key == "method" && !hasMethod && isStr(v)) {
                hasMethod = true;
                method = r.Str();
            } else {
                if (key == "args" && argsAt == payload.size()) argsAt = payload.size() - r.Remaining();
                Skip(r, 2, limits, ignored);
            }
        }
        if (!hasMethod || argsAt == payload.size()) return;
        Reader a(payload.substr(argsAt), limits);
        const std::uint32_t count = a.Array(2);
        for (std::uint32_t k = 0; k < count && bad.empty(); ++k) {
            const unsigned char t = a.Peek();
            if (!((t & 0xf0) == 0x80 || t == 0xde || t == 0xdf)) {
                Skip(a, 3, limits, ignored);
                continue;
            }
            const std::uint32_t m = a.Map(3);
            for (std::uint32_t j = 0; j < m && bad.empty(); ++j) {
                if (!isStr(a.Peek()) || a.Str() != "columns") {
                    Skip(a, 4, limits, ignored);
                    continue;
                }
                const std::uint32_t width = a.Array(4);
                std::vector<std::string_view> seen;
                for (std::uint32_t c = 0; c < width && bad.empty(); ++c) {
                    if (a.Array(5) != 3 || !isStr(a.Peek())) return;
                    const auto name = a.Str();
                    if (!limits.changeColumn(method, name)) bad = name;
                    else if (std::find(seen.begin(), seen.end(), name) != seen.end()) bad = name, twice = true;
                    seen.push_back(name);
                    Skip(a, 6, limits, ignored);
                    Skip(a, 6, limits, ignored);
                }
            }
        }
    } catch (const GiveUp&) {
        return;  // malformed: the decoders say how
    } catch (const DecodeError&) {
        return;
    }
    if (bad.empty()) return;
    const std::string name(bad), packet = " pacote de alterações de " + std::string(method);
    throw DecodeError(twice ? "a coluna " + name + " aparece mais de uma vez no" + packet
                            : "a coluna " + name + " não pertence ao" + packet,
                      id);
}

std::size_t DecodeCost(std::string_view payload, const DecodeLimits& limits)
{
    CheckChangeColumns(payload, limits);
    std::size_t elements = 0, text = 0;
    try {
        Reader r(payload, limits);
        const std::uint32_t n = r.Map(1);
        elements += 2 * std::size_t{n};
        std::string_view method;
        for (std::uint32_t i = 0; i < n; ++i) {
            const unsigned char k = r.Peek();
            std::string_view key;
            if ((k & 0xe0) == 0xa0 || (k >= 0xd9 && k <= 0xdb)) key = r.Str();
            else Skip(r, 2, limits, elements, &text);
            const unsigned char v = r.Peek();
            if (key == "method" && method.empty() && ((v & 0xe0) == 0xa0 || (v >= 0xd9 && v <= 0xdb))) {
                method = r.Str();
                continue;
            }
            if (key == "args" && limits.maxArgs && ((v & 0xf0) == 0x90 || v == 0xdc || v == 0xdd)) {
                // More arguments than the method takes: both decoders refuse
                // the call before they build any of them.
                Reader h(payload.substr(payload.size() - r.Remaining()), limits);
                const unsigned char a = h.Byte();
                const std::uint64_t count = (a & 0xf0) == 0x90 ? (a & 0x0f) : a == 0xdc ? h.Be(2) : h.Be(4);
                if (count > limits.maxArgs(method)) return payload.size();
            }
            Skip(r, 2, limits, elements, &text);
        }
    } catch (const GiveUp&) {
    } catch (const DecodeError&) {
        // Malformed: the decoders stop there too.
    }
    // A decoded value per element (a row's fields and a column take less).
    // A call outside the usual layout goes to the tree decoder, which takes
    // a node more per element; its own check (PrecheckCall) keeps those
    // under a third of the payload's bytes.
    constexpr std::size_t kPerElement = sizeof(wire::Value);
    return payload.size() + elements * kPerElement + text;
}

wire::DataPacket FastPacket(std::string_view bytes, const DecodeLimits& limits)
{
    Reader r(bytes, limits);
    auto p = FastPacket(r, 1, limits.columnarPackets);
    if (!r.AtEnd()) Reader::Fail();
    return p;
}

}  // namespace protocol::detail
