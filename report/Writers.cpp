// The three outputs of the report. Each writer keeps per-branch, per-client
// and per-day sums (bounded by branches, clients and days), never the rows,
// so a report of any size is written in one pass with constant memory.
#include <algorithm>
#include <map>
#include <sstream>
#include <unordered_map>

#include "report/Report.h"

namespace report {

namespace {

/// Text gathered in a buffer and handed to the stream in large pieces.
class Buffered {
public:
    explicit Buffered(std::ostream& out) : out_(out) { text_.reserve(kChunk + 4096); }
    std::string& Text() { return text_; }
    Buffered& operator<<(std::string_view s)
    {
        text_.append(s);
        return *this;
    }
    Buffered& operator<<(std::int64_t v)
    {
        char buf[24];
        char* p = buf + sizeof buf;
        const bool negative = v < 0;
        std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        do {
            *--p = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (negative) *--p = '-';
        text_.append(p, buf + sizeof buf);
        return *this;
    }
    Buffered& operator<<(int v) { return *this << static_cast<std::int64_t>(v); }
    Buffered& operator<<(std::size_t v) { return *this << static_cast<std::int64_t>(v); }
    Buffered& Escaped(std::string_view s)
    {
        AppendEscaped(text_, s);
        return *this;
    }
    /// Hands the text over once a chunk is full.
    void Spill()
    {
        if (text_.size() >= kChunk) Flush();
    }
    void Flush()
    {
        out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
        if (!out_) throw Error("Falha ao gravar o relatório.");
    }

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    std::ostream& out_;
    std::string text_;
};

/// Sums of a set of rows.
struct Totals {
    std::int64_t calculations = 0, open = 0, invoices = 0, invoiceCents = 0, feeCents = 0, percentCents = 0,
                 totalCents = 0;
    void Add(const Row& r)
    {
        if (r.recordOpen) ++open;
        if (!r.calculated) return;
        ++calculations;
        invoices += r.invoiceCount;
        invoiceCents += r.invoiceCents;
        feeCents += r.feeCents;
        percentCents += r.percentCents;
        totalCents += r.totalCents;
    }
    void Add(const Totals& t)
    {
        calculations += t.calculations;
        open += t.open;
        invoices += t.invoices;
        invoiceCents += t.invoiceCents;
        feeCents += t.feeCents;
        percentCents += t.percentCents;
        totalCents += t.totalCents;
    }
};

std::string_view KindText(std::string_view kind)
{
    if (kind == "GM") return "Mista";
    if (kind == "GD") return "Direta";
    return kind;
}

std::string_view StatusText(const Row& r)
{
    if (!r.calculated) return "Controle em aberto (não apurado)";
    if (r.recordOpen) return "Apurado, controle em aberto";
    return "Apurado";
}

std::string PeriodText(int start, int end)
{
    if (start == 0 && end == 0) return "sem período";
    return (start ? DateText(start) : std::string("…")) + " a " + (end ? DateText(end) : std::string("…"));
}

std::string FilterText(const Filter& f)
{
    std::string s;
    const auto add = [&](const std::string& part) { s += (s.empty() ? "" : "; ") + part; };
    add(f.branch.empty() ? "todas as filiais" : "filial " + f.branch);
    if (f.from || f.to) add("período " + PeriodText(f.from, f.to));
    if (!f.client.empty()) add("cliente " + f.client);
    if (!f.control.empty()) add("controle " + f.control);
    return s;
}

std::string Plural(std::int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

/// A text cut to `max` characters (UTF-8), with an ellipsis when cut.
std::string_view Cut(std::string_view s, std::size_t max, bool& cut)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (chars++ == max) {
            cut = true;
            return s.substr(0, i);
        }
    }
    cut = false;
    return s;
}

struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// ---- HTML ------------------------------------------------------------------

constexpr const char* kStyle =
    "body{font-family:sans-serif;font-size:13px;color:#222;margin:16px}"
    ".relatorio{display:flex;flex-direction:column}"
    "header{order:-2}.resumo{order:-1}"
    "h1{font-size:20px;margin:0 0 4px}h2{font-size:16px;margin:18px 0 6px}h3{font-size:14px;margin:12px 0 4px}"
    "table{border-collapse:collapse;margin:4px 0 8px}"
    "th,td{border:1px solid #bbb;padding:2px 6px;text-align:left}"
    "td.num,th.num,tbody td:nth-child(n+6):nth-child(-n+10){text-align:right;font-variant-numeric:tabular-nums}"
    "tbody td:nth-child(11){white-space:nowrap}"
    "thead th{background:#e8edf3}tfoot th,tfoot td,tr.total-geral th,tr.total-geral td{background:#f3f3f3;font-weight:bold}"
    "tr.em-aberto td{background:#fff3cd}td.situacao{white-space:nowrap}"
    ".aviso{color:#8a5a00;font-weight:bold}"
    "svg{display:block;margin:4px 0 12px}svg text{font-family:sans-serif;font-size:12px;fill:#222}"
    "rect.barra{fill:#3b6ea5}g.barra-dia rect.barra{fill:#5a9a5a}rect.barra.demais{fill:#999}";

constexpr int kMaxClientBars = 30;

class Html final : public Writer {
public:
    explicit Html(std::ostream& out) : out_(out) {}

    void Begin(const Filter& filter) override
    {
        filter_ = filter;
        out_ << "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
                "<title>Relatório de apurações</title><style>"
             << kStyle << "</style></head><body><div class=\"relatorio\">\n<header><h1>Relatório de apurações</h1>"
             << "<p class=\"filtro\">Filtro: ";
        out_.Escaped(FilterText(filter)) << "</p></header>\n";
    }

    void Take(const Row& r) override
    {
        if (!inBranch_ || r.branch != branch_) {
            CloseBranch();
            OpenBranch(r.branch);
        }
        if (!inPeriod_ || r.start != start_ || r.end != end_) {
            ClosePeriod();
            OpenPeriod(r.start, r.end);
        }
        auto& t = out_.Text();
        t += r.recordOpen ? "<tr class=\"apuracao em-aberto\"><td>" : "<tr class=\"apuracao\"><td>";
        AppendEscaped(t, r.client);
        t += "</td><td>";
        AppendEscaped(t, r.clientName);
        t += "</td><td>";
        AppendEscaped(t, KindText(r.kind));
        t += "</td><td>";
        t += periodText_;
        t += "</td><td>";
        AppendEscaped(t, r.control);
        // The amount columns are aligned by the style, not by a class per cell.
        if (r.calculated) {
            t += "</td><td>";
            out_ << r.invoiceCount;
            t += "</td><td>";
            AppendMoney(t, r.invoiceCents);
            t += "</td><td>";
            AppendMoney(t, r.feeCents);
            t += "</td><td>";
            AppendMoney(t, r.percentCents);
            t += "</td><td>";
            AppendMoney(t, r.totalCents);
        } else {
            t += "</td><td></td><td></td><td></td><td></td><td>";
        }
        t += "</td><td>";
        t += StatusText(r);
        t += "</td></tr>\n";
        out_.Spill();

        period_.Add(r);
        if (r.calculated) {
            auto it = clients_.find(r.client);
            if (it == clients_.end())
                it = clients_.emplace(std::string(r.client), ClientSum{std::string(r.clientName), 0}).first;
            it->second.cents += r.totalCents;
            if (const int day = LocalDay(r.processedAt)) days_[day] += r.totalCents;
        }
    }

    void End() override
    {
        CloseBranch();
        WriteSummary();
        out_ << "</div></body></html>\n";
        out_.Flush();
    }

private:
    struct ClientSum {
        std::string name;
        std::int64_t cents;
    };

    void OpenBranch(std::string_view branch)
    {
        branch_.assign(branch);
        inBranch_ = true;
        branchTotals_.emplace_back(branch_, Totals{});
        out_ << "<section class=\"filial\" data-filial=\"";
        out_.Escaped(branch_) << "\"><h2>Filial ";
        out_.Escaped(branch_) << "</h2>\n";
    }

    void CloseBranch()
    {
        if (!inBranch_) return;
        ClosePeriod();
        const Totals& t = branchTotals_.back().second;
        out_ << "<table class=\"total-filial\"><tr><th>Total da filial ";
        out_.Escaped(branch_) << " (" << Plural(t.calculations, "apuração", "apurações") << ")</th>";
        TotalCells(t);
        out_ << "</tr></table>\n</section>\n";
        inBranch_ = false;
    }

    void OpenPeriod(int start, int end)
    {
        start_ = start;
        end_ = end;
        inPeriod_ = true;
        period_ = Totals{};
        periodText_ = PeriodText(start, end);
        out_ << "<section class=\"periodo\"><h3>Período " << periodText_
             << "</h3>\n<table class=\"apuracoes\"><thead><tr><th>Cliente</th><th>Nome</th><th>Gestão</th>"
                "<th>Período</th><th>Controle</th><th class=\"num\">Notas</th><th class=\"num\">Valor das notas</th>"
                "<th class=\"num\">Taxa</th><th class=\"num\">Percentual</th><th class=\"num\">Total</th>"
                "<th>Situação</th></tr></thead><tbody>\n";
    }

    void ClosePeriod()
    {
        if (!inPeriod_) return;
        out_ << "</tbody><tfoot><tr class=\"subtotal\"><th colspan=\"5\">Subtotal do período ("
             << Plural(period_.calculations, "apuração", "apurações") << ")</th>";
        TotalCells(period_);
        out_ << "</tr></tfoot></table></section>\n";
        branchTotals_.back().second.Add(period_);
        inPeriod_ = false;
    }

    // Notas, Valor das notas, Taxa, Percentual, Total, Situação.
    void TotalCells(const Totals& t)
    {
        out_ << "<td class=\"num\">" << t.invoices << "</td><td class=\"num\">" << Money(t.invoiceCents)
             << "</td><td class=\"num\">" << Money(t.feeCents) << "</td><td class=\"num\">" << Money(t.percentCents)
             << "</td><td class=\"num total\">" << Money(t.totalCents) << "</td><td class=\"situacao\">";
        if (t.open) out_ << "<span class=\"aviso\">" << Plural(t.open, "controle em aberto", "controles em aberto") << "</span>";
        out_ << "</td>";
    }

    void WriteSummary()
    {
        out_ << "<section class=\"resumo\"><h2>Resumo</h2>\n";
        if (branchTotals_.empty()) {
            out_ << "<p class=\"vazio\">Nenhuma apuração encontrada para o filtro.</p></section>\n";
            return;
        }
        Totals all;
        out_ << "<table class=\"totais\"><thead><tr><th>Filial</th><th class=\"num\">Apurações</th>"
                "<th class=\"num\">Notas</th><th class=\"num\">Valor das notas</th><th class=\"num\">Taxa</th>"
                "<th class=\"num\">Percentual</th><th class=\"num\">Total</th><th>Situação</th></tr></thead><tbody>\n";
        for (const auto& [branch, t] : branchTotals_) {
            out_ << "<tr class=\"total-filial\" data-filial=\"";
            out_.Escaped(branch) << "\"><th>";
            out_.Escaped(branch) << "</th><td class=\"num\">" << t.calculations << "</td>";
            TotalCells(t);
            out_ << "</tr>\n";
            all.Add(t);
        }
        out_ << "</tbody><tfoot><tr class=\"total-geral\"><th>Total geral</th><td class=\"num\">" << all.calculations
             << "</td>";
        TotalCells(all);
        out_ << "</tr></tfoot></table>\n";
        if (all.open)
            out_ << "<p class=\"aviso\">" << Plural(all.open, "controle de apuração está em aberto", "controles de apuração estão em aberto")
                 << ": os destacados nas tabelas abaixo.</p>\n";
        ClientChart();
        DayChart();
        out_ << "</section>\n";
    }

    struct Bar {
        std::string label, title, key;
        std::int64_t cents;
        bool rest = false;
    };

    // Horizontal bars, one a line: label, bar, value.
    void Chart(const char* cls, const char* barClass, const char* caption, const std::vector<Bar>& bars)
    {
        constexpr int kLabel = 330, kBar = 420, kLine = 22, kTop = 8;
        std::int64_t max = 0;
        for (const auto& b : bars) max = std::max(max, b.cents);
        const int height = kTop * 2 + kLine * static_cast<int>(bars.size());
        out_ << "<figure class=\"" << cls << "\"><figcaption>" << caption << "</figcaption>"
             << "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" width=\"" << kLabel + kBar + 130
             << "\" height=\"" << height << "\" viewBox=\"0 0 " << kLabel + kBar + 130 << " " << height << "\">";
        int y = kTop;
        for (const auto& b : bars) {
            const std::int64_t w = max > 0 ? (b.cents * kBar + max / 2) / max : 0;
            out_ << "<g class=\"" << barClass << "\" data-chave=\"";
            out_.Escaped(b.key) << "\" data-valor=\"" << Money(b.cents) << "\"><title>";
            out_.Escaped(b.title) << ": " << Money(b.cents) << "</title><text x=\"" << kLabel - 6 << "\" y=\""
                                  << y + 15 << "\" text-anchor=\"end\">";
            out_.Escaped(b.label) << "</text><rect class=\"barra" << (b.rest ? " demais" : "") << "\" x=\"" << kLabel
                                  << "\" y=\"" << y + 3 << "\" width=\"" << std::max<std::int64_t>(w, b.cents > 0 ? 1 : 0)
                                  << "\" height=\"" << kLine - 6 << "\"/><text x=\"" << kLabel + w + 6 << "\" y=\""
                                  << y + 15 << "\">" << Money(b.cents) << "</text></g>";
            y += kLine;
        }
        out_ << "</svg></figure>\n";
    }

    void ClientChart()
    {
        if (clients_.empty()) return;
        std::vector<std::pair<const std::string*, const ClientSum*>> order;
        order.reserve(clients_.size());
        for (const auto& [code, sum] : clients_) order.emplace_back(&code, &sum);
        // The largest first; equal totals by client code.
        const auto larger = [](const auto& a, const auto& b) {
            return a.second->cents != b.second->cents ? a.second->cents > b.second->cents : *a.first < *b.first;
        };
        const std::size_t shown = std::min<std::size_t>(order.size(), kMaxClientBars);
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(), larger);
        std::vector<Bar> bars;
        for (std::size_t i = 0; i < shown; ++i) {
            bool cut = false;
            const auto name = Cut(order[i].second->name, 32, cut);
            bars.push_back({*order[i].first + " " + std::string(name) + (cut ? "…" : ""),
                            *order[i].first + " " + order[i].second->name, *order[i].first, order[i].second->cents});
        }
        std::string caption = "Total por cliente (maiores primeiro)";
        if (order.size() > shown) {
            std::int64_t rest = 0;
            for (std::size_t i = shown; i < order.size(); ++i) rest += order[i].second->cents;
            const std::string label = "Demais " + Plural(static_cast<std::int64_t>(order.size() - shown), "cliente", "clientes");
            bars.push_back({label, label, "", rest, true});
            caption += ": os " + std::to_string(shown) + " maiores de " + std::to_string(order.size());
        }
        Chart("grafico-clientes", "barra-cliente", caption.c_str(), bars);
    }

    void DayChart()
    {
        if (days_.empty()) return;
        std::vector<Bar> bars;
        for (const auto& [day, cents] : days_) bars.push_back({DateText(day), DateText(day), DateText(day), cents});
        Chart("grafico-dias", "barra-dia", "Total por dia de processamento", bars);
    }

    Buffered out_;
    Filter filter_;
    bool inBranch_ = false, inPeriod_ = false;
    std::string branch_;
    int start_ = 0, end_ = 0;
    std::string periodText_;
    Totals period_;
    std::vector<std::pair<std::string, Totals>> branchTotals_;
    std::unordered_map<std::string, ClientSum, TransparentHash, std::equal_to<>> clients_;
    std::map<int, std::int64_t> days_;
};

// ---- CSV -------------------------------------------------------------------

class Csv final : public Writer {
public:
    explicit Csv(std::ostream& out) : out_(out) {}

    void Begin(const Filter&) override
    {
        // UTF-8 with a byte order mark, as spreadsheets in Portuguese expect.
        out_ << "\xEF\xBB\xBF"
                "Filial;Cliente;Nome;Gestão;Início;Fim;Controle;Notas;Valor das notas;Taxa;Percentual;Total;"
                "Situação;Data de processamento\r\n";
    }

    void Take(const Row& r) override
    {
        Text(r.branch);
        Text(r.client);
        Text(r.clientName);
        Text(KindText(r.kind));
        std::string& t = out_.Text();
        AppendDate(t, r.start);
        t += ';';
        AppendDate(t, r.end);
        t += ';';
        Text(r.control);
        if (r.calculated) {
            out_ << r.invoiceCount;
            t += ';';
            for (const std::int64_t cents : {r.invoiceCents, r.feeCents, r.percentCents, r.totalCents}) {
                AppendMoney(t, cents);
                t += ';';
            }
        } else {
            t += ";;;;;";
        }
        t += StatusText(r);
        t += ';';
        if (r.calculated) AppendDate(t, LocalDay(r.processedAt));
        t += "\r\n";
        out_.Spill();
    }

    void End() override { out_.Flush(); }

private:
    // A store text: quoted when it holds the separator, a quote or a line
    // break; one that a spreadsheet would take for a formula starts with an
    // apostrophe, so opening the file never runs what a name says.
    void Text(std::string_view s)
    {
        std::string& t = out_.Text();
        const bool formula = !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@' ||
                                            s[0] == '\t' || s[0] == '\r');
        bool quoted = false;
        for (char c : s)
            if (c == ';' || c == '"' || c == '\r' || c == '\n') {
                quoted = true;
                break;
            }
        if (!quoted) {
            if (formula) t += '\'';
            t.append(s);
        } else {
            t += '"';
            if (formula) t += '\'';
            for (char c : s) {
                if (c == '"') t += '"';
                t += c;
            }
            t += '"';
        }
        t += ';';
    }

    Buffered out_;
};

// ---- plain text ------------------------------------------------------------

class Summary final : public Writer {
public:
    explicit Summary(std::ostream& out) : out_(out) {}

    void Begin(const Filter& filter) override { filter_ = filter; }

    void Take(const Row& r) override
    {
        if (branches_.empty() || branches_.back().first != r.branch) branches_.emplace_back(std::string(r.branch), Totals{});
        branches_.back().second.Add(r);
    }

    void End() override
    {
        out_ << "Relatório de apurações\nFiltro: " << FilterText(filter_) << "\n";
        Totals all;
        for (const auto& [branch, t] : branches_) {
            out_ << "Filial " << branch << ": " << Line(t) << "\n";
            all.Add(t);
        }
        if (branches_.empty()) out_ << "Nenhuma apuração encontrada para o filtro.\n";
        else out_ << "Total geral: " << Line(all) << "\n";
        out_.flush();
        if (!out_) throw Error("Falha ao gravar o resumo.");
    }

private:
    static std::string Line(const Totals& t)
    {
        std::string s = Plural(t.calculations, "apuração", "apurações") + ", " +
                        Plural(t.invoices, "nota", "notas") + " (" + Money(t.invoiceCents) + "), taxa " +
                        Money(t.feeCents) + ", percentual " + Money(t.percentCents) + ", total " + Money(t.totalCents);
        if (t.open) s += "; " + Plural(t.open, "controle em aberto", "controles em aberto");
        return s;
    }

    std::ostream& out_;
    Filter filter_;
    std::vector<std::pair<std::string, Totals>> branches_;
};

class Fanout final : public RowSink {
public:
    explicit Fanout(const std::vector<Writer*>& writers) : writers_(writers) {}
    void Take(const Row& r) override
    {
        for (auto* w : writers_) w->Take(r);
    }

private:
    const std::vector<Writer*>& writers_;
};

}  // namespace

std::unique_ptr<Writer> HtmlWriter(std::ostream& out) { return std::make_unique<Html>(out); }
std::unique_ptr<Writer> CsvWriter(std::ostream& out) { return std::make_unique<Csv>(out); }
std::unique_ptr<Writer> SummaryWriter(std::ostream& out) { return std::make_unique<Summary>(out); }

void Produce(Source& source, const Filter& filterArg, const std::vector<Writer*>& writers)
{
    const Filter filter = Checked(filterArg);
    for (auto* w : writers) w->Begin(filter);
    Fanout fan(writers);
    source.Read(filter, fan);
    for (auto* w : writers) w->End();
}

void WriteHtml(Source& source, const Filter& filter, std::ostream& out)
{
    auto w = HtmlWriter(out);
    Produce(source, filter, {w.get()});
}

void WriteCsv(Source& source, const Filter& filter, std::ostream& out)
{
    auto w = CsvWriter(out);
    Produce(source, filter, {w.get()});
}

void WriteSummary(Source& source, const Filter& filter, std::ostream& out)
{
    auto w = SummaryWriter(out);
    Produce(source, filter, {w.get()});
}

}  // namespace report
