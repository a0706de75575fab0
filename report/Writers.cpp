// The three outputs of the report. Each writer keeps per-branch, per-client
// and per-day sums (bounded by branches, clients and days), never the rows,
// so a report of any size is written in one pass with constant memory.
#include <algorithm>
#include <map>
#include <sstream>

#include "report/Report.h"

namespace report {

namespace {

/// Text gathered in a buffer and handed to the stream in large pieces.
class Buffered {
public:
    // The room beyond one chunk lets the piece that crosses the limit usually fit without a
    // reallocation, since Spill runs only after that piece is appended.
    explicit Buffered(std::ostream* out = nullptr) : out_(out) { text_.reserve(kChunk + 4096); }
    /// Where the text goes from now on (the previous stream flushed first).
    void To(std::ostream* out) { out_ = out; }
    // Direct access for the Append functions. What is added here mixes in order with what
    // operator<< adds, but nothing is handed on until the caller runs Spill or Flush.
    std::string& Text() { return text_; }
    Buffered& operator<<(std::string_view s)
    {
        text_.append(s);
        return *this;
    }
    // Digits are produced from the right end of the buffer: -120 stores 0, 2, 1 and then the sign.
    // The magnitude is taken in unsigned arithmetic because negating the smallest int64 would
    // overflow, and the do-while makes zero write one digit.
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
    // Without this overload an int would convert equally well to int64_t and to size_t, and the
    // call would be ambiguous.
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
        // Leaving early on an empty buffer also keeps a null stream from being touched. With text
        // waiting, a stream must have been set through To.
        if (text_.empty()) return;
        out_->write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
        if (!*out_) throw Error("Falha ao gravar o relatório.");
    }

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    std::ostream* out_;
    std::string text_;
};

/// Sums of a set of rows.
struct Totals {
    std::int64_t calculations = 0, open = 0, invoices = 0, invoiceCents = 0, feeCents = 0, percentCents = 0,
                 totalCents = 0;
    void Add(const Row& r)
    {
        // Counted before the test for a calculation, so an open control without one adds 1 to
        // `open` and nothing to the other sums.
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



// A side that is 0 is written as an ellipsis, so a start of 01/11/2026 without an end gives
// "01/11/2026 a …". Only when both are 0 does the text say there is no period.
std::string PeriodText(int start, int end)
{
    if (start == 0 && end == 0) return "sem período";
    return (start ? DateText(start) : std::string("…")) + " a " + (end ? DateText(end) : std::string("…"));
}


// Only exactly 1 takes the singular, so 0 is written with `many`.
std::string Plural(std::int64_t n, const char* one, const char* many)
{
    return Count(n) + " " + (n == 1 ? one : many);
}

/// The branch's code and, when known, its name.
std::string BranchLabel(const Context& c, std::string_view branch)
{
    std::string s(branch);
    if (const auto it = c.branchNames.find(branch); it != c.branchNames.end() && !it->second.empty()) {
        // The name comes from the context, not from a row, so it has not been through the cleaning
        // that rows get. `scratch` may hold the cleaned copy and must live until the append is
        // done.
        std::string scratch;
        s += " ";
        s += CleanText(it->second, scratch);
    }
    return s;
}

/// A text cut to `max` characters (UTF-8), with an ellipsis when cut.
std::string_view Cut(std::string_view s, std::size_t max, bool& cut)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Continuation bytes are not counted, so a cut falls only in front of a character's first
        // byte. With max 2, "ação" is cut at byte 3 and gives "aç"; a text of exactly `max`
        // characters is returned whole.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (chars++ == max) {
            cut = true;
            return s.substr(0, i);
        }
    }
    cut = false;
    return s;
}

/// The total of each client: codes and names in one arena, the sums in a
/// vector in the order clients were first seen, found through an open
/// addressing table of indices. Rows come by branch, period and client, so
/// the entries are met again in the order they were made: a lookup touches
/// the table and the next entry, not nodes spread over the heap.
class ClientSums {
public:
    // Adds to the client's sum, whichever branch the row belongs to. The name stored is the one
    // that came with the first row of the code; later names are ignored.
    void Add(std::string_view code, std::string_view name, std::int64_t cents)
    {
        // Each period meets a branch's clients in the order of the one before:
        // the entry after the last one found is tried first.
        if (next_ < entries_.size() && Code(next_) == code) {
            entries_[next_++].cents += cents;
            return;
        }
        // Keeps the table at most half full, so a probe always meets a free slot and ends. With 64
        // slots the 32nd client still fits (32 * 2 = 64), while the 33rd gives 66 and doubles the
        // table. The first call grows it from nothing.
        if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
        const std::uint32_t h = Hash(code);
        // Linear probing; the mask stands for a modulo and works only because the slot count is a
        // power of two.
        for (std::size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot s = slots_[i];
            if (s.index == 0) {
                entries_.push_back({static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(code.size()),
                                    static_cast<std::uint32_t>(name.size()), cents});
                text_.append(code).append(name);
                // The stored index is the entry's position plus one, which is just the size after
                // the push.
                slots_[i] = {static_cast<std::uint32_t>(entries_.size()), h};
                next_ = entries_.size();
                return;
            }
            // The stored hash is compared first, so the arena is read only when the code probably
            // matches.
            if (s.hash == h && Code(s.index - 1) == code) {
                entries_[s.index - 1].cents += cents;
                // The index is already one past the entry found, so it names the entry to try
                // next. If a first period brought clients A, B and C, the second finds A through
                // the table and then B and C by the guess alone.
                next_ = s.index;
                return;
            }
        }
    }
    std::size_t Size() const { return entries_.size(); }
    // The view points into the arena, and a later Add may move it, so views must not be kept
    // across an Add.
    std::string_view Code(std::uint32_t i) const { return {text_.data() + entries_[i].at, entries_[i].codeLength}; }
    std::string_view Name(std::uint32_t i) const
    {
        return {text_.data() + entries_[i].at + entries_[i].codeLength, entries_[i].nameLength};
    }
    std::int64_t Cents(std::uint32_t i) const { return entries_[i].cents; }

private:
    struct Entry {
        std::uint32_t at, codeLength, nameLength;
        std::int64_t cents;
    };
    struct Slot {
        std::uint32_t index = 0;  ///< entry + 1; 0: free
        std::uint32_t hash = 0;
    };
    // The multiplication is meant to wrap at 32 bits.
    static std::uint32_t Hash(std::string_view s)
    {
        std::uint32_t h = 2166136261u;  // FNV-1a
        for (unsigned char c : s) h = (h ^ c) * 16777619u;
        return h;
    }
    void Grow()
    {
        // Starts at 64 and doubles, which keeps the size a power of two as the masks require.
        // Entries stay where they are; only the slots are placed again, from their stored hash. No
        // codes are compared, since each slot belongs to a different client.
        std::vector<Slot> bigger(std::max<std::size_t>(64, slots_.size() * 2));
        for (const Slot& s : slots_)
            if (s.index != 0) {
                std::size_t i = s.hash & (bigger.size() - 1);
                while (bigger[i].index != 0) i = (i + 1) & (bigger.size() - 1);
                bigger[i] = s;
            }
        slots_.swap(bigger);
    }
    std::string text_;
    std::vector<Entry> entries_;
    std::vector<Slot> slots_;
    std::size_t next_ = 0;
};

// ---- HTML ------------------------------------------------------------------
//
// An index page (the overview, the charts, the list of pages) and one page
// per branch and period, of at most kRowsPerPage rows (a longer period is
// continued on further parts, linked one to the next). A page's table has a
// fixed layout, so a browser lays out its rows without measuring them all.

constexpr const char* kStyle =
    "body{font-family:sans-serif;font-size:13px;color:#222;margin:16px}"
    "h1{font-size:20px;margin:0 0 4px}h2{font-size:16px;margin:18px 0 6px}h3{font-size:14px;margin:12px 0 4px}"
    "p.filtro,p.gerado{margin:2px 0;color:#444}nav{margin:4px 0 8px}"
    "table{border-collapse:collapse;margin:4px 0 8px}"
    "th,td{border:1px solid #bbb;padding:2px 6px;text-align:left}"
    ".num,table.apuracoes td:nth-child(n+5):nth-child(-n+9){text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}"
    "table.apuracoes{table-layout:fixed;width:1400px}table.apuracoes td{overflow-wrap:anywhere}"
    "thead th{background:#e8edf3}tfoot th,tfoot td,tr.total-geral th,tr.total-geral td{background:#f3f3f3;font-weight:bold}"
    "tr.em-aberto td{background:#fff3cd}td.situacao{white-space:nowrap}"
    ".aviso{color:#8a5a00;font-weight:bold}"
    "svg{display:block;margin:4px 0 12px}svg text{font-family:sans-serif;font-size:12px;fill:#222}"
    "rect.barra{fill:#3b6ea5}g.barra-dia rect.barra{fill:#5a9a5a}rect.barra.demais{fill:#999}";

// The widths of a page's columns (pixels), in their order.
constexpr const char* kPageColumns =
    "<colgroup><col style=\"width:150px\"><col style=\"width:260px\"><col style=\"width:60px\">"
    "<col style=\"width:95px\"><col style=\"width:60px\"><col style=\"width:120px\"><col style=\"width:100px\">"
    "<col style=\"width:100px\"><col style=\"width:120px\"><col style=\"width:125px\"><col style=\"width:210px\">"
    "</colgroup>";

// When there are more clients, one further bar gathers the rest, so the chart has at most 31.
constexpr int kMaxClientBars = 30;

// Writes pages while rows arrive and the index once they have ended. Take detects a change of
// branch, period or part by comparing a row with the page in progress; closing a page adds its
// sums to the period, and closing a period adds them to the branch and records it for the index.
// This relies on report order: a branch that came back later would be listed a second time. One
// buffer serves all streams, so each page must be flushed and detached before the next one opens.
class Html final : public Writer {
public:
    explicit Html(HtmlOptions options) : options_(std::move(options)) {}

    // Kept as a copy because the headings of every page and the index need it later. Nothing is
    // written yet: the first row opens the first page.
    void Begin(const Context& context) override { context_ = context; }

    void Take(const Row& r) override
    {
        if (branches_.empty() || r.branch != branches_.back().code) {
            // Must come before the push, since it adds the finished period to branches_.back(). On
            // the very first row no page is open and it does nothing.
            ClosePeriod();
            branches_.push_back({std::string(r.branch), {}, {}});
            OpenPeriod(r.start, r.end);
        } else if (r.start != page_.start || r.end != page_.end) {
            ClosePeriod();
            OpenPeriod(r.start, r.end);
        } else if (pageRows_ == kRowsPerPage) {
            // The limit is tested before the row is counted, so row 2001 opens part 2, while a
            // period of exactly 2000 rows ends on one page without an empty part after it.
            ClosePage(true);
            ++page_.part;
            OpenPage();
        }
        // Rows are counted and summed even when the page is not written, so the parts break at the
        // same rows whether all pages, one part or only the index is wanted.
        ++pageRows_;
        if (writing_) WriteRow(r);
        pageTotals_.Add(r);
        if (r.calculated) {
            clients_.Add(r.client, r.clientName, r.totalCents);
            // A calculation whose time gave no day is left out of the day chart but stays in the
            // other sums.
            if (const int day = r.calculatedAt.day) {
                // A run writes many rows of one day: the day's sum is kept at hand.
                if (day != lastDay_) {
                    lastDay_ = day;
                    // The pointer stays valid while other days are added, because std::map does
                    // not move its elements. As `day` is never 0 here and lastDay_ starts at 0,
                    // the first such row always sets it.
                    daySum_ = &days_[day];
                }
                *daySum_ += r.totalCents;
            }
        }
    }

    void End() override
    {
        // The last period has no following row to close it. Without any rows this does nothing,
        // and the index is still written, with its notice that nothing was found.
        ClosePeriod();
        if (options_.index) WriteIndex();
    }

private:
    struct Period {
        int start, end, parts;
        Totals totals;
    };
    struct Branch {
        std::string code;
        Totals totals;
        std::vector<Period> periods;
    };

    // Leaves the header element open for the page's own headings; Stamp closes it, so each Head
    // must be followed by a Stamp.
    void Head(const std::string& title)
    {
        out_ << "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>";
        out_.Escaped(title) << "</title><style>" << kStyle << "</style></head><body>\n<header>";
    }

    void Stamp()
    {
        out_ << "<p class=\"filtro\">Filtro: ";
        out_.Escaped(FilterText(context_.filter)) << "</p><p class=\"gerado\">Gerado em ";
        out_.Escaped(context_.generatedAt) << "</p></header>\n";
    }

    void OpenPeriod(int start, int end)
    {
        // The branch must already be at the back of branches_, and part numbering starts again at
        // 1 with each period.
        page_ = {branches_.back().code, start, end, 1};
        periodTotals_ = Totals{};
        periodText_ = PeriodText(start, end);
        OpenPage();
    }

    void ClosePeriod()
    {
        // Makes the call harmless when no page is open, as before the first row or at the end of
        // an empty report.
        if (!inPage_) return;
        // Has to run first: it adds the last page's sums to periodTotals_, which the next two
        // lines store. page_.part is by then the number of the last part, and so the count of
        // parts.
        ClosePage(false);
        branches_.back().periods.push_back({page_.start, page_.end, page_.part, periodTotals_});
        branches_.back().totals.Add(periodTotals_);
    }

    void OpenPage()
    {
        inPage_ = true;
        pageRows_ = 0;
        pageTotals_ = Totals{};
        // Decided for each part, so with onlyPart 2 the rows of part 1 pass through without
        // output. The sums below and in Take go on either way.
        writing_ = options_.pages && (options_.onlyPart == 0 || options_.onlyPart == page_.part);
        if (!writing_) return;
        out_.To(&options_.pages->Open(page_));
        const std::string branch = BranchLabel(context_, page_.branch);
        std::string part = page_.part > 1 ? " (parte " + std::to_string(page_.part) + ")" : "";
        Head("Filial " + branch + ", período " + periodText_ + part + " — Relatório de apurações");
        out_ << "<nav><a class=\"indice\" href=\"";
        out_.Escaped(options_.indexLink) << "\">Índice do relatório</a></nav><h1>Relatório de apurações</h1>"
                                            "<h2 class=\"pagina\">Filial ";
        out_.Escaped(branch) << " — período " << periodText_ << part << "</h2>";
        Stamp();
        out_ << "<table class=\"apuracoes\" data-filial=\"";
        out_.Escaped(page_.branch) << "\">" << kPageColumns
             << "<thead><tr><th>Cliente</th><th>Nome</th><th>Gestão</th><th>Controle</th><th class=\"num\">Notas</th>"
                "<th class=\"num\">Valor das notas</th><th class=\"num\">Taxa</th><th class=\"num\">Percentual</th>"
                "<th class=\"num\">Total</th><th>Calculado em</th><th>Situação</th></tr></thead><tbody>\n";
    }

    // `more`: the period goes on in a next part.
    void ClosePage(bool more)
    {
        // Comes before the early return because the index and the later parts need the sums of
        // pages that were not written. Page 2 served alone thus still shows a period total that
        // includes part 1.
        periodTotals_.Add(pageTotals_);
        inPage_ = false;
        if (!writing_) return;
        out_ << "</tbody><tfoot>";
        // A period on one page shows only its total. One of 4500 rows gives parts of 2000, 2000
        // and 500: all three show a subtotal, and the last adds the period total.
        const bool parted = more || page_.part > 1;
        if (parted) {
            out_ << "<tr class=\"subtotal-parte\"><th colspan=\"4\">Subtotal desta parte ("
                 << Plural(pageTotals_.calculations, "apuração", "apurações") << ")</th>";
            TotalCells(pageTotals_, true);
            out_ << "</tr>";
        }
        if (!more) {
            out_ << "<tr class=\"subtotal\"><th colspan=\"4\">Total do período ("
                 << Plural(periodTotals_.calculations, "apuração", "apurações") << ")</th>";
            TotalCells(periodTotals_, true);
            out_ << "</tr>";
        }
        out_ << "</tfoot></table>\n";
        if (more) {
            // A copy, because page_ must still name the part being closed; Take advances it
            // afterwards.
            PageKey next = page_;
            ++next.part;
            out_ << "<nav><a class=\"proxima\" href=\"";
            out_.Escaped(options_.pageLink(next)) << "\">Próxima parte do período</a></nav>\n";
        }
        out_ << "</body></html>\n";
        // The order matters: To only swaps the pointer, and the page's stream is valid only until
        // Close, so the waiting text has to go out first.
        out_.Flush();
        out_.To(nullptr);
        options_.pages->Close();
        writing_ = false;
    }

    // A row of a page. The cells' end tags are left out (HTML ends a cell
    // at the next one): a smaller page, parsed sooner.
    void WriteRow(const Row& r)
    {
        auto& t = out_.Text();
        t += r.recordOpen ? "<tr class=\"em-aberto\"><td>" : "<tr><td>";
        AppendEscaped(t, r.client);
        t += "<td>";
        AppendEscaped(t, r.clientName);
        t += "<td>";
        AppendEscaped(t, KindText(r.kind));
        t += "<td>";
        AppendEscaped(t, r.control);
        // The amount columns are aligned by the style, not by a class per cell.
        if (r.calculated) {
            t += "<td>";
            AppendCount(t, r.invoiceCount);
            t += "<td>";
            AppendMoney(t, r.invoiceCents);
            t += "<td>";
            AppendMoney(t, r.feeCents);
            t += "<td>";
            AppendMoney(t, r.percentCents);
            t += "<td>";
            AppendMoney(t, r.totalCents);
            t += "<td>";
            AppendDateTime(t, r.calculatedAt);
        } else {
            // Six empty cells, the five amounts and the calculation time. With the four cells
            // before and the status after, the row keeps its 11 columns.
            t += "<td><td><td><td><td><td>";
        }
        t += "<td>";
        // Not escaped, since StatusText returns one of three fixed texts without markup
        // characters.
        t += StatusText(r);
        t += "\n";
        out_.Spill();
    }

    // Notas, Valor das notas, Taxa, Percentual, Total, (on a page: Calculado em), Situação.
    void TotalCells(const Totals& t, bool page = false)
    {
        // On a page the label spans 4 columns; five amounts, the empty cell for the calculation
        // time and the status make up the 11 of the body. The index tables have no time column and
        // so leave that cell out.
        out_ << "<td class=\"num\">" << Count(t.invoices) << "</td><td class=\"num\">" << Money(t.invoiceCents)
             << "</td><td class=\"num\">" << Money(t.feeCents) << "</td><td class=\"num\">" << Money(t.percentCents)
             << "</td><td class=\"num total\">" << Money(t.totalCents) << "</td>" << (page ? "<td></td>" : "")
             << "<td class=\"situacao\">";
        if (t.open) out_ << "<span class=\"aviso\">" << Plural(t.open, "controle em aberto", "controles em aberto") << "</span>";
        out_ << "</td>";
    }

    void WriteIndex()
    {
        // The buffer is free at this point: End has closed the last period, and each written page
        // was flushed and detached.
        out_.To(options_.index);
        Head("Relatório de apurações");
        out_ << "<h1>Relatório de apurações</h1>";
        Stamp();
        out_ << "<section class=\"resumo\"><h2>Resumo</h2>\n";
        if (branches_.empty()) {
            // This path has to close the section and the document itself, as it leaves before the
            // common ending.
            out_ << "<p class=\"vazio\">Nenhuma apuração encontrada para o filtro.</p></section>\n</body></html>\n";
            out_.Flush();
            return;
        }
        Totals all;
        out_ << "<table class=\"totais\"><thead><tr><th>Filial</th><th class=\"num\">Apurações</th>"
                "<th class=\"num\">Notas</th><th class=\"num\">Valor das notas</th><th class=\"num\">Taxa</th>"
                "<th class=\"num\">Percentual</th><th class=\"num\">Total</th><th>Situação</th></tr></thead><tbody>\n";
        for (const auto& b : branches_) {
            out_ << "<tr class=\"total-filial\" data-filial=\"";
            // The link must match the id written for the branch's section further down; both come
            // from BranchAnchor.
            out_.Escaped(b.code) << "\"><th><a href=\"#filial-" << BranchAnchor(b.code) << "\">";
            out_.Escaped(BranchLabel(context_, b.code)) << "</a></th><td class=\"num\">" << Count(b.totals.calculations)
                                                        << "</td>";
            TotalCells(b.totals);
            out_ << "</tr>\n";
            // Gathered while the branch lines are written, so the grand total is complete when the
            // table's foot needs it.
            all.Add(b.totals);
        }
        out_ << "</tbody><tfoot><tr class=\"total-geral\"><th>Total geral</th><td class=\"num\">"
             << Count(all.calculations) << "</td>";
        TotalCells(all);
        out_ << "</tr></tfoot></table>\n";
        if (all.open)
            out_ << "<p class=\"aviso\">"
                 << Plural(all.open, "controle de apuração está em aberto", "controles de apuração estão em aberto")
                 << ": os destacados nas páginas de cada período.</p>\n";
        ClientChart();
        DayChart();
        out_ << "</section>\n<section class=\"paginas\"><h2>Páginas por filial e período</h2>\n";
        for (const auto& b : branches_) {
            out_ << "<section class=\"filial\" id=\"filial-" << BranchAnchor(b.code) << "\" data-filial=\"";
            out_.Escaped(b.code) << "\"><h3>Filial ";
            out_.Escaped(BranchLabel(context_, b.code))
                << "</h3>\n<table class=\"periodos\"><thead><tr><th>Período</th><th>Partes</th>"
                   "<th class=\"num\">Apurações</th><th class=\"num\">Notas</th><th class=\"num\">Valor das notas</th>"
                   "<th class=\"num\">Taxa</th><th class=\"num\">Percentual</th><th class=\"num\">Total</th>"
                   "<th>Situação</th></tr></thead><tbody>\n";
            for (const auto& p : b.periods) {
                // Starts at part 1, the target of the period's main link; the loop below reuses
                // the key for the numbered links.
                PageKey key{b.code, p.start, p.end, 1};
                out_ << "<tr class=\"periodo\"><td><a class=\"pagina\" href=\"";
                out_.Escaped(options_.pageLink ? options_.pageLink(key) : "") << "\">" << PeriodText(p.start, p.end)
                                                                               << "</a></td><td>";
                // With three parts the cell holds the links 1, 2 and 3; for a period on one page
                // it stays empty, since the main link already leads there.
                if (p.parts > 1)
                    for (key.part = 1; key.part <= p.parts; ++key.part) {
                        out_ << (key.part > 1 ? " " : "") << "<a class=\"parte\" href=\"";
                        out_.Escaped(options_.pageLink(key)) << "\">" << key.part << "</a>";
                    }
                out_ << "</td><td class=\"num\">" << Count(p.totals.calculations) << "</td>";
                TotalCells(p.totals);
                out_ << "</tr>\n";
                out_.Spill();
            }
            out_ << "</tbody><tfoot><tr class=\"total-da-filial\"><th colspan=\"2\">Total da filial</th><td class=\"num\">"
                 << Count(b.totals.calculations) << "</td>";
            TotalCells(b.totals);
            out_ << "</tr></tfoot></table></section>\n";
        }
        out_ << "</section>\n</body></html>\n";
        out_.Flush();
    }

    // A fragment name for a branch: its bytes in hexadecimal.
    static std::string BranchAnchor(std::string_view code)
    {
        // Two digits a byte, so "0001" becomes "30303031". Any code, even one with blanks or
        // accents, gives a usable id, and different codes give different ones.
        static constexpr char kHex[] = "0123456789abcdef";
        std::string s;
        for (unsigned char c : code) {
            s += kHex[c >> 4];
            s += kHex[c & 15];
        }
        return s;
    }

    // `label` is the text beside the bar, `title` the full text of its tooltip, and `key` the
    // value of data-chave. `rest` marks the bar that sums the remaining clients, which is drawn in
    // another style.
    struct Bar {
        std::string label, title, key;
        std::int64_t cents;
        bool rest = false;
    };

    // Horizontal bars, one a line: label, bar, value.
    void Chart(const char* cls, const char* barClass, const std::string& caption, const std::vector<Bar>& bars)
    {
        // The class names and the caption are written as they come, unlike the texts of the bars,
        // so callers must pass text that needs no escaping. Three bars give a height of 8 * 2 + 22
        // * 3 = 82.
        constexpr int kLabel = 330, kBar = 420, kLine = 22, kTop = 8;
        std::int64_t max = 0;
        for (const auto& b : bars) max = std::max(max, b.cents);
        const int height = kTop * 2 + kLine * static_cast<int>(bars.size());
        out_ << "<figure class=\"" << cls << "\"><figcaption>" << caption << "</figcaption>"
             << "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" width=\"" << kLabel + kBar + 130
             << "\" height=\"" << height << "\" viewBox=\"0 0 " << kLabel + kBar + 130 << " " << height << "\">";
        int y = kTop;
        for (const auto& b : bars) {
            // Scales to the largest bar, rounding to the nearest pixel: 50 cents against a maximum
            // of 400 give (21000 + 200) / 400 = 53. The maximum stays 0 when no value is positive,
            // and the test then avoids a division by zero.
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
        if (clients_.Size() == 0) return;
        // Positions are sorted instead of the entries, so ClientSums keeps the order its lookups
        // rely on.
        std::vector<std::uint32_t> order(clients_.Size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        // The largest first; equal totals by client code.
        const auto larger = [&](std::uint32_t a, std::uint32_t b) {
            const auto ca = clients_.Cents(a), cb = clients_.Cents(b);
            // Codes are unique among the entries, so the tie-break makes the order, and with it
            // the choice of clients shown, the same on every run.
            return ca != cb ? ca > cb : clients_.Code(a) < clients_.Code(b);
        };
        const std::size_t shown = std::min<std::size_t>(order.size(), kMaxClientBars);
        // Only the first `shown` positions end up sorted. The others follow in no particular
        // order, which is enough for adding them up.
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(), larger);
        std::vector<Bar> bars;
        for (std::size_t i = 0; i < shown; ++i) {
            bool cut = false;
            const std::string code(clients_.Code(order[i])), full(clients_.Name(order[i]));
            // `name` is a view into `full`, which must therefore live until the bar is built.
            const auto name = Cut(full, 32, cut);
            bars.push_back({code + " " + std::string(name) + (cut ? "…" : ""), code + " " + full, code,
                            clients_.Cents(order[i])});
        }
        std::string caption = "Total por cliente (maiores primeiro)";
        if (order.size() > shown) {
            std::int64_t rest = 0;
            // With 35 clients, positions 30 to 34 are added here and labelled "Demais 5 clientes".
            // This bar takes part in the chart's scale, so a large remainder shortens all the
            // others.
            for (std::size_t i = shown; i < order.size(); ++i) rest += clients_.Cents(order[i]);
            const std::string label = "Demais " + Plural(static_cast<std::int64_t>(order.size() - shown), "cliente", "clientes");
            bars.push_back({label, label, "", rest, true});
            caption += ": os " + Count(static_cast<std::int64_t>(shown)) + " maiores de " +
                       Count(static_cast<std::int64_t>(order.size()));
        }
        Chart("grafico-clientes", "barra-cliente", caption, bars);
    }

    void DayChart()
    {
        if (days_.empty()) return;
        std::vector<Bar> bars;
        // The map yields the days in ascending order; a day without calculations has no entry and
        // so no bar.
        for (const auto& [day, cents] : days_) bars.push_back({DateText(day), DateText(day), DateText(day), cents});
        Chart("grafico-dias", "barra-dia", "Total por dia em que foi calculado (coluna \"Calculado em\")", bars);
    }

    HtmlOptions options_;
    Context context_;
    // Has no stream until a page or the index is opened, so nothing may be written to it before
    // that.
    Buffered out_;
    bool inPage_ = false, writing_ = false;
    PageKey page_;
    int pageRows_ = 0;
    std::string periodText_;
    Totals pageTotals_, periodTotals_;
    std::vector<Branch> branches_;
    // Kept for the whole report and never reset at a branch or a page, since the index draws one
    // chart over all branches.
    ClientSums clients_;
    std::map<int, std::int64_t> days_;
    int lastDay_ = 0;
    std::int64_t* daySum_ = nullptr;
};

// ---- CSV -------------------------------------------------------------------

class Csv final : public Writer {
public:
    explicit Csv(std::ostream& out) : out_(&out) {}

    void Begin(const Context&) override
    {
        // UTF-8 with a byte order mark, as spreadsheets in Portuguese expect.
        out_ << "\xEF\xBB\xBF"
                "Filial;Cliente;Nome;Gestão;Início;Fim;Controle;Notas;Valor das notas;Taxa;Percentual;Total;"
                "Situação;Calculado em\r\n";
    }

    void Take(const Row& r) override
    {
        Text(r.branch);
        Text(r.client);
        Text(r.clientName);
        Text(KindText(r.kind));
        // The same buffer that Text and operator<< append to, so the three ways of writing can be
        // mixed and keep their order.
        std::string& t = out_.Text();
        AppendDate(t, r.start);
        t += ';';
        AppendDate(t, r.end);
        t += ';';
        Text(r.control);
        if (r.calculated) {
            // Written as bare digits, without the thousands separators the HTML shows; the amounts
            // below do go through AppendMoney.
            out_ << r.invoiceCount;
            t += ';';
            for (const std::int64_t cents : {r.invoiceCents, r.feeCents, r.percentCents, r.totalCents}) {
                AppendMoney(t, cents);
                t += ';';
            }
        } else {
            // Five separators for the count and the four amounts, so the status stays in the 13th
            // column.
            t += ";;;;;";
        }
        t += StatusText(r);
        t += ';';
        if (r.calculated) AppendDateTime(t, r.calculatedAt);
        t += "\r\n";
        out_.Spill();
    }

    // Rows since the last full chunk are still in the buffer; for a small report that is the whole
    // output.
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
            // Goes in front of the value, and in the quoted form inside the quotes. Thus =A;"B" is
            // written as "'=A;""B""": quoted because of the separator, with each inner quote
            // doubled.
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

    void Begin(const Context& context) override { context_ = context; }

    void Take(const Row& r) override
    {
        // Compares with the last branch only, which is enough because rows arrive grouped by
        // branch. The code is copied because the row's views end with this call.
        if (branches_.empty() || branches_.back().first != r.branch) branches_.emplace_back(std::string(r.branch), Totals{});
        branches_.back().second.Add(r);
    }

    void End() override
    {
        out_ << "Relatório de apurações\nFiltro: " << FilterText(context_.filter) << "\nGerado em "
             << context_.generatedAt << "\n";
        Totals all;
        for (const auto& [branch, t] : branches_) {
            out_ << "Filial " << BranchLabel(context_, branch) << ": " << Line(t) << "\n";
            all.Add(t);
        }
        if (branches_.empty()) out_ << "Nenhuma apuração encontrada para o filtro.\n";
        else out_ << "Total geral: " << Line(all) << "\n";
        // Flushed before the test, so that a failure which shows only when the stream's own buffer
        // is written out is reported too.
        out_.flush();
        if (!out_) throw Error("Falha ao gravar o resumo.");
    }

private:
    static std::string Line(const Totals& t)
    {
        std::string s = Plural(t.calculations, "apuração", "apurações") + ", " +
                        Plural(t.invoices, "nota", "notas") + " (" + Money(t.invoiceCents) + "), taxa " +
                        Money(t.feeCents) + ", percentual " + Money(t.percentCents) + ", total " + Money(t.totalCents);
        // The part about open controls appears only when there are some.
        if (t.open) s += "; " + Plural(t.open, "controle em aberto", "controles em aberto");
        return s;
    }

    std::ostream& out_;
    Context context_;
    std::vector<std::pair<std::string, Totals>> branches_;
};

}  // namespace

std::string_view KindText(std::string_view kind)
{
    if (kind == "GM") return "Mista";
    if (kind == "GD") return "Direta";
    // An unknown kind is shown as it stands, and an empty one stays empty. The result is then a
    // view of the caller's text and lives no longer than it.
    return kind;
}

std::string_view StatusText(const Row& r)
{
    // Tested first, so recordOpen only decides between the two texts of a calculated row. Whoever
    // takes the result may keep it, since all three are literals.
    if (!r.calculated) return "Controle em aberto (não apurado)";
    if (r.recordOpen) return "Apurado, controle em aberto";
    return "Apurado";
}

std::string FilterText(const Filter& f)
{
    std::string s;
    const auto add = [&](const std::string& part) {
        std::string scratch;
        s += (s.empty() ? "" : "; ");
        // The codes come from whoever made the request, so they are cleaned here. Escaping for
        // HTML is left to the caller, as the plain text summary uses the same string.
        s += CleanText(part, scratch);
    };
    add(f.branch.empty() ? "todas as filiais" : "filial " + f.branch);
    // One given day is enough: with only `from` set, the open end is written as an ellipsis.
    if (f.from || f.to) add("período " + PeriodText(f.from, f.to));
    if (!f.client.empty()) add("cliente " + f.client);
    if (!f.control.empty()) add("controle " + f.control);
    return s;
}

std::unique_ptr<Writer> HtmlWriter(HtmlOptions options) { return std::make_unique<Html>(std::move(options)); }
std::unique_ptr<Writer> CsvWriter(std::ostream& out) { return std::make_unique<Csv>(out); }
std::unique_ptr<Writer> SummaryWriter(std::ostream& out) { return std::make_unique<Summary>(out); }

void WriteCsv(Source& source, const Filter& filter, std::ostream& out)
{
    // The writer is owned here and outlives the pass; Produce gets only a plain pointer to it.
    auto w = CsvWriter(out);
    Produce(source, filter, {w.get()});
}

void WriteSummary(Source& source, const Filter& filter, std::ostream& out)
{
    auto w = SummaryWriter(out);
    Produce(source, filter, {w.get()});
}

}  // namespace report
