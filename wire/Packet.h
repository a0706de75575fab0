#pragma once
// Data packets (what a "Get" server method returns) and deltas (the pending
// changes of a table, what UpdNotaFiscal sends). The wire encoding of both
// belongs to the protocol layer; here they are plain values.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/Columns.h"
#include "wire/Value.h"

namespace wire {

struct PacketColumn {
    std::string name;
    FieldKind kind = FieldKind::String;
    int size = 0;  ///< characters for strings, 0 otherwise

    bool operator==(const PacketColumn&) const = default;
};

/// Columns with name, kind and size, then rows of values (one per column).
/// A packet decoded for a data set holds its rows by column instead
/// (`columnar`, in `block`; `rows` is then empty): a table takes the block
/// as its storage.
struct DataPacket {
    std::vector<PacketColumn> columns;
    std::vector<std::vector<Value>> rows;
    bool columnar = false;
    ColumnBlock block;

    std::size_t RowCount() const { return columnar ? block.Rows() : rows.size(); }
    /// A cell, whichever way the rows are held.
    Value At(std::size_t row, std::size_t column) const
    {
        return columnar ? block.At(column, row) : rows[row][column];
    }

    /// Index of the column, or std::nullopt. Names compare exactly.
    std::optional<std::size_t> ColumnIndex(std::string_view name) const;

    /// Builder helpers, for the server and the tests:
    ///   DataPacket p;
    ///   p.AddColumn("CDCLIENTE", FieldKind::String, 21);
    ///   p.AddRow({"000123"});
    DataPacket& AddColumn(std::string name, FieldKind kind, int size = 0);
    DataPacket& AddRow(std::vector<Value> values);

    /// The same columns and the same values, whichever way each holds them.
    bool operator==(const DataPacket& other) const;
};

enum class DeltaKind { Modified, Inserted, Deleted };

/// One changed row of a delta. `original` and `current` hold one value per
/// column of the delta. For a modified row, `original` carries the original
/// values of the key columns and of the changed columns (others are null) and
/// `current` the row's new values; `changed` lists the columns written since
/// the last accept, also one written with the value it held. An
/// inserted row has every column in `changed` and `current`; a deleted row
/// has the original values of every column and an empty `current`.
struct DeltaRow {
    DeltaKind kind = DeltaKind::Modified;
    std::vector<std::size_t> changed;
    std::vector<Value> original;
    std::vector<Value> current;

    bool operator==(const DeltaRow&) const = default;
};

struct Delta {
    std::vector<PacketColumn> columns;
    std::vector<std::size_t> keyColumns;  ///< indexes into columns
    std::vector<DeltaRow> rows;

    bool Empty() const { return rows.empty(); }
    bool operator==(const Delta&) const = default;
};

}  // namespace wire
