// The screen end to end: the real application server process on the demo
// data, the real module, clerk sessions played through the driver, and the
// store looked at directly afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"

namespace {

using namespace e2e;

const std::string kSuccess = "info: A apuração foi realizada com sucesso.";
const std::string kQuestion =
    "question: Deseja considerar apenas os documentos de compra selecionadas ou realizar nova verificação dos "
    "documentos do período?";

// Days since 30/12/1899, as the store keeps them.
const std::string kNov1 = "46327.0", kNov30 = "46356.0", kDec1 = "46357.0", kDec31 = "46387.0";

struct Client {
    std::string code;
    std::string name;
};

// Clients of the demo branch 0001 and what the demo gives them.
const Client kRede{"000100002", "Rede Bandeirantes Eireli"};    // principal, calculated up to 31/10, no open record
const Client kAna{"000100003", "Ana Souza"};                    // principal, open record for November
const Client kJuliana{"000100023", "Juliana Almeida"};          // principal, two calculations, open November
const Client kAlvorada{"000100005", "Armazém Alvorada Ltda"};   // direct, two calculations, open November
const Client kPrimavera{"000100007", "Distribuidora Primavera Eireli"};  // direct, open record for December
// Branch 0003: clients without any record.
const Client kIpiranga{"000300001", "Mercantil Ipiranga Eireli"};  // direct

std::string LoadBranch(const std::string& branch) { return "open\ntype medCdFilial " + branch + "\ntab\n"; }

std::string Mark(int row) { return "cell dbgPadrao " + std::to_string(row) + " IDCHECKCLIE\n"; }

std::string GoTo(int row) { return "cell dbgPadrao " + std::to_string(row) + " NMRAZSOCCLIE\n"; }

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The transcript lines that begin with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& transcript, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const auto& line : Lines(transcript))
        if (StartsWith(line, prefix))
            found.push_back(line);
    return found;
}

// The last grid line showing the client, after the line `after`.
std::string GridLineAfter(const std::string& transcript, const std::string& after, const std::string& name)
{
    const auto lines = Lines(transcript);
    const auto from = std::find(lines.begin(), lines.end(), after);
    std::string found;
    for (auto it = from; it != lines.end(); ++it)
        if (it->find("| " + name + " |") != std::string::npos)
            found = *it;
    return found;
}

// The part of a "state" line after the control's name: enabled=... visible=...
std::string StateOf(const std::string& transcript, const std::string& control)
{
    const auto lines = LinesStartingWith(transcript, control + " enabled=");
    return lines.empty() ? std::string() : lines.back().substr(control.size() + 1);
}

std::string Describe(const ProcessResult& r)
{
    return "exit " + std::to_string(r.exitCode) + (r.timedOut ? " (timed out)" : "") + "\n--- stderr:\n" + r.err +
           "\n--- transcript:\n" + r.out;
}

// What must hold in the store whatever happened: the file is sound, a record
// is locked exactly when it has its calculation, a calculation has its
// record's client and period, invoices hang only on existing records, and
// every amount follows from what was counted.
void ExpectStoreConsistent(const StoreFile& store)
{
    EXPECT_EQ(store.Scalar("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(store.Integer("SELECT count(*) FROM ctrl_apurfat c WHERE (c.idbloqueado = 'S') <>"
                            " EXISTS (SELECT 1 FROM apuracao a WHERE a.nrapuracfat = c.nrapuracfat)"),
              0)
        << "a record locked without its calculation, or calculated and still open";
    EXPECT_EQ(store.Integer("SELECT count(*) FROM apuracao a JOIN ctrl_apurfat c USING (nrapuracfat)"
                            " WHERE a.cdcliente <> c.cdcliente OR a.dtiniapurac <> c.dtiniapurac"
                            " OR a.dtfimapurac <> c.dtfimapurac"),
              0);
    EXPECT_EQ(store.Integer("SELECT count(*) FROM nota_fiscal n WHERE n.nrapfatutnf <> '' AND NOT EXISTS"
                            " (SELECT 1 FROM ctrl_apurfat c WHERE c.nrapuracfat = n.nrapfatutnf)"),
              0);
    EXPECT_EQ(store.Integer("SELECT count(*) FROM ctrl_apurfat c WHERE NOT EXISTS"
                            " (SELECT 1 FROM nr_apuracfat n WHERE n.nrapuracfat = c.nrapuracfat)"),
              0);
    EXPECT_EQ(store.Integer("SELECT count(*) FROM apuracao WHERE vrtaxa <> 15000 OR vrtotal <> vrtaxa + vrpercentual"
                            " OR vrpercentual <> (vrnotas * 2 + 50) / 100"),
              0)
        << "an amount that is not 150,00 plus 2 % of the counted invoices";
    EXPECT_EQ(store.Integer("SELECT count(*) FROM apuracao WHERE idtipo = 'GD' AND (qtnotas <> 0 OR vrnotas <> 0)"), 0);
    EXPECT_EQ(store.Integer("SELECT count(*) FROM apuracao a WHERE idtipo = 'GM' AND (qtnotas, vrnotas) IS NOT"
                            " (SELECT count(*), coalesce(sum(vrnotafisc), 0) FROM nota_fiscal n"
                            "  WHERE n.nrapfatutnf = a.nrapuracfat AND n.nrinsjurforn <> '')"),
              0)
        << "a mixed-management calculation that did not count exactly the invoices attached to its record";
}

class EndToEnd : public testing::Test {
protected:
    void SetUp() override { GenerateDemo(dir_.Path()); }

    void StartServer(std::vector<std::string> extra = {})
    {
        extra.insert(extra.end(), {"--journal", Journal().string()});
        server_ = std::make_unique<ServerProcess>(Store(), extra);
        settings_ = WriteSettings(dir_.Path(), server_->Port());
    }

    fs::path Store() const { return dir_.Path() / "store.db"; }
    fs::path Journal() const { return dir_.Path() / "journal.jsonl"; }

    int Row(const std::string& branch, const Client& client) const
    {
        StoreFile store(Store());
        return GridRow(store, branch, client.code);
    }

    ProcessResult Play(const std::string& script, const std::string& tag = "driver")
    {
        return RunDriver(settings_, script, dir_.Path(), tag);
    }

    ScratchDir dir_{testing::UnitTest::GetInstance()->current_test_info()->name()};
    std::unique_ptr<ServerProcess> server_;
    fs::path settings_;
};

TEST_F(EndToEnd, ACalculationRunLocksTheRecordsWritesTheAmountsAndReloadsThePeriodsThatFollow)
{
    StartServer();
    const int rede = Row("0001", kRede), juliana = Row("0001", kJuliana), primavera = Row("0001", kPrimavera);

    long long lastBefore;
    std::string julianaRecord, primaveraRecord;
    std::vector<std::string> novemberInvoices;
    long long novemberCount, novemberTotal;
    {
        StoreFile store(Store());
        lastBefore = store.Integer("SELECT coalesce(max(nrapuracao), 0) FROM apuracao");
        julianaRecord = store.Scalar("SELECT nrapuracfat FROM ctrl_apurfat WHERE cdcliente = ?1 AND idbloqueado = 'N'",
                                     {kJuliana.code});
        primaveraRecord = store.Scalar(
            "SELECT nrapuracfat FROM ctrl_apurfat WHERE cdcliente = ?1 AND idbloqueado = 'N'", {kPrimavera.code});
        // What the first principal client's invoice preparation attaches: the
        // branch's unattached November invoices with a supplier registration.
        const std::string november =
            " FROM nota_fiscal WHERE cdfilial = '0001' AND cdempratac = '01' AND dtentrsaid BETWEEN 46327 AND 46356"
            " AND nrapfatutnf = '' AND nrinsjurforn <> ''";
        novemberCount = store.Integer("SELECT count(*)" + november);
        novemberTotal = store.Integer("SELECT coalesce(sum(vrnotafisc), 0)" + november);
        for (const auto& row : store.Query("SELECT nrlanctonf" + november + " ORDER BY nrlanctonf"))
            novemberInvoices.push_back(row[0]);
    }
    ASSERT_FALSE(julianaRecord.empty());
    ASSERT_FALSE(primaveraRecord.empty());
    ASSERT_GT(novemberCount, 0);

    const ProcessResult r = Play(LoadBranch("0001") + Mark(rede) +
                                 "edit dbgPadrao DTFINAPUR 30/11/2026\nclick sbtConfirmar\n" + Mark(juliana) +
                                 Mark(primavera) +
                                 "answer Selecionados\nanswer Verificacao\nclick sbtApurar\nstate panStatus\n"
                                 "show dbgPadrao\n" +
                                 GoTo(primavera) + "show dbgPadrao\nclose\n");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(CountLines(r.out, kSuccess), 1) << r.out;
    EXPECT_EQ(CountLines(r.out, kQuestion + " -> Selecionados"), 1) << r.out;
    EXPECT_EQ(CountLines(r.out, kQuestion + " -> Nova verificação"), 1) << r.out;
    EXPECT_TRUE(LinesStartingWith(r.out, "error:").empty()) << r.out;

    StoreFile store(Store());
    const auto made = store.Query(
        "SELECT cdcliente, nrapuracfat, idtipo, dtiniapurac, dtfimapurac, idselecionadas, qtnotas, vrnotas, vrtaxa,"
        " vrpercentual, vrtotal FROM apuracao WHERE nrapuracao > ?1 ORDER BY nrapuracao",
        {std::to_string(lastBefore)});
    ASSERT_EQ(made.size(), 3u);

    // Principal clients first, each under its own record.
    const std::string percent = std::to_string((novemberTotal * 2 + 50) / 100);
    const std::string redeRecord = made[0][1];
    EXPECT_EQ(made[0], (std::vector<std::string>{kRede.code, redeRecord, "GM", kNov1, kNov30, "S",
                                                 std::to_string(novemberCount), std::to_string(novemberTotal),
                                                 "15000", percent, std::to_string(15000 + std::stoll(percent))}));
    EXPECT_EQ(made[1][0], kJuliana.code);
    EXPECT_EQ(made[1][1], julianaRecord);
    EXPECT_EQ((std::vector<std::string>(made[1].begin() + 2, made[1].begin() + 6)),
              (std::vector<std::string>{"GM", kNov1, kNov30, "N"}));
    EXPECT_EQ(made[2], (std::vector<std::string>{kPrimavera.code, primaveraRecord, "GD", kDec1, kDec31, "", "0", "0",
                                                 "15000", "0", "15000"}));

    // The records are locked with the calculated periods.
    for (const auto& row : made)
        EXPECT_EQ(store.Query("SELECT cdcliente, idbloqueado, dtiniapurac, dtfimapurac FROM ctrl_apurfat"
                              " WHERE nrapuracfat = ?1",
                              {row[1]}),
                  (std::vector<std::vector<std::string>>{{row[0], "S", row[3], row[4]}}));
    // The November invoices went to the first principal client's new record.
    std::vector<std::string> attached;
    for (const auto& row : store.Query("SELECT nrlanctonf FROM nota_fiscal WHERE nrapfatutnf = ?1 AND"
                                       " nrinsjurforn <> '' ORDER BY nrlanctonf",
                                       {redeRecord}))
        attached.push_back(row[0]);
    EXPECT_EQ(attached, novemberInvoices);
    ExpectStoreConsistent(store);

    // The reloaded list starts each calculated client the day after.
    EXPECT_NE(GridLineAfter(r.out, kSuccess, kRede.name).find("| Rede Bandeirantes Eireli | 01/12/2026 |"),
              std::string::npos)
        << r.out;
    EXPECT_NE(GridLineAfter(r.out, kSuccess, kJuliana.name).find("| Juliana Almeida | 01/12/2026 |"),
              std::string::npos)
        << r.out;
    EXPECT_NE(GridLineAfter(r.out, kSuccess, kPrimavera.name).find("| Distribuidora Primavera Eireli | 01/01/2027 |"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(StateOf(r.out, "panStatus"), "enabled=S visible=N checked=N text=\"\"");
}

TEST_F(EndToEnd, AServerLostInTheMiddleOfARunEndsItWithTheLostConnectionAndLeavesNothingHalfWritten)
{
    // The server dies right after committing the second calculation, before
    // it answers.
    StartServer({"--exit-after-calculations", "2"});
    const int ana = Row("0001", kAna), juliana = Row("0001", kJuliana), primavera = Row("0001", kPrimavera);

    long long lastBefore;
    std::vector<std::vector<std::string>> primaveraBefore;
    const std::string primaveraRecords =
        "SELECT nrapuracfat, idbloqueado, dtiniapurac, dtfimapurac FROM ctrl_apurfat WHERE cdcliente = ?1"
        " ORDER BY nrordem";
    {
        StoreFile store(Store());
        lastBefore = store.Integer("SELECT coalesce(max(nrapuracao), 0) FROM apuracao");
        primaveraBefore = store.Query(primaveraRecords, {kPrimavera.code});
    }

    const ProcessResult r =
        Play(LoadBranch("0001") + Mark(ana) + Mark(juliana) + Mark(primavera) +
             "answer Selecionados\nanswer Selecionados\nclick sbtApurar\n"
             "state panStatus\nstate dbnPadrao\nstate gauApuracao\nstate dbgPadrao\nclose\n");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(server_->WaitExit(10s), std::optional<int>(3)) << server_->ErrorOutput();

    // One clear message naming the lost connection, and no success.
    const auto errors = LinesStartingWith(r.out, "error:");
    ASSERT_EQ(errors.size(), 1u) << r.out;
    EXPECT_TRUE(StartsWith(errors[0], "error: Conexão com o servidor " + server_->Address() + " perdida: "))
        << errors[0];
    EXPECT_EQ(CountLines(r.out, kSuccess), 0) << r.out;

    // The screen is back as it was before the run: status panel gone,
    // navigator back, gauge empty, busy indicator hidden, and the grid on the
    // client at which the run stopped.
    EXPECT_EQ(StateOf(r.out, "panStatus"), "enabled=S visible=N checked=N text=\"\"");
    EXPECT_NE(StateOf(r.out, "dbnPadrao").find("visible=S"), std::string::npos) << r.out;
    EXPECT_NE(StateOf(r.out, "gauApuracao").find("progress=0 "), std::string::npos) << r.out;
    EXPECT_NE(StateOf(r.out, "dbgPadrao").find(" row=" + std::to_string(juliana) + " "), std::string::npos) << r.out;
    EXPECT_EQ(LinesStartingWith(r.out, "busy:").size(), LinesStartingWith(r.out, "busy off").size()) << r.out;
    const auto lines = Lines(r.out);
    const auto error = std::find(lines.begin(), lines.end(), errors[0]);
    const auto lastBusy = std::find_if(std::make_reverse_iterator(error), lines.rend(),
                                       [](const std::string& l) { return StartsWith(l, "busy"); });
    ASSERT_NE(lastBusy, lines.rend());
    EXPECT_EQ(*lastBusy, "busy off");

    // The clients before the loss are calculated (the second was committed
    // before the server went), the third was never touched.
    StoreFile store(Store());
    EXPECT_EQ(store.Query("SELECT cdcliente FROM apuracao WHERE nrapuracao > ?1 ORDER BY nrapuracao",
                          {std::to_string(lastBefore)}),
              (std::vector<std::vector<std::string>>{{kAna.code}, {kJuliana.code}}));
    EXPECT_EQ(store.Query(primaveraRecords, {kPrimavera.code}), primaveraBefore);
    ExpectStoreConsistent(store);
}

TEST_F(EndToEnd, TwoClerksCalculatingDifferentClientsAtOnceNeverShareAControlNumber)
{
    StartServer();
    const std::vector<Client> first{kAna, kAlvorada}, second{kJuliana, kPrimavera};
    long long lastBefore;
    {
        StoreFile store(Store());
        lastBefore = store.Integer("SELECT coalesce(max(nrapuracao), 0) FROM apuracao");
    }
    const auto script = [&](const std::vector<Client>& clients) {
        std::string s = LoadBranch("0001");
        for (const Client& c : clients)
            s += Mark(Row("0001", c));
        return s + "answer Selecionados\nclick sbtApurar\nclose\n";
    };
    // Both sessions at once: their preparations and runs draw numbers side by side.
    DriverProcess a(settings_, script(first), dir_.Path(), "clerk-a");
    DriverProcess b(settings_, script(second), dir_.Path(), "clerk-b");
    const ProcessResult ra = a.Wait(), rb = b.Wait();
    ASSERT_EQ(ra.exitCode, 0) << Describe(ra);
    ASSERT_EQ(rb.exitCode, 0) << Describe(rb);
    EXPECT_EQ(CountLines(ra.out, kSuccess), 1) << ra.out;
    EXPECT_EQ(CountLines(rb.out, kSuccess), 1) << rb.out;

    // Numbers drawn per connection: no number went to both, none twice.
    std::map<std::string, std::vector<std::string>> drawn;
    for (const JournalEntry& e : ReadJournal(Journal()))
        if (e.method == "ProPrxApurFat" && e.status == "ok")
            drawn[e.peer].push_back(e.result);
    ASSERT_EQ(drawn.size(), 2u);
    std::set<std::string> all;
    std::size_t count = 0;
    for (const auto& [peer, numbers] : drawn) {
        EXPECT_FALSE(numbers.empty()) << peer;
        all.insert(numbers.begin(), numbers.end());
        count += numbers.size();
    }
    EXPECT_EQ(all.size(), count) << "a control number was handed out twice";

    StoreFile store(Store());
    for (const auto& number : all)
        EXPECT_EQ(store.Integer("SELECT count(*) FROM nr_apuracfat WHERE nrapuracfat = ?1", {number}), 1) << number;
    // Each client calculated once, each under a record of its own.
    const auto made = store.Query("SELECT cdcliente, nrapuracfat FROM apuracao WHERE nrapuracao > ?1",
                                  {std::to_string(lastBefore)});
    std::set<std::string> clients, records;
    for (const auto& row : made) {
        clients.insert(row[0]);
        records.insert(row[1]);
        EXPECT_EQ(store.Scalar("SELECT cdcliente FROM ctrl_apurfat WHERE nrapuracfat = ?1", {row[1]}), row[0]);
    }
    EXPECT_EQ(made.size(), 4u);
    EXPECT_EQ(clients, (std::set<std::string>{kAna.code, kAlvorada.code, kJuliana.code, kPrimavera.code}));
    EXPECT_EQ(records.size(), 4u);
    ExpectStoreConsistent(store);
}

TEST_F(EndToEnd, TwoClerksCalculatingTheSameRecordAtOnceOneIsRefusedWithAClearMessage)
{
    StartServer();
    // Branch 0003 has no records. First every principal client gets an open
    // record (so that loading the list draws no numbers and writes nothing),
    // and so does one direct client, the record both clerks will calculate.
    std::string setup = LoadBranch("0003");
    {
        StoreFile store(Store());
        const auto principals = store.Query(
            "SELECT c.cdcliente, EXISTS (SELECT 1 FROM servico_cliente s JOIN produto p USING (cdproduto)"
            " WHERE s.cdcliente = c.cdcliente AND p.idparametrizado = 'N')"
            " FROM cliente c WHERE c.cdfilial = '0003' AND c.idclienprin = 'S'");
        ASSERT_FALSE(principals.empty());
        for (const auto& p : principals) {
            const int row = GridRow(store, "0003", p[0]);
            // A client that cannot be marked gets its record from the invoice tab.
            setup += p[1] == "1" ? GoTo(row) + "click tshNotaFiscal\nclick tshPadrao\n" : Mark(row) + Mark(row);
        }
        const int row = GridRow(store, "0003", kIpiranga.code);
        setup += Mark(row) + "edit dbgPadrao DTFINAPUR 31/12/2026\nclick sbtConfirmar\n" + Mark(row) + "close\n";
    }
    const ProcessResult prepared = Play(setup, "setup");
    ASSERT_EQ(prepared.exitCode, 0) << Describe(prepared);
    ASSERT_TRUE(LinesStartingWith(prepared.out, "error:").empty()) << prepared.out;

    std::string record;
    std::size_t journalBefore;
    {
        StoreFile store(Store());
        ASSERT_EQ(store.Integer("SELECT count(*) FROM cliente c WHERE c.cdfilial = '0003' AND c.idclienprin = 'S'"
                                " AND NOT EXISTS (SELECT 1 FROM ctrl_apurfat r WHERE r.cdcliente = c.cdcliente"
                                " AND r.idbloqueado = 'N')"),
                  0)
            << "the set-up left a principal client without an open record\n"
            << prepared.out;
        record = store.Scalar("SELECT nrapuracfat FROM ctrl_apurfat WHERE cdcliente = ?1 AND idbloqueado = 'N'",
                              {kIpiranga.code});
        ASSERT_FALSE(record.empty()) << prepared.out;
        journalBefore = ReadJournal(Journal()).size();
    }

    // Both clerks load the list with the record open, and neither writes
    // before both have started their runs. The server is stopped until both
    // clerks have connected and sent their first call, so that both start
    // together; once each connection has opened the store and answered that
    // call, the test holds the store's write lock until both runs have read
    // the branch parameters and the invoices, which they do just before
    // their first write. Each clerk loads the list a few times over, so that
    // the lock is surely in place before either gets that far; with every
    // record open the loads only read.
    const int row = Row("0003", kIpiranga);
    std::string script = LoadBranch("0003");
    for (int i = 0; i < 4; ++i)
        script += "focus medCdFilial\ntab\n";
    script += Mark(row) + "click sbtApurar\nstate panStatus\nclose\n";
    ProcessResult ra, rb;
    {
        const auto within30s = [](const auto& done) {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!done() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            return done();
        };
        const auto twoPeersCalled = [&](const char* method) {
            return [&, method] {
                std::set<std::string> peers;
                const auto entries = ReadJournal(Journal());
                for (std::size_t i = journalBefore; i < entries.size(); ++i)
                    if (entries[i].method == method)
                        peers.insert(entries[i].peer);
                return peers.size() == 2;
            };
        };
        server_->Pause();
        DriverProcess a(settings_, script, dir_.Path(), "clerk-a");
        DriverProcess b(settings_, script, dir_.Path(), "clerk-b");
        const bool waiting = within30s([&] { return server_->ConnectionsWithUnreadCalls() == 2; });
        server_->Resume();
        const bool connected = waiting && within30s(twoPeersCalled("GetFiliFatur"));
        StoreFile gate(Store());
        gate.Exec("BEGIN IMMEDIATE");
        const bool started = connected && within30s(twoPeersCalled("GetNotaFiscal"));
        // Nothing was written meanwhile: no number drawn, no record touched.
        const auto entries = ReadJournal(Journal());
        const bool early = std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(journalBefore), entries.end(),
                                       [](const JournalEntry& e) { return !StartsWith(e.method, "Get"); });
        gate.Exec("ROLLBACK");
        ra = a.Wait();
        rb = b.Wait();
        ASSERT_TRUE(waiting) << "both clerks should have sent their first call to the stopped server";
        ASSERT_TRUE(connected && started && !early)
            << "both clerks should have started their runs before either wrote\n"
            << Describe(ra) << "\n"
            << Describe(rb);
    }
    ASSERT_EQ(ra.exitCode, 0) << Describe(ra);
    ASSERT_EQ(rb.exitCode, 0) << Describe(rb);

    // One calculated; the other was refused, at the record or at the
    // calculation, depending on how far the first had got.
    const bool firstWon = HasLine(ra.out, kSuccess);
    const ProcessResult& winner = firstWon ? ra : rb;
    const ProcessResult& loser = firstWon ? rb : ra;
    EXPECT_EQ(CountLines(winner.out, kSuccess), 1) << winner.out;
    EXPECT_TRUE(LinesStartingWith(winner.out, "error:").empty()) << winner.out;
    EXPECT_EQ(CountLines(loser.out, kSuccess), 0) << loser.out;
    const auto refusals = LinesStartingWith(loser.out, "error:");
    ASSERT_EQ(refusals.size(), 1u) << loser.out;
    const std::set<std::string> clear{
        "error: O período do controle de apuração " + record + " já foi apurado. Carregue a filial novamente.",
        "error: A apuração do controle de apuração " + record + " já foi realizada."};
    EXPECT_EQ(clear.count(refusals[0]), 1u) << refusals[0];
    EXPECT_EQ(StateOf(loser.out, "panStatus"), "enabled=S visible=N checked=N text=\"\"");

    StoreFile store(Store());
    EXPECT_EQ(store.Integer("SELECT count(*) FROM apuracao WHERE cdcliente = ?1", {kIpiranga.code}), 1);
    EXPECT_EQ(store.Integer("SELECT count(*) FROM apuracao WHERE nrapuracfat = ?1", {record}), 1);
    EXPECT_EQ(store.Integer("SELECT count(*) FROM ctrl_apurfat WHERE cdcliente = ?1", {kIpiranga.code}), 1);
    ExpectStoreConsistent(store);
}

TEST_F(EndToEnd, WithNewNumbersForLockedPrincipalsAClientWithAnOpenRecordIsCalculatedUnderThatRecord)
{
    StartServer();
    std::string open;
    long long recordsBefore;
    {
        StoreFile store(Store());
        // The preparation renumbers a principal client whose latest record is
        // locked: branch 0001 has such clients, so the run makes new records.
        ASSERT_GT(store.Integer("SELECT count(*) FROM cliente c WHERE c.cdfilial = '0001' AND c.idclienprin = 'S'"
                                " AND (SELECT idbloqueado FROM ctrl_apurfat r WHERE r.cdcliente = c.cdcliente"
                                " ORDER BY nrordem DESC LIMIT 1) = 'S'"),
                  0);
        open = store.Scalar("SELECT nrapuracfat FROM ctrl_apurfat WHERE cdcliente = ?1 AND idbloqueado = 'N'",
                            {kAna.code});
        recordsBefore = store.Integer("SELECT count(*) FROM ctrl_apurfat WHERE cdcliente = ?1", {kAna.code});
    }
    ASSERT_FALSE(open.empty());

    const ProcessResult r =
        Play(LoadBranch("0001") + Mark(Row("0001", kAna)) + "answer Selecionados\nclick sbtApurar\nclose\n");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(CountLines(r.out, kSuccess), 1) << r.out;

    // The run asked for a new record under a freshly drawn number; the
    // server handed the open record's number back instead.
    std::vector<JournalEntry> inserts;
    for (const JournalEntry& e : ReadJournal(Journal()))
        if (e.method == "ProInsertCtrlApurFat")
            inserts.push_back(e);
    ASSERT_EQ(inserts.size(), 1u);
    ASSERT_EQ(inserts[0].args.size(), 6u);
    const std::string drawn = inserts[0].args[1];
    EXPECT_EQ(inserts[0].args[2], kAna.code);
    EXPECT_NE(drawn, open);
    EXPECT_EQ(inserts[0].status, "ok");
    EXPECT_EQ(inserts[0].refs["1"], open);

    StoreFile store(Store());
    EXPECT_EQ(store.Query("SELECT nrapuracfat, idtipo FROM apuracao WHERE cdcliente = ?1 ORDER BY nrapuracao DESC"
                          " LIMIT 1",
                          {kAna.code}),
              (std::vector<std::vector<std::string>>{{open, "GM"}}));
    EXPECT_EQ(store.Integer("SELECT count(*) FROM ctrl_apurfat WHERE cdcliente = ?1", {kAna.code}), recordsBefore);
    EXPECT_EQ(store.Integer("SELECT count(*) FROM ctrl_apurfat WHERE nrapuracfat = ?1", {drawn}), 0);
    EXPECT_EQ(store.Integer("SELECT count(*) FROM nr_apuracfat WHERE nrapuracfat = ?1", {drawn}), 1);
    EXPECT_EQ(store.Integer("SELECT count(*) FROM ctrl_apurfat WHERE cdcliente = ?1 AND idbloqueado = 'N'",
                            {kAna.code}),
              0);
    ExpectStoreConsistent(store);
}

TEST_F(EndToEnd, TheDemoBranchesWithoutBillingOrClientsOverTheRealServer)
{
    StartServer();
    struct Case {
        const char* branch;
        const char* script;
        std::vector<std::string> lines;  ///< the transcript after the branch was left
    };
    const Case cases[] = {
        {"0004", "state edtNmFilial\nstate dbgPadrao\n",
         {"error: Filial deve estar cadastrada para o tipo de faturamento mandato.",
          "> state edtNmFilial", "edtNmFilial enabled=N visible=S checked=N text=\"\"", "> state dbgPadrao",
          "dbgPadrao enabled=S visible=S checked=N text=\"\" column=IDCHECKCLIE editing=N row=0 state=closed"}},
        {"0005", "state edtNmFilial\nclick sbtApurar\nstate dbgPadrao\n",
         {"busy:", "busy off", "> state edtNmFilial", "edtNmFilial enabled=S visible=S checked=N text=\"Filial Sorocaba\"",
          "> click sbtApurar", "ignored: sbtApurar disabled", "> state dbgPadrao",
          "dbgPadrao enabled=S visible=S checked=N text=\"\" column=IDCHECKCLIE editing=N row=0 state=browse"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.branch);
        const ProcessResult r = Play(LoadBranch(c.branch) + c.script, std::string("branch-") + c.branch);
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        const auto lines = Lines(r.out);
        const auto tab = std::find(lines.begin(), lines.end(), "> tab");
        ASSERT_NE(tab, lines.end()) << r.out;
        EXPECT_EQ(std::vector<std::string>(tab + 1, lines.end()), c.lines) << r.out;
    }
}

}  // namespace
