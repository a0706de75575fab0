// The table: loading, cursor, states, index and change log. Fields are in
// DataSetField.cpp, links and data sources in DataSetLinks.cpp.

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <unordered_map>

#include "toolkit/DataSet.h"
#include "toolkit/DataSetImpl.h"
#include "toolkit/Utf8.h"

namespace tk {

using detail::Row;
using detail::kNoRow;
using detail::RowStatus;

namespace {

/// Points field access at a row for the span of a before-post or
/// before-cancel handler, so that the handler reads the row being settled.
class EventRowScope {
public:
    // Nested scopes unwind in order: the row that was set before is kept in previous_ and put back
    // by the destructor, also when the handler raises and the exception leaves the scope.
    EventRowScope(Row& eventRec, Row rec) : eventRec_(eventRec), previous_(eventRec) { eventRec_ = rec; }
    ~EventRowScope() { eventRec_ = previous_; }
    EventRowScope(const EventRowScope&) = delete;
    EventRowScope& operator=(const EventRowScope&) = delete;

private:
    Row& eventRec_;
    Row previous_;
};

}  // namespace

namespace detail {

// Gives a three-way order (-1, 0, 1) that IndexLess and SortByIndex both rely on. Values of
// different kinds are ordered by variant index, so a string such as "10" sorts before the integer
// 3, while the integer 2 and the float 2.0 compare as equal.
int CompareValues(const wire::Value& a, const wire::Value& b)
{
    if (a.index() != b.index()) {
        // Numbers compare across their two kinds; otherwise no value first,
        // then by kind.
        auto number = [](const wire::Value& v, double& out) {
            if (auto d = std::get_if<double>(&v)) { out = *d; return true; }
            if (auto i = std::get_if<std::int64_t>(&v)) { out = static_cast<double>(*i); return true; }
            return false;
        };
        double x = 0, y = 0;
        if (number(a, x) && number(b, y)) return x < y ? -1 : x > y ? 1 : 0;
        return a.index() < b.index() ? -1 : 1;
    }
    switch (a.index()) {
    case 0: return 0;
    case 1: {
        int c = std::get<std::string>(a).compare(std::get<std::string>(b));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case 2: {
        double x = std::get<double>(a), y = std::get<double>(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case 3: {
        auto x = std::get<std::int64_t>(a), y = std::get<std::int64_t>(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    default: {
        bool x = std::get<bool>(a), y = std::get<bool>(b);
        return x == y ? 0 : x ? 1 : -1;
    }
    }
}

// The case numbers are the variant's alternative positions, the same ones CompareValues switches
// on, so a change to the order of the alternatives must reach both functions.
const char* ValueKindName(const wire::Value& v)
{
    switch (v.index()) {
    case 0: return "empty";
    case 1: return "string";
    case 2: return "float";
    case 3: return "integer";
    default: return "boolean";
    }
}

}  // namespace detail

const char* DataSetStateName(DataSetState state)
{
    switch (state) {
    case DataSetState::Inactive: return "closed";
    case DataSetState::Browse: return "browse";
    case DataSetState::Edit: return "edit";
    case DataSetState::Insert: return "insert";
    }
    return "unknown";
}

// --- Impl helpers --------------------------------------------------------

std::string TClientDataSet::Impl::Who() const { return ds.name_.empty() ? std::string{} : ds.name_ + ": "; }

void TClientDataSet::Impl::RefuseClosed() const
{
    throw EDatabaseError(Who() + "cannot perform this operation on a closed table");
}

// Cursor moves call this first, so leaving a row ends its edit. An edit without changes is
// cancelled, and for an untouched insert that takes the row out again. Post and Cancel can change
// the cursor and the row count, so callers read both after this call. An exception from Post
// passes through and stops the move.
void TClientDataSet::Impl::SettleEdit()
{
    if (!Editing()) return;
    if (modified)
        ds.Post();
    else
        ds.Cancel();
}

// OnBeforeEdit runs before the buffer or the state is touched, so a handler that raises leaves the
// table as it was. The position is passed apart from the row because a draw-time edit may concern
// a row other than the cursor's.
void TClientDataSet::Impl::BeginEdit(Row rec, int pos)
{
    {
        EventRowScope row(eventRec, rec);
        Fire(ds.OnBeforeEdit);
    }
    StartBuffer(rec, pos);
    DataSetState old = ds.state_;
    ds.state_ = DataSetState::Edit;
    NotifyState(old);
    Fire(ds.OnAfterEdit);
}

void TClientDataSet::Impl::StartBuffer(Row rec, int pos)
{
    const std::size_t n = store.Width();
    // Only the columns written last time are cleared, which is cheaper than wiping every flag.
    // This must come before the resizing below, while the indexes in written still fit isWritten.
    for (std::size_t c : written) isWritten[c] = 0;
    written.clear();
    if (buffer.size() != n) buffer.resize(n);
    if (isWritten.size() != n) isWritten.assign(n, 0);
    editRec = rec;
    editPos = pos;
    modified = false;
}

// Clears the bookkeeping of the edit only. The caller still has to change state_ and send the
// notices, and must copy editRec and editPos beforehand if it needs them afterwards.
void TClientDataSet::Impl::DropEdit()
{
    editRec = kNoRow;
    editPos = -1;
    // The buffer's values are scrap now; they stay, so that later edits
    // write into them instead of building them again.
    for (std::size_t c : written) isWritten[c] = 0;
    written.clear();
    modified = false;
}

// The row number breaks ties, so two different rows never compare as equal and the order is fully
// determined. The direction applies to the key alone: with a descending index, rows 3 and 7 that
// share a key still come as 3, then 7. The keys are read into the shared scratch values keyA and
// keyB.
bool TClientDataSet::Impl::IndexLess(Row a, Row b) const
{
    const auto column = static_cast<std::size_t>(indexColumn);
    store.Get(column, a, keyA);
    store.Get(column, b, keyB);
    int c = detail::CompareValues(keyA, keyB);
    if (indexDescending) c = -c;
    if (c != 0) return c < 0;
    return a < b;  // packet order
}

// Rebuilds order for the active index, or in row number order without one. For keys S, N, S, N in
// rows 0 to 3 the buckets are S and N with two rows each; ranked ascending, N starts at 0 and S at
// 2, and the result is 1, 3, 0, 2.
void TClientDataSet::Impl::SortByIndex()
{
    // The cursor is a position, which the sort makes meaningless, so the row under it is
    // remembered and looked up again at the end.
    const Row current = CursorRecord();
    if (indexColumn >= 0) {
        // Index keys take few distinct values (a flag, a branch): rows go
        // into one bucket per key, in order, and only the distinct keys are
        // sorted, so a load costs time linear in its rows.
        // A row's bucket is found by comparing with the previous row's key,
        // then with each of the first few keys (a flag's keys are one
        // character); past them, by a hash map. Rows are then placed by
        // counting: each bucket's rows go to its range, in order.
        constexpr std::size_t kLinearKeys = 8;
        const std::size_t column = static_cast<std::size_t>(indexColumn);
        std::unordered_map<wire::Value, std::size_t> bucketOf;
        std::vector<wire::Value> keys;  // per bucket, the key of its first row
        wire::Value& key = keyA;
        std::vector<std::size_t> counts;
        std::vector<std::uint32_t> bucketOfRow(order.size());
        std::size_t last = 0;
        const wire::ColumnBlock::Column& col = store.columns[column];
        const bool byCode = col.store == wire::ColumnBlock::Store::Text && col.coded;
        if (byCode) {
            // A coded column: a row's bucket is its code's (no value: one
            // more), the cell read once per code.
            constexpr std::uint32_t kNone = UINT32_MAX;
            std::uint32_t bucketOfCode[wire::ColumnBlock::kMaxCodes + 2];
            std::fill(std::begin(bucketOfCode), std::end(bucketOfCode), kNone);
            for (std::size_t i = 0; i < order.size(); ++i) {
                const Row r = order[i];
                // Rows without a value take the last slot, one past the highest code, so they
                // cannot collide with a coded cell.
                const std::size_t slot = store.IsNull(col, r) ? wire::ColumnBlock::kMaxCodes + 1 : col.bytes[r];
                std::uint32_t b = bucketOfCode[slot];
                if (b == kNone) {
                    store.Get(column, r, key);
                    b = static_cast<std::uint32_t>(keys.size());
                    // Two codes may stand for the same value, so a code seen for the first time is
                    // compared with the keys found so far and joins an existing bucket where one
                    // matches.
                    for (std::size_t k = 0; k < keys.size(); ++k)
                        if (detail::SameValue(keys[k], key)) b = static_cast<std::uint32_t>(k);
                    if (b == keys.size()) {
                        keys.push_back(key);
                        counts.push_back(0);
                    }
                    bucketOfCode[slot] = b;
                }
                bucketOfRow[i] = b;
                ++counts[b];
            }
        }
        for (std::size_t i = 0; !byCode && i < order.size(); ++i) {
            store.Get(column, order[i], key);
            std::size_t b = keys.size();
            if (b > 0 && detail::SameValue(keys[last], key)) {
                b = last;
            } else {
                // Up to eight keys are searched one by one. When a ninth distinct key turns up,
                // the first eight go into the map with their bucket numbers, and from then on the
                // map holds every key.
                if (b <= kLinearKeys) {
                    for (std::size_t k = 0; k < keys.size(); ++k)
                        if (detail::SameValue(keys[k], key)) {
                            b = k;
                            break;
                        }
                    if (b == keys.size() && b == kLinearKeys)
                        for (std::size_t k = 0; k < keys.size(); ++k) bucketOf.try_emplace(keys[k], k);
                }
                // The map returns the existing bucket, or stores keys.size() as the number of a
                // new one. In the second case b equals keys.size(), and the next test adds the
                // key, which keeps map and vector in step.
                if (b == keys.size() && b >= kLinearKeys) b = bucketOf.try_emplace(key, keys.size()).first->second;
                if (b == keys.size()) {
                    keys.push_back(key);
                    counts.push_back(0);
                }
            }
            bucketOfRow[i] = static_cast<std::uint32_t>(b);
            ++counts[b];
            last = b;
        }
        // The buckets in key order (equal keys: first seen first).
        std::vector<std::size_t> rank(keys.size());
        for (std::size_t k = 0; k < rank.size(); ++k) rank[k] = k;
        std::stable_sort(rank.begin(), rank.end(), [&](std::size_t a, std::size_t b) {
            int c = detail::CompareValues(keys[a], keys[b]);
            return indexDescending ? c > 0 : c < 0;
        });
        std::vector<std::size_t> start(keys.size());
        std::size_t offset = 0;
        // Running totals turn the counts into start positions: counts of 3, 1 and 2 in rank order
        // give starts of 0, 3 and 4.
        for (std::size_t k : rank) {
            start[k] = offset;
            offset += counts[k];
        }
        std::vector<Row> sorted(order.size());
        // Each placement advances its bucket's start, so start no longer marks the beginnings
        // after this loop. That is why the next loop works out the offsets again from counts.
        for (std::size_t i = 0; i < order.size(); ++i) sorted[start[bucketOfRow[i]]++] = order[i];
        auto bySeq = [](Row a, Row b) { return a < b; };
        offset = 0;
        for (std::size_t k : rank) {
            auto first = sorted.begin() + static_cast<std::ptrdiff_t>(offset);
            auto end = first + static_cast<std::ptrdiff_t>(counts[k]);
            // The rows arrive in the order of the previous sort, which may have been by another
            // index. Sorting each bucket by row number gives the same ties as IndexLess, and the
            // check spares buckets that are already in order.
            if (!std::is_sorted(first, end, bySeq)) std::sort(first, end, bySeq);
            offset += counts[k];
        }
        order.swap(sorted);
    } else {
        std::sort(order.begin(), order.end());  // packet order
    }
    if (current != kNoRow) cursor = static_cast<int>(std::find(order.begin(), order.end(), current) - order.begin());
}

// Moves one row to its place in an order that is otherwise sorted, and tells whether the position
// changed. The row is taken out first, because the binary search needs the remaining rows in
// order.
bool TClientDataSet::Impl::Reposition(int pos)
{
    const Row rec = order[pos];
    const Row current = CursorRecord();
    order.erase(order.begin() + pos);
    auto it = std::upper_bound(order.begin(), order.end(), rec,
                               [this](Row a, Row b) { return IndexLess(a, b); });
    int target = static_cast<int>(it - order.begin());
    order.insert(it, rec);
    if (current == rec) {
        cursor = target;
    } else if (cursor >= 0) {
        // The cursor stays on its row through the erase and the insert. With rows A, B, C, D, the
        // cursor on C (2) and A moving to the end, the erase makes it 1; the target 3 lies behind
        // it, so it stays 1, where C now is.
        if (cursor > pos) --cursor;
        if (cursor >= target) ++cursor;
    }
    return target != pos;
}

// Turns the index name into a column number. With an empty name the column stays -1, which the
// other methods read as packet order. An unknown index or field raises an error with indexColumn
// already at -1.
void TClientDataSet::Impl::ResolveIndex()
{
    indexColumn = -1;
    if (ds.indexName_.empty()) return;
    for (const auto& def : indexes) {
        if (def.name != ds.indexName_) continue;
        auto found = fieldIndex.find(def.fieldName);
        if (found == fieldIndex.end())
            throw EDatabaseError(Who() + "index '" + def.name + "' names the unknown field '" + def.fieldName + "'");
        indexColumn = found->second;
        indexDescending = def.order == IndexOrder::Descending;
        return;
    }
    throw EDatabaseError(Who() + "index '" + ds.indexName_ + "' not found");
}

// Writes the buffered columns into the store and records what the delta will need. The change
// count goes up once per row, not once per post: a row posted three times counts as one change and
// keeps its first sequence number.
void TClientDataSet::Impl::StoreEdit(Row rec, bool wasInsert)
{
    // Without logging, or for a row that is new since the accept, no original values are kept.
    // Later edits of a logged insert therefore add neither a count nor a sequence number.
    if (!logChanges || wasInsert || status[rec] == RowStatus::Inserted) {
        for (std::size_t c : written) store.Set(c, rec, buffer[c]);
        if (logChanges && wasInsert) {
            status[rec] = RowStatus::Inserted;
            log[rec].logSeq = nextLogSeq++;
            ++changeCount;
        }
        return;  // an inserted row goes whole into the delta: nothing to keep
    }
    if (written.empty()) return;  // an edit that wrote nothing changes nothing
    // Every column written since the accept is in the delta, also when it
    // holds the value it had: a written row is a modified row, as the clerk
    // made it. Each column keeps the value it had at the accept.
    detail::RowLog& entry = log[rec];
    auto& kept = entry.original;
    const bool first = status[rec] == RowStatus::Unchanged;
    if (first) kept.reserve(written.size());
    for (std::size_t c : written) {
        // The original is kept only at the first write of a column, and it is read before Set
        // overwrites it. A cell accepted as 10 and posted as 12 and then 15 keeps 10, so the delta
        // goes from 10 to 15.
        if (first || std::none_of(kept.begin(), kept.end(), [c](const auto& a) { return a.column == c; }))
        {
            kept.emplace_back();
            kept.back().column = c;
            store.Get(c, rec, kept.back().value);
        }
        store.Set(c, rec, buffer[c]);
    }
    if (first) {
        status[rec] = RowStatus::Modified;
        entry.logSeq = nextLogSeq++;
        ++changeCount;
    }
}

std::vector<wire::Value> TClientDataSet::Impl::RowValues(Row row) const
{
    std::vector<wire::Value> values(store.Width());
    for (std::size_t c = 0; c < values.size(); ++c) store.Get(c, row, values[c]);
    return values;
}

// Adds an empty row to the store and keeps status parallel to it; the caller puts the row into
// order. New rows get the highest number, so they come last in packet order and among equal keys.
Row TClientDataSet::Impl::AppendRow()
{
    const auto row = static_cast<Row>(store.Rows());
    store.AppendNullRow();
    status.push_back(RowStatus::Unchanged);
    return row;
}

// Starts from the present values and lays the kept originals over them. Columns not written since
// the accept have no original, because their present value is still the accepted one.
std::vector<wire::Value> TClientDataSet::Impl::AcceptedValues(Row rec) const
{
    std::vector<wire::Value> accepted = RowValues(rec);
    if (status[rec] == RowStatus::Modified)
        if (auto found = log.find(rec); found != log.end())
            for (const auto& a : found->second.original) accepted[a.column] = a.value;
    return accepted;
}

// The present values become the new baseline. Only rows with a log entry can have a status other
// than Unchanged, so walking the log is enough. The sequence counter runs on.
void TClientDataSet::Impl::ResetChangeLog()
{
    for (const auto& [row, entry] : log) status[row] = RowStatus::Unchanged;
    std::unordered_map<Row, detail::RowLog>().swap(log);
    deleted.clear();
    changeCount = 0;
}

void TClientDataSet::Impl::Notify(DataEvent event, TField* field)
{
    if (ds.disableCount_ > 0) return;
    auto targets = sources;  // a handler may unbind a source while it hears
    // The loop walks the copy but checks the live list before each call, so a source that an
    // earlier handler removed is no longer called.
    for (TDataSource* source : targets)
        if (std::find(sources.begin(), sources.end(), source) != sources.end()) source->Notify(event, field);
}

// Sends one notice, never both: opening or closing gives ActiveChanged, a change such as Browse to
// Edit gives StateChanged. Callers must set state_ first, since it is compared here with the old
// state.
void TClientDataSet::Impl::NotifyState(DataSetState oldState)
{
    if (oldState == ds.state_ || ds.disableCount_ > 0) return;
    bool activeChanged = (oldState == DataSetState::Inactive) != (ds.state_ == DataSetState::Inactive);
    Notify(activeChanged ? DataEvent::ActiveChanged : DataEvent::StateChanged);
}

// Empties the store, the statuses and the log. The deleted rows, the change count and the cursor
// are left to the caller, as Close does.
void TClientDataSet::Impl::RecycleStore()
{
    // Storage of a few rows is filled again by the next load (no allocation
    // per load of a scratch table); more than that is freed at once.
    constexpr std::size_t kKeepRows = 256, kKeepText = 16 * 1024;
    if (store.Rows() <= kKeepRows && store.arena.capacity() <= kKeepText) {
        spare = std::move(store);
        status.clear();
    } else {
        spare = wire::ColumnBlock{};
        std::vector<detail::RowStatus>().swap(status);
        std::vector<Row>().swap(order);
    }
    store = wire::ColumnBlock{};
    log.clear();
}

// --- TClientDataSet ------------------------------------------------------

TClientDataSet::TClientDataSet(std::string name) : name_(std::move(name)), impl_(std::make_unique<Impl>(*this)) {}

// The loop runs over a copy, so the list itself may shrink through RemoveDataSource while the
// sources are detached.
TClientDataSet::~TClientDataSet()
{
    auto sources = impl_->sources;
    for (TDataSource* source : sources) source->SetDataSet(nullptr);
}

TField& TClientDataSet::AddField(std::string name, wire::FieldKind kind, int size)
{
    if (Active()) throw EDatabaseError(impl_->Who() + "cannot add field '" + name + "' to an open table");
    if (impl_->fieldIndex.count(name)) throw EDatabaseError(impl_->Who() + "duplicate field name '" + name + "'");
    if (impl_->fieldsFromPacket) {
        // Declaring a field ends taking the columns from packets.
        impl_->fieldsFromPacket = false;
    }
    int index = static_cast<int>(impl_->fields.size());
    impl_->fields.push_back(std::make_unique<TField>(*this, name, kind, size, index));
    impl_->fieldIndex.emplace(name, index);
    impl_->plan.valid = false;  // the columns changed: the next load maps them afresh
    // The declared fields match the first entries of columns, index by index. Inserting at the new
    // field's index keeps that true, and Close relies on it when it cuts columns back to the
    // number of fields. The name is moved only here, after its last other use.
    impl_->columns.insert(impl_->columns.begin() + index, wire::PacketColumn{std::move(name), kind, size});
    return *impl_->fields.back();
}

TField* TClientDataSet::FindField(std::string_view name)
{
    auto found = impl_->fieldIndex.find(name);
    return found == impl_->fieldIndex.end() ? nullptr : impl_->fields[found->second].get();
}

TField& TClientDataSet::FieldByName(std::string_view name)
{
    if (TField* field = FindField(name)) return *field;
    throw EDatabaseError(impl_->Who() + "field '" + std::string(name) + "' not found");
}

int TClientDataSet::FieldCount() const { return static_cast<int>(impl_->fields.size()); }

TField& TClientDataSet::Field(int index)
{
    if (index < 0 || index >= FieldCount())
        throw EDatabaseError(impl_->Who() + "field index " + std::to_string(index) + " out of range");
    return *impl_->fields[index];
}

void TClientDataSet::LoadFromPacket(const wire::DataPacket& packet) { Load(packet, nullptr); }

void TClientDataSet::LoadFromPacket(wire::DataPacket&& packet) { Load(packet, &packet); }

void TClientDataSet::Load(const wire::DataPacket& packet, wire::DataPacket* owned)
{
    // Everything is checked and built aside first: a packet that does not fit
    // leaves the table exactly as it was (DataSetLoad.cpp).
    Impl& im = *impl_;
    // The three steps must run in this order: planning and filling work beside the live rows, and
    // only the commit replaces them, so an exception from the first two never meets a
    // half-replaced table.
    detail::LoadSetup setup = im.PlanLoad(packet, owned);
    wire::ColumnBlock fill;
    im.FillRows(packet, owned, setup, fill);
    im.CommitLoad(packet, setup, fill);
}

// A pending edit is dropped, not posted, and OnBeforeCancel does not run. OnBeforeClose comes
// while the rows are still there, so a handler can read them, or keep the table open by raising.
void TClientDataSet::Close()
{
    if (!Active()) return;
    Impl& im = *impl_;
    im.Fire(OnBeforeClose);
    im.DropEdit();
    im.order.clear();
    im.RecycleStore();
    im.deleted.clear();
    im.changeCount = 0;
    im.columns.resize(im.fields.size());  // extra columns go with the rows
    im.cursor = -1;
    im.eof = im.bof = true;
    DataSetState old = state_;
    state_ = DataSetState::Inactive;
    im.NotifyState(old);
}

bool TClientDataSet::IsEmpty() const { return !Active() || impl_->order.empty(); }

int TClientDataSet::RecordCount() const { return Active() ? static_cast<int>(impl_->order.size()) : 0; }

// The scrolled notice is sent only when the cursor moved, but OnAfterScroll fires in any case,
// unlike in MoveBy and SetRecNo. On an empty table the cursor becomes -1 and both end flags are
// set.
void TClientDataSet::First()
{
    Impl& im = *impl_;
    im.CheckActive();
    im.SettleEdit();
    int before = im.cursor;
    im.cursor = im.order.empty() ? -1 : 0;
    im.bof = true;
    im.eof = im.order.empty();
    if (im.cursor != before) im.Notify(DataEvent::Scrolled);
    im.Fire(OnAfterScroll);
}

void TClientDataSet::Last()
{
    Impl& im = *impl_;
    im.CheckActive();
    im.SettleEdit();
    int before = im.cursor;
    im.cursor = static_cast<int>(im.order.size()) - 1;
    im.eof = true;
    im.bof = im.order.empty();
    if (im.cursor != before) im.Notify(DataEvent::Scrolled);
    im.Fire(OnAfterScroll);
}

void TClientDataSet::Next() { MoveBy(1); }

void TClientDataSet::Prior() { MoveBy(-1); }

// A distance of 0 still settles a pending edit. The end flags tell that the move tried to pass an
// end, not that the cursor stands on the last row: with 5 rows and the cursor at 4, Next gives
// target 5, sets eof, is clamped back to 4 and returns without events. A loop that calls Next
// until Eof ends this way.
void TClientDataSet::MoveBy(int distance)
{
    Impl& im = *impl_;
    im.CheckActive();
    im.SettleEdit();
    if (distance == 0) return;
    const int count = static_cast<int>(im.order.size());
    if (count == 0) {
        im.eof = im.bof = true;
        return;
    }
    // The wider type keeps the sum from overflowing when a caller passes a very large distance.
    long long target = static_cast<long long>(im.cursor) + distance;
    im.eof = target >= count;
    im.bof = target < 0;
    target = std::clamp<long long>(target, 0, count - 1);
    if (target == im.cursor) return;
    im.cursor = static_cast<int>(target);
    im.Notify(DataEvent::Scrolled);
    im.Fire(OnAfterScroll);
}

void TClientDataSet::SetRecNo(int recNo)
{
    Impl& im = *impl_;
    im.CheckActive();
    im.SettleEdit();
    // The range is checked after the edit is settled, because cancelling an untouched insert makes
    // the table one row shorter. When the number is refused, the edit has already ended.
    if (recNo < 1 || recNo > static_cast<int>(im.order.size()))
        throw EDatabaseError(im.Who() + "record number " + std::to_string(recNo) + " out of range");
    // Going to the row the cursor is on sends nothing and leaves eof and bof as they were.
    if (recNo - 1 == im.cursor) return;
    im.cursor = recNo - 1;
    im.eof = im.bof = false;
    im.Notify(DataEvent::Scrolled);
    im.Fire(OnAfterScroll);
}

int TClientDataSet::RecNo() const { return Active() ? impl_->cursor + 1 : 0; }

bool TClientDataSet::Eof() const { return !Active() || impl_->eof; }

bool TClientDataSet::Bof() const { return !Active() || impl_->bof; }

// Outside a paint this edits the cursor's row. Within a DrawRowScope it edits the drawn row
// without moving the cursor, which is why editPos and cursor can differ. A row event's handler
// running inside the paint sets eventRec and takes the ordinary path.
void TClientDataSet::Edit()
{
    Impl& im = *impl_;
    im.CheckActive();
    if (im.drawRecNo != 0 && im.eventRec == kNoRow) {
        // A draw handler editing the row it draws.
        const Row drawn = im.DrawnRecord();
        if (drawn == kNoRow || im.Editing()) return;  // already the row in edit, or the write waits for a later paint
        im.BeginEdit(drawn, im.drawRecNo - 1);
        return;
    }
    if (im.Editing()) {
        if (im.editRec == im.CursorRecord()) return;  // a row in edit stays in it
        im.SettleEdit();                              // a draw-time edit of another row
        // Handlers run by the settling may have begun a new edit; that one is left alone.
        if (im.Editing()) return;
    }
    if (im.order.empty()) {
        Insert();
        return;
    }
    im.BeginEdit(im.CursorRecord(), im.cursor);
}

// The new row goes in front of the cursor's row, or to position 0 in an empty table. It stays
// unmodified until something is written, so moving away from an untouched insert removes it again.
void TClientDataSet::Insert()
{
    Impl& im = *impl_;
    im.CheckActive();
    im.SettleEdit();
    im.Fire(OnBeforeInsert);  // may refuse by raising; nothing has changed then
    const Row rec = im.AppendRow();
    // The position is read after OnBeforeInsert, since the handler may have moved the cursor.
    int pos = im.cursor < 0 ? 0 : im.cursor;
    im.order.insert(im.order.begin() + pos, rec);
    im.cursor = pos;
    im.eof = im.bof = false;
    im.StartBuffer(rec, pos);
    DataSetState old = state_;
    state_ = DataSetState::Insert;
    im.NotifyState(old);
    im.Notify(DataEvent::DataSetChanged);
    im.Fire(OnAfterInsert);
    im.Fire(OnAfterScroll);
}

void TClientDataSet::Append()
{
    Impl& im = *impl_;
    im.CheckActive();
    im.SettleEdit();
    // This is tested after settling, as cancelling an untouched insert can leave the table empty.
    // The row goes to the end whatever the index says; Post moves it to its sorted place.
    if (!im.order.empty()) {
        // Append inserts after the last row.
        im.Fire(OnBeforeInsert);
        const Row rec = im.AppendRow();
        int pos = static_cast<int>(im.order.size());
        im.order.push_back(rec);
        im.cursor = pos;
        im.eof = im.bof = false;
        im.StartBuffer(rec, pos);
        DataSetState old = state_;
        state_ = DataSetState::Insert;
        im.NotifyState(old);
        im.Notify(DataEvent::DataSetChanged);
        im.Fire(OnAfterInsert);
        im.Fire(OnAfterScroll);
        return;
    }
    Insert();
}

// Collects control text, runs the checks, stores the buffer, moves the row if its key changed, and
// only then returns to Browse. An exception from the handler or a missing required value comes
// before the store is touched, so the row stays in edit with its buffer.
void TClientDataSet::Post()
{
    Impl& im = *impl_;
    im.CheckActive();
    if (!im.Editing()) return;  // nothing to post
    // Text still in a bound control's editor belongs to this post, also when
    // the post comes from a button that takes no focus.
    im.Notify(DataEvent::UpdateRecord);
    // A control that hears UpdateRecord may itself end the edit, so the state is checked again.
    if (!im.Editing()) return;
    const Row rec = im.editRec;
    {
        EventRowScope row(im.eventRec, rec);
        im.Fire(OnBeforePost);  // may raise: the row stays in edit
        // Required fields are tested after OnBeforePost, so the handler can still fill them in.
        for (const auto& field : im.fields)
            if (field->Required() && wire::IsNull(im.EditValue(field->Index())))
                throw EDatabaseError(im.Who() + "field '" + field->FieldName() + "' must have a value");
    }
    const bool wasInsert = state_ == DataSetState::Insert;
    const int pos = im.editPos;
    // This must be worked out before StoreEdit, which overwrites the old key it compares with. An
    // insert always counts as changed, because its row was placed without regard to the index.
    const bool keyChanged =
        im.indexColumn >= 0 && (wasInsert || (im.isWritten[static_cast<std::size_t>(im.indexColumn)] &&
                                              im.buffer[static_cast<std::size_t>(im.indexColumn)] !=
                                                  im.store.At(static_cast<std::size_t>(im.indexColumn), rec)));
    im.StoreEdit(rec, wasInsert);
    im.DropEdit();
    // Reposition compares keys from the store, so it has to follow StoreEdit. It uses the saved
    // pos because DropEdit has reset editPos to -1.
    bool moved = keyChanged && im.Reposition(pos);
    DataSetState old = state_;
    state_ = DataSetState::Browse;
    im.NotifyState(old);
    if (moved) im.Notify(DataEvent::DataSetChanged);
    im.Fire(OnAfterPost);
}

// An edit leaves the stored values alone, as they were never overwritten. A cancelled insert also
// leaves the order, though its empty row stays unused in the store. When OnBeforeCancel raises,
// the edit goes on.
void TClientDataSet::Cancel()
{
    Impl& im = *impl_;
    im.CheckActive();
    if (!im.Editing()) return;
    const Row rec = im.editRec;
    {
        EventRowScope row(im.eventRec, rec);
        im.Fire(OnBeforeCancel);  // reads the values about to be discarded
    }
    const bool wasInsert = state_ == DataSetState::Insert;
    const int pos = im.editPos;
    im.DropEdit();
    if (wasInsert) {
        im.order.erase(im.order.begin() + pos);
        const int count = static_cast<int>(im.order.size());
        // The cursor follows its row, or falls back to the new last one: cancelling an appended
        // fifth row moves it from 4 to 3. In the middle of the table it keeps its position and so
        // lands on the row that followed the insert.
        if (im.cursor > pos || im.cursor >= count) --im.cursor;
        if (count == 0) {
            im.cursor = -1;
            im.eof = im.bof = true;
        }
    }
    DataSetState old = state_;
    state_ = DataSetState::Browse;
    im.NotifyState(old);
    im.Notify(wasInsert ? DataEvent::DataSetChanged : DataEvent::RecordChanged);
    im.Fire(OnAfterCancel);
}

void TClientDataSet::Delete()
{
    Impl& im = *impl_;
    im.CheckActive();
    if (state_ == DataSetState::Insert && im.editRec == im.CursorRecord()) {
        Cancel();  // deleting the row being inserted drops it
        return;
    }
    // A draw-time edit of another row is settled as usual; only a pending edit of the row being
    // deleted is thrown away.
    if (im.Editing() && im.editRec != im.CursorRecord()) im.SettleEdit();
    if (im.order.empty()) throw EDatabaseError(im.Who() + "cannot delete from an empty table");
    im.Fire(OnBeforeDelete);
    const Row rec = im.CursorRecord();
    im.DropEdit();  // a pending edit of the deleted row goes with it
    // Without logging, each row is treated like an inserted one and leaves no trace in the delta.
    switch (im.logChanges ? im.status[rec] : RowStatus::Inserted) {
    case RowStatus::Inserted:
        if (im.logChanges) --im.changeCount;  // never reached the server: it just vanishes
        break;
    case RowStatus::Modified:
        // A modified row is already counted, so the count stays, and its sequence number is
        // reused. The delta gets the accepted values: a cell accepted as 10 and edited to 12 is
        // reported as 10.
        im.deleted.push_back({im.AcceptedValues(rec), im.log[rec].logSeq});
        break;
    case RowStatus::Unchanged:
        im.deleted.push_back({im.RowValues(rec), im.nextLogSeq++});
        ++im.changeCount;
        break;
    }
    // The row's number stays in the store, so its status is reset along with its log entry;
    // ResetChangeLog and GetDelta expect the two to agree.
    im.status[rec] = RowStatus::Unchanged;
    im.log.erase(rec);
    im.order.erase(im.order.begin() + im.cursor);
    const int count = static_cast<int>(im.order.size());
    if (im.cursor >= count) im.cursor = count - 1;
    if (count == 0) im.eof = im.bof = true;
    DataSetState old = state_;
    state_ = DataSetState::Browse;
    im.NotifyState(old);
    im.Notify(DataEvent::DataSetChanged);
    im.Fire(OnAfterDelete);
    im.Fire(OnAfterScroll);
}

bool TClientDataSet::Modified() const { return impl_->Editing() && impl_->modified; }

// This can differ from RecNo when a draw handler put another row into edit.
int TClientDataSet::EditRecNo() const { return impl_->Editing() ? impl_->editPos + 1 : 0; }

// A name used before is redefined in place. Nothing is checked or sorted here; an unknown field
// shows up only when ResolveIndex runs.
void TClientDataSet::AddIndex(std::string name, std::string fieldName, IndexOrder order)
{
    for (auto& def : impl_->indexes) {
        if (def.name == name) {
            def.fieldName = std::move(fieldName);
            def.order = order;
            return;
        }
    }
    impl_->indexes.push_back({std::move(name), std::move(fieldName), order});
}

void TClientDataSet::SetIndexName(std::string name)
{
    Impl& im = *impl_;
    std::string previous = indexName_;
    indexName_ = std::move(name);
    // The name is resolved even while the table is closed, so a wrong one raises at once. The
    // previous name is then restored and resolved again, since the failed attempt has cleared
    // indexColumn.
    try {
        im.ResolveIndex();
    } catch (...) {
        indexName_ = std::move(previous);
        im.ResolveIndex();
        throw;
    }
    if (!Active()) return;
    im.SettleEdit();
    im.SortByIndex();
    im.Notify(DataEvent::DataSetChanged);
}

void TClientDataSet::SetKeyFields(std::vector<std::string> fieldNames) { impl_->keyFieldNames = std::move(fieldNames); }

const std::vector<std::string>& TClientDataSet::KeyFields() const { return impl_->keyFieldNames; }

int TClientDataSet::ChangeCount() const { return impl_->changeCount; }

// Reports posted changes only: an insert still in edit has the status Unchanged and is skipped,
// and an edit's buffered values are not read. Inserted rows list all columns as changed with empty
// originals, modified rows list the written ones, and deleted rows carry only their accepted
// values.
wire::Delta TClientDataSet::GetDelta() const
{
    const Impl& im = *impl_;
    wire::Delta delta;
    delta.columns = im.columns;
    const std::size_t n = im.columns.size();
    // Without key fields every column serves as key. Names given to SetKeyFields are checked only
    // here.
    if (im.keyFieldNames.empty()) {
        for (std::size_t c = 0; c < n; ++c) delta.keyColumns.push_back(c);
    } else {
        for (const auto& key : im.keyFieldNames) {
            auto found = im.fieldIndex.find(key);
            if (found == im.fieldIndex.end()) throw EDatabaseError(im.Who() + "key field '" + key + "' not found");
            delta.keyColumns.push_back(static_cast<std::size_t>(found->second));
        }
    }
    std::vector<std::pair<std::uint64_t, wire::DeltaRow>> rows;
    for (const Row rec : im.order) {
        if (im.status[rec] == RowStatus::Unchanged) continue;
        const detail::RowLog& entry = im.log.at(rec);
        wire::DeltaRow row;
        row.current = im.RowValues(rec);
        if (im.status[rec] == RowStatus::Inserted) {
            row.kind = wire::DeltaKind::Inserted;
            for (std::size_t c = 0; c < n; ++c) row.changed.push_back(c);
            row.original.assign(n, wire::Value{});
        } else {
            row.kind = wire::DeltaKind::Modified;
            row.original.assign(n, wire::Value{});
            const std::vector<wire::Value> accepted = im.AcceptedValues(rec);
            for (const auto& a : entry.original) row.changed.push_back(a.column);
            std::sort(row.changed.begin(), row.changed.end());
            for (std::size_t c : row.changed) row.original[c] = accepted[c];
            // Key columns carry their accepted value even when unchanged, so the receiver can find
            // the row by the key it knew before the edit.
            for (std::size_t key : delta.keyColumns) row.original[key] = accepted[key];
        }
        rows.emplace_back(entry.logSeq, std::move(row));
    }
    for (const auto& gone : im.deleted) {
        wire::DeltaRow row;
        row.kind = wire::DeltaKind::Deleted;
        row.original = gone.original;
        rows.emplace_back(gone.logSeq, std::move(row));
    }
    // Sequence numbers restore the order in which rows were first changed, whatever the index
    // order is. A row edited first and edited again after another row's deletion still comes
    // first.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [seq, row] : rows) delta.rows.push_back(std::move(row));
    return delta;
}

void TClientDataSet::MergeChangeLog() { impl_->ResetChangeLog(); }

void TClientDataSet::UpdateRecord()
{
    if (impl_->Editing()) impl_->Notify(DataEvent::UpdateRecord);
}

bool TClientDataSet::LogChanges() const { return impl_->logChanges; }

// Turning logging off forgets all pending changes. Turning it on again starts from the values the
// rows have then.
void TClientDataSet::SetLogChanges(bool on)
{
    if (!on) impl_->ResetChangeLog();
    impl_->logChanges = on;
}

// Calls nest, and only the outermost one records the state that EnableControls compares with.
void TClientDataSet::DisableControls()
{
    if (disableCount_++ == 0) impl_->disableState = state_;
}

void TClientDataSet::EnableControls()
{
    if (disableCount_ == 0) return;
    // The count must reach 0 before the notices below, since Notify is silent while it is
    // positive. Controls get one summary: after an edit and post within the block the state is
    // Browse again, so only DataSetChanged is sent, while a table closed meanwhile gives only
    // ActiveChanged.
    if (--disableCount_ > 0) return;
    Impl& im = *impl_;
    if (Active()) im.Notify(DataEvent::DataSetChanged);
    im.NotifyState(im.disableState);
}

void TClientDataSet::Refresh() { impl_->Notify(DataEvent::DataSetChanged); }

const FormatSettings& TClientDataSet::GetFormatSettings() const { return impl_->settings; }

void TClientDataSet::SetFormatSettings(FormatSettings settings) { impl_->settings = std::move(settings); }

// Outside a paint, or in a row event's handler, an open table is enough. While a row is drawn,
// that row must exist, and either no edit is running or the running edit is on that same row; this
// matches when Edit would start or continue one.
bool TClientDataSet::CanWriteDrawRow() const
{
    const Impl& im = *impl_;
    if (im.drawRecNo == 0 || im.eventRec != kNoRow) return Active();
    const Row drawn = im.DrawnRecord();
    if (drawn == kNoRow) return false;
    if (state_ == DataSetState::Browse) return true;
    return im.Editing() && im.editRec == drawn;
}

int TClientDataSet::DrawRecNo() const { return impl_->drawRecNo > 0 ? impl_->drawRecNo : 0; }

TClientDataSet::DrawRowScope::DrawRowScope(TClientDataSet& dataSet, int recNo)
    : dataSet_(dataSet), previous_(dataSet.impl_->drawRecNo), previousEventRow_(dataSet.impl_->eventRec)
{
    // 0 means that no paint is running, so a scope opened without a valid row stores -1. Painting
    // then still counts as in progress, and DrawRecNo shows the -1 as 0.
    dataSet_.impl_->drawRecNo = recNo > 0 ? recNo : -1;
    // A row event's handler may be running underneath (a box it shows lets
    // the grid repaint): the drawn row wins over the event's row until the
    // scope ends.
    dataSet_.impl_->eventRec = kNoRow;
}

// Both values go back to what they were, so scopes can nest and an interrupted row event finds its
// row again.
TClientDataSet::DrawRowScope::~DrawRowScope()
{
    dataSet_.impl_->drawRecNo = previous_;
    dataSet_.impl_->eventRec = previousEventRow_;
}

// A source is listed once at most; a second entry would make it hear each notice twice.
void TClientDataSet::AddDataSource(TDataSource* source)
{
    auto& sources = impl_->sources;
    if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
}

void TClientDataSet::RemoveDataSource(TDataSource* source)
{
    auto& sources = impl_->sources;
    sources.erase(std::remove(sources.begin(), sources.end(), source), sources.end());
}

}  // namespace tk
