// The calculation run: which server procedure each marked client gets, in
// which order and with which arguments, how the numbers passed by reference
// flow from one call to the next, what the run shows while it works, how it
// ends on a failure, and the reload of the list afterwards.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ScreenFixture.h"
#include "host/Consiste.h"
#include "toolkit/Keys.h"

namespace screentest {
namespace {

using standin::RecordedCall;
using standin::Reply;
using tk::DoorResult;
using Strings = std::vector<std::string>;

// A date argument as the recorded calls print it.
std::string D(const char* ddmmyyyy) { return standin::FormatRecordedValue(wire::Value{Dt(ddmmyyyy)}); }

const std::string kFeb1 = D("01/02/2024");
const std::string kFeb29 = D("29/02/2024");
const std::string kMar15 = D("15/03/2024");
const std::string kMar31 = D("31/03/2024");

const std::string kSucesso = "A apuração foi realizada com sucesso.";
const std::string kNotasFiscais =
    "Deseja considerar apenas os documentos de compra selecionadas ou realizar nova verificação dos documentos do "
    "período?";
const std::string kBusyParam = "show 6 Verificando parâmetros da filial...";
const std::string kBusyReload = "show 1 Verificando controle de apuração de faturamento...";

// The mixed list, delivered mixed; the index walks principal clients first:
//
//   rec  client    principal  mark  control record (unlocked, February)
//   1    P-NUM     yes        S     number 0000000060 (locked January: see below)
//   2    P-EMPTY   yes        S     no number
//   3    P-BLANK   yes        S     a number of ten blanks
//   4    P-OFF     yes        N     number 0000000061
//   5    N-NUM     no         S     number 0000000070
//   6    N-NONE    no         N*    none: the period is 15/03 to 31/03/2024
//   7    N-OFF     no         N     none
//
// * the test marks N-NONE with a click, which switches the calculate command
//   on. The screen branch is 0002 and the processing branch 0001, so the
//   branch a row holds (0002) differs from the branch of a new record (0001).
//
// With `lockedPrincipal` P-NUM's record is locked instead: the preparation
// gives it a new number (0000000101) and sets boInsere, so the run makes a
// new control record for every marked client.
const char* const kWalk[] = {"P-NUM", "P-EMPTY", "P-BLANK", "P-OFF", "N-NUM", "N-NONE", "N-OFF"};

ControlRow February(const std::string& number)
{
    return ControlRow{.dtIniApurac = Dt("01/02/2024"), .dtFimApurac = Dt("29/02/2024"), .idBloqueado = "N",
                      .nrApuracFat = number, .cdFilial = "0002"};
}

BranchScript MixedList(bool lockedPrincipal)
{
    auto row = [](const char* code, const char* name, bool principal, const char* mark) {
        return ClientRow{.cdCliente = code, .nmRazSocClie = name, .dtFinApur = Dt("31/03/2024"),
                         .idCheckClie = mark, .idClienPrin = principal ? "S" : "N"};
    };
    BranchScript script;
    script.clients = {
        row("N-NUM", "Direto Numerado", false, "S"),     row("P-NUM", "Principal Numerado", true, "S"),
        row("N-NONE", "Direto Sem Controle", false, "N"), row("P-EMPTY", "Principal Sem Numero", true, "S"),
        row("N-OFF", "Direto Desmarcado", false, "N"),   row("P-BLANK", "Principal Brancos", true, "S"),
        row("P-OFF", "Principal Desmarcado", true, "N"),
    };
    script.controlRecords["P-NUM"] = {February("0000000060")};
    if (lockedPrincipal)
        script.controlRecords["P-NUM"] = {ControlRow{.dtIniApurac = Dt("01/01/2024"),
                                                     .dtFimApurac = Dt("31/01/2024"), .idBloqueado = "S",
                                                     .nrApuracFat = "0000000050", .cdFilial = "0002"}};
    script.controlRecords["P-EMPTY"] = {February("")};
    script.controlRecords["P-BLANK"] = {February("          ")};
    script.controlRecords["P-OFF"] = {February("0000000061")};
    script.controlRecords["N-NUM"] = {February("0000000070")};
    return script;
}

BranchScript ListOf(std::vector<ClientRow> clients)
{
    BranchScript script;
    script.clients = std::move(clients);
    return script;
}

std::string TextArg(const RecordedCall& call, std::size_t i)
{
    const auto* s = std::get_if<std::string>(&call.args.at(i));
    return s ? *s : std::string();
}

// Sees every box as it opens, then lets the recording presenter answer.
class WatchingPresenter : public tk::DialogPresenter {
public:
    WatchingPresenter(tk::DialogPresenter& inner, std::function<void(const tk::DialogRequest&)> watch)
        : inner_(inner), watch_(std::move(watch))
    {
    }
    int Present(const tk::DialogRequest& request) override
    {
        watch_(request);
        return inner_.Present(request);
    }

private:
    tk::DialogPresenter& inner_;
    std::function<void(const tk::DialogRequest&)> watch_;
};

class RunTest : public ScreenTest {
protected:
    // The replies of the run's own calls. The server rewrites some numbers
    // passed by reference: P-NUM's update gives 0000000160, the invoice
    // preparation turns 0000000160 into 0000000161, P-BLANK's insert gives
    // 0000000777, and every mixed-management calculation leaves 0000000999
    // as the invoice-entry number. ProPrxLancNFAF draws 0000000555 upwards.
    void ScriptRun()
    {
        server->Handle("GetDtApurBloq", [](const RecordedCall&) { return Reply::WithPacket(DtApurBloqPacket({})); });
        server->Handle("GetParamFilial",
                       [](const RecordedCall&) { return Reply::WithPacket(ParamFilialPacket("07")); });
        server->Handle("GetNotaFiscal",
                       [this](const RecordedCall&) { return Reply::WithPacket(NotaFiscalPacket(invoices)); });
        server->Handle("ProUpdateCtrlApurFat", [](const RecordedCall& call) {
            Reply reply = Reply::Ok();
            if (TextArg(call, 2) == "P-NUM")
                reply.SetRef(1, std::string("0000000160"));
            return reply;
        });
        server->Handle("ProInsertCtrlApurFat", [](const RecordedCall& call) {
            Reply reply = Reply::Ok();
            if (TextArg(call, 2) == "P-BLANK")
                reply.SetRef(1, std::string("0000000777"));
            return reply;
        });
        auto lanc = std::make_shared<int>(555);
        server->Handle("ProPrxLancNFAF", [lanc](const RecordedCall&) {
            return Reply::Text("0000000" + std::to_string((*lanc)++));
        });
        server->Handle("UpNotaFatur", [](const RecordedCall& call) {
            Reply reply = Reply::Ok();
            if (TextArg(call, 1) == "0000000160")
                reply.SetRef(1, std::string("0000000161"));
            return reply;
        });
        server->Handle("ProApurac_GesMinte",
                       [](const RecordedCall&) { return Reply::Ok().SetRef(2, std::string("0000000999")); });
        server->Handle("ProApurac_GesDireta", [](const RecordedCall&) { return Reply::Ok(); });
    }

    void Load(const BranchScript& script)
    {
        ScriptBranchLoad(script);
        ScriptRun();
        ASSERT_EQ(ChooseBranch("0002"), DoorResult::Done);
        ASSERT_EQ(Errors(), Strings{});
        ASSERT_TRUE(form().cdsClienFilial.Active());
    }

    // The mixed list, in the walk's order, with N-NONE marked by a click.
    void LoadMixedList(bool lockedPrincipal)
    {
        Load(MixedList(lockedPrincipal));
        auto& cds = form().cdsClienFilial;
        ASSERT_EQ(cds.RecordCount(), 7);
        for (int recNo = 1; recNo <= 7; ++recNo) {
            cds.SetRecNo(recNo);
            ASSERT_EQ(cds.FieldByName("CDCLIENTE").AsString(), kWalk[recNo - 1]);
        }
        cds.SetRecNo(1);
        ASSERT_EQ(form().dbgPadrao.UserCellClick(6, "IDCHECKCLIE"), DoorResult::Done);
        ASSERT_EQ(cds.FieldByName("IDCHECKCLIE").AsString(), "S");
        ASSERT_TRUE(form().sbtApurar.Enabled());
        ASSERT_TRUE(form().mnuApurFat.Enabled());
    }

    // Forgets what happened before the run; `answers` go to the questions.
    void BeforeRun(const std::vector<int>& answers = {})
    {
        server->ClearCalls();
        dialogs.Clear();
        busy->events.clear();
        for (int answer : answers)
            dialogs.QueueAnswer(answer);
    }

    // The run's calls, up to and including the reload of the list (the
    // preparation of the reloaded list follows it).
    Strings RunCalls() const
    {
        Strings calls;
        for (const std::string& call : server->CallStrings()) {
            calls.push_back(call);
            if (call.rfind("GetClienFilial(", 0) == 0)
                break;
        }
        return calls;
    }

    DoorResult StartWithButton() { return form().sbtApurar.UserClick(); }
    DoorResult StartWithCtrlR() { return form().UserKey('R', {tk::ShiftFlag::Ctrl}); }

    std::vector<InvoiceRow> invoices;
};

// --- One mixed list -------------------------------------------------------

enum class Start { Button, CtrlR };

enum class Before {
    ClientsTab,         // straight after the load: boPrimeira set
    InvoiceTabEmpty,    // the invoice tab shown, no invoices found: boPrimeira still set
    InvoiceTabVisited,  // the invoice tab found invoices (boPrimeira cleared), back on the clients tab
};

struct MixedCase {
    const char* name;
    bool lockedPrincipal;  // boInsere set by the preparation
    Before before;
    Start start;
    std::vector<int> answers;  // to the questions, by button index: 0 is reply 10
    Strings calls;
};

const MixedCase kMixed[] = {
    {"BoPrimeiraSetClientsTabReplies10And11", false, Before::ClientsTab, Start::Button, {0, 1},
     {
         "GetParamFilial(0002)",
         "GetNotaFiscal(0002, 07, " + kFeb1 + ", " + kFeb29 + ", 0002, 0000000060)",
         // P-NUM: its record is updated; the number the server hands back
         // goes on through the invoice preparation into the calculation.
         "GetDtApurBloq(P-NUM, 0002)",
         "ProUpdateCtrlApurFat(0002, 0000000060, P-NUM, " + kFeb1 + ", " + kFeb29 + ", 0002)",
         "ProPrxLancNFAF(0001, 3)",
         "UpNotaFatur(0002, 0000000160, 0002, 07, " + kFeb29 + ", " + kFeb1 + ")",
         "ProApurac_GesMinte(0002, 0001, 0000000555, P-NUM, " + kFeb1 + ", " + kFeb29 + ", 0000000161, S)",
         // P-EMPTY: a new record under the processing branch; no question.
         "GetDtApurBloq(P-EMPTY, 0002)",
         "ProPrxApurFat(0001)",
         "ProInsertCtrlApurFat(0001, 0000000101, P-EMPTY, " + kFeb1 + ", " + kFeb29 + ", 0002)",
         "ProPrxLancNFAF(0001, 3)",
         "UpNotaFatur(0002, 0000000101, 0002, 07, " + kFeb29 + ", " + kFeb1 + ")",
         "ProApurac_GesMinte(0002, 0001, 0000000556, P-EMPTY, " + kFeb1 + ", " + kFeb29 + ", 0000000101, N)",
         // P-BLANK: a new record (trimmed, no number), but the question
         // (untrimmed, a number); the server's number goes on.
         "GetDtApurBloq(P-BLANK, 0002)",
         "ProPrxApurFat(0001)",
         "ProInsertCtrlApurFat(0001, 0000000102, P-BLANK, " + kFeb1 + ", " + kFeb29 + ", 0002)",
         "ProPrxLancNFAF(0001, 3)",
         "UpNotaFatur(0002, 0000000777, 0002, 07, " + kFeb29 + ", " + kFeb1 + ")",
         "ProApurac_GesMinte(0002, 0001, 0000000557, P-BLANK, " + kFeb1 + ", " + kFeb29 + ", 0000000777, N)",
         // N-NUM and N-NONE: direct management.
         "GetDtApurBloq(N-NUM, 0002)",
         "ProUpdateCtrlApurFat(0002, 0000000070, N-NUM, " + kFeb1 + ", " + kFeb29 + ", 0002)",
         "ProApurac_GesDireta(0002, N-NUM, " + kFeb1 + ", " + kFeb29 + ", 0000000070)",
         "GetDtApurBloq(N-NONE, 0002)",
         "ProPrxApurFat(0001)",
         "ProInsertCtrlApurFat(0001, 0000000103, N-NONE, " + kMar15 + ", " + kMar31 + ", 0002)",
         "ProApurac_GesDireta(0002, N-NONE, " + kMar15 + ", " + kMar31 + ", 0000000103)",
         "GetClienFilial(0002, 0001)",
     }},
    {"BoInsereSetInvoiceTabActiveReplies11AndClosed", true, Before::InvoiceTabEmpty, Start::CtrlR, {1, -1},
     {
         // No preload: the invoice tab holds what it loaded. Every marked
         // client gets a new record, also those whose rows show a number.
         "GetDtApurBloq(P-NUM, 0002)",
         "ProPrxApurFat(0001)",
         "ProInsertCtrlApurFat(0001, 0000000102, P-NUM, " + kFeb1 + ", " + kMar31 + ", 0002)",
         "ProPrxLancNFAF(0001, 3)",
         "UpNotaFatur(0002, 0000000102, 0002, 07, " + kMar31 + ", " + kFeb1 + ")",
         "ProApurac_GesMinte(0002, 0001, 0000000555, P-NUM, " + kFeb1 + ", " + kMar31 + ", 0000000102, N)",
         "GetDtApurBloq(P-EMPTY, 0002)",
         "ProPrxApurFat(0001)",
         "ProInsertCtrlApurFat(0001, 0000000103, P-EMPTY, " + kFeb1 + ", " + kFeb29 + ", 0002)",
         "ProPrxLancNFAF(0001, 3)",
         "UpNotaFatur(0002, 0000000103, 0002, 07, " + kFeb29 + ", " + kFeb1 + ")",
         "ProApurac_GesMinte(0002, 0001, 0000000556, P-EMPTY, " + kFeb1 + ", " + kFeb29 + ", 0000000103, N)",
         "GetDtApurBloq(P-BLANK, 0002)",
         "ProPrxApurFat(0001)",
         "ProInsertCtrlApurFat(0001, 0000000104, P-BLANK, " + kFeb1 + ", " + kFeb29 + ", 0002)",
         "ProPrxLancNFAF(0001, 3)",
         "UpNotaFatur(0002, 0000000777, 0002, 07, " + kFeb29 + ", " + kFeb1 + ")",
         "ProApurac_GesMinte(0002, 0001, 0000000557, P-BLANK, " + kFeb1 + ", " + kFeb29 + ", 0000000777, N)",
         "GetDtApurBloq(N-NUM, 0002)",
         "ProPrxApurFat(0001)",
         "ProInsertCtrlApurFat(0001, 0000000105, N-NUM, " + kFeb1 + ", " + kFeb29 + ", 0002)",
         "ProApurac_GesDireta(0002, N-NUM, " + kFeb1 + ", " + kFeb29 + ", 0000000105)",
         "GetDtApurBloq(N-NONE, 0002)",
         "ProPrxApurFat(0001)",
         "ProInsertCtrlApurFat(0001, 0000000106, N-NONE, " + kMar15 + ", " + kMar31 + ", 0002)",
         "ProApurac_GesDireta(0002, N-NONE, " + kMar15 + ", " + kMar31 + ", 0000000106)",
         "GetClienFilial(0002, 0001)",
     }},
    {"BoPrimeiraClearedClientsTabReplies10And10", false, Before::InvoiceTabVisited, Start::Button, {0, 0},
     {
         "GetParamFilial(0002)",
         "GetNotaFiscal(0002, 07, " + kFeb1 + ", " + kFeb29 + ", 0002, 0000000060)",
         // No invoice preparation any more.
         "GetDtApurBloq(P-NUM, 0002)",
         "ProUpdateCtrlApurFat(0002, 0000000060, P-NUM, " + kFeb1 + ", " + kFeb29 + ", 0002)",
         "ProPrxLancNFAF(0001, 3)",
         "ProApurac_GesMinte(0002, 0001, 0000000555, P-NUM, " + kFeb1 + ", " + kFeb29 + ", 0000000160, S)",
         "GetDtApurBloq(P-EMPTY, 0002)",
         "ProPrxApurFat(0001)",
         "ProInsertCtrlApurFat(0001, 0000000101, P-EMPTY, " + kFeb1 + ", " + kFeb29 + ", 0002)",
         "ProPrxLancNFAF(0001, 3)",
         "ProApurac_GesMinte(0002, 0001, 0000000556, P-EMPTY, " + kFeb1 + ", " + kFeb29 + ", 0000000101, N)",
         "GetDtApurBloq(P-BLANK, 0002)",
         "ProPrxApurFat(0001)",
         "ProInsertCtrlApurFat(0001, 0000000102, P-BLANK, " + kFeb1 + ", " + kFeb29 + ", 0002)",
         "ProPrxLancNFAF(0001, 3)",
         "ProApurac_GesMinte(0002, 0001, 0000000557, P-BLANK, " + kFeb1 + ", " + kFeb29 + ", 0000000777, S)",
         "GetDtApurBloq(N-NUM, 0002)",
         "ProUpdateCtrlApurFat(0002, 0000000070, N-NUM, " + kFeb1 + ", " + kFeb29 + ", 0002)",
         "ProApurac_GesDireta(0002, N-NUM, " + kFeb1 + ", " + kFeb29 + ", 0000000070)",
         "GetDtApurBloq(N-NONE, 0002)",
         "ProPrxApurFat(0001)",
         "ProInsertCtrlApurFat(0001, 0000000103, N-NONE, " + kMar15 + ", " + kMar31 + ", 0002)",
         "ProApurac_GesDireta(0002, N-NONE, " + kMar15 + ", " + kMar31 + ", 0000000103)",
         "GetClienFilial(0002, 0001)",
     }},
};

class MixedRunTest : public RunTest, public ::testing::WithParamInterface<MixedCase> {};

TEST_P(MixedRunTest, CallsInOrderWithTheNumbersTheServerLeft)
{
    const MixedCase& c = GetParam();
    LoadMixedList(c.lockedPrincipal);
    ASSERT_EQ(screen::boInsere, c.lockedPrincipal);

    if (c.before != Before::ClientsTab) {
        // The invoice tab belongs to the first client (P-NUM, principal).
        if (c.before == Before::InvoiceTabVisited)
            invoices = {InvoiceRow{}};
        ASSERT_EQ(form().dbgPadrao.UserCellClick(1, "NMRAZSOCCLIE"), DoorResult::Done);
        ASSERT_EQ(form().pgcPadrao.UserSelectTab(form().tshNotaFiscal), DoorResult::Done);
        ASSERT_EQ(Errors(), Strings{});
        if (c.before == Before::InvoiceTabVisited) {
            ASSERT_EQ(form().pgcPadrao.UserSelectTab(form().tshPadrao), DoorResult::Done);
        }
    }
    ASSERT_EQ(screen::boPrimeira, c.before != Before::InvoiceTabVisited);
    ASSERT_TRUE(form().sbtApurar.Enabled());

    BeforeRun(c.answers);
    ASSERT_EQ(c.start == Start::Button ? StartWithButton() : StartWithCtrlR(), DoorResult::Done);

    EXPECT_EQ(RunCalls(), c.calls);

    // Each number a call leaves in its reference is the number the next
    // call of the same client receives.
    std::string number;
    for (const RecordedCall& call : server->Calls()) {
        SCOPED_TRACE(call.ToString());
        if (call.method == "GetClienFilial")
            break;
        if (call.method == "ProPrxApurFat")
            number.clear();
        if (call.method == "ProInsertCtrlApurFat" || call.method == "ProUpdateCtrlApurFat") {
            number = standin::FormatRecordedValue(call.refsAfter.at(1));
        } else if (call.method == "UpNotaFatur") {
            EXPECT_EQ(TextArg(call, 1), number);
            number = standin::FormatRecordedValue(call.refsAfter.at(1));
        } else if (call.method == "ProApurac_GesMinte") {
            EXPECT_EQ(TextArg(call, 6), number);
        } else if (call.method == "ProApurac_GesDireta") {
            EXPECT_EQ(TextArg(call, 4), number);
        }
    }
    // The invoice-entry number as the last calculation left it.
    EXPECT_EQ(form().stLancNFAF, "0000000999");

    // Two questions (P-NUM and P-BLANK), with the catalogue's captions,
    // then the success box.
    const auto& shown = dialogs.History();
    ASSERT_EQ(shown.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(shown[i].request.kind, tk::DialogKind::Question);
        EXPECT_EQ(shown[i].request.text, kNotasFiscais);
        EXPECT_EQ(shown[i].request.buttons, (Strings{"Selecionados", "Nova verificação"}));
    }
    EXPECT_EQ(shown[2].request.kind, tk::DialogKind::Information);
    EXPECT_EQ(shown[2].request.text, kSucesso);

    EXPECT_EQ(BusyTranscript(), (Strings{kBusyParam, "hide", kBusyReload, "hide"}));
    EXPECT_EQ(busy->events.at(0).form, &form());
    EXPECT_EQ(busy->events.at(2).form, &form());

    // Given back, and the list loaded again.
    EXPECT_FALSE(form().panStatus.Visible());
    EXPECT_TRUE(form().dbnPadrao.Visible());
    EXPECT_EQ(form().gauApuracao.Progress(), 0);
    EXPECT_FALSE(form().cdsClienFilial.ControlsDisabled());
    EXPECT_TRUE(screen::boVerifca);
    EXPECT_EQ(form().lblNmCliente.Caption(), "Apurando Cliente Direto Sem Controle");
    EXPECT_EQ(form().cdsClienFilial.RecNo(), 1);
    EXPECT_EQ(form().cdsClienFilial.FieldByName("IDCHECKCLIE").AsString(), "S");  // the server's marks
    EXPECT_FALSE(form().sbtApurar.Enabled());
    EXPECT_FALSE(form().mnuApurFat.Enabled());
    // The run itself leaves boPrimeira alone; the reload's preparation
    // decides boInsere again.
    EXPECT_EQ(screen::boPrimeira, c.before != Before::InvoiceTabVisited);
    EXPECT_EQ(screen::boInsere, c.lockedPrincipal);
}

INSTANTIATE_TEST_SUITE_P(Run, MixedRunTest, ::testing::ValuesIn(kMixed),
                         [](const auto& info) { return std::string(info.param.name); });

// While the run works, the status panel stands in for the record navigator
// and names the client being calculated; the grid does not follow.
TEST_F(RunTest, StatusWhileCalculating)
{
    LoadMixedList(false);
    struct Seen {
        std::string caption;
        bool panStatus;
        bool navigator;
        bool gridFollows;
        bool busy;
    };
    std::vector<Seen> seen;
    auto look = [&] {
        seen.push_back({form().lblNmCliente.Caption(), form().panStatus.Visible(), form().dbnPadrao.Visible(),
                        !form().cdsClienFilial.ControlsDisabled(), busy->Showing()});
    };
    server->Handle("ProApurac_GesMinte", [&](const RecordedCall&) { look(); return Reply::Ok(); });
    server->Handle("ProApurac_GesDireta", [&](const RecordedCall&) { look(); return Reply::Ok(); });
    std::vector<Seen> seenByBoxes;
    std::vector<int> recNoByBoxes;
    WatchingPresenter watching(dialogs, [&](const tk::DialogRequest&) {
        look();
        seenByBoxes.push_back(seen.back());
        seen.pop_back();
        recNoByBoxes.push_back(form().cdsClienFilial.RecNo());
    });
    tk::ScopedDialogPresenter watchBoxes(watching);
    BeforeRun();

    ASSERT_EQ(StartWithButton(), DoorResult::Done);

    // The questions come while the busy indicator is shown; the success box
    // comes after it is hidden, back on the first row, before the status
    // panel gives way.
    ASSERT_EQ(seenByBoxes.size(), 3u);
    EXPECT_TRUE(seenByBoxes[0].busy);
    EXPECT_TRUE(seenByBoxes[1].busy);
    EXPECT_EQ(seenByBoxes[0].caption, "Apurando Cliente Principal Numerado");
    EXPECT_EQ(seenByBoxes[1].caption, "Apurando Cliente Principal Brancos");
    EXPECT_FALSE(seenByBoxes[2].busy);
    EXPECT_TRUE(seenByBoxes[2].panStatus);
    EXPECT_FALSE(seenByBoxes[2].gridFollows);
    EXPECT_EQ(recNoByBoxes, (std::vector<int>{1, 3, 1}));

    const char* const names[] = {"Principal Numerado", "Principal Sem Numero", "Principal Brancos",
                                 "Direto Numerado", "Direto Sem Controle"};
    ASSERT_EQ(seen.size(), 5u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(seen[i].caption, std::string("Apurando Cliente ") + names[i]);
        EXPECT_TRUE(seen[i].panStatus);
        EXPECT_FALSE(seen[i].navigator);
        EXPECT_FALSE(seen[i].gridFollows);
        EXPECT_TRUE(seen[i].busy);
    }
}

// --- The gauge counts the rows the walk visits ------------------------------

// The gauge's maximum is the number of rows, counted when the walk starts,
// whatever inChecked holds (1 after a load); its position, read at each
// calculation, is the number of rows visited before the client's own.
TEST_F(RunTest, GaugeMaximumIsTheNumberOfRowsVisited)
{
    LoadMixedList(false);
    ASSERT_EQ(screen::inChecked, 1);
    std::vector<int> progress;
    int maximum = -1;
    server->Handle("GetParamFilial", [&](const RecordedCall&) {
        maximum = form().gauApuracao.MaxValue();
        return Reply::WithPacket(ParamFilialPacket("07"));
    });
    auto look = [&](const RecordedCall&) {
        progress.push_back(form().gauApuracao.Progress());
        return Reply::Ok();
    };
    server->Handle("ProApurac_GesMinte", look);
    server->Handle("ProApurac_GesDireta", look);
    BeforeRun();

    ASSERT_EQ(StartWithButton(), DoorResult::Done);

    EXPECT_EQ(maximum, 7);
    // P-NUM, P-EMPTY, P-BLANK, (P-OFF), N-NUM, N-NONE, (N-OFF).
    EXPECT_EQ(progress, (std::vector<int>{0, 1, 2, 4, 5}));
    EXPECT_EQ(form().gauApuracao.Progress(), 0);
    EXPECT_EQ(screen::inChecked, 1);
}

// A cancel that undoes a marking lowers inChecked; the gauge does not care.
TEST_F(RunTest, GaugeMaximumIgnoresALoweredInChecked)
{
    BranchScript script;
    script.clients = {ClientRow{.cdCliente = "C1", .dtFinApur = 0, .idCheckClie = "N"},
                      ClientRow{.cdCliente = "C2", .dtFinApur = Dt("31/03/2024"), .idCheckClie = "N"}};
    Load(script);
    // C1 has no final date: marking leaves the row in edit, the cancel
    // command undoes it.
    ASSERT_EQ(form().dbgPadrao.UserCellClick(1, "IDCHECKCLIE"), DoorResult::Done);
    ASSERT_EQ(form().sbtCancelar.UserClick(), DoorResult::Done);
    ASSERT_EQ(screen::inChecked, 0);
    ASSERT_EQ(form().dbgPadrao.UserCellClick(2, "IDCHECKCLIE"), DoorResult::Done);
    ASSERT_TRUE(form().sbtApurar.Enabled());
    int maximum = -1;
    server->Handle("ProApurac_GesDireta", [&](const RecordedCall&) {
        maximum = form().gauApuracao.MaxValue();
        return Reply::Ok();
    });
    BeforeRun();

    ASSERT_EQ(StartWithButton(), DoorResult::Done);

    EXPECT_EQ(maximum, 2);
    EXPECT_EQ(Infos(), Strings{kSucesso});
}

// --- Lists without work ----------------------------------------------------

struct QuietCase {
    const char* name;
    std::vector<ClientRow> clients;
    int gaugeMaximum;
};

const QuietCase kQuiet[] = {
    {"EmptyList", {}, 0},
    {"NoMarkedRow",
     {ClientRow{.cdCliente = "C1", .dtFinApur = Dt("31/03/2024"), .idCheckClie = "N"},
      ClientRow{.cdCliente = "C2", .dtFinApur = Dt("31/03/2024"), .idCheckClie = "N", .idClienPrin = "S"}},
     2},
};

class QuietRunTest : public RunTest, public ::testing::WithParamInterface<QuietCase> {};

// No click can switch the command on for these lists: it is switched on
// as a mark change would have left it.
TEST_P(QuietRunTest, SuccessShownAndListReloaded)
{
    const QuietCase& c = GetParam();
    Load(ListOf(c.clients));
    form().sbtApurar.SetEnabled(true);
    form().mnuApurFat.SetEnabled(true);
    int gaugeMaximum = -1;
    server->Handle("GetClienFilial", [&](const RecordedCall&) {
        gaugeMaximum = form().gauApuracao.MaxValue();
        return Reply::WithPacket(ClienFilialPacket(c.clients));
    });
    BeforeRun();

    ASSERT_EQ(StartWithButton(), DoorResult::Done);

    Strings expected = {"GetParamFilial(0002)",
                        c.clients.empty()
                            ? "GetNotaFiscal(0002, 07, 0, 0, , )"
                            : "GetNotaFiscal(0002, 07, " + kMar15 + ", " + kMar31 + ", 0002, 0000000101)",
                        "GetClienFilial(0002, 0001)"};
    EXPECT_EQ(RunCalls(), expected);
    EXPECT_EQ(Boxes(), Strings{"information: " + kSucesso});
    EXPECT_EQ(BusyTranscript(), (Strings{kBusyParam, "hide", kBusyReload, "hide"}));
    // An empty list shows an empty bar.
    EXPECT_EQ(gaugeMaximum, c.gaugeMaximum);
    EXPECT_EQ(form().gauApuracao.PercentDone(), 0);
    EXPECT_EQ(form().gauApuracao.Progress(), 0);
    EXPECT_FALSE(form().panStatus.Visible());
    EXPECT_EQ(form().lblNmCliente.Caption(), "");
}

INSTANTIATE_TEST_SUITE_P(Run, QuietRunTest, ::testing::ValuesIn(kQuiet),
                         [](const auto& info) { return std::string(info.param.name); });

// --- No run on a closed list ----------------------------------------------

enum class Closing { EnteringTheBranchBox, PickingWithTheSearchButton };

class ClosedListTest : public RunTest, public ::testing::WithParamInterface<Closing> {};

// Closing the list switches the calculate command off with it; and the run
// does nothing on a closed list even if the command were on.
TEST_P(ClosedListTest, NothingHappens)
{
    LoadMixedList(false);
    if (GetParam() == Closing::EnteringTheBranchBox) {
        ASSERT_EQ(TypeBranch("0003"), DoorResult::Done);
    } else {
        search->answers = {2};
        ASSERT_EQ(form().btpFilial.UserClick(), DoorResult::Done);
    }
    ASSERT_FALSE(form().cdsClienFilial.Active());
    EXPECT_FALSE(form().sbtApurar.Enabled());
    EXPECT_FALSE(form().mnuApurFat.Enabled());
    BeforeRun();

    EXPECT_EQ(StartWithButton(), DoorResult::IgnoredDisabled);
    EXPECT_EQ(StartWithCtrlR(), DoorResult::Done);  // the key goes to the box

    form().sbtApurar.SetEnabled(true);
    EXPECT_EQ(StartWithButton(), DoorResult::Done);

    EXPECT_EQ(server->CallStrings(), Strings{});
    EXPECT_EQ(Boxes(), Strings{});
    EXPECT_EQ(BusyTranscript(), Strings{});
    EXPECT_FALSE(form().panStatus.Visible());
    EXPECT_FALSE(screen::boVerifca);
    EXPECT_FALSE(form().cdsClienFilial.Active());
}

INSTANTIATE_TEST_SUITE_P(Run, ClosedListTest,
                         ::testing::Values(Closing::EnteringTheBranchBox, Closing::PickingWithTheSearchButton),
                         [](const auto& info) {
                             return std::string(info.param == Closing::EnteringTheBranchBox
                                                    ? "EnteringTheBranchBox"
                                                    : "PickingWithTheSearchButton");
                         });

// --- Failures ----------------------------------------------------------------

// The third marked client (P-BLANK) fails: by its start date, which lies in
// the last calculated period, or by the server refusing its calculation.
struct FailureCase {
    const char* name;
    bool startDateRefused;
    std::string message;
    Strings lastCalls;  // P-BLANK's calls
};

const FailureCase kFailures[] = {
    {"StartDateInTheLastPeriod", true,
     "Data Inicial apuração deve ser maior que a data final do ultimo periodo apurado.",
     {"GetDtApurBloq(P-BLANK, 0002)"}},
    {"ServerRefusesTheCalculation", false, "Cliente sem parâmetros de faturamento.",
     {"GetDtApurBloq(P-BLANK, 0002)", "ProPrxApurFat(0001)",
      "ProInsertCtrlApurFat(0001, 0000000102, P-BLANK, " + kFeb1 + ", " + kFeb29 + ", 0002)",
      "ProPrxLancNFAF(0001, 3)", "UpNotaFatur(0002, 0000000777, 0002, 07, " + kFeb29 + ", " + kFeb1 + ")",
      "ProApurac_GesMinte(0002, 0001, 0000000557, P-BLANK, " + kFeb1 + ", " + kFeb29 + ", 0000000777, S)"}},
};

class FailedRunTest : public RunTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedRunTest, TwoCalculatedThenTheMessageAndNoReload)
{
    const FailureCase& c = GetParam();
    LoadMixedList(false);
    if (c.startDateRefused) {
        server->Handle("GetDtApurBloq", [](const RecordedCall& call) {
            if (TextArg(call, 0) != "P-BLANK")
                return Reply::WithPacket(DtApurBloqPacket({}));
            return Reply::WithPacket(DtApurBloqPacket({ControlRow{.dtIniApurac = Dt("01/01/2024"),
                                                                  .dtFimApurac = Dt("01/02/2024"),
                                                                  .idBloqueado = "S"}}));
        });
    } else {
        server->Handle("ProApurac_GesMinte", [message = c.message](const RecordedCall& call) {
            return TextArg(call, 3) == "P-BLANK" ? Reply::Failure(message) : Reply::Ok();
        });
    }
    BeforeRun({0});

    EXPECT_EQ(StartWithButton(), DoorResult::Aborted);

    Strings calls = server->CallStrings();
    // P-NUM and P-EMPTY were calculated.
    ASSERT_GE(calls.size(), 13u);
    EXPECT_EQ(calls[6], "ProApurac_GesMinte(0002, 0001, 0000000555, P-NUM, " + kFeb1 + ", " + kFeb29 +
                            ", 0000000161, S)");
    EXPECT_EQ(calls[12], "ProApurac_GesMinte(0002, 0001, 0000000556, P-EMPTY, " + kFeb1 + ", " + kFeb29 +
                             ", 0000000101, N)");
    EXPECT_EQ(Strings(calls.begin() + 13, calls.end()), c.lastCalls);

    EXPECT_EQ(Errors(), Strings{c.message});
    EXPECT_EQ(Infos(), Strings{});
    EXPECT_EQ(BusyTranscript(), (Strings{kBusyParam, "hide"}));
    EXPECT_FALSE(busy->Showing());
    EXPECT_FALSE(form().panStatus.Visible());
    EXPECT_TRUE(form().dbnPadrao.Visible());
    EXPECT_EQ(form().gauApuracao.Progress(), 0);
    EXPECT_TRUE(screen::boVerifca);

    // The grid follows again and stands on the client that failed.
    EXPECT_FALSE(form().cdsClienFilial.ControlsDisabled());
    EXPECT_EQ(form().cdsClienFilial.FieldByName("CDCLIENTE").AsString(), "P-BLANK");
    EXPECT_EQ(form().dbgPadrao.CurrentRow(), 3);
    if (c.startDateRefused) {
        EXPECT_EQ(form().dbgPadrao.SelectedIndex(), host::IndiceCol(form().dbgPadrao, "DTINIAPUR"));
    }
    // The list was not reloaded: N-NONE still carries the click's mark.
    EXPECT_TRUE(form().sbtApurar.Enabled());
}

INSTANTIATE_TEST_SUITE_P(Run, FailedRunTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The reload fails after the run was done: the success was shown, the
// reload's busy indicator is hidden, then the failure is reported.
struct ReloadFailure {
    const char* name;
    Reply reply;
    DoorResult result;
    std::string message;
};

class ReloadFailureTest : public RunTest, public ::testing::WithParamInterface<ReloadFailure> {};

TEST_P(ReloadFailureTest, BusyIndicatorHiddenAndFailureReported)
{
    const ReloadFailure& c = GetParam();
    Load(ListOf({ClientRow{.cdCliente = "C1", .dtFinApur = Dt("31/03/2024"), .idCheckClie = "N"}}));
    ASSERT_EQ(form().dbgPadrao.UserCellClick(1, "IDCHECKCLIE"), DoorResult::Done);
    server->Script("GetClienFilial", c.reply);
    BeforeRun();

    EXPECT_EQ(StartWithButton(), c.result);

    EXPECT_EQ(server->CallNames().back(), "GetClienFilial");
    EXPECT_EQ(Boxes(), (Strings{"information: " + kSucesso, "error: " + c.message}));
    EXPECT_EQ(BusyTranscript(), (Strings{kBusyParam, "hide", kBusyReload, "hide"}));
    EXPECT_FALSE(busy->Showing());
    EXPECT_FALSE(form().panStatus.Visible());
    EXPECT_FALSE(form().cdsClienFilial.ControlsDisabled());
}

INSTANTIATE_TEST_SUITE_P(
    Run, ReloadFailureTest,
    ::testing::Values(
        ReloadFailure{"ServerFailure", Reply::Failure("Servidor indisponível."), DoorResult::Aborted,
                      "Servidor indisponível."},
        ReloadFailure{"LostConnection", Reply::LostConnection(), DoorResult::Failed,
                      "Conexão com o servidor perdida durante GetClienFilial."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace screentest
