// Loading a data packet into a table, in three jobs: plan the columns, fill
// the rows, commit. The first two build everything aside and are the only
// ones that refuse; a refusal names the field, the column or the row and
// what did not fit, and leaves the table as it was. The commit cannot fail.

#include <cstdint>
#include <stdexcept>

#include "toolkit/DataSet.h"
#include "toolkit/DataSetImpl.h"
#include "toolkit/Utf8.h"

namespace tk {

using detail::LoadPlan;
using detail::LoadSetup;
using detail::Row;
using detail::RowStatus;
using detail::Take;

namespace {

using Store = wire::ColumnBlock::Store;

/// How a column of a field of this kind and size takes its values.
detail::ColumnTake TakeFor(const TField& field)
{
    detail::ColumnTake t;
    switch (field.Kind()) {
    case wire::FieldKind::String:
    case wire::FieldKind::FixedString:
        t.take = Take::String;
        t.maxBytes = field.Size() > 0 ? static_cast<std::size_t>(field.Size()) : SIZE_MAX;
        break;
    case wire::FieldKind::Float: t.take = Take::Number; break;
    case wire::FieldKind::DateTime: t.take = Take::Date; break;
    case wire::FieldKind::Integer: t.take = Take::Integer; break;
    default: t.take = Take::General; break;
    }
    return t;
}

/// Appends one value the common way to column `c`. False when the value
/// needs Normalize (a conversion or a refusal).
bool AppendDirect(wire::ColumnBlock& block, std::size_t c, const wire::Value& given, const detail::ColumnTake& t)
{
    if (given.index() == 0) {
        block.AppendNull(c);
        return true;
    }
    switch (t.take) {
    case Take::String:
        if (auto text = std::get_if<std::string>(&given); text && text->size() <= t.maxBytes) {
            // Bytes within the size are characters within it.
            if (text->empty())
                block.AppendNull(c);
            else
                block.AppendText(c, *text);
            return true;
        }
        return false;
    case Take::Number:
    case Take::Date:
        if (auto d = std::get_if<double>(&given)) {
            if (t.take == Take::Date && *d == 0)
                block.AppendNull(c);  // 0 is "no date"
            else
                block.AppendDouble(c, *d);
            return true;
        }
        return false;
    case Take::Integer:
        if (auto i = std::get_if<std::int64_t>(&given)) {
            block.AppendInteger(c, *i);
            return true;
        }
        return false;
    case Take::AsGiven:
        block.Append(c, given);
        return true;
    default: return false;
    }
}

/// A refusal found while taking a packet's columns: the first in row order
/// (then column order) is the one a row-by-row load meets first.
struct Refusal {
    std::size_t row = SIZE_MAX;
    std::size_t column = SIZE_MAX;
    std::string message;
    void Keep(std::size_t r, std::size_t c, std::string text)
    {
        if (r < row || (r == row && c < column)) {
            row = r;
            column = c;
            message = std::move(text);
        }
    }
};

}  // namespace

// ---- 1. plan the columns ----------------------------------------------------

LoadSetup TClientDataSet::Impl::PlanLoad(const wire::DataPacket& packet, wire::DataPacket* owned)
{
    LoadSetup setup;
    setup.fromPacket = fields.empty() || fieldsFromPacket;
    // A packet decoded into columns, ours to take apart: its columns become
    // the table's storage, each checked (and converted where it must be)
    // as a whole.
    setup.takeBlock = owned && owned->columnar;
    // The column mapping: the last load's when the packet has the same
    // columns (and no field was added since), else made afresh.
    setup.reusePlan = plan.valid && plan.packetColumns == packet.columns;
    if (!setup.reusePlan) {
        LoadPlan& fresh = setup.fresh;
        std::vector<wire::PacketColumn> newFieldColumns;
        std::vector<bool> used(packet.columns.size(), false);
        for (const auto& field : fields) {
            auto found = packet.ColumnIndex(field->FieldName());
            if (!found && !setup.fromPacket)
                throw EDatabaseError(Who() + "field '" + field->FieldName() + "' not found in the data packet");
            fresh.source.push_back(found ? static_cast<int>(*found) : -1);
            if (found) used[*found] = true;
            fresh.columns.push_back(columns[field->Index()]);
        }
        for (std::size_t c = 0; c < packet.columns.size(); ++c) {
            if (used[c]) continue;
            for (std::size_t d = 0; d < c; ++d)
                if (packet.columns[d].name == packet.columns[c].name)
                    throw EDatabaseError(Who() + "the data packet has column '" + packet.columns[c].name + "' twice");
            if (setup.fromPacket) newFieldColumns.push_back(packet.columns[c]);
            fresh.source.push_back(static_cast<int>(c));
            fresh.columns.push_back(packet.columns[c]);
        }
        for (const auto& col : newFieldColumns)
            setup.newFields.push_back(std::make_unique<TField>(ds, col.name, col.kind, col.size,
                                                               static_cast<int>(fields.size() + setup.newFields.size())));
    }
    const LoadPlan& chosen = setup.reusePlan ? plan : setup.fresh;
    const std::size_t columnCount = chosen.columns.size();
    const std::size_t fieldCount = fields.size() + setup.newFields.size();

    // How each column takes its values. The common cases are done while
    // filling with the slot's storage reused; anything else (a conversion, a
    // refusal) goes through Normalize, which gives the same results and
    // messages. Kept in the table: a scratch table reloads often.
    // A plan reused finds the takes it was given (AddField makes a new plan).
    if (setup.reusePlan && takesOfPlan) {
        FinishPlan(setup);
        return setup;
    }
    takesOfPlan = setup.reusePlan;
    takes.assign(columnCount, detail::ColumnTake{});
    for (std::size_t c = 0; c < columnCount; ++c) {
        if (chosen.source[c] < 0)
            takes[c].take = Take::None;
        else if (c >= fieldCount)
            takes[c].take = Take::AsGiven;  // extra columns: kept as given
        else
            takes[c] = TakeFor(c < fields.size() ? *fields[c] : *setup.newFields[c - fields.size()]);
    }

    FinishPlan(setup);
    return setup;
}

void TClientDataSet::Impl::FinishPlan(LoadSetup& setup)
{
    // The active index, over the fields the table will have. One on a field
    // the packet did not bring (fields taken from the packet) leaves the rows
    // in packet order.
    if (!ds.indexName_.empty()) {
        const detail::IndexDef* def = nullptr;
        for (const auto& d : indexes)
            if (d.name == ds.indexName_) def = &d;
        if (!def) throw EDatabaseError(Who() + "index '" + ds.indexName_ + "' not found");
        setup.indexed = fieldIndex.count(def->fieldName) > 0;
        for (const auto& f : setup.newFields) setup.indexed = setup.indexed || f->FieldName() == def->fieldName;
    }
}

// ---- 2. fill the rows ---------------------------------------------------------

namespace {

bool SameStores(const wire::ColumnBlock& block, const std::vector<Store>& stores)
{
    if (block.Width() != stores.size()) return false;
    for (std::size_t c = 0; c < stores.size(); ++c)
        if (block.columns[c].store != stores[c]) return false;
    return true;
}

/// Fills `fill` (columns of these stores, no rows) from a packet's rows when
/// every cell is taken as it is: each column sized once and its cells
/// written in place. False, with `fill` holding a part, at the first cell
/// that needs more (a conversion, a refusal, a row of another width); the
/// caller then loads cell by cell.
bool FillDirect(const wire::DataPacket& packet, const std::vector<int>& source,
                const std::vector<detail::ColumnTake>& takes, const std::vector<Store>& stores,
                wire::ColumnBlock& fill)
{
    const std::size_t columnCount = takes.size();
    for (std::size_t c = 0; c < columnCount; ++c) {
        switch (takes[c].take) {
        case Take::None: break;
        case Take::String:
            if (stores[c] != Store::Text) return false;
            break;
        case Take::Number:
        case Take::Date:
            if (stores[c] != Store::Double) return false;
            break;
        case Take::Integer:
            if (stores[c] != Store::Integer) return false;
            break;
        default: return false;
        }
    }
    const std::size_t rowCount = packet.rows.size();
    const std::size_t words = (rowCount + 63) / 64;
    for (std::size_t c = 0; c < columnCount; ++c) {
        wire::ColumnBlock::Column& col = fill.columns[c];
        col.nulls.assign(words, 0);
        switch (col.store) {
        case Store::Text: col.bytes.assign(rowCount, 0); break;
        case Store::Double: col.doubles.assign(rowCount, 0); break;
        case Store::Integer: col.integers.assign(rowCount, 0); break;
        default: col.bytes.assign(rowCount, 0); break;
        }
        if (takes[c].take == Take::None)
            for (std::size_t r = 0; r < rowCount; ++r) wire::ColumnBlock::SetNullBit(col, r, true);
        col.size = rowCount;  // Uncode reads the cells written so far; set again below
    }
    for (std::size_t r = 0; r < rowCount; ++r) {
        const std::vector<wire::Value>& row = packet.rows[r];
        if (row.size() != packet.columns.size()) return false;
        const std::uint64_t bit = std::uint64_t{1} << (r & 63);
        for (std::size_t c = 0; c < columnCount; ++c) {
            const detail::ColumnTake& t = takes[c];
            if (t.take == Take::None) continue;
            wire::ColumnBlock::Column& col = fill.columns[c];
            const wire::Value& given = row[static_cast<std::size_t>(source[c])];
            if (given.index() == 0) {
                col.nulls[r >> 6] |= bit;
                continue;
            }
            switch (t.take) {
            case Take::String: {
                const std::string* text = std::get_if<std::string>(&given);
                if (!text || text->size() > t.maxBytes) return false;  // Bytes within the size are characters within it.
                if (text->empty()) {
                    col.nulls[r >> 6] |= bit;
                    break;
                }
                if (col.coded) {
                    bool full = false;
                    const std::uint8_t code = fill.CodeOf(col, *text, full);
                    if (!full) {
                        col.bytes[r] = code;
                        break;
                    }
                    col.size = r;
                    fill.Uncode(col);
                    col.offsets.resize(rowCount);
                    col.size = rowCount;
                }
                col.offsets[r] = fill.AddText(*text);
                break;
            }
            case Take::Number:
            case Take::Date: {
                const double* d = std::get_if<double>(&given);
                if (!d) return false;
                if (t.take == Take::Date && *d == 0)
                    col.nulls[r >> 6] |= bit;  // 0 is "no date"
                else
                    col.doubles[r] = *d;
                break;
            }
            default: {
                const std::int64_t* i = std::get_if<std::int64_t>(&given);
                if (!i) return false;
                col.integers[r] = *i;
                break;
            }
            }
        }
    }
    fill.rows = rowCount;
    return true;
}

}  // namespace

void TClientDataSet::Impl::FillRows(const wire::DataPacket& packet, wire::DataPacket* owned, const LoadSetup& setup,
                                    wire::ColumnBlock& fill)
{
    const LoadPlan& chosen = setup.reusePlan ? plan : setup.fresh;
    const std::vector<int>& source = chosen.source;
    const std::size_t columnCount = chosen.columns.size();
    const std::size_t fieldCount = fields.size() + setup.newFields.size();
    auto fieldAt = [&](std::size_t column) -> const TField& {
        return column < fields.size() ? *fields[column] : *setup.newFields[column - fields.size()];
    };
    // Extra columns keep the packet's kind; field columns the field's.
    std::vector<Store>& stores = fillStores;
    stores.resize(columnCount);
    for (std::size_t c = 0; c < columnCount; ++c)
        stores[c] = wire::ColumnBlock::StoreFor(c < fieldCount ? fieldAt(c).Kind() : chosen.columns[c].kind);
    const std::size_t rowCount = packet.RowCount();

    if (setup.takeBlock) {
        // The packet's columns, taken one by one: most as they are (their
        // texts stay where the decoder put them), the others converted cell
        // by cell into the same arena.
        wire::ColumnBlock& in = owned->block;
        // The packet's columns in the table's order (the usual case): the
        // block itself becomes the storage.
        bool inOrder = in.Width() == columnCount;
        for (std::size_t c = 0; inOrder && c < columnCount; ++c) inOrder = source[c] == static_cast<int>(c);
        wire::ColumnBlock out;
        if (inOrder) {
            out = std::move(in);
        } else {
            out.arena = std::move(in.arena);
            out.rows = rowCount;
            out.columns.resize(columnCount);
        }
        Refusal refusal;
        wire::Value v;
        for (std::size_t c = 0; c < columnCount; ++c) {
            wire::ColumnBlock::Column& dest = out.columns[c];
            const detail::ColumnTake& t = takes[c];
            if (t.take == Take::None) {
                dest.store = stores[c];
                for (std::size_t r = 0; r < rowCount; ++r) out.AppendNull(c);
                continue;
            }
            wire::ColumnBlock::Column& src = inOrder ? dest : in.columns[static_cast<std::size_t>(source[c])];
            bool taken = false;
            switch (t.take) {
            case Take::AsGiven: taken = true; break;
            case Take::String:
                if (src.store != Store::Text) break;
                taken = true;
                if (src.coded) {
                    // The dictionary's texts are the column's texts.
                    for (std::size_t k = 0; taken && k < src.dict.size(); ++k) {
                        const std::string_view text = out.ArenaText(src.dict[k]);
                        if (text.size() > t.maxBytes && Utf8Length(text) > t.maxBytes) taken = false;
                        if (!text.empty()) continue;
                        for (std::size_t r = 0; r < rowCount; ++r)
                            if (src.bytes[r] == k) wire::ColumnBlock::SetNullBit(src, r, true);
                    }
                } else {
                    for (std::size_t r = 0; r < rowCount; ++r) {
                        if (out.IsNull(src, r)) continue;
                        const std::string_view text = out.TextAt(src, r);
                        if (text.empty()) wire::ColumnBlock::SetNullBit(src, r, true);
                        else if (text.size() > t.maxBytes && Utf8Length(text) > t.maxBytes) {
                            taken = false;
                            break;
                        }
                    }
                }
                break;
            case Take::Number: taken = src.store == Store::Double; break;
            case Take::Date:
                taken = src.store == Store::Double;
                if (taken)
                    for (std::size_t r = 0; r < rowCount; ++r)
                        if (src.doubles[r] == 0) wire::ColumnBlock::SetNullBit(src, r, true);  // 0 is "no date"
                break;
            case Take::Integer: taken = src.store == Store::Integer; break;
            default: taken = src.store == stores[c] && stores[c] != Store::Values; break;
            }
            if (taken) {
                if (!inOrder) dest = std::move(src);
                continue;
            }
            // Cell by cell, through the checks a row-by-row load makes.
            wire::ColumnBlock::Column given = std::move(src);
            dest = wire::ColumnBlock::Column{};
            dest.store = stores[c];
            for (std::size_t r = 0; r < rowCount; ++r) {
                out.Read(given, r, v);
                if (!AppendDirect(out, c, v, t)) {
                    try {
                        Normalize(v, fieldAt(c), r + 1);  // names the field, the row and the value
                    } catch (const EDatabaseError& e) {
                        refusal.Keep(r, c, e.what());
                        break;
                    }
                    out.Append(c, v);
                }
            }
        }
        if (!refusal.message.empty()) throw EDatabaseError(refusal.message);
        fill = std::move(out);
        return;
    }

    // Row by row into the spare storage when it has the same columns (its
    // storage filled again), else into new storage.
    if (SameStores(spare, stores)) {
        fill = std::move(spare);
        fill.Clear();
    } else {
        fill = wire::ColumnBlock(stores);
    }
    // A few rows are appended (sizing each column costs more than they do).
    if (!packet.columnar && rowCount > 16) {
        if (FillDirect(packet, source, takes, stores, fill)) return;
        fill.Clear();
    }
    if (rowCount > 16) fill.Reserve(rowCount, 0);
    wire::Value v;
    for (std::size_t r = 0; r < rowCount; ++r) {
        const std::vector<wire::Value>* row = nullptr;
        if (!packet.columnar) {
            row = &packet.rows[r];
            if (row->size() != packet.columns.size())
                throw EDatabaseError(Who() + "row " + std::to_string(r + 1) + " of the data packet has " +
                                     std::to_string(row->size()) + " values for " +
                                     std::to_string(packet.columns.size()) + " columns");
        }
        for (std::size_t c = 0; c < columnCount; ++c) {
            if (takes[c].take == Take::None) {
                fill.AppendNull(c);
                continue;
            }
            const auto s = static_cast<std::size_t>(source[c]);
            const wire::Value* given = &v;
            if (row)
                given = &(*row)[s];
            else
                packet.block.Get(s, r, v);
            if (AppendDirect(fill, c, *given, takes[c])) continue;
            if (given != &v) v = *given;
            Normalize(v, fieldAt(c), r + 1);  // names the field, the row and the value
            fill.Append(c, v);
        }
        fill.EndRow();
    }
}

// ---- 3. commit ------------------------------------------------------------------

void TClientDataSet::Impl::CommitLoad(const wire::DataPacket& packet, LoadSetup& setup, wire::ColumnBlock& fill)
{
    const bool wasActive = ds.Active();
    const DataSetState old = ds.state_;
    DropEdit();
    for (auto& field : setup.newFields) {
        fieldIndex.emplace(field->FieldName(), field->Index());
        fields.push_back(std::move(field));
    }
    if (setup.fromPacket) fieldsFromPacket = true;
    if (!setup.reusePlan) {
        columns = setup.fresh.columns;
        // A plan that created fields is made again by the next load, which
        // then finds them declared.
        const bool created = !setup.newFields.empty();
        plan = std::move(setup.fresh);
        plan.valid = !created;
        if (plan.valid) plan.packetColumns = packet.columns;
    } else if (columns.size() != plan.columns.size()) {
        columns = plan.columns;  // a close dropped the extra columns
    }
    // The previous rows go now: a large table does not hold two loads.
    RecycleStore();
    store = std::move(fill);
    const std::size_t n = store.Rows();
    status.assign(n, RowStatus::Unchanged);
    log.clear();
    scratch.resize(store.Width());
    order.resize(n);
    for (std::size_t r = 0; r < n; ++r) order[r] = static_cast<Row>(r);
    deleted.clear();
    changeCount = 0;
    cursor = order.empty() ? -1 : 0;
    eof = order.empty();
    bof = true;
    ds.state_ = DataSetState::Browse;
    if (setup.indexed) {
        ResolveIndex();  // planned: it finds its field
        SortByIndex();
    } else {
        indexColumn = -1;
    }
    cursor = order.empty() ? -1 : 0;

    NotifyState(old);
    if (wasActive) Notify(DataEvent::DataSetChanged);
    Fire(ds.OnAfterOpen);
    Fire(ds.OnAfterScroll);
}

}  // namespace tk
