// The exact event sequences of the table operations, one row per sequence.
// docs/arch/toolkit-data.md lists the same table.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataSupport.h"
#include "toolkit/Exceptions.h"

namespace {

using tk::TClientDataSet;
using tktest::EventRecorder;
using Strings = std::vector<std::string>;

// One row of the table below. The test loads `rows`, attaches the recorder, runs `prepare`, throws
// away what that recorded, runs `action` and compares the events with `expected`. So `prepare`
// sets up the starting state without its own events showing in the sequence.
struct SequenceCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores, as GoogleTest demands.
    const char* name;
    std::vector<std::pair<std::string, std::string>> rows;  ///< loaded before `prepare`
    // Gets the recorder too, because a handler set here takes the place of the recorder's own and
    // has to write its entry into the log itself.
    std::function<void(TClientDataSet&, EventRecorder&)> prepare;
    std::function<void(TClientDataSet&)> action;
    // The complete sequence; an empty list means the action must fire nothing. Entries starting
    // with link or StateChange are the ones DisableControls holds back, the others fire
    // regardless.
    Strings expected;
    tk::DataSetState stateAfter;
    int recNoAfter;
};

// The flags are all N, so writing S changes a row and writing N writes the value it holds. It has
// to stand above kCases, whose initialisation copies it: globals of one file are built in the
// order they are defined.
const std::vector<std::pair<std::string, std::string>> kThree = {{"A", "N"}, {"B", "N"}, {"C", "N"}};

void Nothing(TClientDataSet&, EventRecorder&) {}

// A move first settles a row in edit: a written one is posted, an untouched one is cancelled. Only
// then does the cursor move, and link Scrolled appears only if it ends on another row. First fires
// AfterScroll even when it stays on row 1, while Next at the end and SetRecNo to the current row
// fire no scroll events. In Edit, Post and Cancel the link hears of the new state before
// StateChange does, and both come between the Before and After events.
const SequenceCase kCases[] = {
    {"LoadOfAClosedTable", {}, [](TClientDataSet& ds, EventRecorder&) { ds.Close(); },
     [](TClientDataSet& ds) { ds.LoadFromPacket(tktest::CodeFlagPacket(kThree)); },
     {"link ActiveChanged", "StateChange browse", "AfterOpen", "AfterScroll"}, tk::DataSetState::Browse, 1},
    {"ReloadOfAnOpenTable", kThree, Nothing,
     [](TClientDataSet& ds) { ds.LoadFromPacket(tktest::CodeFlagPacket(kThree)); },
     {"link DataSetChanged", "AfterOpen", "AfterScroll"}, tk::DataSetState::Browse, 1},
    {"ReloadDropsARowInEditWithoutCancelEvents", kThree,
     [](TClientDataSet& ds, EventRecorder&) { ds.FieldByName("FLAG").SetAsString("S"); },
     [](TClientDataSet& ds) { ds.LoadFromPacket(tktest::CodeFlagPacket(kThree)); },
     {"link StateChanged", "StateChange browse", "link DataSetChanged", "AfterOpen", "AfterScroll"},
     tk::DataSetState::Browse, 1},
    {"FirstOnTheFirstRowStillScrolls", kThree, Nothing, [](TClientDataSet& ds) { ds.First(); }, {"AfterScroll"},
     tk::DataSetState::Browse, 1},
    {"FirstFromTheLastRow", kThree, [](TClientDataSet& ds, EventRecorder&) { ds.Last(); },
     [](TClientDataSet& ds) { ds.First(); }, {"link Scrolled", "AfterScroll"}, tk::DataSetState::Browse, 1},
    {"FirstWithTheFirstRowChangedPostsIt", kThree,
     [](TClientDataSet& ds, EventRecorder&) { ds.FieldByName("FLAG").SetAsString("S"); },
     [](TClientDataSet& ds) { ds.First(); },
     {"BeforePost", "link StateChanged", "StateChange browse", "AfterPost", "AfterScroll"},
     tk::DataSetState::Browse, 1},
    {"FirstWithTheFirstRowInEditUnchangedCancelsIt", kThree,
     [](TClientDataSet& ds, EventRecorder&) { ds.Edit(); }, [](TClientDataSet& ds) { ds.First(); },
     {"BeforeCancel", "link StateChanged", "StateChange browse", "link RecordChanged", "AfterCancel",
      "AfterScroll"},
     tk::DataSetState::Browse, 1},
    {"FirstOnAnEmptyTable", {}, Nothing, [](TClientDataSet& ds) { ds.First(); }, {"AfterScroll"},
     tk::DataSetState::Browse, 0},
    {"NextInTheMiddle", kThree, Nothing, [](TClientDataSet& ds) { ds.Next(); }, {"link Scrolled", "AfterScroll"},
     tk::DataSetState::Browse, 2},
    {"NextAtTheEndFiresNothing", kThree, [](TClientDataSet& ds, EventRecorder&) { ds.Last(); },
     [](TClientDataSet& ds) { ds.Next(); }, {}, tk::DataSetState::Browse, 3},
    {"NextAtTheEndStillPostsTheRowInEdit", kThree,
     [](TClientDataSet& ds, EventRecorder&) {
         // Row 3 is the last, so Next has nowhere to go, but it still settles the edit: the
         // sequence ends with AfterPost, without scroll events, and the record number stays 3.
         ds.Last();
         ds.FieldByName("FLAG").SetAsString("S");
     },
     [](TClientDataSet& ds) { ds.Next(); },
     {"BeforePost", "link StateChanged", "StateChange browse", "AfterPost"}, tk::DataSetState::Browse, 3},
    {"MovingOffAChangedRowPostsIt", kThree,
     [](TClientDataSet& ds, EventRecorder&) { ds.FieldByName("FLAG").SetAsString("S"); },
     [](TClientDataSet& ds) { ds.Next(); },
     {"BeforePost", "link StateChanged", "StateChange browse", "AfterPost", "link Scrolled", "AfterScroll"},
     tk::DataSetState::Browse, 2},
    {"MovingOffAnUnchangedRowCancelsIt", kThree, [](TClientDataSet& ds, EventRecorder&) { ds.Edit(); },
     [](TClientDataSet& ds) { ds.Next(); },
     {"BeforeCancel", "link StateChanged", "StateChange browse", "link RecordChanged", "AfterCancel",
      "link Scrolled", "AfterScroll"},
     tk::DataSetState::Browse, 2},
    {"SetRecNoToTheCurrentRowOnlySettles", kThree,
     [](TClientDataSet& ds, EventRecorder&) { ds.FieldByName("FLAG").SetAsString("S"); },
     [](TClientDataSet& ds) { ds.SetRecNo(1); },
     {"BeforePost", "link StateChanged", "StateChange browse", "AfterPost"}, tk::DataSetState::Browse, 1},
    {"Edit", kThree, Nothing, [](TClientDataSet& ds) { ds.Edit(); },
     {"BeforeEdit", "link StateChanged", "StateChange edit", "AfterEdit"}, tk::DataSetState::Edit, 1},
    {"EditOfARowInEditStaysInIt", kThree, [](TClientDataSet& ds, EventRecorder&) { ds.Edit(); },
     [](TClientDataSet& ds) { ds.Edit(); }, {}, tk::DataSetState::Edit, 1},
    {"EditOnAnEmptyTableInserts", {}, Nothing, [](TClientDataSet& ds) { ds.Edit(); },
     {"BeforeInsert", "link StateChanged", "StateChange insert", "link DataSetChanged", "AfterInsert",
      "AfterScroll"},
     tk::DataSetState::Insert, 1},
    {"EditOnAnEmptyTableRefusedByBeforeInsert", {},
     [](TClientDataSet& ds, EventRecorder& rec) {
         ds.OnBeforeInsert = [&rec](TClientDataSet&) {
             rec.log.push_back("BeforeInsert");
             // Abort raises EAbort, which passes through Edit to the caller. It comes before the
             // table changes state, so nothing follows BeforeInsert, the state stays browse and
             // the record number 0.
             tk::Abort();
         };
     },
     [](TClientDataSet& ds) { EXPECT_THROW(ds.Edit(), tk::EAbort); }, {"BeforeInsert"}, tk::DataSetState::Browse,
     0},
    {"SettingAFieldInBrowse", kThree, Nothing, [](TClientDataSet& ds) { ds.FieldByName("FLAG").SetAsString("S"); },
     {"BeforeEdit", "link StateChanged", "StateChange edit", "AfterEdit", "link RecordChanged FLAG",
      "Change FLAG"},
     tk::DataSetState::Edit, 1},
    {"SettingAFieldInEdit", kThree, [](TClientDataSet& ds, EventRecorder&) { ds.Edit(); },
     [](TClientDataSet& ds) { ds.FieldByName("FLAG").SetAsString("S"); },
     {"link RecordChanged FLAG", "Change FLAG"}, tk::DataSetState::Edit, 1},
    {"SettingAFieldToItsOwnValueDoesNothing", kThree, Nothing,
     [](TClientDataSet& ds) { ds.FieldByName("FLAG").SetAsString("N"); }, {}, tk::DataSetState::Browse, 1},
    {"SettingAFieldToItsOwnValueInEdit", kThree, [](TClientDataSet& ds, EventRecorder&) { ds.Edit(); },
     [](TClientDataSet& ds) { ds.FieldByName("FLAG").SetAsString("N"); }, {}, tk::DataSetState::Edit, 1},
    {"MovingOffARowWrittenWithItsOwnValuePostsIt", kThree,
     [](TClientDataSet& ds, EventRecorder&) {
         // Without this Edit the write below would do nothing, since in browse a field ignores the
         // value it already holds.
         ds.Edit();
         // N over N sends no field event, but it still marks the row as modified, which is why the
         // move posts it instead of cancelling as with an untouched row.
         ds.FieldByName("FLAG").SetAsString("N");
     },
     [](TClientDataSet& ds) { ds.Next(); },
     {"BeforePost", "link StateChanged", "StateChange browse", "AfterPost", "link Scrolled", "AfterScroll"},
     tk::DataSetState::Browse, 2},
    {"Post", kThree, [](TClientDataSet& ds, EventRecorder&) { ds.FieldByName("FLAG").SetAsString("S"); },
     [](TClientDataSet& ds) { ds.Post(); },
     {"BeforePost", "link StateChanged", "StateChange browse", "AfterPost"}, tk::DataSetState::Browse, 1},
    {"PostInBrowseDoesNothing", kThree, Nothing, [](TClientDataSet& ds) { ds.Post(); }, {},
     tk::DataSetState::Browse, 1},
    {"FailingPostLeavesTheRowInEdit", kThree,
     [](TClientDataSet& ds, EventRecorder& rec) {
         ds.FieldByName("FLAG").SetAsString("S");
         ds.OnBeforePost = [&rec](TClientDataSet&) {
             rec.log.push_back("BeforePost");
             // The post stops at this throw: no state event follows, and the row stays in edit on
             // record 1, where the caller still has to post or cancel it.
             throw tk::Exception("Data final da apuração deve ser informada");
         };
     },
     [](TClientDataSet& ds) { EXPECT_THROW(ds.Post(), tk::Exception); }, {"BeforePost"}, tk::DataSetState::Edit,
     1},
    {"Cancel", kThree, [](TClientDataSet& ds, EventRecorder&) { ds.FieldByName("FLAG").SetAsString("S"); },
     [](TClientDataSet& ds) { ds.Cancel(); },
     {"BeforeCancel", "link StateChanged", "StateChange browse", "link RecordChanged", "AfterCancel"},
     tk::DataSetState::Browse, 1},
    {"CancelInBrowseDoesNothing", kThree, Nothing, [](TClientDataSet& ds) { ds.Cancel(); }, {},
     tk::DataSetState::Browse, 1},
    {"Delete", kThree, [](TClientDataSet& ds, EventRecorder&) { ds.Next(); },
     [](TClientDataSet& ds) { ds.Delete(); },
     {"BeforeDelete", "link DataSetChanged", "AfterDelete", "AfterScroll"}, tk::DataSetState::Browse, 2},
    {"DeleteOfARowInEditDropsTheEdit", kThree,
     [](TClientDataSet& ds, EventRecorder&) { ds.FieldByName("FLAG").SetAsString("S"); },
     [](TClientDataSet& ds) { ds.Delete(); },
     {"BeforeDelete", "link StateChanged", "StateChange browse", "link DataSetChanged", "AfterDelete",
      "AfterScroll"},
     tk::DataSetState::Browse, 1},
    {"InsertRefusedByBeforeInsert", kThree,
     [](TClientDataSet& ds, EventRecorder& rec) {
         ds.OnBeforeInsert = [&rec](TClientDataSet&) {
             rec.log.push_back("BeforeInsert");
             tk::Abort();
         };
     },
     [](TClientDataSet& ds) { EXPECT_THROW(ds.Insert(), tk::EAbort); }, {"BeforeInsert"},
     tk::DataSetState::Browse, 1},
    {"Append", kThree, Nothing, [](TClientDataSet& ds) { ds.Append(); },
     {"BeforeInsert", "link StateChanged", "StateChange insert", "link DataSetChanged", "AfterInsert",
      "AfterScroll"},
     tk::DataSetState::Insert, 4},
    {"AppendOnAnEmptyTable", {}, Nothing, [](TClientDataSet& ds) { ds.Append(); },
     {"BeforeInsert", "link StateChanged", "StateChange insert", "link DataSetChanged", "AfterInsert",
      "AfterScroll"},
     tk::DataSetState::Insert, 1},
    {"AppendPostsTheChangedRowFirst", kThree,
     [](TClientDataSet& ds, EventRecorder&) { ds.FieldByName("FLAG").SetAsString("S"); },
     [](TClientDataSet& ds) { ds.Append(); },
     {"BeforePost", "link StateChanged", "StateChange browse", "AfterPost", "BeforeInsert", "link StateChanged",
      "StateChange insert", "link DataSetChanged", "AfterInsert", "AfterScroll"},
     tk::DataSetState::Insert, 4},
    {"AppendRefusedByBeforeInsert", kThree,
     [](TClientDataSet& ds, EventRecorder& rec) {
         // An accepted Append ends on record 4 of the three-row table; a refused one stops before
         // that move and stays on 1.
         ds.OnBeforeInsert = [&rec](TClientDataSet&) {
             rec.log.push_back("BeforeInsert");
             tk::Abort();
         };
     },
     [](TClientDataSet& ds) { EXPECT_THROW(ds.Append(), tk::EAbort); }, {"BeforeInsert"},
     tk::DataSetState::Browse, 1},
    {"CancelOfAnInsert", kThree, [](TClientDataSet& ds, EventRecorder&) { ds.Insert(); },
     [](TClientDataSet& ds) { ds.Cancel(); },
     {"BeforeCancel", "link StateChanged", "StateChange browse", "link DataSetChanged", "AfterCancel"},
     tk::DataSetState::Browse, 1},
    {"Close", kThree, Nothing, [](TClientDataSet& ds) { ds.Close(); },
     {"BeforeClose", "link ActiveChanged", "StateChange closed"}, tk::DataSetState::Inactive, 0},
    {"WhileDisabledOnlyTheTableEventsFire", kThree, [](TClientDataSet& ds, EventRecorder&) { ds.DisableControls(); },
     [](TClientDataSet& ds) {
         // The write starts the edit by itself and Next posts it. Compared with the same steps
         // with controls enabled, the link and StateChange entries are missing and the table and
         // field events keep their order.
         ds.FieldByName("FLAG").SetAsString("S");
         ds.Next();
     },
     {"BeforeEdit", "AfterEdit", "Change FLAG", "BeforePost", "AfterPost", "AfterScroll"},
     tk::DataSetState::Browse, 2},
    {"OutermostEnableRefreshesOnceAndReportsTheNewState", kThree,
     [](TClientDataSet& ds, EventRecorder&) {
         ds.DisableControls();
         ds.DisableControls();
         // Starts the edit while nothing is reported, so the last EnableControls has a new state
         // to tell: browse when disabled, edit now. The refresh comes first, then the state
         // events.
         ds.Edit();
     },
     [](TClientDataSet& ds) {
         ds.EnableControls();  // inner: silent
         ds.EnableControls();
     },
     {"link DataSetChanged", "link StateChanged", "StateChange edit"}, tk::DataSetState::Edit, 1},
    {"EnableWithTheSameStateOnlyRefreshes", kThree,
     [](TClientDataSet& ds, EventRecorder&) {
         ds.DisableControls();
         ds.FieldByName("FLAG").SetAsString("S");
         // The table went from browse to edit and back while disabled. What counts for
         // EnableControls is the state at both ends, not the steps between, so just the refresh is
         // sent.
         ds.Post();
     },
     [](TClientDataSet& ds) { ds.EnableControls(); }, {"link DataSetChanged"}, tk::DataSetState::Browse, 1},
};

class EventSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(EventSequence, MatchesTheDocumentedOrder)
{
    const SequenceCase& c = GetParam();
    TClientDataSet ds("cdsTest");
    tktest::DeclareCodeFlag(ds);
    ds.LoadFromPacket(tktest::CodeFlagPacket(c.rows));
    // Attached after the load, so the load's events stay out of the log, and before `prepare`, so
    // that a handler set there wins over the recorder's.
    EventRecorder recorder(ds);
    c.prepare(ds, recorder);
    // Empties the log of what `prepare` fired. In the Cancel case that is the edit and the field
    // write, which would otherwise stand ahead of BeforeCancel.
    recorder.Take();
    c.action(ds);
    EXPECT_EQ(recorder.Take(), c.expected);
    EXPECT_EQ(ds.State(), c.stateAfter);
    EXPECT_EQ(ds.RecNo(), c.recNoAfter);
}

INSTANTIATE_TEST_SUITE_P(Table, EventSequence, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EventHandlers, AHandlerMayReplaceItselfWhileRunning)
{
    TClientDataSet ds("cdsTest");
    tktest::DeclareCodeFlag(ds);
    ds.LoadFromPacket(tktest::CodeFlagPacket(kThree));
    Strings log;
    ds.OnAfterScroll = [&](TClientDataSet& self) {
        log.push_back("first handler");
        // Assigning here replaces the handler that is running. The push after it still uses the
        // captured `log`, so the table has to keep the running handler alive until it returns.
        self.OnAfterScroll = [&](TClientDataSet&) { log.push_back("second handler"); };
        log.push_back("first handler still running");
    };
    ds.Next();
    ds.Next();
    // The first Next runs the old handler to its end and does not start the new one; only the
    // second Next, from B to C, does.
    EXPECT_EQ(log, (Strings{"first handler", "first handler still running", "second handler"}));
}

TEST(EventHandlers, ADetachedBeforePostIsSkippedAndCanBeAttachedAgain)
{
    TClientDataSet ds("cdsTest");
    tktest::DeclareCodeFlag(ds);
    ds.LoadFromPacket(tktest::CodeFlagPacket(kThree));
    int checks = 0;
    auto check = [&](TClientDataSet&) { ++checks; };
    ds.OnBeforePost = check;
    auto saved = ds.OnBeforePost;
    ds.OnBeforePost = nullptr;
    ds.FieldByName("FLAG").SetAsString("S");
    // Leaving row 1 posts the changed row with no BeforePost attached, so the counter stays 0; the
    // same move from row 2, after `saved` is put back, makes it 1.
    ds.Next();
    ds.OnBeforePost = saved;
    ds.FieldByName("FLAG").SetAsString("S");
    ds.Next();
    EXPECT_EQ(checks, 1);
}

TEST(EventHandlers, AfterOpenMayWalkAndEditEveryRowBeforeAfterScroll)
{
    // The list preparation edits every row inside the load.
    TClientDataSet ds("cdsTest");
    tktest::DeclareCodeFlag(ds);
    Strings log;
    ds.OnAfterOpen = [&](TClientDataSet& self) {
        self.First();
        while (!self.Eof()) {
            self.Edit();
            self.FieldByName("FLAG").SetAsString("S");
            self.Post();
            // On C this Next finds no further row: it fires no AfterScroll but sets Eof, which
            // ends the loop.
            self.Next();
        }
        self.First();
        log.push_back("AfterOpen done");
    };
    ds.OnAfterScroll = [&](TClientDataSet& self) { log.push_back("AfterScroll " + self.FieldByName("CODE").AsString()); };
    ds.LoadFromPacket(tktest::CodeFlagPacket(kThree));
    // First gives A, the two moves B and C, the second First A again, and then AfterOpen is done.
    // The last A is the load's own AfterScroll, which follows the AfterOpen handler.
    EXPECT_EQ(log, (Strings{"AfterScroll A", "AfterScroll B", "AfterScroll C", "AfterScroll A", "AfterOpen done",
                            "AfterScroll A"}));
    EXPECT_EQ(ds.FieldByName("FLAG").AsString(), "S");
    ds.Last();
    EXPECT_EQ(ds.FieldByName("FLAG").AsString(), "S");
}

TEST(EventHandlers, BeforeCancelReadsTheEditedValuesAndAfterCancelTheRestoredOnes)
{
    TClientDataSet ds("cdsTest");
    tktest::DeclareCodeFlag(ds);
    ds.LoadFromPacket(tktest::CodeFlagPacket(kThree));
    std::string before, after;
    // BeforeCancel fires while the written S is still in the row; by AfterCancel the N from before
    // the edit is back. A handler that needs the discarded value has to read it in BeforeCancel.
    ds.OnBeforeCancel = [&](TClientDataSet& self) { before = self.FieldByName("FLAG").AsString(); };
    ds.OnAfterCancel = [&](TClientDataSet& self) { after = self.FieldByName("FLAG").AsString(); };
    ds.FieldByName("FLAG").SetAsString("S");
    ds.Cancel();
    EXPECT_EQ(before, "S");
    EXPECT_EQ(after, "N");
}

TEST(EventHandlers, EofAndBofFollowTheMoves)
{
    TClientDataSet ds("cdsTest");
    tktest::DeclareCodeFlag(ds);
    ds.LoadFromPacket(tktest::CodeFlagPacket({}));
    EXPECT_TRUE(ds.Eof());
    EXPECT_TRUE(ds.Bof());
    ds.LoadFromPacket(tktest::CodeFlagPacket(kThree));
    EXPECT_FALSE(ds.Eof());
    int visited = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) ++visited;
    EXPECT_EQ(visited, 3);
    // The third Next cannot leave row 3; it only raises Eof, so the loop makes three visits and
    // the cursor is left on the last row, not past it.
    EXPECT_EQ(ds.RecNo(), 3);
    ds.First();
    EXPECT_FALSE(ds.Eof());
    EXPECT_TRUE(ds.Bof());
}

}  // namespace
