// The change log of the invoice table: count, delta, accept.

#include <gtest/gtest.h>

#include "toolkit/DataSet.h"

namespace {

using wire::DeltaKind;
using wire::DeltaRow;
using wire::FieldKind;
using tk::TClientDataSet;
using wire::Value;
using Values = std::vector<Value>;

// Gives each test a fresh table of three columns and the rows L1, L2 and L3, with the cursor on
// L1, so a test that writes without moving first changes L1. The deltas name columns by position:
// 0 is NRLANCTONF, 1 is NRAPFATUTNF and 2 is VRNOTAFISC, in the order of the AddField calls below.
// Reordering them would shift the expected positions and values.
class ChangeLog : public ::testing::Test {
protected:
    ChangeLog()
    {
        ds.AddField("NRLANCTONF", FieldKind::String, 10);
        ds.AddField("NRAPFATUTNF", FieldKind::String, 10);
        ds.AddField("VRNOTAFISC", FieldKind::Float);
        ds.SetKeyFields({"NRLANCTONF"});
        wire::DataPacket p;
        p.AddColumn("NRLANCTONF", FieldKind::String, 10)
            .AddColumn("NRAPFATUTNF", FieldKind::String, 10)
            .AddColumn("VRNOTAFISC", FieldKind::Float);
        p.AddRow({"L1", Value{}, 10.5});
        p.AddRow({"L2", "0000000007", 20.0});
        p.AddRow({"L3", Value{}, 30.0});
        ds.LoadFromPacket(p);
    }

    TClientDataSet ds{"cdsNotaFiscal"};
};

TEST_F(ChangeLog, ALoadedTableHasNoChanges)
{
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_TRUE(ds.GetDelta().Empty());
}

TEST_F(ChangeLog, AModifiedRowCarriesItsKeyAndChangedOriginalsAndItsNewValues)
{
    ds.FieldByName("NRAPFATUTNF").SetAsString("0000000009");
    ds.Post();
    EXPECT_EQ(ds.ChangeCount(), 1);
    wire::Delta delta = ds.GetDelta();
    EXPECT_EQ(delta.keyColumns, (std::vector<std::size_t>{0}));
    ASSERT_EQ(delta.columns.size(), 3u);
    EXPECT_EQ(delta.columns[1].name, "NRAPFATUTNF");
    ASSERT_EQ(delta.rows.size(), 1u);
    // Slot 2 of the originals is empty though the loaded value was 10.5, because that column was
    // not written. Slot 1 is empty as well, but there it is the real accepted value; only the
    // changed list {1} tells the two apart. The current values are the full row.
    DeltaRow expected{DeltaKind::Modified, {1}, Values{"L1", Value{}, Value{}}, Values{"L1", "0000000009", 10.5}};
    EXPECT_EQ(delta.rows[0], expected);
}

TEST_F(ChangeLog, SeveralPostsToOneRowMakeOneDeltaRowWithTheOriginalsOfTheLastAccept)
{
    ds.FieldByName("NRAPFATUTNF").SetAsString("0000000009");
    ds.Post();
    ds.FieldByName("VRNOTAFISC").SetAsFloat(11.0);
    ds.Post();
    ds.FieldByName("NRAPFATUTNF").SetAsString("0000000010");
    ds.Post();
    EXPECT_EQ(ds.ChangeCount(), 1);
    wire::Delta delta = ds.GetDelta();
    ASSERT_EQ(delta.rows.size(), 1u);
    // The original of column 1 is the empty value of the load, not the 0000000009 of the first
    // post, while the current value is the last one posted, 0000000010. The changed list joins the
    // columns of the three posts.
    DeltaRow expected{DeltaKind::Modified, {1, 2}, Values{"L1", Value{}, 10.5}, Values{"L1", "0000000010", 11.0}};
    EXPECT_EQ(delta.rows[0], expected);
}

// A row written back to the values of the last accept was still written:
// it stays pending, with the columns written and their accepted values, so
// that the server hears of it.
TEST_F(ChangeLog, AChangeRevertedToTheOriginalValuesStaysPending)
{
    ds.FieldByName("NRAPFATUTNF").SetAsString("0000000009");
    ds.Post();
    ds.FieldByName("NRAPFATUTNF").Clear();
    ds.Post();
    EXPECT_EQ(ds.ChangeCount(), 1);
    wire::Delta delta = ds.GetDelta();
    ASSERT_EQ(delta.rows.size(), 1u);
    EXPECT_EQ(delta.rows[0], (DeltaRow{DeltaKind::Modified, {1}, Values{"L1", Value{}, Value{}},
                                       Values{"L1", Value{}, 10.5}}));
}

// Every write in edit modifies the row, also one of the value the field
// holds: the post logs the row and the delta carries the written columns
// with their values, original and current alike. An edit that writes
// nothing logs nothing.
TEST_F(ChangeLog, AWriteOfTheValueAFieldHoldsIsLogged)
{
    ds.Next();  // L2, marked 0000000007
    // The explicit Edit matters: in browse, writing the value a field holds starts no edit, and
    // the post would then have nothing to log.
    ds.Edit();
    ds.FieldByName("NRAPFATUTNF").SetAsString("0000000007");
    EXPECT_TRUE(ds.Modified());
    ds.Post();
    ds.Next();  // L3: an edit without a write
    ds.Edit();
    EXPECT_FALSE(ds.Modified());
    // With nothing written, this post adds no entry for L3, so the count below is 1, for L2 alone.
    ds.Post();
    EXPECT_EQ(ds.ChangeCount(), 1);
    wire::Delta delta = ds.GetDelta();
    ASSERT_EQ(delta.rows.size(), 1u);
    EXPECT_EQ(delta.rows[0], (DeltaRow{DeltaKind::Modified, {1}, Values{"L2", "0000000007", Value{}},
                                       Values{"L2", "0000000007", 20.0}}));

    // Accepted, the same write is logged again; moving off the row posts it.
    ds.MergeChangeLog();
    ds.Prior();
    ds.FieldByName("VRNOTAFISC").SetAsFloat(20.0);  // in browse: the value it holds starts no edit
    EXPECT_EQ(ds.State(), tk::DataSetState::Browse);
    ds.Edit();
    ds.FieldByName("VRNOTAFISC").SetAsFloat(20.0);
    ds.Next();
    EXPECT_EQ(ds.State(), tk::DataSetState::Browse);
    ASSERT_EQ(ds.ChangeCount(), 1);
    // Only column 2: the write to column 1 was accepted with MergeChangeLog and does not come
    // back.
    EXPECT_EQ(ds.GetDelta().rows[0].changed, (std::vector<std::size_t>{2}));
}

TEST_F(ChangeLog, AcceptingEmptiesTheLogAndLaterChangesStartFromTheAcceptedValues)
{
    ds.FieldByName("NRAPFATUTNF").SetAsString("0000000009");
    ds.Post();
    ds.MergeChangeLog();
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_TRUE(ds.GetDelta().Empty());
    ds.FieldByName("NRAPFATUTNF").Clear();
    ds.Post();
    wire::Delta delta = ds.GetDelta();
    ASSERT_EQ(delta.rows.size(), 1u);
    // After the accept the baseline is 0000000009, not the empty value first loaded. Slot 2 was
    // not written since, so it stays empty here while the current row shows 10.5.
    EXPECT_EQ(delta.rows[0].original, (Values{"L1", "0000000009", Value{}}));
    EXPECT_EQ(delta.rows[0].current, (Values{"L1", Value{}, 10.5}));
}

TEST_F(ChangeLog, DeletedAndInsertedRows)
{
    ds.Next();
    ds.Delete();  // L2
    ds.Append();
    ds.FieldByName("NRLANCTONF").SetAsString("L9");
    ds.FieldByName("VRNOTAFISC").SetAsFloat(1.25);
    ds.Post();
    EXPECT_EQ(ds.ChangeCount(), 2);
    wire::Delta delta = ds.GetDelta();
    ASSERT_EQ(delta.rows.size(), 2u);
    // A deleted row has the whole accepted row as originals, an empty changed list and a current
    // list of no elements, not one of three empty values.
    EXPECT_EQ(delta.rows[0], (DeltaRow{DeltaKind::Deleted, {}, Values{"L2", "0000000007", 20.0}, {}}));
    // An inserted row reports all three columns as changed, also column 1, which was not written,
    // and its originals are three empty values.
    EXPECT_EQ(delta.rows[1], (DeltaRow{DeltaKind::Inserted, {0, 1, 2}, Values{Value{}, Value{}, Value{}},
                                       Values{"L9", Value{}, 1.25}}));
}

TEST_F(ChangeLog, ADeletedModifiedRowCarriesItsAcceptedValues)
{
    ds.FieldByName("NRAPFATUTNF").SetAsString("0000000009");
    ds.Post();
    ds.Delete();
    EXPECT_EQ(ds.ChangeCount(), 1);
    wire::Delta delta = ds.GetDelta();
    ASSERT_EQ(delta.rows.size(), 1u);
    // The post of 0000000009 was still pending, so the deletion replaces it: one entry, with the
    // empty value accepted for column 1 rather than the posted one.
    EXPECT_EQ(delta.rows[0], (DeltaRow{DeltaKind::Deleted, {}, Values{"L1", Value{}, 10.5}, {}}));
}

TEST_F(ChangeLog, AnInsertedRowDeletedBeforeAcceptLeavesNothing)
{
    ds.Append();
    ds.FieldByName("NRLANCTONF").SetAsString("L9");
    ds.Post();
    // The cursor is still on the appended row after the post, so this deletes L9, an insert that
    // was not accepted yet; the two cancel out and no Deleted row is left.
    ds.Delete();
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_TRUE(ds.GetDelta().Empty());
}

TEST_F(ChangeLog, WithoutKeyFieldsEveryColumnIsKey)
{
    ds.SetKeyFields({});
    ds.FieldByName("NRAPFATUTNF").SetAsString("0000000009");
    ds.Post();
    wire::Delta delta = ds.GetDelta();
    EXPECT_EQ(delta.keyColumns, (std::vector<std::size_t>{0, 1, 2}));
    // Key columns carry their originals whether written or not, so slot 2 now holds 10.5, where
    // the one-column key left it empty.
    EXPECT_EQ(delta.rows[0].original, (Values{"L1", Value{}, 10.5}));
}

TEST_F(ChangeLog, TheRowStillInEditIsNotPending)
{
    ds.FieldByName("NRAPFATUTNF").SetAsString("0000000009");
    EXPECT_EQ(ds.ChangeCount(), 0);
    ds.Cancel();
    EXPECT_EQ(ds.ChangeCount(), 0);
}

TEST_F(ChangeLog, AfterPostSeesItsOwnChangeAndMayAcceptIt)
{
    // The invoice table's after-post sends the delta and accepts it.
    std::vector<wire::Delta> sent;
    ds.OnAfterPost = [&](TClientDataSet& self) {
        if (self.ChangeCount() <= 0) return;
        // The delta has to be taken before MergeChangeLog, which empties the log; the other way
        // round it would be empty.
        sent.push_back(self.GetDelta());
        self.MergeChangeLog();
    };
    // A delete fires AfterDelete and not AfterPost, so the same handler has to be attached to
    // both.
    ds.OnAfterDelete = ds.OnAfterPost;
    ds.FieldByName("NRAPFATUTNF").SetAsString("0000000009");
    ds.Post();
    ds.Delete();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].rows[0].kind, DeltaKind::Modified);
    EXPECT_EQ(sent[1].rows[0].kind, DeltaKind::Deleted);
    // The handler accepted the first post, so the deletion starts from 0000000009 and not from the
    // empty value of the load.
    EXPECT_EQ(sent[1].rows[0].original, (Values{"L1", "0000000009", 10.5}));
    EXPECT_EQ(ds.ChangeCount(), 0);
}

TEST_F(ChangeLog, EachColumnKeepsItsAcceptedValueAcrossPosts)
{
    ds.FieldByName("NRAPFATUTNF").SetAsString("0000000009");
    ds.Post();
    ds.FieldByName("VRNOTAFISC").SetAsFloat(11.0);
    ds.FieldByName("NRAPFATUTNF").Clear();  // back to its accepted value
    ds.Post();
    EXPECT_EQ(ds.ChangeCount(), 1);
    wire::Delta delta = ds.GetDelta();
    ASSERT_EQ(delta.rows.size(), 1u);
    DeltaRow expected{DeltaKind::Modified, {1, 2}, Values{"L1", Value{}, 10.5}, Values{"L1", Value{}, 11.0}};
    EXPECT_EQ(delta.rows[0], expected);
    ds.FieldByName("VRNOTAFISC").SetAsFloat(10.5);
    ds.Post();
    EXPECT_EQ(ds.ChangeCount(), 1);
    // Only the current values move: VRNOTAFISC is back at its accepted 10.5, yet columns 1 and 2
    // stay in the changed list and the row stays pending.
    expected.current = Values{"L1", Value{}, 10.5};
    EXPECT_EQ(ds.GetDelta().rows[0], expected);
}

TEST_F(ChangeLog, AnAppendedRowHoldsWhatWasWrittenAndNoValueElsewhere)
{
    ds.Append();
    EXPECT_TRUE(ds.FieldByName("VRNOTAFISC").IsNull());
    ds.FieldByName("NRLANCTONF").SetAsString("L4");
    ds.FieldByName("VRNOTAFISC").SetAsFloat(1.0);
    ds.FieldByName("VRNOTAFISC").SetAsFloat(2.0);
    EXPECT_EQ(ds.FieldByName("VRNOTAFISC").AsFloat(), 2.0);
    EXPECT_TRUE(ds.FieldByName("NRAPFATUTNF").IsNull());
    ds.Post();
    wire::Delta delta = ds.GetDelta();
    ASSERT_EQ(delta.rows.size(), 1u);
    DeltaRow expected{DeltaKind::Inserted, {0, 1, 2}, Values{Value{}, Value{}, Value{}}, Values{"L4", Value{}, 2.0}};
    EXPECT_EQ(delta.rows[0], expected);
    ds.First();
    EXPECT_EQ(ds.FieldByName("VRNOTAFISC").AsFloat(), 10.5);  // the other rows are as loaded
}

TEST_F(ChangeLog, AnUnknownKeyFieldIsReported)
{
    // The name is taken without a check here; it is looked up when GetDelta builds the key
    // columns, which is where the error arises.
    ds.SetKeyFields({"NRNOTA"});
    try {
        (void)ds.GetDelta();
        FAIL() << "no error";
    } catch (const tk::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "cdsNotaFiscal: key field 'NRNOTA' not found");
    }
}

}  // namespace

// A table whose changes never travel as a delta keeps no log: posts and
// deletes store their rows and nothing is pending; turning the log off
// accepts what was.
TEST(ChangeLogOff, PostsAndDeletesLeaveNothingPending)
{
    TClientDataSet ds{"cdsClienFilial"};
    ds.AddField("CDCLIENTE", FieldKind::String, 21);
    ds.AddField("IDCHECKCLIE", FieldKind::FixedString, 1);
    wire::DataPacket p;
    p.AddColumn("CDCLIENTE", FieldKind::String, 21).AddColumn("IDCHECKCLIE", FieldKind::FixedString, 1);
    p.AddRow({"C1", "N"});
    p.AddRow({"C2", "N"});
    ds.LoadFromPacket(p);
    ds.Edit();
    ds.FieldByName("IDCHECKCLIE").SetAsString("S");
    ds.Post();
    ASSERT_EQ(ds.ChangeCount(), 1);

    ds.SetLogChanges(false);
    EXPECT_EQ(ds.ChangeCount(), 0);
    ds.Edit();
    ds.FieldByName("IDCHECKCLIE").SetAsString("N");
    ds.Post();
    ds.Next();
    ds.Delete();

    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_TRUE(ds.GetDelta().Empty());
    // C2 is gone and C1 holds the N posted after the log was turned off: the rows change as
    // before, only without being recorded.
    EXPECT_EQ(ds.RecordCount(), 1);
    ds.First();
    EXPECT_EQ(ds.FieldByName("IDCHECKCLIE").AsString(), "N");
}
