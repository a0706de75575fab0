// Ending an action with a message, the server-result check, the catalogue
// and the busy indicator.

#include <gtest/gtest.h>

#include "host/Consiste.h"
#include "host/Crv_msg.h"
#include "host/Presenters.h"
#include "host/Showavi.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Exceptions.h"
#include "toolkit/Forms.h"

namespace {

// Catches the dialogs in a recorder, so no window opens and a test can compare what was shown. The
// MensErro and CheckResultServ suites use it through an alias, and MessagesTest derives from it.
class DialogsTest : public testing::Test {
protected:
    // Puts kind and text on one line, as in "error: Aviso", so that a wrong kind fails the
    // comparison as surely as a wrong text.
    std::vector<std::string> Shown() const
    {
        std::vector<std::string> lines;
        for (const auto& s : dialogs.History())
            lines.push_back(std::string(tk::DialogKindName(s.request.kind)) + ": " + s.request.text);
        return lines;
    }
    tk::RecordingDialogPresenter dialogs;
    // Declared after the recorder it refers to, and therefore destroyed before it.
    tk::ScopedDialogPresenter scoped{dialogs};
};

using MensErroTest = DialogsTest;

TEST_F(MensErroTest, ShowsTheTextThenEndsTheAction)
{
    // Set only if MensErro returns, which it must not do when its second argument is true: it
    // shows the text and then leaves by EAbort.
    bool reachedAfter = false;
    EXPECT_THROW(
        {
            host::MensErro("Filial deve ser informada", true);
            reachedAfter = true;
        },
        tk::EAbort);
    EXPECT_FALSE(reachedAfter);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"error: Filial deve ser informada"}));
}

TEST_F(MensErroTest, WithoutAbortItOnlyShows)
{
    EXPECT_NO_THROW(host::MensErro("Aviso", false));
    EXPECT_EQ(Shown(), (std::vector<std::string>{"error: Aviso"}));
}

using CheckResultServTest = DialogsTest;

TEST_F(CheckResultServTest, GoodResultReturnsItsPacket)
{
    wire::DataPacket packet;
    packet.AddColumn("CDFILIAL", wire::FieldKind::String, 4).AddRow({std::string("0001")});
    EXPECT_EQ(host::CheckResultServ(wire::ServerResult::Packet(packet), true, 0), packet);
    // A success without a packet is a normal answer for calls that return only a status. The
    // caller gets an empty packet, not an error.
    EXPECT_EQ(host::CheckResultServ(wire::ServerResult::Success(), true, 0), wire::DataPacket{});
    EXPECT_TRUE(dialogs.History().empty());
}

TEST_F(CheckResultServTest, FailureShowsTheServerMessageThenEndsTheAction)
{
    // The dialog comes first and EAbort second, so the user has already seen the reason when the
    // action ends.
    EXPECT_THROW(host::CheckResultServ(wire::ServerResult::Failure("Cliente bloqueado"), true, 0), tk::EAbort);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"error: Cliente bloqueado"}));
}

TEST_F(CheckResultServTest, FailureWithoutAbortRaisesTheMessageForTheDoor)
{
    try {
        // With false as second argument the message travels in the exception and no dialog is
        // shown here, which leaves the display to whoever catches it.
        host::CheckResultServ(wire::ServerResult::Failure("Cliente bloqueado"), false, 0);
        // Reached only if the call returned normally, which would otherwise let the test pass
        // without checking anything.
        ADD_FAILURE() << "no error";
    } catch (const tk::Exception& e) {
        EXPECT_STREQ(e.what(), "Cliente bloqueado");
    }
    EXPECT_TRUE(dialogs.History().empty());
}

// A result the caller keeps is checked in the same way and left as it was.
TEST_F(CheckResultServTest, AResultTheCallerKeepsIsLeftAsItWas)
{
    wire::DataPacket packet;
    packet.AddColumn("CDFILIAL", wire::FieldKind::String, 4).AddRow({std::string("0001")});
    // A named const object, unlike the temporaries in the tests above: its packet has to be copied
    // out, so the original must still hold it after the check.
    const wire::ServerResult good = wire::ServerResult::Packet(packet);
    EXPECT_EQ(host::CheckResultServ(good, true, 0), packet);
    EXPECT_EQ(good.packet, std::optional<wire::DataPacket>{packet});
    const wire::ServerResult status = wire::ServerResult::Success();
    EXPECT_EQ(host::CheckResultServ(status, true, 0), wire::DataPacket{});
    // A failure with an empty message must not give a blank dialog; a standard sentence takes its
    // place.
    const wire::ServerResult failure = wire::ServerResult::Failure("");
    EXPECT_THROW(host::CheckResultServ(failure, true, 0), tk::EAbort);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"error: O servidor de aplicação informou uma falha sem mensagem."}));
}

class MessagesTest : public DialogsTest {
protected:
    // Each line is a key and one or more texts, split by "|". Serie_NF carries two texts, and the
    // one of ApurClie ends in a blank that must be kept.
    void SetUp() override
    {
        for (const char* line : {"Selecionados|Selecionados", "Verificacao|Nova verificação",
                                 "NotasFiscais|Deseja considerar apenas os documentos de compra selecionadas?",
                                 "Serie_NF|Série NF|Não há série nf cadastrada.",
                                 "Dtini_inf|Data inic. apuração deve ser informada.",
                                 "DataIni_Inf|Data Inicial deve ser informada.", "ApurClie|Apurando Cliente "})
            msgPadrao.Add(line);
    }
    host::TMessages msgPadrao{nullptr, "msgPadrao"};
};

TEST_F(MessagesTest, MsgLooksKeysUpExactly)
{
    // Two keys that look alike but have different texts, so a loose match would show the wrong
    // one.
    EXPECT_EQ(msgPadrao.Msg("Dtini_inf"), "Data inic. apuração deve ser informada.");
    EXPECT_EQ(msgPadrao.Msg("DataIni_Inf"), "Data Inicial deve ser informada.");
    EXPECT_EQ(msgPadrao.Msg("ApurClie"), "Apurando Cliente ");  // the trailing blank stays
    EXPECT_EQ(msgPadrao.Msg("dtini_inf"), "");                  // case counts
    EXPECT_EQ(msgPadrao.Msg("Inexistente"), "");                // a missing key is empty text
}

TEST_F(MessagesTest, ItemWithThreeFields)
{
    EXPECT_EQ(msgPadrao.Msg("Serie_NF"), "Série NF");
    // Field 1 is the text Msg returns, so 2 is the one after it; asking past the last field gives
    // empty text and no error.
    EXPECT_EQ(msgPadrao.MsgField("Serie_NF", 2), "Não há série nf cadastrada.");
    EXPECT_EQ(msgPadrao.MsgField("Serie_NF", 3), "");
}

TEST_F(MessagesTest, ShowMsgAlertReturnsTheButtonCode)
{
    // The code is the button position plus 10: 0 gives 10 and 1 gives 11. A dialog closed without
    // a button (-1) or a position beyond the two buttons (2) gives 0.
    const struct {
        int answer;
        int code;
    } cases[] = {{0, 10}, {1, 11}, {-1, 0}, {2, 0}};
    for (const auto& c : cases) {
        // Empties the history so that entry 0 below belongs to this case and not to an earlier
        // one.
        dialogs.Clear();
        dialogs.QueueAnswer(c.answer);
        // The buttons are passed as catalogue keys, not captions: "Verificacao" is shown as "Nova
        // verificação".
        EXPECT_EQ(msgPadrao.ShowMsgAlert("NotasFiscais", 3, {"Selecionados", "Verificacao"}, 1), c.code)
            << "answer " << c.answer;
        ASSERT_EQ(dialogs.History().size(), 1u);
        const tk::DialogRequest& shown = dialogs.History()[0].request;
        EXPECT_EQ(shown.kind, tk::DialogKind::Question);
        EXPECT_EQ(shown.text, "Deseja considerar apenas os documentos de compra selecionadas?");
        EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Selecionados", "Nova verificação"}));
    }
}

// Puts a recorder in place of the busy display for each test and takes it out afterwards, since
// the presenter is set through a free function.
class BusyTest : public testing::Test {
protected:
    void SetUp() override { host::SetBusyPresenter(busy); }
    void TearDown() override { host::SetBusyPresenter(nullptr); }
    std::shared_ptr<host::RecordingBusyPresenter> busy = std::make_shared<host::RecordingBusyPresenter>();
    tk::TForm form{nullptr, "frmTeste"};
};

TEST_F(BusyTest, ShowAndHideArePaired)
{
    host::ActiveShowAvi(form, 6);
    EXPECT_TRUE(host::ShowAviActive());
    host::DeactiveShowAvi();
    EXPECT_FALSE(host::ShowAviActive());
    // An extra hide is ignored and adds no second "hide" to the transcript; the count of open
    // calls must not drop below zero.
    host::DeactiveShowAvi();  // unmatched: nothing
    EXPECT_EQ(busy->Transcript(), (std::vector<std::string>{"show 6", "hide"}));
    EXPECT_EQ(busy->events[0].form, &form);
}

TEST_F(BusyTest, NestedCallsHideOnlyAtTheOutermost)
{
    host::ActiveShowAvi(form, 6);
    // The inner call shows its own text at once. Two calls are now open, so the first hide leaves
    // the display up and only the second one takes it down.
    host::ActiveShowAvi(form, 1, "Verificando parâmetros da filial...");
    host::DeactiveShowAvi();
    EXPECT_TRUE(busy->Showing());
    host::DeactiveShowAvi();
    EXPECT_EQ(busy->Transcript(),
              (std::vector<std::string>{"show 6", "show 1 Verificando parâmetros da filial...", "hide"}));
}

TEST_F(BusyTest, GuardHidesOnFailure)
{
    // The guard's destructor runs while the exception leaves the block, so the display is already
    // hidden when the checks below run, without an explicit DeactiveShowAvi.
    EXPECT_THROW(
        {
            host::BusyIndicator indicator(form, 6);
            throw tk::Exception("conexão perdida");
        },
        tk::Exception);
    EXPECT_FALSE(host::ShowAviActive());
    EXPECT_EQ(busy->Transcript(), (std::vector<std::string>{"show 6", "hide"}));
}

}  // namespace
