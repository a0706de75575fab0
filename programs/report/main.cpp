// apurfat-report: the report of the calculations in a store, as an HTML
// index with a page per branch and period, CSV and a workbook, with a plain
// text summary on standard output.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "ApurFatVersion.h"
#include "report/Files.h"
#include "report/PostgresSource.h"
#include "report/Report.h"
#include "report/SqliteSource.h"
#include "server/Postgres.h"

// Turns a command line into a report on the calculations of one store. The options become a filter
// and a context, the store address decides between the PostgreSQL and the SQLite source, and a
// single call to report::Produce feeds what the source gives to the list of writers. The text
// summary is on that list in every run, the other writers only when their option names a file. The
// writers must be gone before the outputs are committed.
int main(int argc, char** argv)
{
    CLI::App app{"Relatório das apurações gravadas no banco do servidor de apuração", "apurfat-report"};
    // The help in one language: CLI11's own words too.
    app.get_formatter()->label("Usage", "Uso");
    app.get_formatter()->label("OPTIONS", "OPÇÕES");
    app.option_defaults()->group("Opções");
    app.set_help_flag("-h,--help", "mostra esta ajuda e sai");
    app.set_version_flag("--version", ApurFatVersionLine("apurfat-report"), "mostra a versão e o commit e sai");
    app.footer("Saída: 0 relatório gravado, 1 falha ao ler o banco ou gravar um arquivo, 2 linha de comando inválida.");
    // Only store has a default. An empty html, csv or xlsx means that output was not asked for,
    // and an empty hostDb leaves the branch names as the context has them.
    std::string store = "apurfat-store.db", html, csv, xlsx, hostDb, from, to;
    report::Filter filter;
    app.add_option("--store", store,
                   "banco do servidor, lido sem alterações: arquivo SQLite, ou postgresql://... (também um servidor"
                   " de réplica, em espera)")
        ->capture_default_str()
        ->type_name("BANCO");
    app.add_option("--filial", filter.branch, "só a filial (de tela) informada")->type_name("FILIAL");
    app.add_option("--de", from, "início do período, dd/mm/aaaa: apurações cujo período termina nele ou depois")->type_name("DATA");
    app.add_option("--ate", to, "fim do período, dd/mm/aaaa: apurações cujo período começa nele ou antes")->type_name("DATA");
    app.add_option("--cliente", filter.client, "só o cliente informado")->type_name("CLIENTE");
    app.add_option("--controle", filter.control, "só o número de controle de apuração informado")->type_name("CONTROLE");
    app.add_option("--html", html,
                   "grava o índice HTML neste arquivo e uma página por filial e período na pasta NOME-paginas ao lado")
        ->type_name("ARQUIVO");
    app.add_option("--csv", csv, "grava as linhas em CSV (separador ';', vírgula decimal, UTF-8 com BOM) neste arquivo")->type_name("ARQUIVO");
    app.add_option("--xlsx", xlsx, "grava a planilha (resumo e uma aba por filial) neste arquivo")->type_name("ARQUIVO");
    app.add_option("--host-db", hostDb, "banco de cadastro do host (SQLite), de onde vêm os nomes das filiais")
        ->type_name("ARQUIVO");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 throws for --help and --version too, and app.exit returns 0 for those after
        // printing. Its other codes vary with the kind of error and are folded into the single 2
        // of the footer.
        return app.exit(e) == 0 ? 0 : 2;
    }

    try {
        report::Context context;
        if (!from.empty()) filter.from = report::ParseDate(from, "inicial");
        if (!to.empty()) filter.to = report::ParseDate(to, "final");
        // Comes after both dates are parsed, so the check sees the complete filter.
        context.filter = report::Checked(filter);
        context.generatedAt = report::NowText();
        if (!hostDb.empty()) context.branchNames = report::BranchNames(hostDb);
        std::unique_ptr<report::Source> source;
        if (server::sql::IsPostgresAddress(store)) source = std::make_unique<report::PostgresSource>(store);
        else source = std::make_unique<report::SqliteSource>(store);
        // Each output goes to a file of its own name beside it first, and
        // replaces the file only when all are complete.
        report::Outputs outputs;
        // Declared after outputs, so when an exception unwinds this block the writers are
        // destroyed first, while the outputs they write to still exist.
        std::vector<std::unique_ptr<report::Writer>> writers;
        if (!html.empty()) writers.push_back(report::HtmlWriter(outputs.Html(html)));
        if (!csv.empty()) writers.push_back(report::CsvWriter(outputs.File(csv)));
        if (!xlsx.empty()) writers.push_back(report::XlsxWriter(outputs.Partial(xlsx)));
        writers.push_back(report::SummaryWriter(std::cout));
        std::vector<report::Writer*> all;
        for (auto& w : writers) all.push_back(w.get());
        // A report::Error thrown here skips Commit and ends in status 1.
        report::Produce(*source, context, all);
        // Destroys the writers, so none still holds an output when Commit runs. The pointers in
        // all dangle from here on.
        writers.clear();
        outputs.Commit();
    } catch (const report::Error& e) {
        std::cerr << "apurfat-report: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
