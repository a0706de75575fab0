// apurfat-report: the report of the calculations in a store, as an HTML page
// and CSV, with a plain text summary on standard output.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <memory>

#include "report/Report.h"
#include "report/SqliteSource.h"

int main(int argc, char** argv)
{
    CLI::App app{"Relatório das apurações gravadas no banco do servidor de apuração"};
    std::string store = "apurfat-store.db", html, csv, from, to;
    report::Filter filter;
    app.add_option("--store", store, "banco do servidor (SQLite), lido sem alterações")->capture_default_str();
    app.add_option("--filial", filter.branch, "só a filial (de tela) informada");
    app.add_option("--de", from, "início do período, dd/mm/aaaa: apurações cujo período termina nele ou depois");
    app.add_option("--ate", to, "fim do período, dd/mm/aaaa: apurações cujo período começa nele ou antes");
    app.add_option("--cliente", filter.client, "só o cliente informado");
    app.add_option("--controle", filter.control, "só o número de controle de apuração informado");
    app.add_option("--html", html, "grava a página HTML neste arquivo");
    app.add_option("--csv", csv, "grava as linhas em CSV (separador ';', vírgula decimal, UTF-8 com BOM) neste arquivo");
    CLI11_PARSE(app, argc, argv);

    try {
        if (!from.empty()) filter.from = report::ParseDate(from, "inicial");
        if (!to.empty()) filter.to = report::ParseDate(to, "final");
        filter = report::Checked(filter);
        report::SqliteSource source(store);
        // Each output goes to a file of its own name beside it first, and
        // replaces the file only when it is complete.
        std::ofstream htmlOut, csvOut;
        const auto open = [](std::ofstream& out, const std::string& path) {
            out.open(path + ".parcial", std::ios::binary | std::ios::trunc);
            if (!out) throw report::Error("Não foi possível gravar " + path + ".");
        };
        std::vector<std::unique_ptr<report::Writer>> writers;
        if (!html.empty()) {
            open(htmlOut, html);
            writers.push_back(report::HtmlWriter(htmlOut));
        }
        if (!csv.empty()) {
            open(csvOut, csv);
            writers.push_back(report::CsvWriter(csvOut));
        }
        writers.push_back(report::SummaryWriter(std::cout));
        std::vector<report::Writer*> all;
        for (auto& w : writers) all.push_back(w.get());
        try {
            report::Produce(source, filter, all);
            const auto finish = [](std::ofstream& out, const std::string& path) {
                if (path.empty()) return;
                out.close();
                if (!out || std::rename((path + ".parcial").c_str(), path.c_str()) != 0)
                    throw report::Error("Não foi possível gravar " + path + ".");
            };
            finish(htmlOut, html);
            finish(csvOut, csv);
        } catch (...) {
            if (!html.empty()) std::remove((html + ".parcial").c_str());
            if (!csv.empty()) std::remove((csv + ".parcial").c_str());
            throw;
        }
    } catch (const report::Error& e) {
        std::cerr << "apurfat-report: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
