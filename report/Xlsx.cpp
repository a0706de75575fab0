// The workbook of the report (.xlsx, through libxlsxwriter): a summary sheet
// and a sheet per branch. Written in libxlsxwriter's constant-memory mode:
// each row goes to a temporary file as soon as the next one starts, and
// strings are written in their cells, so memory stays the same whatever the
// number of rows. Codes are text, money numbers with two decimals and
// thousands separators, dates dates; each sheet's header row is frozen and
// filtered; the totals are formulas, written with the value they give.
#include <xlsxwriter.h>

#include <algorithm>
#include <set>

#include "report/Report.h"

namespace report {

namespace {

// Columns of a branch's sheet.
enum Col : lxw_col_t { kClient, kName, kKind, kStart, kEnd, kControl, kCount, kInvoices, kFee, kPercent, kTotal,
                       // The order here is the order of the sheet's columns, A for kClient to M
                       // for kCalculated, and kColumns sizes the header and width arrays.
                       // WriteSummary spells out the letters G to K for kCount to kTotal, so a
                       // column added or moved before kStatus must be changed there too.
                       kStatus, kCalculated, kColumns };
constexpr const char* kHeaders[kColumns] = {"Cliente", "Nome", "Gestão", "Início", "Fim", "Controle", "Notas",
                                            "Valor das notas", "Taxa", "Percentual", "Total", "Situação",
                                            "Calculado em"};

// Good for columns 0 to 25, which have a single letter: kTotal is 10 and gives "K".
std::string ColumnLetter(lxw_col_t col) { return std::string(1, static_cast<char>('A' + col)); }

// Length in characters of UTF-8 text, for column widths. Continuation bytes (binary 10xxxxxx) are
// skipped, so "Gestão" counts 6, not its 7 bytes.
std::size_t Chars(std::string_view s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Begin comes first, then Take for the rows, then End. The rows must arrive grouped by branch,
// because a change of branch closes the open sheet for good, and its rows can no longer be
// reached. Branch sheets are filled one at a time, and what the summary needs of them is kept in
// done_.
class Xlsx final : public Writer {
public:
    explicit Xlsx(const std::string& path) : path_(path) {}

    ~Xlsx() override
    {
        // A workbook never closed (a failed report) is given up: its file is
        // the caller's to remove.
        if (book_) workbook_close(book_);
    }

    void Begin(const Context& context) override
    {
        context_ = context;
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        book_ = workbook_new_opt(path_.c_str(), &options);
        if (!book_) throw Error("Não foi possível gravar " + path_ + ".");
        // A null number format leaves the cell format general. The workbook owns the formats and
        // frees them when it is closed, so nothing here releases them.
        const auto format = [&](const char* numFormat, bool bold = false) {
            lxw_format* f = workbook_add_format(book_);
            if (numFormat) format_set_num_format(f, numFormat);
            if (bold) format_set_bold(f);
            return f;
        };
        // Number formats are stored in the file's neutral form; a spreadsheet
        // in Portuguese shows "#,##0.00" as 1.234,56.
        text_ = format("@");
        money_ = format("#,##0.00");
        count_ = format("#,##0");
        date_ = format("dd/mm/yyyy");
        dateTime_ = format("dd/mm/yyyy hh:mm");
        header_ = format(nullptr, true);
        format_set_bg_color(header_, 0xE8EDF3);
        format_set_bottom(header_, LXW_BORDER_THIN);
        boldText_ = format("@", true);
        boldMoney_ = format("#,##0.00", true);
        boldCount_ = format("#,##0", true);
        title_ = format(nullptr, true);
        format_set_font_size(title_, 14);
        // The summary comes first in the workbook; it is filled at the end.
        summary_ = workbook_add_worksheet(book_, "Resumo");
    }

    void Take(const Row& r) override
    {
        // The test of sheet_ covers the first row, even one whose branch code is empty and so
        // equals the code of the initial branch_. A branch that comes back after another gets a
        // second sheet.
        if (!sheet_ || r.branch != branch_.code) {
            CloseBranch();
            OpenBranch(r.branch);
        }
        // Row 0 holds the headers, so the first data row is 1, which the spreadsheet shows as row
        // 2.
        const lxw_row_t row = ++row_;
        Text(row, kClient, r.client);
        Text(row, kName, r.clientName);
        Text(row, kKind, KindText(r.kind));
        // A zero date leaves the cell blank instead of showing day zero.
        if (r.start) Check(worksheet_write_number(sheet_, row, kStart, r.start, date_));
        if (r.end) Check(worksheet_write_number(sheet_, row, kEnd, r.end, date_));
        Text(row, kControl, r.control);
        // A row without a calculation keeps its number cells blank, not zero: the summary counts
        // the calculations by counting the numbers in the total column.
        if (r.calculated) {
            Check(worksheet_write_number(sheet_, row, kCount, static_cast<double>(r.invoiceCount), count_));
            Money(row, kInvoices, r.invoiceCents);
            Money(row, kFee, r.feeCents);
            Money(row, kPercent, r.percentCents);
            Money(row, kTotal, r.totalCents);
            // The day is the whole part of the spreadsheet's date number and the time its
            // fraction: minute 810 adds 810 / 1440 = 0.5625, shown as 13:30.
            if (const LocalTime t = r.calculatedAt; t.day)
                Check(worksheet_write_number(sheet_, row, kCalculated, t.day + t.minute / 1440.0, dateTime_));
        }
        Text(row, kStatus, StatusText(r));
        // The sums take in rows without a calculation too, so they agree with the sheet's formulas
        // when such rows carry zero amounts.
        branch_.totals[0] += r.calculated ? 1 : 0;
        branch_.totals[1] += r.invoiceCount;
        branch_.totals[2] += r.invoiceCents;
        branch_.totals[3] += r.feeCents;
        branch_.totals[4] += r.percentCents;
        branch_.totals[5] += r.totalCents;
        if (r.recordOpen) ++branch_.open;
    }

    void End() override
    {
        // The last branch is still open here, and the summary reads done_, which CloseBranch
        // fills. With no rows at all, CloseBranch does nothing and the summary says that nothing
        // was found.
        CloseBranch();
        WriteSummary();
        const lxw_error e = workbook_close(book_);
        // Cleared before the error is raised: workbook_close frees the workbook even when it
        // fails, and the destructor must not close it again.
        book_ = nullptr;
        if (e != LXW_NO_ERROR) throw Error("Não foi possível gravar " + path_ + ": " + lxw_strerror(e) + ".");
    }

private:
    struct Branch {
        std::string code, sheetName;
        lxw_row_t rows = 0;        ///< data rows (sheet rows 1..rows)
        // Entries 1 to 5 are in the order of the columns kCount to kTotal; entry 0 has no column
        // of its own on the branch's sheet.
        std::int64_t totals[6] = {};  ///< calculations, invoices, their cents, fee, percentage, total
        std::int64_t open = 0;
    };

    void Check(lxw_error e)
    {
        if (e != LXW_NO_ERROR) throw Error("Falha ao gravar a planilha: " + std::string(lxw_strerror(e)) + ".");
    }

    void Text(lxw_row_t row, lxw_col_t col, std::string_view s, lxw_format* f = nullptr)
    {
        if (s.empty()) return;
        // The library wants a null-terminated string, which a view need not be; the member's
        // buffer is reused from cell to cell.
        scratch_.assign(s);
        Check(worksheet_write_string(sheet_, row, col, scratch_.c_str(), f ? f : text_));
        widths_[col] = std::max(widths_[col], Chars(s));
    }

    void Money(lxw_row_t row, lxw_col_t col, std::int64_t cents)
    {
        Check(worksheet_write_number(sheet_, row, col, static_cast<double>(cents) / 100.0, money_));
        // The width comes from the amount as formatted text, since the cell itself holds a plain
        // number. The namespace is needed because this method hides the function of the same name.
        widths_[col] = std::max(widths_[col], report::Money(cents).size());
    }

    // A sheet name: unique, at most 31 characters, none of []:*?/\'.
    std::string SheetName(std::string_view code)
    {
        std::string base = "Filial ";
        for (char c : code) base += std::string_view("[]:*?/\\'").find(c) == std::string_view::npos ? c : '_';
        // Numbers are tried from 2 until the name is new: a second sheet for code 0001 becomes
        // "Filial 0001 (2)".
        std::string name = base;
        for (int n = 2; !names_.insert(name).second; ++n) name = base + " (" + std::to_string(n) + ")";
        return name;
    }

    void OpenBranch(std::string_view code)
    {
        // A fresh Branch also sets the totals and the open count back to zero.
        branch_ = Branch{std::string(code), SheetName(code)};
        sheet_ = workbook_add_worksheet(book_, branch_.sheetName.c_str());
        if (!sheet_) throw Error("Falha ao gravar a planilha: nome de aba inválido.");
        row_ = 0;
        for (lxw_col_t c = 0; c < kColumns; ++c) {
            Check(worksheet_write_string(sheet_, 0, c, kHeaders[c], header_));
            widths_[c] = Chars(kHeaders[c]) + 2;  // room for the filter's button
        }
        // Date cells do not pass through Text or Money, so their columns get the length of
        // dd/mm/yyyy, and below it that of dd/mm/yyyy hh:mm.
        widths_[kStart] = widths_[kEnd] = 10;
        widths_[kCalculated] = 16;
        worksheet_freeze_panes(sheet_, 1, 0);
    }

    void CloseBranch()
    {
        if (!sheet_) return;
        branch_.rows = row_;
        // The filter covers the rows, not the totals below them (set before
        // the totals' row starts: rows already written are out of reach).
        Check(worksheet_autofilter(sheet_, 0, 0, row_, kColumns - 1));
        // Rows count from 0 in the library and from 1 in formulas. With three data rows, row_ is
        // 3, the totals go to index 4 (shown as row 5) and the formula reads =SUM(G2:G4).
        const lxw_row_t total = row_ + 1;
        const std::string last = std::to_string(row_ + 1);
        Text(total, kClient, "Total da filial", boldText_);
        const lxw_col_t cols[] = {kCount, kInvoices, kFee, kPercent, kTotal};
        for (int i = 0; i < 5; ++i) {
            const std::string formula = "=SUM(" + ColumnLetter(cols[i]) + "2:" + ColumnLetter(cols[i]) + last + ")";
            // The stored result lets a program that does not recalculate show the total. The
            // invoice count is a plain number, the other four are cents.
            const double value = i == 0 ? static_cast<double>(branch_.totals[1]) : branch_.totals[i + 1] / 100.0;
            Check(worksheet_write_formula_num(sheet_, total, cols[i], formula.c_str(), i == 0 ? boldCount_ : boldMoney_,
                                              value));
        }
        // Done last, when the longest text of each column is known. A long text widens its column
        // to 62 at most.
        for (lxw_col_t c = 0; c < kColumns; ++c)
            Check(worksheet_set_column(sheet_, c, c, static_cast<double>(std::min<std::size_t>(widths_[c], 60) + 2), nullptr));
        done_.push_back(branch_);
        // No sheet is open from here on, so the next row opens one and another call returns at
        // once.
        sheet_ = nullptr;
    }

    void WriteSummary()
    {
        lxw_worksheet* s = summary_;
        std::string scratch;
        const auto text = [&](lxw_row_t row, lxw_col_t col, std::string_view v, lxw_format* f) {
            scratch.assign(v);
            Check(worksheet_write_string(s, row, col, scratch.c_str(), f));
        };
        text(0, 0, "Relatório de apurações", title_);
        text(1, 0, "Filtro: " + FilterText(context_.filter), nullptr);
        text(2, 0, "Gerado em " + context_.generatedAt, nullptr);
        if (done_.empty()) {
            text(4, 0, "Nenhuma apuração encontrada para o filtro.", nullptr);
            return;
        }
        static constexpr const char* kSummaryHeaders[] = {"Filial", "Nome", "Apurações", "Notas", "Valor das notas",
                                                          "Taxa", "Percentual", "Total", "Controles em aberto"};
        // Rows 0 to 2 hold the title, the filter and the time; row 3 stays blank.
        constexpr lxw_row_t kHead = 4;
        for (lxw_col_t c = 0; c < 9; ++c) text(kHead, c, kSummaryHeaders[c], header_);
        lxw_row_t row = kHead;
        std::int64_t all[6] = {}, open = 0;
        std::size_t nameWidth = 4;
        for (const auto& b : done_) {
            ++row;
            text(row, 0, b.code, text_);
            if (const auto it = context_.branchNames.find(b.code); it != context_.branchNames.end()) {
                std::string clean;
                const auto name = CleanText(it->second, clean);
                text(row, 1, name, nullptr);
                nameWidth = std::max(nameWidth, Chars(name));
            }
            // The branch sheet's own totals row, and its count of calculations.
            const std::string ref = "'" + b.sheetName + "'!";
            // Must match the layout CloseBranch leaves: three data rows give K2:K4 for the count
            // and row 5 for the totals.
            const std::string first = "2", last = std::to_string(b.rows + 1), totalRow = std::to_string(b.rows + 2);
            Check(worksheet_write_formula_num(s, row, 2, ("=COUNT(" + ref + "K" + first + ":K" + last + ")").c_str(),
                                              count_, static_cast<double>(b.totals[0])));
            const char* letters[] = {"G", "H", "I", "J", "K"};
            for (int i = 0; i < 5; ++i)
                Check(worksheet_write_formula_num(s, row, static_cast<lxw_col_t>(3 + i),
                                                  ("=" + ref + letters[i] + totalRow).c_str(), i == 0 ? count_ : money_,
                                                  i == 0 ? static_cast<double>(b.totals[1]) : b.totals[i + 1] / 100.0));
            Check(worksheet_write_number(s, row, 8, static_cast<double>(b.open), count_));
            for (int i = 0; i < 6; ++i) all[i] += b.totals[i];
            open += b.open;
        }
        // The filter stops at the last branch, so sorting or filtering leaves the grand total in
        // place.
        Check(worksheet_autofilter(s, kHead, 0, row, 8));
        const lxw_row_t total = row + 1;
        text(total, 0, "Total geral", boldText_);
        for (lxw_col_t c = 2; c <= 8; ++c) {
            const std::string l(1, static_cast<char>('A' + c));
            // With two branches at indexes 5 and 6, row is 6 and the formula reads =SUM(C6:C7),
            // with the total just below, in row 8.
            const std::string formula = "=SUM(" + l + std::to_string(kHead + 2) + ":" + l + std::to_string(row + 1) + ")";
            // Column 2 takes all[0], the calculations, and column 3 all[1], the invoices; columns
            // 4 to 7 are cents, and column 8 has its own sum.
            const double value = c == 8 ? static_cast<double>(open) : c <= 3 ? static_cast<double>(all[c - 2]) : all[c - 2] / 100.0;
            Check(worksheet_write_formula_num(s, total, c, formula.c_str(), c <= 3 || c == 8 ? boldCount_ : boldMoney_, value));
        }
        worksheet_freeze_panes(s, kHead + 1, 0);
        const double widths[] = {12, static_cast<double>(std::min<std::size_t>(nameWidth, 60) + 2), 12, 10, 18, 16, 16, 18, 20};
        for (lxw_col_t c = 0; c < 9; ++c) Check(worksheet_set_column(s, c, c, widths[c], nullptr));
    }

    std::string path_;
    Context context_;
    // Set from Begin until End; null tells the destructor there is nothing to close.
    lxw_workbook* book_ = nullptr;
    lxw_worksheet* summary_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format *text_ = nullptr, *money_ = nullptr, *count_ = nullptr, *date_ = nullptr, *dateTime_ = nullptr,
               *header_ = nullptr, *boldText_ = nullptr, *boldMoney_ = nullptr, *boldCount_ = nullptr, *title_ = nullptr;
    Branch branch_;
    // Index of the last row written by Take on the open sheet; 0 means just the headers.
    lxw_row_t row_ = 0;
    std::size_t widths_[kColumns] = {};
    std::vector<Branch> done_;
    std::set<std::string> names_{"Resumo"};
    std::string scratch_;
};

}  // namespace

// Only the path is stored here; the workbook is created in Begin, where a failure raises the
// error.
std::unique_ptr<Writer> XlsxWriter(const std::string& path) { return std::make_unique<Xlsx>(path); }

}  // namespace report
