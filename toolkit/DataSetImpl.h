#pragma once
// Internals of TClientDataSet, shared by its source files. Not part of the
// toolkit's public headers.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/DataSet.h"

namespace tk::detail {

/// Where a row stands in the change log since the last accept.
enum class RowStatus { Unchanged, Modified, Inserted };

struct Record {
    std::vector<Value> values;    ///< posted values, one per table column
    std::vector<Value> original;  ///< values at the last accept (Modified rows only)
    RowStatus status = RowStatus::Unchanged;
    std::uint64_t seq = 0;        ///< packet order; ties of the index
    std::uint64_t logSeq = 0;     ///< order of the row's first change since the last accept
};

struct DeletedRecord {
    std::vector<Value> original;
    std::uint64_t logSeq = 0;
};

struct IndexDef {
    std::string name;
    std::string fieldName;
    TClientDataSet::IndexOrder order = TClientDataSet::IndexOrder::Ascending;
};

/// Orders values for the index: no value first, then by kind; strings by
/// their bytes (UTF-8 order), numbers by value.
int CompareValues(const Value& a, const Value& b);

/// Name of the kind of value held, for messages.
const char* ValueKindName(const Value& v);

}  // namespace tk::detail

namespace tk {

struct TClientDataSet::Impl {
    explicit Impl(TClientDataSet& owner) : ds(owner), settings(DefaultFormatSettings()) {}

    TClientDataSet& ds;

    // Fields and columns. The table's columns are its fields, in order, then
    // the extra columns of the last packet (kept, never read).
    std::vector<std::unique_ptr<TField>> fields;
    std::map<std::string, int, std::less<>> fieldIndex;
    bool fieldsFromPacket = false;  ///< no declared fields: columns come from packets
    std::vector<PacketColumn> columns;

    // Rows. `store` owns them (stable addresses); `order` is the display
    // order (index order when an index is active).
    std::deque<detail::Record> store;
    std::vector<detail::Record*> order;
    int cursor = -1;  ///< position in `order`, -1 when there is no row
    bool eof = true;
    bool bof = true;
    std::uint64_t nextSeq = 0;

    // The row in edit: its buffer holds the values being edited.
    detail::Record* editRec = nullptr;
    int editPos = -1;
    std::vector<Value> buffer;
    bool modified = false;

    // Field access redirections: a grid drawing a row, or a before-post or
    // before-cancel handler of a row in edit that is not the cursor row.
    int drawRecNo = 0;  ///< 0: not drawing; -1: drawing a row that does not exist
    detail::Record* eventRec = nullptr;

    // Index.
    std::vector<detail::IndexDef> indexes;
    int indexColumn = -1;
    bool indexDescending = false;

    // Change log.
    std::vector<std::string> keyFieldNames;
    std::vector<detail::DeletedRecord> deleted;
    int changeCount = 0;
    std::uint64_t nextLogSeq = 1;

    // Bound controls.
    std::vector<TDataSource*> sources;
    DataSetState disableState = DataSetState::Inactive;

    FormatSettings settings;

    // --- helpers -------------------------------------------------------
    std::string Who() const;  ///< "cdsName: " or ""
    bool Editing() const;
    detail::Record* CursorRecord() const;
    detail::Record* DrawnRecord() const;
    detail::Record* ActiveRecord() const;
    const Value& ValueAt(int column) const;

    void CheckActive() const;
    void SettleEdit();  ///< posts the row in edit when modified, cancels it otherwise
    void BeginEdit(detail::Record* rec, int pos);
    void DropEdit();

    /// Converts a value to what the field stores ("" and a 0 date become no
    /// value) and checks its kind and size. `row` (1-based, 0 for a write)
    /// names the packet row in messages.
    Value Normalize(const Value& v, const TField& field, std::size_t row) const;

    bool IndexLess(const detail::Record* a, const detail::Record* b) const;
    void SortByIndex();
    /// Moves the record at `pos` to its index place; keeps the cursor on its
    /// record. Returns whether it moved.
    bool Reposition(int pos);
    void ResolveIndex();

    void LogPost(detail::Record* rec, std::vector<Value> before, bool wasInsert);
    void ResetChangeLog();

    void Notify(DataEvent event, TField* field = nullptr);
    void NotifyState(DataSetState oldState);
    void Fire(const std::function<void(TClientDataSet&)>& event);
};

}  // namespace tk
