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

#include "wire/Value.h"

namespace wire {

struct PacketColumn {
    std::string name;
    FieldKind kind = FieldKind::String;
    int size = 0;  ///< characters for strings, 0 otherwise

    bool operator==(const PacketColumn&) const = default;
};

/// Columns with name, kind and size, then rows of values (one per column).
struct DataPacket {
    std::vector<PacketColumn> columns;
    std::vector<std::vector<Value>> rows;

    /// Index of the column, or std::nullopt. Names compare exactly.
    std::optional<std::size_t> ColumnIndex(std::string_view name) const;

    /// Builder helpers, for the server and the tests:
    ///   DataPacket p;
    ///   p.AddColumn("CDCLIENTE", FieldKind::String, 21);
    ///   p.AddRow({"000123"});
    DataPacket& AddColumn(std::string name, FieldKind kind, int size = 0);
    DataPacket& AddRow(std::vector<Value> values);

    bool operator==(const DataPacket&) const = default;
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
