#pragma once
// Internals of TClientDataSet, shared by its source files. Not part of the
// toolkit's public headers.

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/DataSet.h"
#include "wire/Columns.h"

namespace tk::detail {

/// Where a row stands in the change log since the last accept.
enum class RowStatus : unsigned char { Unchanged, Modified, Inserted };

/// A row: its place in the table's column storage. Rows are stored in
/// packet order and inserted rows after them, so a row's number is also its
/// packet sequence (the index's tie order). A deleted row keeps its place,
/// unused.
using Row = std::uint32_t;
inline constexpr Row kNoRow = ~Row{0};

/// A column's value at the last accept, kept once the column was written.
struct AcceptedValue {
    std::size_t column = 0;
    wire::Value value;
};

/// What the change log keeps for a changed row (the overlay: unchanged
/// rows keep nothing).
struct RowLog {
    /// Modified rows: the accepted values of the columns written since the
    /// accept, equal or not (every other column still holds its accepted
    /// value). A row keeps what it wrote, not a second copy of every column.
    std::vector<AcceptedValue> original;
    std::uint64_t logSeq = 0;  ///< order of the row's first change since the last accept
};

struct DeletedRecord {
    std::vector<wire::Value> original;
    std::uint64_t logSeq = 0;
};

struct IndexDef {
    std::string name;
    std::string fieldName;
    TClientDataSet::IndexOrder order = TClientDataSet::IndexOrder::Ascending;
};

/// Hash of field names for the name lookup; transparent, so that a lookup
/// by std::string_view builds no string. Field names are short: eight bytes
/// at a time, then the tail.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept
    {
        return static_cast<std::size_t>(wire::HashText(name));
    }
};

/// How the columns of a packet map to the table's columns. A table loads
/// packets of the same columns over and over (a scratch table per client):
/// the mapping of the last load is kept and reused while the packet's
/// columns are the same and no field was added.
struct LoadPlan {
    bool valid = false;
    std::vector<wire::PacketColumn> packetColumns;  ///< the packet columns the plan was made for
    std::vector<int> source;                  ///< packet column per table column, -1 = none
    std::vector<wire::PacketColumn> columns;        ///< the table's columns under this plan
};

/// How a load takes a column's values: with no packet column (no value),
/// as given (an extra column), the common cases of a field's kind directly,
/// anything else through Normalize.
enum class Take : unsigned char { None, AsGiven, String, Number, Date, Integer, General };

struct ColumnTake {
    Take take = Take::General;
    std::size_t maxBytes = 0;  ///< String: the byte length within which no count is needed
};

/// What a load works out before it touches the table (its first job): the
/// column mapping, the fields it creates, how each column takes its values
/// and whether the table's index applies to the loaded fields.
struct LoadSetup {
    bool fromPacket = false;  ///< the table's fields come from its packets
    bool reusePlan = false;   ///< the kept plan fits; `fresh` is empty
    LoadPlan fresh;
    std::vector<std::unique_ptr<TField>> newFields;  ///< fields to create (columns from the packet)
    bool takeBlock = false;   ///< the owned packet's columns are taken as the table's storage
    bool indexed = false;     ///< the active index names a field the loaded table has
};

/// The value a read of no row returns.
inline const wire::Value kNoValue{};

/// Whether two values are equal (as Value's operator==, without its
/// general visitation: the hot paths compare values per column).
inline bool SameValue(const wire::Value& a, const wire::Value& b)
{
    if (a.index() != b.index()) return false;
    switch (a.index()) {
    case 0: return true;
    case 1: return *std::get_if<std::string>(&a) == *std::get_if<std::string>(&b);
    case 2: return *std::get_if<double>(&a) == *std::get_if<double>(&b);
    case 3: return *std::get_if<std::int64_t>(&a) == *std::get_if<std::int64_t>(&b);
    default: return *std::get_if<bool>(&a) == *std::get_if<bool>(&b);
    }
}

/// Orders values for the index: no value first, then by kind; strings by
/// their bytes (UTF-8 order), numbers by value.
int CompareValues(const wire::Value& a, const wire::Value& b);

/// Name of the kind of value held, for messages.
const char* ValueKindName(const wire::Value& v);

}  // namespace tk::detail

namespace tk {

struct TClientDataSet::Impl {
    explicit Impl(TClientDataSet& owner) : ds(owner), settings(DefaultFormatSettings()) {}

    TClientDataSet& ds;

    // Fields and columns. The table's columns are its fields, in order, then
    // the extra columns of the last packet (kept, never read).
    std::vector<std::unique_ptr<TField>> fields;
    std::unordered_map<std::string, int, detail::NameHash, std::equal_to<>> fieldIndex;
    bool fieldsFromPacket = false;  ///< no declared fields: columns come from packets
    std::vector<wire::PacketColumn> columns;
    detail::LoadPlan plan;  ///< the column mapping of the last load
    std::vector<detail::ColumnTake> takes;  ///< scratch of a load, one per column
    bool takesOfPlan = false;               ///< `takes` were made for `plan`
    std::vector<wire::ColumnBlock::Store> fillStores;  ///< scratch of a load, one per column

    // Rows. `store` holds them by column (one column per table column);
    // `status` is the change log's column, one byte a row; `order` is the
    // display order (index order when an index is active).
    wire::ColumnBlock store;
    std::vector<detail::RowStatus> status;
    /// Storage of a small earlier load, kept for the next load to fill
    /// again (a scratch table reloads per client); a large one is freed as
    /// soon as a load replaced it. Holds no rows of the table.
    wire::ColumnBlock spare;
    std::vector<detail::Row> order;
    int cursor = -1;  ///< position in `order`, -1 when there is no row
    bool eof = true;
    bool bof = true;
    /// Where reads of a column put the cell's value (AsValue's reference).
    mutable std::vector<wire::Value> scratch;
    mutable wire::Value keyA, keyB;  ///< index comparisons

    // The row in edit. Its edited values: a column written since the edit
    // began holds its value in `buffer` (`written` lists those columns,
    // `isWritten` marks them); every other column reads the row's posted
    // value. An edit so costs nothing until a field is written, and a post
    // looks at the written columns only.
    detail::Row editRec = detail::kNoRow;
    int editPos = -1;
    std::vector<wire::Value> buffer;               ///< one slot per column; unwritten slots are scrap
    std::vector<std::size_t> written;        ///< columns written in this edit, in order
    std::vector<unsigned char> isWritten;    ///< per column
    bool modified = false;

    // Field access redirections: a grid drawing a row, or a before-post or
    // before-cancel handler of a row in edit that is not the cursor row.
    int drawRecNo = 0;  ///< 0: not drawing; -1: drawing a row that does not exist
    detail::Row eventRec = detail::kNoRow;

    // Index.
    std::vector<detail::IndexDef> indexes;
    int indexColumn = -1;
    bool indexDescending = false;

    // Change log.
    std::vector<std::string> keyFieldNames;
    std::vector<detail::DeletedRecord> deleted;
    std::unordered_map<detail::Row, detail::RowLog> log;  ///< changed rows only
    int changeCount = 0;
    bool logChanges = true;
    std::uint64_t nextLogSeq = 1;

    // Bound controls.
    std::vector<TDataSource*> sources;
    DataSetState disableState = DataSetState::Inactive;

    FormatSettings settings;

    // --- helpers -------------------------------------------------------
    std::string Who() const;  ///< "cdsName: " or ""
    bool Editing() const { return ds.state_ == DataSetState::Edit || ds.state_ == DataSetState::Insert; }
    detail::Row CursorRecord() const { return cursor >= 0 ? order[cursor] : detail::kNoRow; }
    detail::Row DrawnRecord() const
    {
        if (drawRecNo <= 0 || drawRecNo > static_cast<int>(order.size())) return detail::kNoRow;
        return order[drawRecNo - 1];
    }
    detail::Row ActiveRecord() const
    {
        if (eventRec != detail::kNoRow) return eventRec;
        if (drawRecNo != 0) return DrawnRecord();
        return CursorRecord();
    }
    /// A stored cell, read into the column's scratch value (valid until the
    /// column is read again).
    const wire::Value& Cell(detail::Row row, std::size_t column) const
    {
        wire::Value& out = scratch[column];
        store.Get(column, row, out);
        return out;
    }
    const wire::Value& ValueAt(int column) const
    {
        const detail::Row rec = ActiveRecord();
        if (rec == detail::kNoRow) return detail::kNoValue;
        if (rec == editRec && Editing()) return EditValue(column);
        return Cell(rec, static_cast<std::size_t>(column));
    }
    /// The edited value of a column of the row in edit.
    const wire::Value& EditValue(std::size_t column) const
    {
        return isWritten[column] ? buffer[column] : Cell(editRec, column);
    }
    /// Stores an edited value of a column of the row in edit.
    void WriteEdit(std::size_t column, wire::Value value)
    {
        if (!isWritten[column]) {
            isWritten[column] = 1;
            written.push_back(column);
        }
        buffer[column] = std::move(value);
    }
    /// A row's posted values, all columns.
    std::vector<wire::Value> RowValues(detail::Row row) const;
    /// A new row of no values at the end of the storage.
    detail::Row AppendRow();

    void CheckActive() const
    {
        if (ds.state_ == DataSetState::Inactive) RefuseClosed();
    }
    [[noreturn]] void RefuseClosed() const;
    void SettleEdit();  ///< posts the row in edit when modified, cancels it otherwise
    void BeginEdit(detail::Row rec, int pos);
    /// Makes `rec` (at display position `pos`) the row in edit with nothing
    /// written yet.
    void StartBuffer(detail::Row rec, int pos);
    void DropEdit();

    /// Converts a value in place to what the field stores ("" and a 0 date
    /// become no value) and checks its kind and size; a value that does not
    /// fit raises EDatabaseError (the value is then left as it was). `row`
    /// (1-based, 0 for a write) names the packet row in messages.
    void Normalize(wire::Value& v, const TField& field, std::size_t row) const;

    // --- a load, in its three jobs; only the last changes the table ------
    /// Plans the columns: maps the packet's columns to the table's, makes the
    /// fields the packet brings, decides how each column takes its values.
    /// Refuses (EDatabaseError naming the field or column) a packet that
    /// lacks a declared field or has a column twice.
    detail::LoadSetup PlanLoad(const wire::DataPacket& packet, wire::DataPacket* owned);
    /// Fills the rows into `fill` (the spare storage or the owned packet's
    /// columns). Refuses a row of the wrong length (naming the row) or a
    /// value that does not fit its field (naming the field, the row and the
    /// value).
    /// The part of PlanLoad that a reused plan runs too: the active index.
    void FinishPlan(detail::LoadSetup& setup);
    void FillRows(const wire::DataPacket& packet, wire::DataPacket* owned, const detail::LoadSetup& setup, wire::ColumnBlock& fill);
    /// Makes the filled rows the table's: fields, columns, plan, rows,
    /// cursor, index order; then tells the controls and fires the events.
    void CommitLoad(const wire::DataPacket& packet, detail::LoadSetup& setup, wire::ColumnBlock& fill);

    /// Drops the table's rows (a close, a load that replaced them): small
    /// storage is kept as `spare`, large storage freed.
    void RecycleStore();

    bool IndexLess(detail::Row a, detail::Row b) const;
    void SortByIndex();
    /// Moves the record at `pos` to its index place; keeps the cursor on its
    /// record. Returns whether it moved.
    bool Reposition(int pos);
    void ResolveIndex();

    /// Stores the edit buffer into the row and logs the change: the columns
    /// that change keep their accepted values, a row back at its accepted
    /// values drops out of the log. The buffer is left as scrap (its storage
    /// is kept for the next edit).
    void StoreEdit(detail::Row rec, bool wasInsert);
    /// The row's values at the last accept (Modified rows; the posted values
    /// for the others).
    std::vector<wire::Value> AcceptedValues(detail::Row rec) const;
    void ResetChangeLog();

    void Notify(DataEvent event, TField* field = nullptr);
    void NotifyState(DataSetState oldState);
    void Fire(const std::function<void(TClientDataSet&)>& event)
    {
        // A copy: the handler may detach or replace itself while it runs. A
        // detached handler is skipped without one.
        if (!event) return;
        auto handler = event;
        handler(ds);
    }
};

}  // namespace tk
