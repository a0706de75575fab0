// The driver program on the test module (TestScreen.cpp): every command,
// the transcript lines of what the screen shows, the ignored doors, the
// exit codes and their messages, and where modules may load from.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HostDb.h"

namespace {

namespace fs = std::filesystem;

// What one driver process left behind. exitCode stays -1 when the shell that ran the driver did
// not end by a normal exit; no case expects that value.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Reads the whole file byte for byte. A file that cannot be opened gives an empty string, not an
// error, so it looks the same as a run that printed nothing.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Turns the text into one word of a POSIX shell command. Inside single quotes the shell takes
// everything literally except the quote itself, so each quote closes the string, adds an escaped
// quote and opens the string again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& word)
{
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the real driver as a child process and collects what it prints. The suites built on this
// fixture use one work directory per process, and each run overwrites test.script, out and err in
// it, so results have to be read before the next run starts, as Run does.
class DriverRun : public testing::Test {
protected:
    // GoogleTest calls this once before each suite, derived fixtures included, so one process may
    // create and remove the same directory several times. The directory has to exist before the
    // database is written into it.
    static void SetUpTestSuite()
    {
        // The process id keeps test processes running side by side out of each other's files.
        work_ = fs::path(DRIVER_TEST_WORK_DIR) / ("run-" + std::to_string(getpid()));
        fs::create_directories(work_);
        drivertest::WriteHostDatabase((work_ / "host.db").string());
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the module directory
    // that the module tests link to keeps its files.
    static void TearDownTestSuite() { fs::remove_all(work_); }

    /// The settings every run gets: the test module from its directory,
    /// the fake server, the small host database.
    static std::vector<std::string> CommonArgs()
    {
        // Built on each call because work_ has no value until SetUpTestSuite has run. Tests append
        // to the copy they get. ModuleByPathInsideTheDirectoryLoads also searches it for the
        // module's file name, so that string has to stay an element of its own.
        return {"--server", "fake",
                "--set", std::string("ModuleDir=") + DRIVER_TEST_MODULE_DIR,
                "--module", "libdriver_testscreen.so",
                "--set", "HostDatabase=" + (work_ / "host.db").string(),
                "--set", "FiliProc=0001", "--set", "FiliProcFat=0001", "--set", "ModuFili=N"};
    }

    /// Runs the driver with the script on standard input (or as a file when
    /// `asFile`), after `args`.
    static RunResult Run(const std::string& script, std::vector<std::string> args, bool asFile = false)
    {
        const fs::path scriptFile = work_ / "test.script";
        // The temporary stream is closed at the end of this statement, which flushes the script
        // before the driver starts to read it.
        std::ofstream(scriptFile, std::ios::binary) << script;
        // std::system hands the line to a shell, so each word is quoted: a path or setting with
        // blanks or quotes still arrives as a single argument.
        std::string command = ShellQuote(DRIVER_EXE);
        for (const auto& a : args)
            command += " " + ShellQuote(a);
        // As a file, the script's path is the driver's last argument and standard input is
        // inherited; otherwise the shell redirects the file to standard input.
        command += asFile ? " " + ShellQuote(scriptFile.string()) : " < " + ShellQuote(scriptFile.string());
        // The two streams go to separate files so that each can be compared exactly; how their
        // lines interleaved is not kept. The redirections truncate, so no text of an earlier run
        // remains.
        command += " > " + ShellQuote((work_ / "out").string()) + " 2> " + ShellQuote((work_ / "err").string());
        const int status = std::system(command.c_str());
        RunResult r;
        // system returns a wait status, not an exit code: on Linux an exit with 2 comes back as
        // 512, which WEXITSTATUS turns into 2 again.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadFile(work_ / "out");
        r.err = ReadFile(work_ / "err");
        return r;
    }
    static RunResult Run(const std::string& script) { return Run(script, CommonArgs()); }

    static fs::path work_;
};

// Empty until SetUpTestSuite fills it, so a path built from it in a parameter table would lack the
// directory.
fs::path DriverRun::work_;

// One script with everything it must print. name becomes part of the test's name, so it has to be
// unique in the table and made of letters, digits and underscores. out and err are compared whole,
// final line break included.
struct ScriptCase {
    const char* name;
    std::string script;
    std::string out;
    std::string err;
    int exitCode = 0;
};

class DriverScript : public DriverRun, public testing::WithParamInterface<ScriptCase> {};

TEST_P(DriverScript, PrintsTranscriptAndExits)
{
    const ScriptCase& c = GetParam();
    const RunResult r = Run(c.script);
    // EXPECT rather than ASSERT, so a failing case reports its transcript, its messages and its
    // exit code together.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitCode, c.exitCode);
}

// Loads the list (through the search button, which loads before it asks).
const std::string kLoadList = "open\npick 0001\nclick btpBusca\n";
const std::string kLoadListOut = "> open\n> pick 0001\n> click btpBusca\nsearch: Filial -> 0001\n";

INSTANTIATE_TEST_SUITE_P(
    Commands, DriverScript,
    testing::Values(
        ScriptCase{"empty_script", "# nothing\n\n", "", ""},
        ScriptCase{"open_state_close",
                   "open\nstate frmTeste\nstate edtCodigo\nclose\n",
                   "> open\n> state frmTeste\nfrmTeste enabled=S visible=S checked=N text=\"Tela de Teste\"\n"
                   "> state edtCodigo\nedtCodigo enabled=S visible=S checked=N text=\"    \"\n> close\n",
                   ""},
        ScriptCase{"type_through_mask_and_tab",
                   "open\ntype edtCodigo ab1\nstate edtCodigo\ntab\ntype edtNome \"Olá  \\\"mundo\\\"\"\n"
                   "state edtNome\ntype edtNome \"\"\nstate edtNome\n",
                   "> open\n> type edtCodigo ab1\n> state edtCodigo\n"
                   "edtCodigo enabled=S visible=S checked=N text=\"AB1 \"\n> tab\n"
                   "> type edtNome \"Olá  \\\"mundo\\\"\"\n> state edtNome\n"
                   "edtNome enabled=S visible=S checked=N text=\"Olá  \\\"mundo\\\"\"\n"
                   "> type edtNome \"\"\n> state edtNome\nedtNome enabled=S visible=S checked=N text=\"\"\n",
                   ""},
        ScriptCase{"failed_exit_keeps_focus",
                   "open\nfocus edtNome\nkey edtNome A\nstate lblTecla\n",
                   "> open\n> focus edtNome\nerror: Informe o código.\n> key edtNome A\n"
                   "error: Informe o código.\nignored: edtNome not focused\n> state lblTecla\n"
                   "lblTecla enabled=S visible=S checked=N text=\"\"\n",
                   ""},
        ScriptCase{"key_focuses_first_and_routes_shortcuts",
                   "open\ntype edtCodigo 1\nkey edtNome A ctrl shift\nstate lblTecla\nkey edtNome E ctrl\n"
                   "key frmTeste E ctrl\nstate lblTecla\n",
                   "> open\n> type edtCodigo 1\n> key edtNome A ctrl shift\n> state lblTecla\n"
                   "lblTecla enabled=S visible=S checked=N text=\"tecla 65 ctrl shift\"\n"
                   "> key edtNome E ctrl\ninfo: Executado.\n> key frmTeste E ctrl\ninfo: Executado.\n"
                   "> state lblTecla\nlblTecla enabled=S visible=S checked=N text=\"tecla 65 ctrl shift\"\n",
                   ""},
        ScriptCase{"ignored_doors",
                   "open\ntype edtBloqueado x\nclick btnDentro\nstate btnDentro\nfocus edtOculto\n"
                   "click mnuDesligado\nclick tshFechada\nkey edtBloqueado A\nstate edtBloqueado\n",
                   "> open\n> type edtBloqueado x\nignored: edtBloqueado disabled\n> click btnDentro\n"
                   "ignored: btnDentro disabled\n> state btnDentro\n"
                   "btnDentro enabled=S visible=S checked=N text=\"\"\n> focus edtOculto\n"
                   "ignored: edtOculto hidden\n> click mnuDesligado\nignored: mnuDesligado disabled\n"
                   "> click tshFechada\nignored: tshFechada disabled\n> key edtBloqueado A\n"
                   "ignored: edtBloqueado disabled\n> state edtBloqueado\n"
                   "edtBloqueado enabled=N visible=S checked=N text=\"fixo\"\n",
                   ""},
        ScriptCase{"menu_tabs_gauge_state",
                   "open\nclick mnuExecutar\nstate mnuMarcado\nstate gauProgresso\nclick tshOutra\n"
                   "state pgcAbas\nshow grdLista\nstate tshLista\n",
                   "> open\n> click mnuExecutar\ninfo: Executado.\n> state mnuMarcado\n"
                   "mnuMarcado enabled=S visible=S checked=S text=\"&Marcado\"\n> state gauProgresso\n"
                   "gauProgresso enabled=S visible=S checked=N text=\"\" progress=3 max=10\n> click tshOutra\n"
                   "> state pgcAbas\npgcAbas enabled=S visible=S checked=N text=\"\" page=tshOutra\n"
                   "> show grdLista\nignored: grdLista hidden\n> state tshLista\n"
                   "tshLista enabled=S visible=S checked=N text=\"Lista\"\n",
                   ""},
        ScriptCase{"boxes_and_busy",
                   "open\nclick btnInfo\nclick btnServidor\nclick btnOcupado\n",
                   "> open\n> click btnInfo\ninfo: Tudo certo.\n> click btnServidor\n"
                   "error: no scripted reply for GetFiliFatur\n> click btnOcupado\n"
                   "busy: Processando...\nbusy:\nbusy off\n",
                   ""},
        ScriptCase{"answers",
                   "open\nanswer Verificacao\nclick btnPergunta\nstate lblResposta\n"
                   "answer \"Nova verificação\"\nanswer OK\nanswer CLOSE\nclick btnPergunta\nclick btnPergunta\n"
                   "state lblResposta\nclick btnPergunta\nstate lblResposta\n"
                   "answer CANCEL\nclick btnConfirma\nstate lblResposta\nanswer OK\nclick btnConfirma\n"
                   "state lblResposta\n",
                   "> open\n> answer Verificacao\n> click btnPergunta\n"
                   "question: Considerar somente as notas selecionadas? -> Nova verificação\n> state lblResposta\n"
                   "lblResposta enabled=S visible=S checked=N text=\"resposta 11\"\n"
                   "> answer \"Nova verificação\"\n> answer OK\n> answer CLOSE\n> click btnPergunta\n"
                   "question: Considerar somente as notas selecionadas? -> Nova verificação\n> click btnPergunta\n"
                   "question: Considerar somente as notas selecionadas? -> Selecionados\n> state lblResposta\n"
                   "lblResposta enabled=S visible=S checked=N text=\"resposta 10\"\n> click btnPergunta\n"
                   "question: Considerar somente as notas selecionadas? -> (closed)\n> state lblResposta\n"
                   "lblResposta enabled=S visible=S checked=N text=\"resposta 0\"\n"
                   "> answer CANCEL\n> click btnConfirma\nquestion: Confirma? -> Cancel\n> state lblResposta\n"
                   "lblResposta enabled=S visible=S checked=N text=\"cancelado\"\n> answer OK\n> click btnConfirma\n"
                   "question: Confirma? -> OK\n> state lblResposta\n"
                   "lblResposta enabled=S visible=S checked=N text=\"ok\"\n",
                   ""},
        ScriptCase{"search_pick_and_cancel",
                   "open\npick \"\"\nclick btpBusca\nstate edtCodigo\npick \"Filial Santos\"\nclick btpBusca\n"
                   "state edtCodigo\n",
                   "> open\n> pick \"\"\n> click btpBusca\nsearch: Filial -> (cancelled)\n> state edtCodigo\n"
                   "edtCodigo enabled=S visible=S checked=N text=\"    \"\n> pick \"Filial Santos\"\n"
                   "> click btpBusca\nsearch: Filial -> Filial Santos\n> state edtCodigo\n"
                   "edtCodigo enabled=S visible=S checked=N text=\"0003\"\n",
                   ""},
        ScriptCase{"show_marks_bold_and_visible_rows",
                   kLoadList + "show grdLista\nstate grdLista\n",
                   kLoadListOut + "> show grdLista\n3 | Código | Nome\n> [x] | 0001 | Matriz (bold)\n"
                                  "  [ ] | 0002 | Filial Campinas\n  [g] | 0003 | Filial Santos\n"
                                  "> state grdLista\n"
                                  "grdLista enabled=S visible=S checked=N text=\"\" column=MARCA editing=N row=1 "
                                  "state=browse\n",
                   ""},
        ScriptCase{"cells_titles_navigator",
                   kLoadList + "cell grdLista 2 MARCA\ncell grdLista 3 MARCA\nclick navLista last\nshow grdLista\n"
                               "title grdLista NOME\n",
                   kLoadListOut + "> cell grdLista 2 MARCA\n> cell grdLista 3 MARCA\nerror: Linha sem marca.\n"
                                  "> click navLista last\n> show grdLista\n3 | Código | Nome\n"
                                  "  [x] | 0002 | Filial Campinas\n  [g] | 0003 | Filial Santos\n"
                                  ">  | 0004 | Filial Recife\n> title grdLista NOME\n",
                   ""},
        ScriptCase{"edit_cells",
                   kLoadList + "edit grdLista MARCA S\nedit grdLista NOME Nova\nstate grdLista\nshow grdLista\n"
                               "click navLista post\nstate grdLista\n",
                   kLoadListOut + "> edit grdLista MARCA S\nignored: grdLista not editable\n"
                                  "> edit grdLista NOME Nova\n> state grdLista\n"
                                  "grdLista enabled=S visible=S checked=N text=\"\" column=NOME editing=S row=1 "
                                  "state=edit\n> show grdLista\n3 | Código | Nome\n> [x] | 0001 | Nova (bold)\n"
                                  "  [ ] | 0002 | Filial Campinas\n  [g] | 0003 | Filial Santos\n"
                                  "> click navLista post\n> state grdLista\n"
                                  "grdLista enabled=S visible=S checked=N text=\"\" column=NOME editing=S row=1 "
                                  "state=browse\n",
                   ""},
        ScriptCase{"activate_and_reopen",
                   "open\nstate lblAtivacoes\nactivate\nactivate\nstate lblAtivacoes\nopen\nstate lblAtivacoes\n"
                   "close\nopen\nstate lblAtivacoes\n",
                   "> open\n> state lblAtivacoes\nlblAtivacoes enabled=S visible=S checked=N text=\"ativações 1\"\n"
                   "> activate\n> activate\n> state lblAtivacoes\n"
                   "lblAtivacoes enabled=S visible=S checked=N text=\"ativações 3\"\n> open\n> state lblAtivacoes\n"
                   "lblAtivacoes enabled=S visible=S checked=N text=\"ativações 3\"\n> close\n> open\n"
                   "> state lblAtivacoes\nlblAtivacoes enabled=S visible=S checked=N text=\"ativações 1\"\n",
                   ""},
        // Exit code 2: what the script names is not there.
        ScriptCase{"syntax_error_runs_nothing", "open\nclik btnInfo\n", "",
                   "apurfat-driver: line 2: unknown command \"clik\"\n", 2},
        ScriptCase{"unknown_control", "open\nclick btnNada\nclick btnInfo\n", "> open\n> click btnNada\n",
                   "apurfat-driver: line 2: unknown control btnNada\n", 2},
        ScriptCase{"no_screen_open", "state edtNome\n", "> state edtNome\n",
                   "apurfat-driver: line 1: unknown control edtNome (no screen is open)\n", 2},
        ScriptCase{"close_without_screen", "open\nclose\nclose\n", "> open\n> close\n> close\n",
                   "apurfat-driver: line 3: no screen is open\n", 2},
        ScriptCase{"unknown_field", "open\ncell grdLista 1 NADA\n", "> open\n> cell grdLista 1 NADA\n",
                   "apurfat-driver: line 2: grid grdLista has no column for field NADA\n", 2},
        ScriptCase{"unknown_row", kLoadList + "cell grdLista 5 MARCA\n",
                   kLoadListOut + "> cell grdLista 5 MARCA\n",
                   "apurfat-driver: line 4: grid grdLista has no row 5 (it has 4)\n", 2},
        ScriptCase{"row_of_closed_grid", "open\ncell grdLista 1 MARCA\ncell grdLista 2 MARCA\n",
                   "> open\n> cell grdLista 1 MARCA\nerror: Informe o código.\n> cell grdLista 2 MARCA\n",
                   "apurfat-driver: line 3: grid grdLista has no row 2 (it has 0)\n", 2},
        ScriptCase{"not_a_grid", "open\nshow edtNome\n", "> open\n> show edtNome\n",
                   "apurfat-driver: line 2: edtNome is not a grid\n", 2},
        ScriptCase{"not_an_edit", "open\ntype btnInfo x\n", "> open\n> type btnInfo x\n",
                   "apurfat-driver: line 2: btnInfo is not an edit\n", 2},
        ScriptCase{"no_focus", "open\nfocus lblTecla\n", "> open\n> focus lblTecla\n",
                   "apurfat-driver: line 2: lblTecla is not a control that takes the focus\n", 2},
        ScriptCase{"not_a_control", "open\nstate msgPadrao\n", "> open\n> state msgPadrao\n",
                   "apurfat-driver: line 2: msgPadrao is not a control\n", 2},
        ScriptCase{"navigator_needs_button", "open\nclick navLista\n", "> open\n> click navLista\n",
                   "apurfat-driver: line 2: navLista is a navigator: name its button\n", 2},
        ScriptCase{"button_on_other_control", "open\nclick btnInfo next\n", "> open\n> click btnInfo next\n",
                   "apurfat-driver: line 2: btnInfo is not a navigator: it has no button next\n", 2},
        ScriptCase{"answer_names_no_button", "open\nanswer Talvez\nclick btnPergunta\n",
                   "> open\n> answer Talvez\n> click btnPergunta\n",
                   "apurfat-driver: line 3: answer \"Talvez\" (line 2) names no button of the question "
                   "\"Considerar somente as notas selecionadas?\" (buttons: Selecionados, Nova verificação)\n",
                   2},
        ScriptCase{"pick_lists_no_code", "open\npick 0009\nclick btpBusca\n",
                   "> open\n> pick 0009\n> click btpBusca\n",
                   "apurfat-driver: line 3: pick \"0009\" (line 2): the search \"Filial\" lists no row with that "
                   "code\n",
                   2},
        // Exit code 3: replies missing or left over.
        ScriptCase{"question_without_answer", "open\nclick btnPergunta\nstate edtNome\n",
                   "> open\n> click btnPergunta\n",
                   "apurfat-driver: line 2: the question \"Considerar somente as notas selecionadas?\" found no "
                   "queued answer (buttons: Selecionados, Nova verificação)\n",
                   3},
        ScriptCase{"confirmation_without_answer", "open\nclick btnConfirma\n", "> open\n> click btnConfirma\n",
                   "apurfat-driver: line 2: the question \"Confirma?\" found no queued answer (buttons: OK, "
                   "Cancel)\n",
                   3},
        ScriptCase{"search_without_pick", "open\nclick btpBusca\n", "> open\n> click btpBusca\n",
                   "apurfat-driver: line 2: the search \"Filial\" found no queued pick\n", 3},
        ScriptCase{"answer_left_over", "open\nanswer OK\nclick btnInfo\n",
                   "> open\n> answer OK\n> click btnInfo\ninfo: Tudo certo.\n",
                   "apurfat-driver: line 2: answer \"OK\" was never used: no question came\n", 3},
        ScriptCase{"pick_left_over", "pick 0001\nopen\n", "> pick 0001\n> open\n",
                   "apurfat-driver: line 1: pick \"0001\" was never used: no search came\n", 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Both ways of passing a script have to give the same transcript. The first check pins the text
// itself, so the comparison that follows cannot pass on two equally empty outputs.
TEST_F(DriverRun, ScriptFileReadsAsStandardInput)
{
    const std::string script = "open\nclick btnInfo\n";
    const RunResult fromStdin = Run(script, CommonArgs());
    const RunResult fromFile = Run(script, CommonArgs(), true);
    EXPECT_EQ(fromStdin.out, "> open\n> click btnInfo\ninfo: Tudo certo.\n");
    EXPECT_EQ(fromFile.out, fromStdin.out);
    EXPECT_EQ(fromFile.exitCode, 0);
}

// --calls adds the "server:" and "call:" lines to the transcript. The fake has no scripted reply,
// so the call fails, yet the screen shows that as an error and the run still exits with 0. The
// second open connects again, and since the script ends without a close, no second disconnect line
// follows.
TEST_F(DriverRun, CallsPrintEveryServerCallOfTheFake)
{
    auto args = CommonArgs();
    args.push_back("--calls");
    const RunResult r = Run("open\ntype edtCodigo 2\nclick btnServidor\nclose\nopen\n", args);
    EXPECT_EQ(r.out,
              "> open\nserver: connect 127.0.0.1:8211\n> type edtCodigo 2\n> click btnServidor\n"
              "call: GetFiliFatur(2)\nerror: no scripted reply for GetFiliFatur\n> close\nserver: disconnect\n"
              "> open\nserver: connect 127.0.0.1:8211\n");
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(DriverRun, ConnectionTakesTheHostSettings)
{
    auto args = CommonArgs();
    for (const char* a : {"--calls", "--set", "WebURL=10.1.2.3", "--set", "WebPort=9000"})
        args.push_back(a);
    const RunResult r = Run("open\n", args);
    EXPECT_EQ(r.out, "> open\nserver: connect 10.1.2.3:9000\n");
}

// A command line that must be refused before the script runs. In args and err @WORK@ stands for
// the work directory, and in err @MODULES@ for the module directory; the test fills them in, since
// work_ is still empty when the parameter table is built.
struct ModuleCase {
    const char* name;
    std::vector<std::string> args;  ///< after the common settings
    std::string err;
    int exitCode = 1;  ///< 2: a wrong command line
};

class DriverModule : public DriverRun, public testing::WithParamInterface<ModuleCase> {};

// CommonArgs is not used here, because its --module would hide the default module name that
// default_module_missing checks. Each case's own arguments follow the shared ones, and a repeated
// ModuleDir or --server is expected to take effect in its later form, as missing_directory and
// bad_server_kind show.
TEST_P(DriverModule, RefusesAndExitsWithOneOrTwo)
{
    // A module directory with a link that points out of it.
    const fs::path linked = work_ / "linked";
    fs::create_directories(linked);
    // The body runs once for each case in the same work directory, and create_symlink throws when
    // the name exists. Removing a link that is not there yet is no error.
    fs::remove(linked / "escape.so");
    // The link's name lies inside the linked directory while the file it resolves to lies outside,
    // so a check of the name alone would let it through.
    fs::create_symlink(fs::path(DRIVER_TEST_MODULE_DIR) / "libdriver_testscreen.so", linked / "escape.so");

    std::vector<std::string> args = {"--server", "fake", "--set", "HostDatabase=" + (work_ / "host.db").string(),
                                     "--set", std::string("ModuleDir=") + DRIVER_TEST_MODULE_DIR};
    for (std::string a : GetParam().args) {
        const auto at = a.find("@WORK@");
        // 6 is the length of @WORK@. One replacement is enough, as no argument in the table holds
        // the marker twice: ModuleDir=@WORK@/linked becomes ModuleDir=, the work directory and
        // /linked.
        if (at != std::string::npos)
            a.replace(at, 6, work_.string());
        args.push_back(a);
    }
    const RunResult r = Run("open\n", args);
    // Not even the echo of open appears: the driver gives up before the first command.
    EXPECT_EQ(r.out, "");
    std::string err = GetParam().err;
    // Searches from the start again after each replacement, so a message may hold the marker
    // several times. The loop relies on the inserted path not containing the marker itself.
    for (auto at = err.find("@WORK@"); at != std::string::npos; at = err.find("@WORK@"))
        err.replace(at, 6, work_.string());
    for (auto at = err.find("@MODULES@"); at != std::string::npos; at = err.find("@MODULES@"))
        err.replace(at, 9, DRIVER_TEST_MODULE_DIR);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.exitCode, GetParam().exitCode);
}

// outside_the_directory names host.db, a file that exists, so the case tells a refusal over the
// place from a file not found. The two bad values differ in exit code: an unknown --server kind is
// a command line error with 2, while a setting whose value does not parse, such as porta for a
// port, ends with 1 like a module that cannot be loaded.
INSTANTIATE_TEST_SUITE_P(
    Modules, DriverModule,
    testing::Values(
        ModuleCase{"default_module_missing", {}, "apurfat-driver: module @MODULES@/libkvb17400.so not found\n"},
        ModuleCase{"outside_the_directory",
                   {"--module", "@WORK@/host.db"},
                   "apurfat-driver: refusing to load @WORK@/host.db: modules load only from the module directory "
                   "@MODULES@\n"},
        ModuleCase{"link_out_of_the_directory",
                   {"--set", "ModuleDir=@WORK@/linked", "--module", "escape.so"},
                   "apurfat-driver: refusing to load escape.so: modules load only from the module directory "
                   "@WORK@/linked\n"},
        ModuleCase{"missing_directory",
                   {"--set", "ModuleDir=@WORK@/nowhere"},
                   "apurfat-driver: the module directory @WORK@/nowhere does not exist\n"},
        ModuleCase{"bad_server_kind",
                   {"--server", "other"},
                   "apurfat-driver: --server: other not in {remote,fake}\n", 2},
        ModuleCase{"bad_setting",
                   {"--set", "WebPort=porta"},
                   "apurfat-driver: configuração WebPort='porta': esperado um número de porta de 1 a 65535\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A path is accepted when it leads into the module directory, even by a detour: for /x/modules the
// argument is /x/modules/../modules/libdriver_testscreen.so. This needs the directory's own last
// name to be modules, otherwise the path leads elsewhere.
TEST_F(DriverRun, ModuleByPathInsideTheDirectoryLoads)
{
    auto args = CommonArgs();
    const auto module = std::find(args.begin(), args.end(), "libdriver_testscreen.so");
    // ASSERT ends the test here if the name was not found, because writing through end() in the
    // next line would be undefined.
    ASSERT_NE(module, args.end());
    *module = std::string(DRIVER_TEST_MODULE_DIR) + "/../modules/libdriver_testscreen.so";
    const RunResult r = Run("open\nclick btnInfo\n", args);
    EXPECT_EQ(r.out, "> open\n> click btnInfo\ninfo: Tudo certo.\n");
    EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
