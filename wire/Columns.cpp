/*
 * Holds table rows column by column, in a compact array chosen per column, with the texts of the
 * text columns sharing one arena. Appending or setting a value that fits its column writes the
 * array and a null bit; a value of another type turns the whole column into plain Values. Text
 * columns start as one-byte codes into a per-column dictionary and fall back to arena offsets once
 * the codes run out. Reads go through whichever form the column has reached, so callers see
 * ordinary Values throughout.
 */
#include "wire/Columns.h"

#include <cstring>
#include <stdexcept>

namespace wire {

namespace {

// A power of two, so that & (kSlots - 1) wraps a probe from slot 511 to slot 0.
constexpr std::size_t kSlots = 512;  // twice the codes: probes stay short
constexpr std::size_t kLinearCodes = 8;


// Folds the high bits of a key into the low ones. The probe table uses just the low nine bits,
// while a short text's length and later characters may sit far above them.
std::uint64_t Mix(std::uint64_t k)
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    return k ^ (k >> 33);
}

// Assigns in place when the variant already holds a T and switches the alternative otherwise.
template <class T>
void SetAlt(Value& out, T v)
{
    if (auto p = std::get_if<T>(&out))
        *p = v;
    else
        out.template emplace<T>(v);
}

}  // namespace

// Takes eight bytes at a time, then the rest as one zero-padded word. The length seeds the hash,
// so texts that differ just in trailing zero bytes start from different states. Equal hashes do
// not prove equal texts; Code still compares the bytes.
std::uint64_t HashText(std::string_view text)
{
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = text.size() * kMul;
    const char* p = text.data();
    std::size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        // Copied rather than read through a cast pointer, since the text may start at any
        // alignment.
        std::memcpy(&w, p, 8);
        h = (h ^ w) * kMul;
        h ^= h >> 29;
    }
    std::uint64_t tail = 0;
    // The first leftover byte lands lowest: "abc" gives 0x636261.
    for (std::size_t i = 0; i < n; ++i) tail |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    h = (h ^ tail) * kMul;
    return h ^ (h >> 32);
}

ColumnBlock::Store ColumnBlock::StoreFor(FieldKind kind)
{
    switch (kind) {
    case FieldKind::String:
    case FieldKind::FixedString: return Store::Text;
    case FieldKind::DateTime:
    case FieldKind::Float: return Store::Double;
    case FieldKind::Integer: return Store::Integer;
    case FieldKind::Boolean: return Store::Boolean;
    }
    // Kinds without a compact array keep full Values.
    return Store::Values;
}

ColumnBlock::ColumnBlock(const std::vector<Store>& stores)
{
    columns.resize(stores.size());
    for (std::size_t c = 0; c < stores.size(); ++c) columns[c].store = stores[c];
}

void ColumnBlock::Reserve(std::size_t rowCount, std::size_t textBytes)
{
    // One null bit per row, rounded up to whole words: 64 rows take 1 word, 65 take 2.
    const std::size_t words = (rowCount + 63) / 64;
    for (Column& col : columns) {
        switch (col.store) {
        // Text columns begin coded, at one byte a row; offsets get their room in Uncode, if it
        // comes to that.
        case Store::Text: col.bytes.reserve(rowCount); break;
        case Store::Double: col.doubles.reserve(rowCount); break;
        case Store::Integer: col.integers.reserve(rowCount); break;
        case Store::Boolean: col.bytes.reserve(rowCount); break;
        case Store::Values: col.values.reserve(rowCount); break;
        }
        if (col.store != Store::Values) col.nulls.reserve(words);
    }
    // The test matters because, before C++20, reserve with a smaller count may be taken as a
    // request to shrink.
    if (textBytes > arena.capacity()) arena.reserve(textBytes);
}

// Empties the rows but keeps the column layout. A text column returns to coded form even if it had
// been uncoded, while a column that ToValues converted stays a Values column.
void ColumnBlock::Clear()
{
    for (Column& col : columns) {
        col.size = 0;
        col.nulls.clear();
        switch (col.store) {
        case Store::Text:
            if (!col.coded) {
                col.offsets.clear();
                col.coded = true;
            }
            col.bytes.clear();
            if (!col.dict.empty()) {
                col.dict.clear();
                col.keys.clear();
                col.probe.clear();
            }
            col.lastCode = 0;
            break;
        case Store::Double: col.doubles.clear(); break;
        case Store::Integer: col.integers.clear(); break;
        case Store::Boolean: col.bytes.clear(); break;
        case Store::Values: col.values.clear(); break;
        }
    }
    arena.clear();
    rows = 0;
}

// Counts reserved capacity, not used size. Heap memory owned by strings inside the Values is not
// included.
std::size_t ColumnBlock::MemoryBytes() const
{
    std::size_t n = arena.capacity();
    for (const Column& col : columns)
        n += col.nulls.capacity() * 8 + col.bytes.capacity() + col.offsets.capacity() * 4 + col.dict.capacity() * 4 + col.keys.capacity() * 8 +
             col.probe.capacity() * 2 + col.doubles.capacity() * 8 + col.integers.capacity() * 8 +
             col.values.capacity() * sizeof(Value);
    return n;
}


// Row 70 is bit 6 of word 1. The word must already exist; nothing is grown here.
void ColumnBlock::SetNullBit(Column& col, std::size_t r, bool null)
{
    const std::uint64_t bit = std::uint64_t{1} << (r & 63);
    if (null)
        col.nulls[r >> 6] |= bit;
    else
        col.nulls[r >> 6] &= ~bit;
}


// Appends the length, seven bits a byte with the lowest first, then the bytes, and returns where
// the length starts. A length of 200 is written as C8 01. The text must not be a view into this
// arena, because the first append may move it.
std::uint32_t ColumnBlock::AddText(std::string_view text)
{
    const std::size_t at = arena.size();
    // Offsets are 32 bits wide; the 10 covers the longest possible length prefix.
    if (at + text.size() + 10 > UINT32_MAX) throw std::length_error("column block: texts over 4 GiB");
    if (text.size() < 0x80) {
        arena.push_back(static_cast<char>(text.size()));
        arena.append(text.data(), text.size());
        return static_cast<std::uint32_t>(at);
    }
    char head[10];
    std::size_t k = 0, n = text.size();
    do {
        unsigned char b = n & 0x7f;
        n >>= 7;
        if (n) b |= 0x80;
        head[k++] = static_cast<char>(b);
    } while (n);
    arena.append(head, k);
    arena.append(text.data(), text.size());
    return static_cast<std::uint32_t>(at);
}

// Reverses AddText: C8 01 gives 72 + (1 << 7) = 200. The view points into the arena, so it lasts
// only until the arena next grows or is cleared.
std::string_view ColumnBlock::ArenaText(std::uint32_t offset) const
{
    const char* p = arena.data() + offset;
    if (!(static_cast<unsigned char>(*p) & 0x80)) return {p + 1, static_cast<unsigned char>(*p)};
    std::size_t n = 0;
    int shift = 0;
    unsigned char b;
    do {
        b = static_cast<unsigned char>(*p++);
        n |= std::size_t{b & 0x7fu} << shift;
        shift += 7;
    } while (b & 0x80);
    return {p, n};
}

// Finds the text's code or adds a new one. When the dictionary has no room it sets full and
// returns 0, which is then not a code, so callers must test full first.
std::uint8_t ColumnBlock::Code(Column& col, std::string_view text, bool& full)
{
    full = false;  // the last code was compared by CodeOf
    // A text of up to seven bytes is its key; a longer one is known by its
    // hash and compared.
    const bool shortText = text.size() < 8;
    std::uint64_t key;
    if (shortText) {
        // The length in the top byte separates "a" from "a" followed by a zero byte; seven
        // characters fill the rest exactly.
        key = std::uint64_t{text.size()} << 56;
        std::uint64_t w = 0;
        std::memcpy(&w, text.data(), text.size());
        key |= w;
    } else {
        // A top byte of 0xff cannot match a short key, whose top byte is at most 7.
        key = HashText(text) | (std::uint64_t{0xff} << 56);
    }
    const auto same = [&](std::size_t k) {
        if (col.keys[k] != key) return false;
        if (shortText) return true;
        const std::string_view t = ArenaText(col.dict[k]);
        return t.size() == text.size() && std::memcmp(t.data(), text.data(), text.size()) == 0;
    };
    if (col.probe.empty()) {
        // A few codes are searched in turn; the table is built at the ninth.
        for (std::size_t k = 0; k < col.dict.size(); ++k)
            if (same(k)) {
                col.lastCode = static_cast<std::uint8_t>(k);
                return col.lastCode;
            }
        if (col.dict.size() < kLinearCodes) {
            col.dict.push_back(AddText(text));
            col.keys.push_back(key);
            col.lastCode = static_cast<std::uint8_t>(col.dict.size() - 1);
            return col.lastCode;
        }
        // Slots hold the code plus one, so that zero can mean empty.
        col.probe.assign(kSlots, 0);
        for (std::size_t k = 0; k < col.dict.size(); ++k) {
            std::size_t s = Mix(col.keys[k]) & (kSlots - 1);
            while (col.probe[s] != 0) s = (s + 1) & (kSlots - 1);
            col.probe[s] = static_cast<std::uint16_t>(k + 1);
        }
    }
    std::size_t s = Mix(key) & (kSlots - 1);
    for (;; s = (s + 1) & (kSlots - 1)) {
        const std::uint16_t held = col.probe[s];
        // An empty slot ends the search, and s stays on it as the place for a new code.
        if (held == 0) break;
        if (same(held - 1u)) {
            col.lastCode = static_cast<std::uint8_t>(held - 1);
            return col.lastCode;
        }
    }
    if (col.dict.size() >= kMaxCodes) {
        full = true;
        return 0;
    }
    col.dict.push_back(AddText(text));
    col.keys.push_back(key);
    // The dictionary already includes the new text, so its size is the code plus one.
    col.probe[s] = static_cast<std::uint16_t>(col.dict.size());
    col.lastCode = static_cast<std::uint8_t>(col.dict.size() - 1);
    return col.lastCode;
}

// Replaces each code by the arena offset it stood for: codes 0, 1, 0 with dictionary 0, 5 become
// offsets 0, 5, 0. No text is copied. Null rows get a placeholder, which is 0 if the dictionary is
// empty.
void ColumnBlock::Uncode(Column& col)
{
    if (col.store != Store::Text || !col.coded) return;
    col.offsets.reserve(col.bytes.capacity());  // the rows the column was sized for
    col.offsets.resize(col.size);
    for (std::size_t r = 0; r < col.size; ++r) col.offsets[r] = col.dict.empty() ? 0 : col.dict[col.bytes[r]];
    col.coded = false;
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<std::uint8_t>().swap(col.bytes);
    std::vector<std::uint32_t>().swap(col.dict);
    std::vector<std::uint64_t>().swap(col.keys);
    std::vector<std::uint16_t>().swap(col.probe);
}

// Reads every row out before replacing the column, because Read needs the old arrays and null
// bits. Texts become separate strings, and their arena bytes stay until Clear.
void ColumnBlock::ToValues(Column& col)
{
    if (col.store == Store::Values) return;
    std::vector<Value> values(col.size);
    for (std::size_t r = 0; r < col.size; ++r) Read(col, r, values[r]);
    Column fresh;
    fresh.store = Store::Values;
    fresh.size = col.size;
    fresh.values = std::move(values);
    col = std::move(fresh);
}

void ColumnBlock::AppendNull(std::size_t c)
{
    Column& col = columns[c];
    switch (col.store) {
    case Store::Text:
        // The placeholder keeps later rows lined up with their index; the null bit tells readers
        // to ignore it.
        if (col.coded)
            col.bytes.push_back(0);
        else
            col.offsets.push_back(0);
        break;
    case Store::Double: col.doubles.push_back(0); break;
    case Store::Integer: col.integers.push_back(0); break;
    case Store::Boolean: col.bytes.push_back(0); break;
    case Store::Values:
        // An empty Value is its own null, so these columns keep no null bits and count their size
        // here.
        col.values.emplace_back();
        ++col.size;
        return;
    }
    PushNullBit(col, true);
}

void ColumnBlock::AppendText(std::size_t c, std::string_view text)
{
    Column& col = columns[c];
    if (col.store != Store::Text) {
        Append(c, Value(std::in_place_index<1>, text.data(), text.size()));
        return;
    }
    if (col.coded) {
        bool full = false;
        const std::uint8_t code = CodeOf(col, text, full);
        if (!full) {
            col.bytes.push_back(code);
            PushNullBit(col, false);
            return;
        }
        // Out of codes: the column changes form once, and this text and later ones are stored by
        // offset, without looking for duplicates.
        Uncode(col);
    }
    col.offsets.push_back(AddText(text));
    PushNullBit(col, false);
}



void ColumnBlock::AppendBoolean(std::size_t c, bool value)
{
    Column& col = columns[c];
    if (col.store != Store::Boolean) {
        Append(c, Value(value));
        return;
    }
    col.bytes.push_back(value ? 1 : 0);
    PushNullBit(col, false);
}

// Dispatches on the variant's index: 0 null, 1 text, 2 double, 3 integer, otherwise boolean. A
// null fits any store and so never converts a column.
void ColumnBlock::Append(std::size_t c, const Value& value)
{
    Column& col = columns[c];
    switch (value.index()) {
    case 0: AppendNull(c); return;
    case 1:
        if (col.store == Store::Text) return AppendText(c, *std::get_if<std::string>(&value));
        break;
    case 2:
        if (col.store == Store::Double) return AppendDouble(c, *std::get_if<double>(&value));
        break;
    case 3:
        if (col.store == Store::Integer) return AppendInteger(c, *std::get_if<std::int64_t>(&value));
        break;
    default:
        if (col.store == Store::Boolean) return AppendBoolean(c, *std::get_if<bool>(&value));
        break;
    }
    ToValues(col);
    col.values.push_back(value);
    ++col.size;
}

void ColumnBlock::AppendOther(std::size_t c, const Value& value) { Append(c, value); }

void ColumnBlock::AppendNullRow()
{
    for (std::size_t c = 0; c < columns.size(); ++c) AppendNull(c);
    ++rows;
}

// Ask for non-null rows only: a null row may hold code 0 while the dictionary is still empty.
std::string_view ColumnBlock::TextAt(const Column& col, std::size_t r) const
{
    return ArenaText(col.coded ? col.dict[col.bytes[r]] : col.offsets[r]);
}

void ColumnBlock::Read(const Column& col, std::size_t r, Value& out) const
{
    if (col.store == Store::Values) {
        out = col.values[r];
        return;
    }
    if ((col.nulls[r >> 6] >> (r & 63)) & 1) {
        if (out.index() != 0) out.emplace<std::monostate>();
        return;
    }
    switch (col.store) {
    case Store::Text: {
        const std::string_view text = TextAt(col, r);
        // Reusing the string lets a caller that reads many rows into one Value avoid repeated
        // allocations.
        if (auto s = std::get_if<std::string>(&out))
            s->assign(text.data(), text.size());
        else
            out.emplace<std::string>(text);
        return;
    }
    case Store::Double: SetAlt<double>(out, col.doubles[r]); return;
    case Store::Integer: SetAlt<std::int64_t>(out, col.integers[r]); return;
    case Store::Boolean: SetAlt<bool>(out, col.bytes[r] != 0); return;
    case Store::Values: return;
    }
}

Value ColumnBlock::At(std::size_t c, std::size_t r) const
{
    Value v;
    Get(c, r, v);
    return v;
}

// Overwrites an existing row. Replaced texts are not reclaimed from the arena until Clear.
void ColumnBlock::Set(std::size_t c, std::size_t r, const Value& value)
{
    Column& col = columns[c];
    if (col.store == Store::Values) {
        col.values[r] = value;
        return;
    }
    switch (value.index()) {
    // The old array entry stays behind the null bit, unread.
    case 0: SetNullBit(col, r, true); return;
    case 1:
        if (col.store != Store::Text) break;
        {
            const std::string& text = *std::get_if<std::string>(&value);
            if (col.coded) {
                bool full = false;
                const std::uint8_t code = CodeOf(col, text, full);
                if (!full) {
                    col.bytes[r] = code;
                    SetNullBit(col, r, false);
                    return;
                }
                Uncode(col);
            }
            // Rewriting the same text adds nothing to the arena. Null is tested first because a
            // null row's offset is only a placeholder.
            if (IsNull(col, r) || TextAt(col, r) != text) col.offsets[r] = AddText(text);
            SetNullBit(col, r, false);
            return;
        }
    case 2:
        if (col.store != Store::Double) break;
        col.doubles[r] = *std::get_if<double>(&value);
        SetNullBit(col, r, false);
        return;
    case 3:
        if (col.store != Store::Integer) break;
        col.integers[r] = *std::get_if<std::int64_t>(&value);
        SetNullBit(col, r, false);
        return;
    default:
        if (col.store != Store::Boolean) break;
        col.bytes[r] = *std::get_if<bool>(&value) ? 1 : 0;
        SetNullBit(col, r, false);
        return;
    }
    ToValues(col);
    col.values[r] = value;
}

// Compares cell values, not storage, so a coded column equals an uncoded or converted one with the
// same contents.
bool ColumnBlock::operator==(const ColumnBlock& other) const
{
    if (rows != other.rows || columns.size() != other.columns.size()) return false;
    Value a, b;
    for (std::size_t c = 0; c < columns.size(); ++c)
        for (std::size_t r = 0; r < rows; ++r) {
            Get(c, r, a);
            other.Get(c, r, b);
            if (a != b) return false;
        }
    return true;
}

}  // namespace wire
