// Data links and sources, disabled controls, and field access while a grid
// draws a row (reads and draw-time writes).

#include <gtest/gtest.h>

#include "DataSupport.h"
#include "toolkit/Exceptions.h"

namespace {

using tk::TClientDataSet;
using tktest::EventRecorder;
using Strings = std::vector<std::string>;

// Follows what a table tells its links, sources and handlers, and how fields behave while a grid
// draws a row other than the current one. The three rows start with the flag "N", so a later "S"
// or "G" shows which row a write reached. Tests empty the recorder with Take just before the step
// they examine, then compare the exact order of events. Inside a DrawRowScope the field calls
// address the drawn row while the cursor stays put; an edit begun there remains open after the
// scope and is settled by Post, Cancel, a cursor move or an edit of another row.
const std::vector<std::pair<std::string, std::string>> kRows = {{"A", "N"}, {"B", "N"}, {"C", "N"}};

/// The loaded table, ready before the recorder attaches to it.
struct LoadedTable {
    LoadedTable()
    {
        tktest::DeclareCodeFlag(ds);
        ds.LoadFromPacket(tktest::CodeFlagPacket(kRows));
    }
    TClientDataSet ds{"cdsNotaFiscal"};
};

class Links : public LoadedTable, public ::testing::Test {
protected:

    std::string CodeAt(int recNo)
    {
        // The text is copied into the return value before the scope ends, so it still belongs to
        // the drawn row.
        TClientDataSet::DrawRowScope row(ds, recNo);
        return ds.FieldByName("CODE").AsString();
    }

    // Members are built after base classes, so the table already holds its rows when the recorder
    // attaches, and the recorder is gone before the table is destroyed.
    EventRecorder rec{ds};
};

TEST_F(Links, TheGuardEnablesOnEveryPath)
{
    try {
        tk::ControlsDisabled guard(ds);
        ds.Next();
        // Leaving by an exception runs the guard's destructor, which enables the controls again.
        throw tk::Exception("falhou");
    } catch (const tk::Exception&) {
    }
    EXPECT_FALSE(ds.ControlsDisabled());
    // The handler hears the scroll during the disable, but the links get one general
    // DataSetChanged at the enable in place of their own scroll event.
    EXPECT_EQ(rec.Take(), (Strings{"AfterScroll", "link DataSetChanged"}));
}

TEST_F(Links, AStateThatCameBackDuringTheDisableIsNotReported)
{
    ds.DisableControls();
    ds.Edit();
    ds.Cancel();
    // Discards what was heard during the disable; only what the enable itself sends matters here.
    rec.Take();
    ds.EnableControls();
    // The table was in Browse before the disable and is again at the enable, so no StateChanged is
    // sent.
    EXPECT_EQ(rec.Take(), (Strings{"link DataSetChanged"}));
}

TEST_F(Links, AnUnmatchedEnableIsIgnored)
{
    ds.EnableControls();
    // An enable too many is not saved up or counted against a later disable, and it tells the
    // links nothing.
    EXPECT_FALSE(ds.ControlsDisabled());
    EXPECT_EQ(rec.Take(), Strings{});
}

TEST_F(Links, DataChangeOfTheSourceFollowsTheLinks)
{
    Strings seen;
    // The field is null when the whole row or table may have changed, and names the field after a
    // single write.
    rec.source.OnDataChange = [&](tk::TDataSource&, tk::TField* field) {
        seen.push_back(field ? field->FieldName() : "(row)");
    };
    ds.Next();
    ds.FieldByName("FLAG").SetAsString("S");
    ds.Refresh();
    EXPECT_EQ(seen, (Strings{"(row)", "FLAG", "(row)"}));
}

TEST_F(Links, ALinkMayDetachWhileItHears)
{
    struct SelfDetaching : tk::TDataLink {
        int heard = 0;
        void DataEventReceived(tk::DataEvent, tk::TField*) override
        {
            ++heard;
            // Detaches from inside its own notification, so the table must cope with its links
            // changing while it is notifying them.
            SetDataSource(nullptr);
        }
    } link;
    link.SetDataSource(&rec.source);
    ds.Next();
    ds.Next();
    EXPECT_EQ(link.heard, 1);
    EXPECT_EQ(link.DataSet(), nullptr);
}

TEST_F(Links, DestroyingTheTableUnbindsItsSources)
{
    tk::TDataSource source("dtsOutro");
    {
        TClientDataSet temp("cdsTemp");
        // The table goes out of scope before the source, and its destruction has to clear the
        // source's pointer, or the source would be left pointing at a dead table.
        source.SetDataSet(&temp);
        EXPECT_EQ(source.State(), tk::DataSetState::Inactive);
    }
    EXPECT_EQ(source.DataSet(), nullptr);
    EXPECT_EQ(rec.source.State(), tk::DataSetState::Browse);
}

TEST_F(Links, DrawingARowReadsItWithoutMovingOrEvents)
{
    rec.Take();
    EXPECT_EQ(CodeAt(3), "C");
    EXPECT_EQ(CodeAt(2), "B");
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(ds.FieldByName("CODE").AsString(), "A");
    // Outside a draw scope the drawn record number is 0, which no record uses, as they count from
    // 1.
    EXPECT_EQ(ds.DrawRecNo(), 0);
    EXPECT_EQ(rec.Take(), Strings{});
}

TEST_F(Links, DrawingTheRowInEditShowsItsEditedValues)
{
    ds.Next();
    ds.FieldByName("CODE").SetAsString("B2");
    // Nothing is posted yet: drawing the row in edit takes its unsaved values, so the grid shows
    // what is being typed.
    EXPECT_EQ(CodeAt(2), "B2");
    EXPECT_EQ(CodeAt(1), "A");
}

TEST_F(Links, ADrawTimeWriteInBrowseMakesTheDrawnRowTheRowInEdit)
{
    rec.Take();
    {
        TClientDataSet::DrawRowScope row(ds, 3);
        ASSERT_TRUE(ds.CanWriteDrawRow());
        ds.Edit();
        ds.FieldByName("FLAG").SetAsString("S");
        EXPECT_TRUE(ds.CanWriteDrawRow());
    }
    // The state belongs to the whole table: it reads Edit although the cursor is on record 1 and
    // the edited row is record 3.
    EXPECT_EQ(ds.State(), tk::DataSetState::Edit);
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(ds.EditRecNo(), 3);
    EXPECT_EQ(ds.FieldByName("FLAG").AsString(), "N");  // the cursor row is untouched
    EXPECT_EQ(rec.Take(), (Strings{"BeforeEdit", "link StateChanged", "StateChange edit", "AfterEdit",
                                   "link RecordChanged FLAG", "Change FLAG"}));
    std::string postedFlag;
    // Takes the place of the recorder's own handler, which is why "BeforePost" is absent from the
    // events after the post.
    ds.OnBeforePost = [&](TClientDataSet& self) { postedFlag = self.FieldByName("FLAG").AsString(); };
    ds.Post();
    EXPECT_EQ(postedFlag, "S");  // before-post reads the row it posts
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(CodeAt(3), "C");
    {
        TClientDataSet::DrawRowScope row(ds, 3);
        EXPECT_EQ(ds.FieldByName("FLAG").AsString(), "S");
    }
    // The post leaves the row where it was, so no DataSetChanged follows the state change.
    EXPECT_EQ(rec.Take(), (Strings{"link StateChanged", "StateChange browse", "AfterPost"}));
}

TEST_F(Links, ACursorMoveAfterADrawTimeWriteSettlesThatRowFirst)
{
    {
        TClientDataSet::DrawRowScope row(ds, 3);
        ds.Edit();
        ds.FieldByName("FLAG").SetAsString("S");
    }
    rec.Take();
    // Row 3 is posted in full before the scroll is reported, and the move counts from the cursor's
    // record 1, not from the row in edit.
    ds.Next();
    EXPECT_EQ(rec.Take(), (Strings{"BeforePost", "link StateChanged", "StateChange browse", "AfterPost",
                                   "link Scrolled", "AfterScroll"}));
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_EQ(ds.ChangeCount(), 1);
}

TEST_F(Links, ADrawTimeWriteToAnotherRowThanTheRowInEditIsIgnored)
{
    ds.FieldByName("FLAG").SetAsString("S");  // row 1 in edit
    rec.Take();
    {
        TClientDataSet::DrawRowScope row(ds, 2);
        EXPECT_FALSE(ds.CanWriteDrawRow());
        // Only one row can be in edit. Both calls on the other row are dropped without an
        // exception, so drawing code that must know has to ask CanWriteDrawRow first.
        ds.Edit();
        ds.FieldByName("FLAG").SetAsString("G");
    }
    EXPECT_EQ(rec.Take(), Strings{});
    EXPECT_EQ(ds.EditRecNo(), 1);
    EXPECT_EQ(CodeAt(2), "B");
    {
        TClientDataSet::DrawRowScope row(ds, 2);
        EXPECT_EQ(ds.FieldByName("FLAG").AsString(), "N");
    }
    {
        TClientDataSet::DrawRowScope row(ds, 1);
        EXPECT_TRUE(ds.CanWriteDrawRow());
        // Record 1 is the row in edit, so the same kind of draw-time write is accepted here.
        ds.FieldByName("FLAG").SetAsString("G");
    }
    EXPECT_EQ(ds.FieldByName("FLAG").AsString(), "G");
}

TEST_F(Links, CancelOfADrawTimeEditRestoresThatRowWithoutMoving)
{
    {
        TClientDataSet::DrawRowScope row(ds, 2);
        ds.Edit();
        ds.FieldByName("FLAG").SetAsString("S");
    }
    rec.Take();
    ds.Cancel();
    // RecordChanged names no field, since a cancel may restore any value of the row.
    EXPECT_EQ(rec.Take(), (Strings{"BeforeCancel", "link StateChanged", "StateChange browse", "link RecordChanged",
                                   "AfterCancel"}));
    EXPECT_EQ(ds.RecNo(), 1);
    TClientDataSet::DrawRowScope row(ds, 2);
    EXPECT_EQ(ds.FieldByName("FLAG").AsString(), "N");
}

TEST_F(Links, EditOfTheCursorRowAfterADrawTimeEditSettlesTheOtherRow)
{
    {
        TClientDataSet::DrawRowScope row(ds, 2);
        ds.Edit();  // nothing written: it will be cancelled
    }
    rec.Take();
    // Writing to the cursor row needs an edit of its own, so the one on row 2 is settled first. It
    // was never modified and is therefore cancelled; a modified one would be posted.
    ds.FieldByName("FLAG").SetAsString("S");
    EXPECT_EQ(rec.Take(), (Strings{"BeforeCancel", "link StateChanged", "StateChange browse", "link RecordChanged",
                                   "AfterCancel", "BeforeEdit", "link StateChanged", "StateChange edit",
                                   "AfterEdit", "link RecordChanged FLAG", "Change FLAG"}));
    EXPECT_EQ(ds.EditRecNo(), 1);
}

TEST_F(Links, DrawingARowThatDoesNotExistReadsNoValueAndWritesNothing)
{
    TClientDataSet::DrawRowScope row(ds, 9);
    EXPECT_TRUE(ds.FieldByName("CODE").IsNull());
    EXPECT_FALSE(ds.CanWriteDrawRow());
    ds.FieldByName("CODE").SetAsString("Z");
    // The write was dropped before any edit began; record 9 of 3 is treated as a row without
    // values.
    EXPECT_EQ(ds.State(), tk::DataSetState::Browse);
}

}  // namespace
