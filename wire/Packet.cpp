/*
 * Builds data packets and compares them across two layouts, plain rows or one column block.
 * Columns must be added before rows, because AddRow checks and pads against the columns present at
 * that moment. Equality compares storage directly when both layouts match, and cell by cell
 * otherwise.
 */
#include "wire/Packet.h"

#include <stdexcept>

namespace wire {

std::optional<std::size_t> DataPacket::ColumnIndex(std::string_view name) const
{
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name)
            return i;
    return std::nullopt;
}

DataPacket& DataPacket::AddColumn(std::string name, FieldKind kind, int size)
{
    columns.push_back(PacketColumn{std::move(name), kind, size});
    return *this;
}

DataPacket& DataPacket::AddRow(std::vector<Value> values)
{
    // A short row is padded with "no value", so a builder may leave out
    // trailing columns; a row with more values than columns is a mistake.
    if (values.size() > columns.size())
        throw std::invalid_argument("data packet row has " + std::to_string(values.size()) +
                                    " values for " + std::to_string(columns.size()) + " columns");
    // With three columns, {"a"} becomes {"a", null, null}, since a default Value is monostate.
    values.resize(columns.size());
    rows.push_back(std::move(values));
    return *this;
}

bool DataPacket::operator==(const DataPacket& other) const
{
    if (columns != other.columns) return false;
    if (!columnar && !other.columnar) return rows == other.rows;
    if (columnar && other.columnar) return block == other.block;
    if (RowCount() != other.RowCount()) return false;
    const std::size_t width = columns.size();
    for (std::size_t r = 0; r < RowCount(); ++r) {
        // Exactly one side is columnar from here on, so plain comes from the other.
        const auto& plain = columnar ? other.rows[r] : rows[r];
        // Rows is public and may bypass AddRow; this check keeps plain[c] within bounds.
        if (plain.size() != width) return false;
        const DataPacket& packed = columnar ? *this : other;
        for (std::size_t c = 0; c < width; ++c)
            if (packed.At(r, c) != plain[c]) return false;
    }
    return true;
}

}  // namespace wire
