// Loading packets: declared columns required, extra columns kept, tables
// without declared fields take the packet's columns, and a refused packet
// leaves the table exactly as it was.

#include <gtest/gtest.h>

#include "DataSupport.h"

namespace {

using wire::DataPacket;
using wire::FieldKind;
using tk::TClientDataSet;
using wire::Value;

// Checks what loading a packet does to a table: which packets are accepted, how their columns meet
// the declared fields, and what survives a refused load. The packets built here have two valid
// columns and one row, and tests add further rows, good or bad. A load replaces the rows, empties
// the change log and puts the cursor on the first row, while a refused load changes nothing, not
// even a row in edit. Tests of extra columns also post an edit and read the delta, because such
// columns are not reachable as fields. The last test repeats these rules over 400 rows.
DataPacket BranchPacket(const std::string& branch)
{
    DataPacket p;
    p.AddColumn("CDFILIAL", FieldKind::String, 4).AddColumn("NRAPURACFAT", FieldKind::String, 10);
    p.AddRow({branch, "0000000001"});
    return p;
}

class Load : public ::testing::Test {
protected:
    Load()
    {
        ds.AddField("CDFILIAL", FieldKind::FixedString, 4);
        ds.AddField("NRAPURACFAT", FieldKind::FixedString, 10);
        ds.LoadFromPacket(BranchPacket("0001"));
        // Created only now so that the events of the first load are not recorded.
        recorder = std::make_unique<tktest::EventRecorder>(ds);
    }

    /// The load must fail with `message` and leave everything as it was.
    void ExpectRefused(const DataPacket& p, const char* message)
    {
        // The write opens an edit and is left unposted, so the table holds both an old and a new
        // value while the load fails.
        ds.FieldByName("NRAPURACFAT").SetAsString("0000000002");  // a row in edit survives too
        recorder->Take();
        try {
            ds.LoadFromPacket(p);
            FAIL() << "no error";
        } catch (const tk::EDatabaseError& e) {
            EXPECT_STREQ(e.what(), message);
        }
        // Links and handlers must not hear of a refused load at all.
        EXPECT_EQ(recorder->Take(), std::vector<std::string>{});
        EXPECT_EQ(ds.State(), tk::DataSetState::Edit);
        EXPECT_EQ(ds.RecordCount(), 1);
        EXPECT_EQ(ds.FieldByName("CDFILIAL").AsString(), "0001");
        EXPECT_EQ(ds.FieldByName("NRAPURACFAT").AsString(), "0000000002");
        ds.Cancel();
        // The value from before the edit also survived, since Cancel could still bring it back.
        EXPECT_EQ(ds.FieldByName("NRAPURACFAT").AsString(), "0000000001");
    }

    TClientDataSet ds{"cdsDtApuracao"};
    // Declared after the table, so it is destroyed first and never outlives what it listens to.
    std::unique_ptr<tktest::EventRecorder> recorder;
};

TEST_F(Load, APacketThatLacksADeclaredColumnIsRefused)
{
    DataPacket p;
    p.AddColumn("CDFILIAL", FieldKind::String, 4);
    p.AddRow({"0002"});
    ExpectRefused(p, "cdsDtApuracao: field 'NRAPURACFAT' not found in the data packet");
}

TEST_F(Load, AValueLongerThanItsFieldIsRefused)
{
    DataPacket p = BranchPacket("0001");
    // Five characters for a size of 4. The message counts packet rows from 1, so this added row is
    // row 2.
    p.AddRow({"00010", "0000000003"});
    ExpectRefused(p, "cdsDtApuracao: field 'CDFILIAL' in row 2: '00010' has 5 characters, more than the field's size "
                     "of 4");
}

TEST_F(Load, AValueOfTheWrongKindIsRefused)
{
    DataPacket p = BranchPacket("0001");
    // The column is declared as String in the packet, which the fixed field accepts; the check
    // that fails here is on the value in the cell.
    p.AddRow({std::int64_t{7}, "0000000003"});
    ExpectRefused(p, "cdsDtApuracao: field 'CDFILIAL' in row 2: an integer value does not fit a fixed string field");
}

TEST_F(Load, ARowOfTheWrongLengthIsRefused)
{
    DataPacket p = BranchPacket("0001");
    // Pushed straight into `rows` because AddRow would fill the short row up with a missing value.
    p.rows.push_back({"0002"});
    ExpectRefused(p, "cdsDtApuracao: row 2 of the data packet has 1 values for 2 columns");
}

TEST_F(Load, ExtraColumnsAreKeptButNotFields)
{
    DataPacket p;
    // The columns come in another order than the fields and are matched by name.
    p.AddColumn("IDBLOQUEADO", FieldKind::String, 1)
        .AddColumn("NRAPURACFAT", FieldKind::String, 10)
        .AddColumn("CDFILIAL", FieldKind::String, 4);
    p.AddRow({"S", "0000000005", "0003"});
    ds.LoadFromPacket(p);
    EXPECT_EQ(ds.FieldCount(), 2);
    EXPECT_EQ(ds.FindField("IDBLOQUEADO"), nullptr);
    EXPECT_EQ(ds.FieldByName("CDFILIAL").AsString(), "0003");
    ds.FieldByName("CDFILIAL").SetAsString("0004");
    ds.Post();
    // The delta lists the declared fields first, in their own order, and then the extra column,
    // which is why IDBLOQUEADO stands at position 2 though the packet had it first.
    wire::Delta delta = ds.GetDelta();
    ASSERT_EQ(delta.columns.size(), 3u);
    EXPECT_EQ(delta.columns[2].name, "IDBLOQUEADO");
    // The extra value travels with the edited row although no field shows it.
    EXPECT_EQ(delta.rows[0].current, (std::vector<Value>{"0004", "0000000005", "S"}));
}

TEST_F(Load, ATableWithoutDeclaredFieldsTakesThePacketColumns)
{
    TClientDataSet fili("cdsFiliFatur");
    DataPacket p;
    p.AddColumn("CDFILIAL", FieldKind::String, 4).AddColumn("IDTPFATUR", FieldKind::String, 1);
    // Even a packet without rows gives the table its fields, with the names and sizes of the
    // columns.
    fili.LoadFromPacket(p);
    EXPECT_TRUE(fili.IsEmpty());
    EXPECT_EQ(fili.FieldCount(), 2);
    EXPECT_EQ(fili.Field(1).FieldName(), "IDTPFATUR");
    EXPECT_EQ(fili.Field(0).Size(), 4);
    p.AddRow({"0001", "M"});
    fili.LoadFromPacket(p);
    EXPECT_FALSE(fili.IsEmpty());
    EXPECT_EQ(fili.FieldByName("IDTPFATUR").AsString(), "M");
}

TEST_F(Load, AnIndexOnAColumnNoPacketHasBroughtKeepsPacketOrderUntilOneBringsIt)
{
    TClientDataSet list("cdsLista");
    DataPacket codes;
    codes.AddColumn("CODE", FieldKind::String, 4);
    codes.AddRow({"b"}).AddRow({"a"});
    list.LoadFromPacket(codes);
    // The packet order is "b", "a", so "a" in front shows that the index sorts.
    list.AddIndex("lista", "CODE", TClientDataSet::IndexOrder::Ascending);
    list.SetIndexName("lista");
    list.First();
    EXPECT_EQ(list.FieldByName("CODE").AsString(), "a");
    // The index now names a column the table does not have yet.
    list.AddIndex("lista", "RANK", TClientDataSet::IndexOrder::Descending);
    // The missing RANK must neither fail the load nor leave the rows sorted by the earlier
    // definition of the index.
    list.LoadFromPacket(codes);
    EXPECT_EQ(list.FieldByName("CODE").AsString(), "b");
    EXPECT_EQ(list.RecordCount(), 2);
    DataPacket ranked;
    ranked.AddColumn("CODE", FieldKind::String, 4).AddColumn("RANK", FieldKind::Integer);
    // Descending by RANK puts "a" with 2 before "b" with 1, the reverse of the packet order.
    ranked.AddRow({"b", std::int64_t{1}}).AddRow({"a", std::int64_t{2}});
    list.LoadFromPacket(ranked);
    EXPECT_EQ(list.FieldByName("CODE").AsString(), "a");
    list.Next();
    EXPECT_EQ(list.FieldByName("CODE").AsString(), "b");
}

TEST_F(Load, EmptyStringsAndZeroDatesLoadAsNoValue)
{
    TClientDataSet dt("cdsDtApurBloq");
    dt.AddField("DTFIMAPURAC", FieldKind::DateTime);
    dt.AddField("IDBLOQUEADO", FieldKind::String, 1);
    DataPacket p;
    p.AddColumn("DTFIMAPURAC", FieldKind::DateTime).AddColumn("IDBLOQUEADO", FieldKind::String, 1);
    // Both cells hold a real value in the packet, a zero date and an empty text, and become
    // missing values on the way in.
    p.AddRow({0.0, ""});
    dt.LoadFromPacket(p);
    EXPECT_TRUE(dt.FieldByName("DTFIMAPURAC").IsNull());
    EXPECT_TRUE(dt.FieldByName("IDBLOQUEADO").IsNull());
}

TEST_F(Load, TheCursorStartsOnTheFirstRowAndTheLogIsEmpty)
{
    ds.FieldByName("NRAPURACFAT").SetAsString("0000000002");
    // Leaves one posted change in the log, which the next load has to clear.
    ds.Post();
    DataPacket p = BranchPacket("0001");
    p.AddRow({"0002", "0000000009"});
    ds.Last();
    ds.LoadFromPacket(p);
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.ChangeCount(), 0);
}

TEST_F(Load, ClosingDiscardsTheRows)
{
    ds.Close();
    EXPECT_FALSE(ds.Active());
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 0);
    EXPECT_EQ(ds.State(), tk::DataSetState::Inactive);
    // A closed table still answers questions about its state, but moving the cursor is an error.
    EXPECT_THROW(ds.First(), tk::EDatabaseError);
}

// A scratch table loads packets of the same columns over and over: each load
// shows exactly its own packet, whatever the loads before left behind
// (edited rows, more rows, a refused packet).
TEST_F(Load, RepeatedLoadsOfTheSameColumnsShowExactlyTheirPacket)
{
    DataPacket three = BranchPacket("0001");
    three.AddRow({"0002", "0000000002"});
    three.AddRow({"0003", "0000000003"});
    ds.LoadFromPacket(three);
    ds.Next();
    // Leaves an edited and posted row behind, which the shorter load after it must not show.
    ds.FieldByName("NRAPURACFAT").SetAsString("0000000099");
    ds.Post();
    ds.LoadFromPacket(BranchPacket("0005"));
    EXPECT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_EQ(ds.FieldByName("CDFILIAL").AsString(), "0005");

    DataPacket refused = BranchPacket("0007");
    // The first row of this packet is valid and the second is too long, so a load that stored rows
    // as it went would show "0007".
    refused.AddRow({"00070", Value{}});
    EXPECT_THROW(ds.LoadFromPacket(refused), tk::EDatabaseError);
    EXPECT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(ds.FieldByName("CDFILIAL").AsString(), "0005");

    DataPacket two = BranchPacket("0006");
    two.AddRow({"", Value{}});
    ds.LoadFromPacket(two);
    EXPECT_EQ(ds.RecordCount(), 2);
    ds.Last();
    EXPECT_TRUE(ds.FieldByName("CDFILIAL").IsNull());
    EXPECT_TRUE(ds.FieldByName("NRAPURACFAT").IsNull());
    EXPECT_EQ(ds.ChangeCount(), 0);
    // An empty delta shows that the missing values of the new packet are not taken for changes.
    EXPECT_TRUE(ds.GetDelta().Empty());
    ds.FieldByName("NRAPURACFAT").SetAsString("0000000010");
    ds.Post();
    wire::Delta delta = ds.GetDelta();
    ASSERT_EQ(delta.rows.size(), 1u);
    // Changed columns are given by position, so 1 is NRAPURACFAT; `current` still holds the whole
    // row, including the missing first value.
    EXPECT_EQ(delta.rows[0].changed, (std::vector<std::size_t>{1}));
    EXPECT_EQ(delta.rows[0].current, (std::vector<Value>{Value{}, "0000000010"}));
}

TEST_F(Load, AReloadAfterACloseBringsTheExtraColumnsBack)
{
    DataPacket p;
    p.AddColumn("IDBLOQUEADO", FieldKind::String, 1)
        .AddColumn("NRAPURACFAT", FieldKind::String, 10)
        .AddColumn("CDFILIAL", FieldKind::String, 4);
    p.AddRow({"S", "0000000005", "0003"});
    ds.LoadFromPacket(p);
    // The extra column comes from the packet and not from the declaration, so the next load has to
    // bring it back.
    ds.Close();
    ds.LoadFromPacket(p);
    ds.FieldByName("CDFILIAL").SetAsString("0004");
    ds.Post();
    wire::Delta delta = ds.GetDelta();
    ASSERT_EQ(delta.columns.size(), 3u);
    EXPECT_EQ(delta.columns[2].name, "IDBLOQUEADO");
    EXPECT_EQ(delta.rows[0].current, (std::vector<Value>{"0004", "0000000005", "S"}));
}

TEST_F(Load, AFieldDeclaredBetweenLoadsTakesItsColumnAtTheNextLoad)
{
    DataPacket p;
    p.AddColumn("IDBLOQUEADO", FieldKind::String, 1)
        .AddColumn("NRAPURACFAT", FieldKind::String, 10)
        .AddColumn("CDFILIAL", FieldKind::String, 4);
    p.AddRow({"S", "0000000005", "0003"});
    ds.LoadFromPacket(p);
    // Loading the same columns twice gives the table every chance to keep their arrangement; the
    // field added below makes that arrangement out of date.
    ds.LoadFromPacket(p);
    ds.Close();
    ds.AddField("IDBLOQUEADO", FieldKind::String, 1);
    ds.LoadFromPacket(p);
    EXPECT_EQ(ds.FieldByName("IDBLOQUEADO").AsString(), "S");
    EXPECT_EQ(ds.FieldByName("CDFILIAL").AsString(), "0003");
    // The column has become a field and must appear once, so there are still three columns and not
    // four.
    EXPECT_EQ(ds.GetDelta().columns.size(), 3u);
}

TEST(DataPacketBuilder, PadsShortRowsAndRefusesLongOnes)
{
    DataPacket p;
    p.AddColumn("A", FieldKind::String, 1).AddColumn("B", FieldKind::Float);
    p.AddRow({"x"});
    // The missing cell at the end is filled with no value, so every row built with AddRow is as
    // long as the column list.
    EXPECT_EQ(p.rows[0], (std::vector<Value>{"x", Value{}}));
    EXPECT_EQ(p.ColumnIndex("B"), std::optional<std::size_t>{1});
    // Column names are compared with upper and lower case kept apart.
    EXPECT_EQ(p.ColumnIndex("b"), std::nullopt);
    // Three values for two columns are refused by the builder itself, before any table is
    // involved.
    EXPECT_THROW(p.AddRow({"x", 1.0, 2.0}), std::invalid_argument);
}

// A packet of many rows is filled column by column in place until a cell
// needs more (a conversion, a refusal); the table then holds what a load
// cell by cell gives, or is refused as that load is, at the same row.
TEST(LoadMany, ManyRowsLoadAsEachCellWouldAlone)
{
    const int rows = 400;  // more distinct codes than a column keeps a dictionary for
    // Builds the same regular packet each time, with at most one cell replaced. An odd row of -1
    // matches no row and leaves the packet regular.
    const auto packet = [&](int oddRow, Value odd, int oddColumn) {
        DataPacket p;
        p.AddColumn("CODE", FieldKind::String, 6)
            .AddColumn("FLAG", FieldKind::String, 1)
            .AddColumn("DAY", FieldKind::DateTime, 0)
            .AddColumn("AMOUNT", FieldKind::Float, 0)
            .AddColumn("COUNT", FieldKind::Integer, 0);
        for (int r = 0; r < rows; ++r) {
            // Six digits fill CODE exactly. Every third row has the flag "S", every seventh a zero
            // day and every fifth no count: row 0 is "100000", "S", 0.0, 0.0 and no value; row 1
            // is "100001", "N", 46001.0, 0.5 and 1.
            std::vector<Value> row{std::to_string(100000 + r), std::string(r % 3 ? "N" : "S"),
                                   r % 7 ? 46000.0 + r : 0.0, r * 0.5,
                                   r % 5 ? Value{std::int64_t{r}} : Value{}};
            if (r == oddRow) row[static_cast<std::size_t>(oddColumn)] = odd;
            p.AddRow(std::move(row));
        }
        return p;
    };
    struct Case {
        const char* what;
        int row;
        Value odd;
        int column;
        const char* refusal;  // null: loaded
    };
    // The rows given here count from 0 but the messages from 1, so 350 is reported as row 351. The
    // accented code has five characters in ten bytes and must pass a size of 6. An integer is
    // converted for the float column, while text there is refused.
    const Case cases[] = {
        {"every cell as it is", -1, Value{}, 0, nullptr},
        {"an integer amount late", 300, Value{std::int64_t{9}}, 3, nullptr},
        {"an empty code", 20, Value{std::string()}, 0, nullptr},
        {"a code of more bytes than characters", 299, Value{std::string("ÁÉÍÓÚ")}, 0, nullptr},
        {"a code too long", 350, Value{std::string("1234567")}, 0,
         "t: field 'CODE' in row 351: '1234567' has 7 characters, more than the field's size of 6"},
        {"a text amount", 17, Value{std::string("x")}, 3,
         "t: field 'AMOUNT' in row 18: a string value does not fit a float field"},
    };
    for (const Case& c : cases) {
        // Adds the name of the case to every failure inside the loop, which would otherwise not
        // say which case it was.
        SCOPED_TRACE(c.what);
        TClientDataSet t("t");
        t.AddField("CODE", FieldKind::String, 6);
        t.AddField("FLAG", FieldKind::String, 1);
        t.AddField("DAY", FieldKind::DateTime, 0);
        t.AddField("AMOUNT", FieldKind::Float, 0);
        t.AddField("COUNT", FieldKind::Integer, 0);
        // A regular load comes first, so the second one replaces 400 rows and a refusal has rows
        // to preserve.
        t.LoadFromPacket(packet(-1, Value{}, 0));
        const DataPacket p = packet(c.row, c.odd, c.column);
        if (c.refusal) {
            try {
                t.LoadFromPacket(p);
                FAIL() << "no error";
            } catch (const tk::EDatabaseError& e) {
                EXPECT_STREQ(e.what(), c.refusal);
            }
            EXPECT_EQ(t.RecordCount(), rows);  // the rows loaded before
            continue;
        }
        t.LoadFromPacket(p);
        ASSERT_EQ(t.RecordCount(), rows);
        int r = 0;
        // The table has no index, so cursor order is packet order and `r` finds the matching row
        // of the packet.
        for (t.First(); !t.Eof(); t.Next(), ++r) {
            const auto& given = p.rows[static_cast<std::size_t>(r)];
            const std::string code = std::get<std::string>(given[0]);
            EXPECT_EQ(t.FieldByName("CODE").AsString(), code);
            // Only the case with the empty code has such a row, and there the text has to be
            // stored as no value.
            EXPECT_EQ(t.FieldByName("CODE").IsNull(), code.empty());
            EXPECT_EQ(t.FieldByName("FLAG").AsString(), std::get<std::string>(given[1]));
            EXPECT_EQ(t.FieldByName("DAY").IsNull(), std::get<double>(given[2]) == 0) << r;
            // The amount is a double except in the case with an integer there; the pointer is then
            // null and the integer 9 must read as 9.0.
            if (const auto* amount = std::get_if<double>(&given[3]))
                EXPECT_EQ(t.FieldByName("AMOUNT").AsFloat(), *amount);
            else
                EXPECT_EQ(t.FieldByName("AMOUNT").AsFloat(), 9.0);
            EXPECT_EQ(t.FieldByName("COUNT").IsNull(), r % 5 == 0) << r;
        }
        // Confirms that the cursor really visited every row, since a loop that ended early would
        // have checked too little.
        EXPECT_EQ(r, rows);
    }
}

}  // namespace
