// Loading a data packet into a table, in three jobs: plan the columns, fill
// the rows, commit. The first two build everything aside and are the only
// ones that refuse; a refusal names the field, the column or the row and
// what did not fit, and leaves the table as it was. The commit cannot fail.

#include <cstdint>
#include <deque>

#include "toolkit/DataSet.h"
#include "toolkit/DataSetImpl.h"

namespace tk {

using detail::LoadPlan;
using detail::LoadSetup;
using detail::Record;
using detail::RowStatus;
using detail::Take;

namespace {

void SetNull(wire::Value& slot)
{
    if (slot.index() != 0) slot.emplace<std::monostate>();
}

void SetDouble(wire::Value& slot, double d)
{
    if (auto p = std::get_if<double>(&slot))
        *p = d;
    else
        slot.emplace<double>(d);
}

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

/// Whether an owned packet row loads with every value as it is, in the
/// packet's column order; "" and a 0 date become no value in place, as the
/// copy makes them.
bool LoadsAsIs(std::vector<wire::Value>& row, const std::vector<detail::ColumnTake>& takes)
{
    for (std::size_t c = 0; c < takes.size(); ++c) {
        wire::Value& given = row[c];
        if (given.index() == 0) continue;
        switch (takes[c].take) {
        case Take::String: {
            const auto* text = std::get_if<std::string>(&given);
            if (!text || text->size() > takes[c].maxBytes) return false;
            if (text->empty()) given.emplace<std::monostate>();
            break;
        }
        case Take::Number:
            if (!std::holds_alternative<double>(given)) return false;
            break;
        case Take::Date: {
            const auto* d = std::get_if<double>(&given);
            if (!d) return false;
            if (*d == 0) given.emplace<std::monostate>();
            break;
        }
        case Take::Integer:
            if (!std::holds_alternative<std::int64_t>(given)) return false;
            break;
        case Take::AsGiven: break;
        default: return false;
        }
    }
    return true;
}

/// Takes one value the common way into its slot, reusing the slot's
/// storage. False when the value needs Normalize (a conversion or a refusal).
bool TakeDirect(wire::Value& slot, const wire::Value& given, const detail::ColumnTake& t)
{
    switch (t.take) {
    case Take::String:
        if (given.index() == 0) {
            SetNull(slot);
            return true;
        }
        if (auto text = std::get_if<std::string>(&given); text && text->size() <= t.maxBytes) {
            // Bytes within the size are characters within it.
            if (text->empty())
                SetNull(slot);
            else if (auto held = std::get_if<std::string>(&slot))
                *held = *text;  // the slot's buffer is reused
            else
                slot.emplace<std::string>(*text);
            return true;
        }
        return false;
    case Take::Number:
    case Take::Date:
        if (given.index() == 0) {
            SetNull(slot);
            return true;
        }
        if (auto d = std::get_if<double>(&given)) {
            if (t.take == Take::Date && *d == 0)
                SetNull(slot);  // 0 is "no date"
            else
                SetDouble(slot, *d);
            return true;
        }
        return false;
    case Take::Integer:
        if (given.index() == 0) {
            SetNull(slot);
            return true;
        }
        if (auto i = std::get_if<std::int64_t>(&given)) {
            if (auto p = std::get_if<std::int64_t>(&slot))
                *p = *i;
            else
                slot.emplace<std::int64_t>(*i);
            return true;
        }
        return false;
    case Take::AsGiven:
        slot = given;
        return true;
    default: return false;
    }
}

}  // namespace

// ---- 1. plan the columns ----------------------------------------------------

LoadSetup TClientDataSet::Impl::PlanLoad(const wire::DataPacket& packet, wire::DataPacket* owned)
{
    LoadSetup setup;
    setup.fromPacket = fields.empty() || fieldsFromPacket;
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
    takes.assign(columnCount, detail::ColumnTake{});
    for (std::size_t c = 0; c < columnCount; ++c) {
        if (chosen.source[c] < 0)
            takes[c].take = Take::None;
        else if (c >= fieldCount)
            takes[c].take = Take::AsGiven;  // extra columns: kept as given
        else
            takes[c] = TakeFor(c < fields.size() ? *fields[c] : *setup.newFields[c - fields.size()]);
    }

    // A packet row whose values all load unchanged, in the packet's column
    // order, is taken whole when the packet is ours to take apart.
    setup.takeRows = owned && columnCount == packet.columns.size();
    for (std::size_t c = 0; setup.takeRows && c < columnCount; ++c)
        setup.takeRows = chosen.source[c] == static_cast<int>(c) && takes[c].take != Take::General;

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
    return setup;
}

// ---- 2. fill the rows ---------------------------------------------------------

void TClientDataSet::Impl::FillRows(const wire::DataPacket& packet, wire::DataPacket* owned, const LoadSetup& setup)
{
    const LoadPlan& chosen = setup.reusePlan ? plan : setup.fresh;
    const std::vector<int>& source = chosen.source;
    const std::size_t columnCount = chosen.columns.size();
    auto fieldAt = [&](std::size_t column) -> const TField& {
        return column < fields.size() ? *fields[column] : *setup.newFields[column - fields.size()];
    };
    // The rows are built in the spare storage, reusing its rows' vectors.
    std::deque<Record>& rows = spare;
    rows.resize(packet.rows.size());
    for (std::size_t r = 0; r < packet.rows.size(); ++r) {
        const auto& row = packet.rows[r];
        if (row.size() != packet.columns.size())
            throw EDatabaseError(Who() + "row " + std::to_string(r + 1) + " of the data packet has " +
                                 std::to_string(row.size()) + " values for " + std::to_string(packet.columns.size()) +
                                 " columns");
        Record& rec = rows[r];
        rec.status = RowStatus::Unchanged;
        rec.original.clear();
        rec.seq = r;
        rec.logSeq = 0;
        if (setup.takeRows && LoadsAsIs(owned->rows[r], takes)) {
            rec.values.swap(owned->rows[r]);
            continue;
        }
        rec.values.resize(columnCount);
        wire::Value* slots = rec.values.data();
        for (std::size_t c = 0; c < columnCount; ++c) {
            wire::Value& slot = slots[c];
            if (takes[c].take == Take::None) {
                SetNull(slot);
                continue;
            }
            const wire::Value& given = row[source[c]];
            if (TakeDirect(slot, given, takes[c])) continue;
            slot = given;
            Normalize(slot, fieldAt(c), r + 1);  // names the field, the row and the value
        }
    }
}

// ---- 3. commit ------------------------------------------------------------------

void TClientDataSet::Impl::CommitLoad(const wire::DataPacket& packet, LoadSetup& setup)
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
    store.swap(spare);
    // The previous rows are kept as the spare for the next load: a reload
    // then fills their vectors and strings again instead of freeing them
    // here and allocating them anew.
    order.clear();
    order.reserve(store.size());
    for (Record& rec : store) order.push_back(&rec);
    nextSeq = store.size();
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
