// The client table's index on IDCLIENPRIN, descending: "S" rows first, then
// "N", then any other value; packet order among equal keys; kept after every
// post.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataSupport.h"

namespace {

using wire::FieldKind;
using tk::TClientDataSet;
using Strings = std::vector<std::string>;

// Checks that a table with a descending index shows its rows in key order and restores that order
// when a row is posted. A test loads code and flag pairs in packet order, moves to a row by its
// code, changes the flag and compares the codes in cursor order before and after the post. The
// cursor is expected to stay with its row and not with its position, so RecNo changes when rows
// move around it.
class ClientIndex : public ::testing::Test {
protected:
    ClientIndex()
    {
        ds.AddField("CDCLIENTE", FieldKind::String, 21);
        ds.AddField("IDCLIENPRIN", FieldKind::String, 1);
        // The index must exist before it is chosen, because SetIndexName refuses a name it does
        // not know.
        ds.AddIndex("cdsClienFilialIndex1", "IDCLIENPRIN", TClientDataSet::IndexOrder::Descending);
        ds.SetIndexName("cdsClienFilialIndex1");
    }

    // The flag is a Value and not a string so that a row can also carry no value at all.
    void Load(const std::vector<std::pair<std::string, wire::Value>>& rows)
    {
        wire::DataPacket p;
        p.AddColumn("CDCLIENTE", FieldKind::String, 21).AddColumn("IDCLIENPRIN", FieldKind::String, 1);
        for (const auto& [code, flag] : rows) p.AddRow({code, flag});
        ds.LoadFromPacket(p);
    }

    /// Client codes in cursor order; leaves the cursor where it was.
    Strings Codes()
    {
        Strings out;
        for (int i = 1; i <= ds.RecordCount(); ++i) {
            // While `row` lives, FieldByName reads record i in place of the cursor row; it ends
            // with each pass, so the cursor never has to move. Records count from 1 in index
            // order.
            TClientDataSet::DrawRowScope row(ds, i);
            out.push_back(ds.FieldByName("CDCLIENTE").AsString());
        }
        return out;
    }

    // Moves the real cursor, so scroll events are recorded on the way, and a row left in edit
    // would be settled by the first move.
    void GoTo(const std::string& code)
    {
        for (ds.First(); !ds.Eof(); ds.Next())
            if (ds.FieldByName("CDCLIENTE").AsString() == code) return;
        FAIL() << "no client " << code;
    }

    TClientDataSet ds{"cdsClienFilial"};
};

struct LoadCase {
    const char* name;
    std::vector<std::pair<std::string, wire::Value>> rows;
    Strings expected;
};

class IndexLoad : public ClientIndex, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(IndexLoad, OrdersTheRows)
{
    Load(GetParam().rows);
    EXPECT_EQ(Codes(), GetParam().expected);
    // An empty table has no current record, which RecNo reports as 0.
    EXPECT_EQ(ds.RecNo(), GetParam().expected.empty() ? 0 : 1);
}

// Plain descending text order gives the ranking: "S", "N", "G", then the empty ones. Empty text
// and no value count as equal, so rows 1 and 2 of that case keep their packet order.
const LoadCase kLoadCases[] = {
    {"PrincipalFirst", {{"1", "N"}, {"2", "S"}, {"3", "N"}}, {"2", "1", "3"}},
    {"PacketOrderAmongEqualKeys", {{"1", "S"}, {"2", "N"}, {"3", "S"}, {"4", "N"}}, {"1", "3", "2", "4"}},
    {"OtherValuesAfterN", {{"1", "G"}, {"2", "N"}, {"3", "S"}}, {"3", "2", "1"}},
    {"EmptyAndNoValueLast", {{"1", ""}, {"2", wire::Value{}}, {"3", "N"}, {"4", "S"}}, {"4", "3", "1", "2"}},
    {"AlreadyOrdered", {{"1", "S"}, {"2", "N"}}, {"1", "2"}},
    {"Empty", {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, IndexLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientIndex, APostThatKeepsTheKeyReordersNothing)
{
    Load({{"1", "S"}, {"2", "N"}, {"3", "N"}});
    GoTo("2");
    ds.FieldByName("CDCLIENTE").SetAsString("2b");
    ds.Post();
    EXPECT_EQ(Codes(), (Strings{"1", "2b", "3"}));
    // The post leaves the cursor on record 2, where the row already was.
    EXPECT_EQ(ds.RecNo(), 2);
}

TEST_F(ClientIndex, APostThatChangesTheKeyMovesTheRowAndTheCursorFollows)
{
    Load({{"1", "S"}, {"2", "N"}, {"3", "N"}, {"4", "S"}});
    EXPECT_EQ(Codes(), (Strings{"1", "4", "2", "3"}));
    // Row "3" is the last of four in index order, so the moves below take it from record 4 to 2
    // and back to 4.
    GoTo("3");
    ds.FieldByName("IDCLIENPRIN").SetAsString("S");
    ds.Post();
    // Among the "S" rows the moved row takes its packet place.
    EXPECT_EQ(Codes(), (Strings{"1", "3", "4", "2"}));
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_EQ(ds.FieldByName("CDCLIENTE").AsString(), "3");
    ds.FieldByName("IDCLIENPRIN").SetAsString("N");
    ds.Post();
    // The way back uses the packet place again: "3" returns behind "2" and not merely to the front
    // of the "N" rows.
    EXPECT_EQ(Codes(), (Strings{"1", "4", "2", "3"}));
    EXPECT_EQ(ds.RecNo(), 4);
}

TEST_F(ClientIndex, APostThatMovesTheRowRefreshesTheLinks)
{
    Load({{"1", "N"}, {"2", "S"}});
    tktest::EventRecorder rec(ds);
    GoTo("1");
    // Drops the scroll events caused by GoTo, leaving only those of the edit and the post.
    rec.Take();
    ds.FieldByName("IDCLIENPRIN").SetAsString("S");
    ds.Post();
    // The moved row adds "link DataSetChanged" after the state change and before AfterPost, since
    // a grid must redraw all rows and not just one.
    EXPECT_EQ(rec.Take(), (Strings{"BeforeEdit", "link StateChanged", "StateChange edit", "AfterEdit",
                                   "link RecordChanged IDCLIENPRIN", "Change IDCLIENPRIN", "BeforePost",
                                   "link StateChanged", "StateChange browse", "link DataSetChanged", "AfterPost"}));
    EXPECT_EQ(Codes(), (Strings{"1", "2"}));
    EXPECT_EQ(ds.RecNo(), 1);
}

TEST_F(ClientIndex, ADrawTimeKeyChangeMovesThatRowAndTheCursorKeepsItsOwnRow)
{
    Load({{"1", "S"}, {"2", "N"}, {"3", "N"}});
    ds.Next();  // on "2"
    {
        // The edit begun here outlives the scope, so Post below settles record 3 although the
        // cursor is on record 2.
        TClientDataSet::DrawRowScope row(ds, 3);
        ds.Edit();
        ds.FieldByName("IDCLIENPRIN").SetAsString("S");
    }
    ds.Post();
    EXPECT_EQ(Codes(), (Strings{"1", "3", "2"}));
    // Row "3" moved in ahead of "2" and pushed it from record 2 to 3; the cursor went along with
    // its row.
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_EQ(ds.FieldByName("CDCLIENTE").AsString(), "2");
}

TEST_F(ClientIndex, MovingOffARowWhoseKeyChangedRepositionsItBeforeTheMove)
{
    Load({{"1", "N"}, {"2", "N"}, {"3", "N"}});
    // "G" ranks below "N", so posting sends this first row to the very end.
    ds.FieldByName("IDCLIENPRIN").SetAsString("G");
    ds.Next();  // posts "1" to the end; the cursor follows it, so Next finds no row after it
    EXPECT_EQ(Codes(), (Strings{"2", "3", "1"}));
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.FieldByName("CDCLIENTE").AsString(), "1");
}

TEST_F(ClientIndex, ARowInEditKeepsItsPlaceUntilPosted)
{
    Load({{"1", "N"}, {"2", "S"}});
    GoTo("1");
    ds.FieldByName("IDCLIENPRIN").SetAsString("S");
    // The new key already reads "S", but sorting waits for the post, so a row does not jump while
    // it is being typed in.
    EXPECT_EQ(Codes(), (Strings{"2", "1"}));
    ds.Cancel();
    EXPECT_EQ(Codes(), (Strings{"2", "1"}));
}

TEST_F(ClientIndex, AnInsertedRowGoesToItsPlaceOnPost)
{
    Load({{"1", "N"}, {"2", "S"}});
    ds.Last();
    ds.Insert();
    ds.FieldByName("CDCLIENTE").SetAsString("9");
    ds.FieldByName("IDCLIENPRIN").SetAsString("S");
    ds.Post();
    // With equal keys the inserted row lands behind the loaded "2", and ahead of "1" because of
    // its flag.
    EXPECT_EQ(Codes(), (Strings{"2", "9", "1"}));
    EXPECT_EQ(ds.RecNo(), 2);
}

TEST_F(ClientIndex, AReloadReordersAfresh)
{
    Load({{"1", "N"}, {"2", "S"}});
    GoTo("1");
    ds.FieldByName("IDCLIENPRIN").SetAsString("S");
    ds.Post();
    // The new packet alone decides the order; nothing of the row moved before carries over.
    Load({{"7", "N"}, {"8", "N"}, {"9", "S"}});
    EXPECT_EQ(Codes(), (Strings{"9", "7", "8"}));
}

TEST_F(ClientIndex, AnUnknownIndexNameIsRefusedAndTheOldOneStays)
{
    try {
        ds.SetIndexName("cdsOutro");
        FAIL() << "no error";
    } catch (const tk::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "cdsClienFilial: index 'cdsOutro' not found");
    }
    EXPECT_EQ(ds.IndexName(), "cdsClienFilialIndex1");
    // Loading after the refusal shows that the old index still sorts, and not only that its name
    // is still reported.
    Load({{"1", "N"}, {"2", "S"}});
    EXPECT_EQ(Codes(), (Strings{"2", "1"}));
}

TEST_F(ClientIndex, NoIndexKeepsPacketOrder)
{
    ds.SetIndexName("");
    Load({{"1", "N"}, {"2", "S"}});
    EXPECT_EQ(Codes(), (Strings{"1", "2"}));
    // Choosing an index on a loaded table sorts it at once, without another load.
    ds.SetIndexName("cdsClienFilialIndex1");
    EXPECT_EQ(Codes(), (Strings{"2", "1"}));
}

}  // namespace
