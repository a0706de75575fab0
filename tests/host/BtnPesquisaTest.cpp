// The search button: before-event, the search presenter, the pick.

#include <gtest/gtest.h>

#include "host/BtnPesquisa.h"
#include "host/Presenters.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"

namespace {

using wire::FieldKind;

// Wires a masked edit, a data set and the search button on one form. The four event handlers all
// append to log, so a test checks what ran, and in which order, by comparing a single list. The
// rows arrive only when OnBeforePesq runs, so the list is still closed when a click starts.
class BtnPesquisaTest : public testing::Test {
protected:
    void SetUp() override
    {
        host::SetSearchPresenter(search);
        qryFilial.AddField("CDFILIAL", FieldKind::String, 4).SetDisplayLabel("Código");
        qryFilial.AddField("NMFILIAL", FieldKind::String, 30).SetDisplayLabel("Nome");
        // An invisible field stays out of the search list: the titles and rows sent to the
        // presenter hold just CDFILIAL and NMFILIAL. It can still serve as the key field, as
        // ConfiguredKeyFieldIsWritten does.
        qryFilial.AddField("CDEMPRESA", FieldKind::String, 2).SetVisible(false);
        dtsFilial.SetDataSet(&qryFilial);

        medCdFilial.SetParent(&form);
        medCdFilial.SetEditMask(">aaaa;0; ");
        btpFilial.SetParent(&form);
        btpFilial.SetTitle("Filial");
        btpFilial.SetAssociatedEdit(&medCdFilial);
        btpFilial.SetDataSource(&dtsFilial);

        medCdFilial.OnChange = [this](tk::TObject&) { log.push_back("change " + medCdFilial.Text()); };
        qryFilial.OnAfterScroll = [this](tk::TClientDataSet& ds) {
            log.push_back("scroll " + ds.FieldByName("CDFILIAL").AsString());
        };
        btpFilial.OnBeforePesq = [this](tk::TObject& sender, bool&) {
            EXPECT_EQ(&sender, &btpFilial);
            log.push_back("before");
            wire::DataPacket packet;
            packet.AddColumn("CDFILIAL", FieldKind::String, 4)
                .AddColumn("NMFILIAL", FieldKind::String, 30)
                .AddColumn("CDEMPRESA", FieldKind::String, 2);
            packet.AddRow({std::string("0001"), std::string("Matriz"), std::string("01")});
            packet.AddRow({std::string("0002"), std::string("Filial Sul"), std::string("01")});
            qryFilial.LoadFromPacket(packet);
            log.clear();  // the load's own scroll is not the search's
            // The clear also removed the entry pushed at the start of this handler, so it is
            // pushed again; without it the expected lists would lack their leading "before".
            log.push_back("before");
        };
        btpFilial.OnAfterPesq = [this](tk::TObject&) {
            log.push_back("after " + qryFilial.FieldByName("NMFILIAL").AsString());
        };
        form.Show();
    }
    // The presenter is set through a free function and not on the button, so it is taken out again
    // here to keep it from reaching the next test.
    void TearDown() override { host::SetSearchPresenter(nullptr); }

    // The fixture keeps its own pointer to the presenter in order to queue answers before a click
    // and read the recorded requests after it.
    std::shared_ptr<host::RecordingSearchPresenter> search = std::make_shared<host::RecordingSearchPresenter>();
    // Must stay above scopedDialogs, which takes a reference to it: members are built in this
    // order and destroyed in reverse.
    tk::RecordingDialogPresenter dialogs;
    tk::ScopedDialogPresenter scopedDialogs{dialogs};
    tk::TClientDataSet qryFilial{"qryFilial"};
    tk::TDataSource dtsFilial{"dtsFilial"};
    tk::TForm form{nullptr, "frmTeste"};
    tk::TMaskEdit medCdFilial{&form, "medCdFilial"};
    host::TBtnPesquisa btpFilial{&form, "btpFilial"};
    std::vector<std::string> log;
};

TEST_F(BtnPesquisaTest, PickMovesTheCursorWritesTheKeyThenRunsAfter)
{
    // Answers are zero-based row positions: 1 picks the second row, "0002" Filial Sul.
    search->answers = {1};
    EXPECT_EQ(btpFilial.UserClick(), tk::DoorResult::Done);
    // The cursor moves first, then the edit changes, and OnAfterPesq comes last, so that handler
    // can already read NMFILIAL from the picked row.
    EXPECT_EQ(log, (std::vector<std::string>{"before", "scroll 0002", "change 0002", "after Filial Sul"}));
    EXPECT_EQ(medCdFilial.Text(), "0002");

    ASSERT_EQ(search->requests.size(), 1u);
    const host::SearchRequest& shown = search->requests[0];
    EXPECT_EQ(shown.title, "Filial");
    EXPECT_EQ(shown.columns, (std::vector<std::string>{"Código", "Nome"}));
    EXPECT_EQ(shown.rows, (std::vector<std::vector<std::string>>{{"0001", "Matriz"}, {"0002", "Filial Sul"}}));
    // The request is built before the pick moves the cursor, so it still reports the first row,
    // where the load left it.
    EXPECT_EQ(shown.currentRow, 0);
}

TEST_F(BtnPesquisaTest, ConfiguredKeyFieldIsWritten)
{
    // Replaces the default key, which gave CDFILIAL in the test above: picking row 0 now writes
    // "01" instead of "0001".
    btpFilial.SetKeyField("CDEMPRESA");
    search->answers = {0};
    btpFilial.UserClick();
    EXPECT_EQ(medCdFilial.Text(), "01");
}

TEST_F(BtnPesquisaTest, CancelWritesNothingAndRunsNoAfterEvent)
{
    // "0009" is in neither loaded row, so finding it unchanged proves that nothing was written
    // from the list.
    medCdFilial.SetText("0009");
    log.clear();
    // An empty optional stands for a cancelled search. The click itself still counts as Done,
    // because cancelling is not an error.
    search->answers = {std::nullopt};
    EXPECT_EQ(btpFilial.UserClick(), tk::DoorResult::Done);
    EXPECT_EQ(log, (std::vector<std::string>{"before"}));
    EXPECT_EQ(medCdFilial.Text(), "0009");
}

TEST_F(BtnPesquisaTest, BeforeEventCanStopTheSearch)
{
    // Takes the place of the fixture's handler, so no rows are loaded either. The flag comes by
    // reference, and setting it to false ends the click before the presenter gets a request.
    btpFilial.OnBeforePesq = [this](tk::TObject&, bool& canSearch) {
        log.push_back("before");
        canSearch = false;
    };
    btpFilial.UserClick();
    EXPECT_EQ(log, (std::vector<std::string>{"before"}));
    EXPECT_TRUE(search->requests.empty());
}

TEST_F(BtnPesquisaTest, ClosedListIsAClearError)
{
    // With no handler to load the data set, the button finds no open list. The click answers
    // Failed and the error dialog names the search by the title given in SetUp.
    btpFilial.OnBeforePesq = nullptr;
    EXPECT_EQ(btpFilial.UserClick(), tk::DoorResult::Failed);
    ASSERT_EQ(dialogs.History().size(), 1u);
    EXPECT_EQ(dialogs.History()[0].request.text, "Pesquisa Filial: a lista não está aberta");
}

TEST_F(BtnPesquisaTest, DisabledButtonDoesNothing)
{
    // The disabled check comes before the event, so not even OnBeforePesq leaves an entry.
    btpFilial.SetEnabled(false);
    EXPECT_EQ(btpFilial.UserClick(), tk::DoorResult::IgnoredDisabled);
    EXPECT_TRUE(log.empty());
}

}  // namespace
