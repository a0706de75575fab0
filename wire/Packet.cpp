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
    values.resize(columns.size());
    rows.push_back(std::move(values));
    return *this;
}

}  // namespace wire
