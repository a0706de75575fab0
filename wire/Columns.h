#pragma once
// Rows held by column: what a data set keeps its rows in, and what a reply's
// packet is decoded straight into. A cell costs what its value needs, not a
// whole wire::Value: numbers in place, texts as offsets into one arena (or,
// while a column has few distinct texts, a one-byte code into its
// dictionary), "no value" as one bit.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "wire/Value.h"

namespace wire {

/// A fast hash of a short text (names, codes): eight bytes a step. The
/// data set's field names and the columns' text dictionaries use it.
std::uint64_t HashText(std::string_view text);

class ColumnBlock {
public:
    /// How a column holds its cells. Text, Double, Integer and Boolean hold
    /// one kind of value (or no value); Values holds anything, as given: a
    /// column turns to it when it is given a value of another kind.
    enum class Store : unsigned char { Text, Double, Integer, Boolean, Values };

    struct Column {
        Store store = Store::Values;
        std::size_t size = 0;               ///< cells held
        std::vector<std::uint64_t> nulls;   ///< one bit a cell, set: no value (not for Values)
        /// Text: coded while the column has at most kMaxCodes distinct texts.
        bool coded = true;
        std::vector<std::uint8_t> bytes;     ///< Text coded: the code; Boolean: 0 or 1
        std::vector<std::uint32_t> offsets;  ///< Text not coded: where the cell's text starts in the arena
        std::vector<std::uint32_t> dict;     ///< Text coded: where each code's text starts in the arena
        std::vector<std::uint64_t> keys;     ///< Text coded: each code's text as a key (TextKey)
        std::vector<std::uint16_t> probe;    ///< Text coded: the dictionary's hash table (code + 1; 0 free)
        std::uint8_t lastCode = 0;           ///< the code found last (runs of equal texts are common)
        std::vector<double> doubles;
        std::vector<std::int64_t> integers;
        std::vector<Value> values;
    };

    /// Distinct texts a column codes before it keeps offsets instead.
    static constexpr std::size_t kMaxCodes = 255;

    /// The store for a column of this kind.
    static Store StoreFor(FieldKind kind);

    /// Columns of these stores, no rows.
    ColumnBlock() = default;
    explicit ColumnBlock(const std::vector<Store>& stores);

    std::size_t Width() const { return columns.size(); }
    std::size_t Rows() const { return rows; }
    bool Empty() const { return columns.empty() && rows == 0; }
    /// Room for `rowCount` rows and `textBytes` bytes of texts (an upper
    /// bound is fine: pages never written cost no memory).
    void Reserve(std::size_t rowCount, std::size_t textBytes);
    /// No rows; the columns keep their stores and their storage.
    void Clear();
    /// Bytes held (capacity), for figures.
    std::size_t MemoryBytes() const;

    // Building: one value for each column, then EndRow().
    void AppendNull(std::size_t c);
    void AppendText(std::size_t c, std::string_view text);
    void AppendDouble(std::size_t c, double value)
    {
        Column& col = columns[c];
        if (col.store != Store::Double) return AppendOther(c, Value(value));
        col.doubles.push_back(value);
        PushNullBit(col, false);
    }
    void AppendInteger(std::size_t c, std::int64_t value)
    {
        Column& col = columns[c];
        if (col.store != Store::Integer) return AppendOther(c, Value(value));
        col.integers.push_back(value);
        PushNullBit(col, false);
    }
    void AppendBoolean(std::size_t c, bool value);
    void Append(std::size_t c, const Value& value);
    void EndRow() { ++rows; }
    /// A row of no values at the end.
    void AppendNullRow();

    // Reading.
    bool IsNull(std::size_t c, std::size_t r) const { return IsNull(columns[c], r); }
    bool IsNull(const Column& col, std::size_t r) const
    {
        if (col.store == Store::Values) return col.values[r].index() == 0;
        return (col.nulls[r >> 6] >> (r & 63)) & 1;
    }
    /// The cell's value into `out`, reusing its storage.
    void Get(std::size_t c, std::size_t r, Value& out) const { Read(columns[c], r, out); }
    void Read(const Column& col, std::size_t r, Value& out) const;
    Value At(std::size_t c, std::size_t r) const;
    /// The text of a Text cell that has a value.
    std::string_view TextAt(const Column& col, std::size_t r) const;
    std::string_view ArenaText(std::uint32_t offset) const;

    /// Replaces a cell's value. A text that is new to its column goes to the
    /// end of the arena (the old one stays there unused).
    void Set(std::size_t c, std::size_t r, const Value& value);
    /// Gives a Text column offsets instead of codes.
    void Uncode(Column& col);
    /// Turns a column into Values.
    void ToValues(Column& col);
    /// Sets a cell of a typed column to no value.
    static void SetNullBit(Column& col, std::size_t r, bool null);

    /// The same rows: same widths and the same values cell by cell.
    bool operator==(const ColumnBlock& other) const;

    std::vector<Column> columns;
    std::string arena;  ///< the texts: a length (LEB128), then the bytes
    std::size_t rows = 0;

    /// Puts a text at the end of the arena; where it starts.
    std::uint32_t AddText(std::string_view text);
    /// A Text column's code for `text`, added to its dictionary when new;
    /// `full` when the dictionary has no room (nothing is added).
    std::uint8_t CodeOf(Column& col, std::string_view text, bool& full)
    {
        if (!col.dict.empty()) {
            // Runs of one text (a constant column, a flag) are the common case.
            // A text of up to seven bytes is its key (Code), compared whole.
            if (text.size() < 8) {
                std::uint64_t key = std::uint64_t{text.size()} << 56;
                for (std::size_t i = 0; i < text.size(); ++i)
                    key |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
                if (col.keys[col.lastCode] == key) return col.lastCode;
            } else {
                const char* p = arena.data() + col.dict[col.lastCode];
                const auto n = static_cast<unsigned char>(*p);
                if (n < 0x80 && n == text.size() && std::memcmp(p + 1, text.data(), n) == 0) return col.lastCode;
            }
        }
        return Code(col, text, full);
    }

private:
    std::uint8_t Code(Column& col, std::string_view text, bool& full);
    static void PushNullBit(Column& col, bool null)
    {
        const std::size_t i = col.size++;
        if ((i & 63) == 0) col.nulls.push_back(0);
        col.nulls[i >> 6] |= std::uint64_t{null} << (i & 63);
    }
    void AppendOther(std::size_t c, const Value& value);
};

}  // namespace wire
