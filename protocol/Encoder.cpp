// MessagePack encoding of calls, replies, packets and deltas, and the
// packet encoder that writes a reply's rows as they are read.

#include <cmath>
#include <cstring>
#include <limits>

#include "protocol/CodecDetail.h"
#include "protocol/Protocol.h"

namespace protocol {

using detail::kKindNames;
using detail::kKinds;

namespace {

// ---- encoding --------------------------------------------------------------
//
// MessagePack written straight into a std::string: each value asks for its
// room once and stores its bytes, with the smallest encoding for lengths and
// integers (as msgpack-c writes them) and float64 for every double, so dates
// and amounts keep their kind even when integral.

void Put16(char* p, std::uint16_t v)
{
    // MessagePack stores numbers high byte first: 0x1234 goes out as 0x12, 0x34.
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
}

void Put32(char* p, std::uint32_t v)
{
    // The swap turns a little-endian host's value into big-endian bytes. The memcpy is there
    // because `p` can fall at any alignment inside the buffer.
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

void Put64(char* p, std::uint64_t v)
{
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

class Writer {
public:
    /// Appends to `out` from its current size, or from `pos` (the bytes of
    /// `out` past `pos` are room already made). Done() or Size() first
    /// before `out` is used again.
    explicit Writer(std::string& out) : Writer(out, out.size()) {}
    Writer(std::string& out, std::size_t pos) : out_(out), cur_(out.data() + pos), end_(out.data() + out.size()) {}

    // Hands out the next `n` bytes and moves the cursor past them, so the caller must fill all of
    // them. The pointer holds only until the next call that makes room, since growing can move the
    // buffer.
    char* Room(std::size_t n)
    {
        if (static_cast<std::size_t>(end_ - cur_) < n) [[unlikely]]
            Grow(n);
        char* p = cur_;
        cur_ += n;
        return p;
    }
    void Reserve(std::size_t total)
    {
        // Resizes rather than calling the string's own reserve(), because the room is measured up
        // to size(), not capacity. It never shrinks the buffer.
        if (out_.size() < total) Resize(total);
    }
    std::size_t Size() const { return static_cast<std::size_t>(cur_ - out_.data()); }
    /// Cuts the buffer to what was written.
    void Done() { out_.resize(Size()); }

    void Byte(unsigned char b) { *Room(1) = static_cast<char>(b); }
    void Nil() { Byte(0xc0); }
    void Bool(bool b) { Byte(b ? 0xc3 : 0xc2); }
    void UInt(std::uint64_t v)
    {
        // The value itself is the byte up to 127; 128 already needs two, 0xcc 0x80.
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
    void Int(std::int64_t v)
    {
        // Non-negative numbers take the unsigned forms, so a number has one encoding whichever
        // method writes it: 200 is 0xcc 0xc8 from both.
        if (v >= 0) return UInt(static_cast<std::uint64_t>(v));
        if (v >= -32) {
            // The low byte of the two's complement is already the short form: -1 gives 0xff and
            // -32 gives 0xe0.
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
    void Float64(double d)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        char* p = Room(9);
        p[0] = static_cast<char>(0xcb);
        Put64(p + 1, bits);
    }
    void Str(std::string_view s)
    {
        const std::size_t n = s.size();
        // Checked before any room is taken, so an oversized text leaves the buffer as it was.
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
        // An empty view may have a null data(), which memcpy must not be given even for zero
        // bytes.
        if (n) std::memcpy(p, s.data(), n);
    }
    // Writes only the header; the caller must follow it with exactly `n` values, or `n` key and
    // value pairs for a map, and nothing here checks that. Up to 15 the count sits in the low four
    // bits of `fix`: Array(3) is 0x93 and Map(7) is 0x87.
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
    // Doubling keeps the number of copies low over many small writes, and the second term covers a
    // request larger than the doubled size. From an empty string, Room(1) makes 1025 bytes.
    [[gnu::noinline]] void Grow(std::size_t n) { Resize(std::max(out_.size() * 2, Size() + n + 1024)); }
    void Resize(std::size_t total)
    {
        // The position is kept as an offset because resize() may move the bytes, which leaves both
        // pointers stale until they are set again.
        const std::size_t pos = Size();
        out_.resize(total);
        cur_ = out_.data() + pos;
        end_ = out_.data() + out_.size();
    }

    std::string& out_;
    char* cur_;
    char* end_;
};

// Goes by the position of each kind in the variant: null, text, double, integer, boolean. The fast
// decoder builds values by the same indexes, so reordering the variant means changing both.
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

// Each column is an array of exactly three: name, kind, size. The fast decoder gives up on another
// count, on an unknown kind, and on a size that is negative or above 1,000,000.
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

void PackPacket(Writer& w, const wire::DataPacket& p)
{
    // The fast decoder reads these two keys in this order, so swapping them would send every
    // packet to the tree decoder.
    w.Map(2);
    w.Str("columns");
    PackColumns(w, p.columns);
    w.Str("rows");
    if (p.columnar) {
        // Rows held by column (a decoded reply): cell by cell.
        w.Array(p.block.Rows());
        // One row is refilled for each line of the block, so its vector is allocated once.
        std::vector<wire::Value> row(p.columns.size());
        for (std::size_t r = 0; r < p.block.Rows(); ++r) {
            for (std::size_t c = 0; c < row.size(); ++c) p.block.Get(c, r, row[c]);
            PackValues(w, row);
        }
        return;
    }
    w.Array(p.rows.size());
    // Size the buffer once from the first rows instead of doubling through it.
    const std::size_t start = w.Size();
    constexpr std::size_t kSample = 64;
    for (std::size_t r = 0; r < p.rows.size(); ++r) {
        // Only past 128 rows is the estimate worth making. If the first 64 of 1000 rows took 6400
        // bytes, perRow is 101, and the 936 left ask for 101 * 936 * 9 / 8 + 4096 = 110449 more
        // bytes. Longer rows later on are still fine, as Room grows the buffer when needed.
        if (r == kSample && p.rows.size() > 2 * kSample) {
            const std::size_t perRow = (w.Size() - start) / kSample + 1;
            w.Reserve(w.Size() + perRow * (p.rows.size() - kSample) * 9 / 8 + 4096);
        }
        PackValues(w, p.rows[r]);
    }
}

// Positions in the packet's column list, counted from zero; the fast decoder gives up on one that
// is not below the number of columns.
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
    // Reached only by a value outside the three kinds.
    return "modified";
}

void PackDelta(Writer& w, const wire::Delta& d)
{
    // The fast decoder compares the keys of the delta and of its rows one by one in the order
    // written here, so a new or moved key must change in FastDelta too.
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
        // For the fast path, `original` and `current` each hold one value per column or none at
        // all.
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
    // A delta is the one argument written as a map, and FastCall tells it from the plain kinds by
    // peeking at that header.
    case 5: PackDelta(w, std::get<wire::Delta>(a)); break;
    }
}

// A frame is built in one buffer: four bytes for the length, then the payload.
void BeginFrame(std::string& frame)
{
    // Must run before the Writer is made: the Writer starts at the string's current size, which
    // has to be just past the header.
    frame.clear();
    frame.append(kFrameHeaderSize, '\0');
}

void EndFrame(Writer& w, std::string& frame)
{
    // Until the spare room is cut off, frame.size() is not the message's length. The length stored
    // leaves out the header's own bytes.
    w.Done();
    const std::size_t payload = frame.size() - kFrameHeaderSize;
    if (payload > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("quadro grande demais");
    PutFrameLength(frame.data(), static_cast<std::uint32_t>(payload));
}

}  // namespace

const char* KindWireName(wire::FieldKind kind)
{
    for (std::size_t k = 0; k < std::size(kKinds); ++k)
        if (kKinds[k] == kind) return kKindNames[k];
    // A kind missing from the table goes out as text.
    return "string";
}

void PutFrameLength(char* h, std::uint32_t n)
{
    // High byte first: 300 becomes 00 00 01 2c.
    h[0] = static_cast<char>((n >> 24) & 0xff);
    h[1] = static_cast<char>((n >> 16) & 0xff);
    h[2] = static_cast<char>((n >> 8) & 0xff);
    h[3] = static_cast<char>(n & 0xff);
}

std::uint32_t GetFrameLength(const char* h)
{
    // Read as unsigned, or a byte of 0x80 and up would be sign-extended and spoil the sum.
    const auto* u = reinterpret_cast<const unsigned char*>(h);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | std::uint32_t{u[3]};
}

std::string EncodeCallFrame(const Call& call)
{
    std::string frame;
    frame.reserve(256);
    BeginFrame(frame);
    Writer w(frame);
    // Must match the number of keys written below; FastCall wants each of the seven exactly once.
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

void EncodeReplyFrame(const Reply& reply, std::string& frame)
{
    const auto* text = std::get_if<std::string>(&reply.result);
    const auto* packet = std::get_if<wire::DataPacket>(&reply.result);
    const auto* encoded = std::get_if<EncodedPacket>(&reply.result);
    BeginFrame(frame);
    if (encoded) frame.reserve(kFrameHeaderSize + encoded->bytes.size() + 128);
    Writer w(frame);
    // The five are "v", "type", "id", "ok" and "refs". The result holds one alternative at a time,
    // so it adds one key at most: a failed reply with a text has 7.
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
    // The error goes out even when its text is empty, because FastReply gives up on a failed reply
    // without the key.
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
        const auto& b = encoded->bytes;
        // The bytes are already a whole MessagePack map, so they are copied in as the key's value
        // with no header of their own.
        if (!b.empty()) std::memcpy(w.Room(b.size()), b.data(), b.size());
    }
    w.Str("refs");
    w.Map(reply.refs.size());
    for (const auto& [index, value] : reply.refs) {
        // The keys of this map are integers, not texts; FastReply gives up on an index above 64.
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

// Gives the bare packet, without the frame's length in front.
std::string EncodePacket(const wire::DataPacket& packet)
{
    std::string out;
    Writer w(out);
    PackPacket(w, packet);
    w.Done();
    return out;
}

// ---- PacketEncoder ----------------------------------------------------------

PacketEncoder::PacketEncoder(const std::vector<wire::PacketColumn>& columns) : columns_(columns.size())
{
    Writer w(out_);
    w.Map(2);
    w.Str("columns");
    PackColumns(w, columns);
    w.Str("rows");
    char* p = w.Room(5);
    p[0] = static_cast<char>(0xdd);  // array 32: the count is written at the end
    // Kept as an offset, since `out_` can move as it grows. It points at the four count bytes
    // after the 0xdd, which hold no meaningful count until Finish.
    rowsAt_ = w.Size() - 4;
    // Between calls `out_` may be longer than what was written, and `pos_` marks the true end.
    // Each method opens a Writer there and must store the new position back, or the next value
    // would overwrite this one.
    pos_ = w.Size();
}

void PacketEncoder::Cell()
{
    // A value too many is only noted here and still written; Finish is what throws, which keeps
    // the check per cell cheap.
    if (cellsLeft_ == 0) badRow_ = true;
    else --cellsLeft_;
}

void PacketEncoder::BeginRow()
{
    // The row before ended short: with three columns and two values, one is still owed. The last
    // row has no BeginRow after it, so Finish makes the same test.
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
    // In a date or float column the fast decoder turns this integer into a double, going by the
    // column's kind.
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
    if (badRow_ || cellsLeft_ != 0) throw std::logic_error("linha do pacote com número de valores diferente das colunas");
    if (rows_ > 0xffffffffu) throw std::length_error("pacote grande demais");
    // The count always takes four bytes, so it can be filled in without moving the rows after it.
    Put32(out_.data() + rowsAt_, static_cast<std::uint32_t>(rows_));
    out_.resize(pos_);
    // Moves the buffer out, the columns' header with it, so one encoder serves for one packet.
    EncodedPacket e{std::move(out_), rows_};
    out_.clear();
    pos_ = 0;
    return e;
}

}  // namespace protocol
