// The table's column storage: a packet handed over in columns (as a reply
// is decoded) loads exactly as the same packet in rows, refuses the same
// cell with the same message, and the storage keeps every value through
// writes (dictionary codes running out, a value of another kind).

#include <gtest/gtest.h>

#include "DataSupport.h"
#include "wire/Columns.h"

namespace {

using wire::DataPacket;
using wire::FieldKind;
using tk::TClientDataSet;
using wire::Value;

/// The same packet with its rows held by column, each column stored by its
/// kind (a value of another kind turns the column to plain values).
DataPacket Columnar(const DataPacket& rows)
{
    std::vector<wire::ColumnBlock::Store> stores;
    for (const auto& c : rows.columns) stores.push_back(wire::ColumnBlock::StoreFor(c.kind));
    DataPacket p;
    p.columns = rows.columns;
    p.columnar = true;
    p.block = wire::ColumnBlock(stores);
    for (const auto& row : rows.rows) {
        for (std::size_t c = 0; c < row.size(); ++c) p.block.Append(c, row[c]);
        p.block.EndRow();
    }
    return p;
}

void Declare(TClientDataSet& t)
{
    t.AddField("CODE", FieldKind::String, 4);
    t.AddField("DAY", FieldKind::DateTime, 0);
    t.AddField("AMOUNT", FieldKind::Float, 0);
    t.AddField("COUNT", FieldKind::Integer, 0);
    t.AddField("OK", FieldKind::Boolean, 0);
    t.AddIndex("byCode", "CODE", TClientDataSet::IndexOrder::Descending);
    t.SetIndexName("byCode");
}

DataPacket Sample(int rows)
{
    DataPacket p;
    p.AddColumn("CODE", FieldKind::String, 4)
        .AddColumn("DAY", FieldKind::DateTime, 0)
        .AddColumn("AMOUNT", FieldKind::Float, 0)
        .AddColumn("COUNT", FieldKind::Integer, 0)
        .AddColumn("OK", FieldKind::Boolean, 0)
        .AddColumn("EXTRA", FieldKind::String, 20);
    p.AddRow({std::string(""), 0.0, Value{}, Value{}, Value{}, std::int64_t{5}});  // "" and a 0 date: no value
    p.AddRow({std::string("ção"), 46001.0, std::int64_t{7}, std::int64_t{1}, true, std::string("x")});  // 5 bytes, 3 characters
    p.AddRow({std::string("B2"), 46002.0, 2.5, 3.0, false, Value{}});  // a whole float into an integer field
    // More distinct codes than a dictionary holds, in runs.
    for (int i = 0; i < rows; ++i)
        p.AddRow({std::to_string(1000 + i / 2), 46000.0 + i, 0.5 * i, std::int64_t{i}, i % 2 == 0,
                  std::string(i % 3 ? "a" : "b")});
    return p;
}

std::vector<std::string> Texts(TClientDataSet& t)
{
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) {
        std::string row;
        for (int f = 0; f < t.FieldCount(); ++f)
            row += (t.Field(f).IsNull() ? std::string("<null>") : t.Field(f).AsString()) + "|";
        out.push_back(row);
    }
    return out;
}

TEST(ColumnarLoad, APacketInColumnsLoadsAsTheSamePacketInRows)
{
    for (int rows : {0, 10, 700}) {
        const DataPacket p = Sample(rows);
        TClientDataSet fromRows("rows"), fromColumns("columns");
        Declare(fromRows);
        Declare(fromColumns);
        fromRows.LoadFromPacket(p);
        fromColumns.LoadFromPacket(Columnar(p));
        EXPECT_EQ(Texts(fromColumns), Texts(fromRows)) << rows;
        // The same edits give the same delta (extra columns included).
        for (TClientDataSet* t : {&fromRows, &fromColumns}) {
            t->SetRecNo(2);
            t->FieldByName("CODE").SetAsString("Z9");
            t->FieldByName("AMOUNT").SetAsFloat(9.25);
            t->Post();
            t->Last();
            t->Delete();
        }
        EXPECT_EQ(fromColumns.GetDelta(), fromRows.GetDelta()) << rows;
        EXPECT_EQ(Texts(fromColumns), Texts(fromRows)) << rows;
    }
}

TEST(ColumnarLoad, ARefusalNamesTheFirstCellInRowOrderAndLeavesTheTable)
{
    DataPacket p = Sample(5);
    p.rows[6][0] = std::string("TOO LONG");    // row 7, the first column
    p.rows[4][3] = std::string("not a count");  // row 5, a later column: met first
    TClientDataSet fromRows("cdsX"), fromColumns("cdsX");
    Declare(fromRows);
    Declare(fromColumns);
    fromColumns.LoadFromPacket(Sample(1));
    std::string rowsMessage, columnsMessage;
    try {
        fromRows.LoadFromPacket(p);
    } catch (const tk::EDatabaseError& e) {
        rowsMessage = e.what();
    }
    try {
        fromColumns.LoadFromPacket(Columnar(p));
    } catch (const tk::EDatabaseError& e) {
        columnsMessage = e.what();
    }
    EXPECT_EQ(rowsMessage, "cdsX: field 'COUNT' in row 5: a string value does not fit an integer field");
    EXPECT_EQ(columnsMessage, rowsMessage);
    EXPECT_EQ(fromColumns.RecordCount(), 4);  // as it was
}

TEST(ColumnBlock, CellsKeepTheirValuesThroughWrites)
{
    using Store = wire::ColumnBlock::Store;
    wire::ColumnBlock b({Store::Text, Store::Double, Store::Integer});
    std::vector<std::vector<Value>> expected;
    for (int i = 0; i < 300; ++i) {
        std::vector<Value> row{std::string(i % 2 ? "S" : "N"), i * 1.5, std::int64_t{i}};
        if (i % 7 == 0) row[1] = Value{};
        for (std::size_t c = 0; c < row.size(); ++c) b.Append(c, row[c]);
        b.EndRow();
        expected.push_back(row);
    }
    // Past the dictionary's codes, a value of another kind, no value.
    for (int i = 0; i < 300; ++i) {
        expected[i][0] = std::string("code ") + std::to_string(i);
        b.Set(0, i, expected[i][0]);
    }
    expected[3][1] = std::string("three");
    b.Set(1, 3, expected[3][1]);
    expected[4][2] = Value{};
    b.Set(2, 4, expected[4][2]);
    EXPECT_FALSE(b.columns[0].coded);
    EXPECT_EQ(b.columns[1].store, Store::Values);
    for (std::size_t r = 0; r < expected.size(); ++r)
        for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(b.At(c, r), expected[r][c]) << r << "," << c;
}

}  // namespace
