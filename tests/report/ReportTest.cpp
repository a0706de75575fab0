// The report's numbers against the store, its formats, and its HTTP answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "ReportSupport.h"
#include "report/SqliteSource.h"
#include "server/DemoData.h"
#include "../server/TestSupport.h"

namespace {

using reporttest::Clerk;
using reporttest::ExpectedRow;
using servertest::Day;

// Day numbers on the scale that `report::ParseDate` returns. The fixture's period runs from kNov1
// to kNov30, and kNov5 cuts it short so that a selection can take L1 without L2.
const double kNov1 = Day(2026, 11, 1), kNov5 = Day(2026, 11, 5), kNov30 = Day(2026, 11, 30);

// Brings both sides of a comparison into one order, since the expected rows come in no particular
// order. Only the control number is compared and `std::sort` is not stable, so the lists must not
// hold the same control twice.
std::vector<ExpectedRow> Sorted(std::vector<ExpectedRow> rows)
{
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.control < b.control; });
    return rows;
}

// The amounts of a CSV line's fields "1.234,56" → cents.
std::int64_t Cents(const std::string& text)
{
    // Both separators are dropped and the digits read as one number: "1.234,56" becomes "123456",
    // that is 123456 cents. This relies on two decimals being written; "1,5" would read as 15.
    std::string digits;
    bool negative = false;
    for (char c : text) {
        // An unexpected character records a failure and is skipped. `ADD_FAILURE` is used because
        // the fatal assertions need a function returning void.
        if (c == '-') negative = true;
        else if (c >= '0' && c <= '9') digits += c;
        else if (c != '.' && c != ',') ADD_FAILURE() << "not an amount: " << text;
    }
    // `std::stoll` throws on an empty string, so a text without digits counts as 0.
    const auto v = digits.empty() ? 0 : std::stoll(digits);
    return negative ? -v : v;
}

// Keeps empty fields: n separators give n + 1 fields, and an empty line gives one empty field.
// Quotes have no special meaning, so a separator inside a quoted field would split it.
std::vector<std::string> Split(const std::string& line, char sep)
{
    // One empty field from the start, so that `out.back()` is valid for the first character.
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == sep) out.emplace_back();
        else out.back() += c;
    }
    return out;
}

// One scenario: the business steps that fill the store and the figures these must lead to, amounts
// in cents. The initialisers are positional, so the order of the members matters.
struct Case {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    // Returns void, which the `ASSERT_FALSE` inside one of the lambdas needs.
    std::function<void(Clerk&)> steps;
    // The figures worked out by hand from the fixture's invoices
    // (L1 100,00; L2 250,50; L3 99,99 without supplier number; L4 in December; L5 another CDEMPRATAC).
    std::int64_t calculations, open, count, invoiceCents, totalCents;
};

// The figures stand in the order calculations, open, count, invoiceCents, totalCents. Totals are
// written as the fee of 15000 cents per calculation plus 2 % of the invoices: 10000 gives 200, and
// 35050 (10000 + 25050) gives 701.
const Case kCases[] = {
    {"mixed_selected_invoices",
     [](Clerk& c) {
         // The record comes first: its number is what the attachment and the calculation refer to.
         const auto nr = c.Record("C1", kNov1, kNov30);
         // The range is narrower than the record's period, so L2 stays free. With flag "S" the
         // calculation then counts one invoice, although the period holds more.
         c.Attach(nr, kNov1, kNov5);  // only L1 is selected
         c.Mixed("C1", kNov1, kNov30, nr, "S");
     },
     1, 0, 1, 10000, 15000 + 200},
    {"mixed_new_verification",
     [](Clerk& c) {
         // Nothing is attached beforehand; flag "N" makes the calculation look for the period's
         // invoices itself. L4 lies outside the period.
         const auto nr = c.Record("C1", kNov1, kNov30);
         c.Mixed("C1", kNov1, kNov30, nr, "N");  // L1 and L2; L3 has no supplier number
     },
     1, 0, 2, 35050, 15000 + 701},
    {"direct",
     [](Clerk& c) {
         // Direct management has no percentage and counts no invoices, so only the fee remains in
         // the total.
         const auto nr = c.Record("C2", kNov1, kNov30);
         c.Direct("C2", kNov1, kNov30, nr);
     },
     1, 0, 0, 0, 15000},
    {"locked_and_open_records",
     [](Clerk& c) {
         // Mixes both states in one report: C1's calculated record gives all the money, C2's open
         // one raises only the number of open controls and adds no fee.
         const auto nr = c.Record("C1", kNov1, kNov30);
         c.Mixed("C1", kNov1, kNov30, nr, "N");
         c.Record("C2", kNov1, kNov30);  // prepared, not calculated
     },
     1, 1, 2, 35050, 15701},
    {"refused_calculation_left_nothing",
     [](Clerk& c) {
         // The record is written before the refusal, so it must still be there, open, afterwards:
         // 0 calculations, 1 open.
         const auto nr = c.Record("C1", kNov1, kNov30);
         std::string lanc = "9999999999", flag = "N", number = nr;
         // Calls the business method directly instead of through the clerk, because the refusal
         // and its message are what is examined.
         const auto r = c.Object().ProApurac_GesMinte("0001", "0001", lanc, "C1", kNov1, kNov30, number, flag);
         // A fatal failure here leaves only this lambda; the test body goes on with its own
         // checks.
         ASSERT_FALSE(r.ok);
         EXPECT_EQ(r.message, "O número de lançamento 9999999999 não foi reservado.");
     },
     0, 1, 0, 0, 0},
};

// Holds no state; every case builds its own store in its own directory.
class ReportNumbers : public ::testing::TestWithParam<Case> {};

// Checks in a chain: the sums taken from the raw rows must equal the figures worked out by hand,
// then the report's rows must equal those of the raw rows, and last the CSV, summary and HTML must
// show the same numbers. A failure early in the chain therefore explains the later ones.
TEST_P(ReportNumbers, EqualTheSumsOfTheStore)
{
    const Case& c = GetParam();
    // Declared before the stores and the source, so it is destroyed after them.
    servertest::TempDir dir;
    const auto path = dir.File("store.db");
    {
        // The inner scope closes this store before the file is opened again, so what is compared
        // below is what reached the file.
        server::Store store(path, server::StoreOpen::Create);
        servertest::SeedFixture(store);
        Clerk clerk(store);
        // Must precede the steps, since the clock applies only to what is written from then on.
        clerk.At("2026-12-01T12:00:00.000Z");
        c.steps(clerk);
    }
    server::Store store(path, server::StoreOpen::Create);
    const auto expected = reporttest::Independent(store, "0001");
    // Fatal, unlike the checks after it: with the wrong number of calculations the comparisons
    // below would say little.
    ASSERT_EQ(expected.calculations, c.calculations);
    EXPECT_EQ(expected.open, c.open);
    EXPECT_EQ(expected.count, c.count);
    EXPECT_EQ(expected.invoiceCents, c.invoiceCents);
    EXPECT_EQ(expected.totalCents, c.totalCents);

    // Opens the file by its path, apart from the `store` object that is still open on it.
    report::SqliteSource source(path);
    report::Filter filter;
    filter.branch = "0001";
    // Compares field by field through `operator==`; a mismatch is shown by `PrintTo`.
    EXPECT_EQ(Sorted(reporttest::ReportRows(source, filter)), Sorted(expected.rows));

    // The CSV's lines and the summary's total line show the same figures.
    std::ostringstream csv, summary, html;
    reporttest::MemoryPages pages;
    auto csvWriter = report::CsvWriter(csv);
    auto summaryWriter = report::SummaryWriter(summary);
    auto htmlWriter = report::HtmlWriter(reporttest::MemoryHtml(html, pages));
    // One run feeds all three writers. They write into the streams and pages declared above, which
    // must therefore outlive them.
    report::Produce(source, filter, {csvWriter.get(), summaryWriter.get(), htmlWriter.get()});
    std::istringstream lines(csv.str());
    std::string line;
    // Takes the heading off, so that the loop below counts only data rows.
    std::getline(lines, line);
    // `rfind` with position 0 is a prefix test. The line starts with the UTF-8 byte order mark;
    // the literal is split after it because the "F" of "Filial" would otherwise be read as another
    // hex digit of the escape.
    EXPECT_EQ(line.rfind("\xEF\xBB\xBF" "Filial;Cliente;Nome;", 0), 0u);
    std::int64_t rows = 0, total = 0, invoices = 0, open = 0;
    while (std::getline(lines, line)) {
        // `std::getline` removes only the line feed, so the carriage return of the CRLF line end
        // is still there and must go before the fields are split.
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        const auto f = Split(line, ';');
        // Fatal, because fields 8, 11 and 12 are read by index below.
        ASSERT_EQ(f.size(), 14u) << line;
        ++rows;
        // Field 12 is the state, 11 the total and 8 the invoice sum. Blank amounts add nothing.
        if (f[12] != "Apurado") ++open;
        if (!f[11].empty()) total += Cents(f[11]);
        if (!f[8].empty()) invoices += Cents(f[8]);
    }
    EXPECT_EQ(rows, static_cast<std::int64_t>(expected.rows.size()));
    EXPECT_EQ(open, expected.open);
    EXPECT_EQ(total, expected.totalCents);
    EXPECT_EQ(invoices, expected.invoiceCents);

    // Singular forms are used for exactly 1, so 0 takes the plural. For "mixed_new_verification"
    // this gives "Total geral: 1 apuração, 2 notas (350,50), taxa 150,00, percentual 7,01, total
    // 157,01".
    const std::string totalLine = "Total geral: " + std::to_string(expected.calculations) +
                                  (expected.calculations == 1 ? " apuração, " : " apurações, ") +
                                  std::to_string(expected.count) + (expected.count == 1 ? " nota (" : " notas (") +
                                  report::Money(expected.invoiceCents) + "), taxa " + report::Money(expected.feeCents) +
                                  ", percentual " + report::Money(expected.percentCents) + ", total " +
                                  report::Money(expected.totalCents);
    EXPECT_NE(summary.str().find(totalLine), std::string::npos) << summary.str();
    EXPECT_NE(html.str().find("<tr class=\"total-geral\">"), std::string::npos);
    // Every row on the page of its period, each page linked from the index.
    std::size_t pageRows = 0;
    for (const auto& [key, page] : pages.pages) {
        // The two ways a row opens, calculated and open. Neither text contains the other, so no
        // row is counted twice.
        for (const char* row : {"<tr><td>", "<tr class=\"em-aberto\"><td>"})
            for (auto pos = page.find(row); pos != std::string::npos; pos = page.find(row, pos + 1)) ++pageRows;
        // The same key format that `MemoryHtml` uses for its links, with the period's bounds as
        // day numbers.
        const std::string link = "pagina:" + key.branch + ":" + std::to_string(key.start) + ":" +
                                 std::to_string(key.end) + ":" + std::to_string(key.part);
        EXPECT_NE(html.str().find("href=\"" + link + "\""), std::string::npos) << link;
        EXPECT_NE(page.find("href=\"indice\""), std::string::npos);
    }
    // Summed over the pages, so a row that is missing or printed twice shows here.
    EXPECT_EQ(pageRows, expected.rows.size());
}

// The generator puts the case's name in place of an index, as in
// "Cases/ReportNumbers.EqualTheSumsOfTheStore/direct".
INSTANTIATE_TEST_SUITE_P(Cases, ReportNumbers, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The demo store: every branch's and the whole report's sums equal the
// store's, also for a period, and the rows come in report order.
TEST(ReportDemo, TotalsAndOrderMatchTheStore)
{
    servertest::TempDir dir;
    server::GenerateDemo(dir.File("store.db"), dir.File("host.db"));
    server::Store store(dir.File("store.db"), server::StoreOpen::Create);
    report::SqliteSource source(dir.File("store.db"));
    // The empty branch stands for the whole report.
    for (const std::string branch : {"", "0001", "0002", "0003"}) {
        SCOPED_TRACE("filial " + branch);
        const auto expected = reporttest::Independent(store, branch);
        report::Filter filter;
        filter.branch = branch;
        const auto rows = reporttest::ReportRows(source, filter);
        EXPECT_EQ(Sorted(rows), Sorted(expected.rows));
        std::ostringstream summary;
        // Goes through `WriteSummary` instead of `Produce` with a writer, so this entry point is
        // covered too.
        report::WriteSummary(source, filter, summary);
        // An empty report ends in a fixed sentence; otherwise the last line carries the total and
        // the number of open controls.
        const std::string last = expected.rows.empty()
                                     ? "Nenhuma apuração encontrada para o filtro.\n"
                                     : "total " + report::Money(expected.totalCents) + "; " +
                                           std::to_string(expected.open) + " controles em aberto\n";
        EXPECT_TRUE(summary.str().ends_with(last)) << summary.str();
    }
    // A further reading of the total, straight from the stored column. It is compared with cents
    // unconverted, so `vrtotal` must hold cents.
    EXPECT_EQ(servertest::Count(store, "SELECT SUM(vrtotal) FROM apuracao"),
              reporttest::Independent(store).totalCents);

    // October: the periods that overlap it.
    report::Filter october;
    // The second argument only names the date in the error message.
    october.from = report::ParseDate("01/10/2026", "inicial");
    october.to = report::ParseDate("31/10/2026", "final");
    const auto rows = reporttest::ReportRows(source, october);
    // Two periods overlap when each starts before the other has ended. Both end days are
    // inclusive, hence "before the day after": a period from 31/10 still counts, as does one
    // ending on 01/10, while one from 01/11 does not.
    EXPECT_EQ(static_cast<std::int64_t>(rows.size()),
              servertest::Count(store, "SELECT COUNT(*) FROM ctrl_apurfat WHERE dtiniapurac < ?1 AND dtfimapurac >= ?2",
                                {std::to_string(october.to + 1), std::to_string(october.from)}));
    // Keeps just the ordering key of each row, with the texts copied so that they outlast the
    // call.
    struct Order : report::RowSink {
        std::vector<std::tuple<std::string, int, int, std::string>> keys;
        void Take(const report::Row& r) override
        {
            keys.emplace_back(std::string(r.branch), r.start, r.end, std::string(r.client));
        }
    } order;
    source.Read({}, order);
    // Tuples compare member by member, so the order is branch, start, end, then client. Equal
    // neighbours are allowed.
    EXPECT_TRUE(std::is_sorted(order.keys.begin(), order.keys.end()));
}

// The report's order comes from an index: no filter makes the store sort.
TEST(ReportStore, QueryReadsInReportOrderFromAnIndex)
{
    servertest::TempDir dir;
    server::Store store(dir.File("store.db"), server::StoreOpen::Create);
    // The leading values are branch, client, control and the period's two bounds. The filters
    // cover the whole report, each narrowing alone and some combined, since each may lead SQLite
    // to another plan.
    const report::Filter filters[] = {
        {}, {"0001", "", "", 0, 0}, {"0001", "", "", 46000, 46030}, {"", "", "", 46000, 46030},
        {"", "C1", "", 0, 0}, {"", "", "0000000001", 0, 0}, {"0001", "", "", 0, 0, true, 46000, 46030},
        {"0001", "", "", 46000, 46030, true, 46000, 46030}};
    for (const auto& f : filters) {
        const auto text = report::SqliteSource::QueryText(f);
        SCOPED_TRACE(text);
        // Only plans the query and reads no records, so an empty store is enough.
        server::sql::Statement plan(store.Db(), "EXPLAIN QUERY PLAN " + text);
        // Column 3, counted from 0, is the plan's readable detail; each step goes on a line of its
        // own, which the next check relies on.
        std::string steps;
        while (plan.Step()) steps += plan.Text(3) + "\n";
        // The line feed right after the alias makes this match a bare table scan only; "SCAN c
        // USING INDEX ..." is allowed, as it walks the index in order.
        EXPECT_EQ(steps.find("SCAN c\n"), std::string::npos) << steps;
        const bool small = !f.client.empty() || !f.control.empty();  // a client's few records may be sorted
        if (!small) {
            // The index must be named in the plan, and no "USE TEMP B-TREE FOR ORDER BY" step may
            // appear, which is how SQLite reports a sort.
            EXPECT_NE(steps.find("ctrl_relatorio"), std::string::npos) << steps;
            EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;
        }
        // Calculations are looked up by number through the index SQLite makes for a key or unique
        // constraint. Its name ends in the constraint's position, so a changed declaration of
        // `apuracao` can break this check.
        EXPECT_NE(steps.find("USING INDEX sqlite_autoindex_apuracao_1 (nrapuracfat=?)"), std::string::npos) << steps;
    }
}

// Opening a source must neither create a store nor accept one whose schema version is above the
// program's.
TEST(ReportStore, IsOnlyRead)
{
    servertest::TempDir dir;
    EXPECT_THROW(report::SqliteSource(dir.File("missing.db")), report::Error);
    // By default SQLite creates a missing file on opening, so the exception alone would not prove
    // that none was left behind.
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing.db")));
    {
        server::Store store(dir.File("store.db"), server::StoreOpen::Create);
        store.Db().Exec("PRAGMA user_version=99");
    }
    // Written out instead of using `EXPECT_THROW`, because the message is checked as well.
    try {
        report::SqliteSource source(dir.File("store.db"));
        FAIL() << "a newer store was read";
    } catch (const report::Error& e) {
        EXPECT_NE(std::string(e.what()).find("tem versão 99, mais nova que a deste programa"), std::string::npos);
    }
}

TEST(ReportFormat, MoneyAndDates)
{
    // The edges are amounts below one unit, where the sign must survive a zero before the comma,
    // the first grouping dots, and `INT64_MIN`, whose absolute value does not fit the type.
    const std::pair<std::int64_t, const char*> money[] = {
        {0, "0,00"},          {5, "0,05"},          {-5, "-0,05"},           {100, "1,00"},
        {123456, "1.234,56"}, {100000000, "1.000.000,00"}, {99999999999, "999.999.999,99"},
        {INT64_MIN, "-92.233.720.368.547.758,08"}};
    for (const auto& [cents, text] : money) EXPECT_EQ(report::Money(cents), text);

    const char* dates[] = {"01/01/1900", "29/02/2024", "31/12/2026", "31/12/9999"};
    for (const char* d : dates) EXPECT_EQ(report::DateText(report::ParseDate(d, "x")), d);
    // Ties the report's day numbers to those the fixtures use, so the two can be compared
    // throughout these tests.
    EXPECT_EQ(report::ParseDate("01/12/2026", "x"), static_cast<int>(Day(2026, 12, 1)));
    EXPECT_EQ(report::DateText(0), "");
    // One reason each: empty, one-digit day, a 31st in November, 29 February outside a leap year,
    // wrong separators, month 13, day 0, a year before 1900, a trailing blank.
    for (const char* bad : {"", "1/12/2026", "31/11/2026", "29/02/2026", "01-12-2026", "01/13/2026", "00/01/2026",
                            "01/01/1899", "01/12/2026 "}) {
        try {
            report::ParseDate(bad, "inicial");
            ADD_FAILURE() << "accepted " << bad;
        } catch (const report::Error& e) {
            EXPECT_STREQ(e.what(), "Data inicial inválida: informe dd/mm/aaaa.");
        }
    }
    std::string s;
    // The control character becomes U+FFFD (bytes EF BF BD), while the markup characters and both
    // kinds of quotes become entities.
    report::AppendEscaped(s, "<a href=\"x\">&'\x01</a>");
    EXPECT_EQ(s, "&lt;a href=&quot;x&quot;&gt;&amp;&#39;\xEF\xBF\xBD&lt;/a&gt;");
}

TEST(ReportFormat, CountsAndTimes)
{
    const std::pair<std::int64_t, const char*> counts[] = {
        {0, "0"}, {999, "999"}, {1000, "1.000"}, {25000, "25.000"}, {19970, "19.970"}, {-1234567, "-1.234.567"}};
    for (const auto& [n, text] : counts) EXPECT_EQ(report::Count(n), text);
    std::string s;
    // The time is given in minutes of the day: 9 * 60 + 5 = 545 reads 09:05.
    report::AppendDateTime(s, {static_cast<int>(Day(2026, 12, 18)), 9 * 60 + 5});
    EXPECT_EQ(s, "18/12/2026 09:05");
    // The function appends, so the earlier text must go first. A default value then has to add
    // nothing.
    s.clear();
    report::AppendDateTime(s, {});
    EXPECT_EQ(s, "");
}

// Text from the store reaches every output as valid UTF-8 without control
// characters, whatever bytes a legacy import left in it.
TEST(ReportFormat, CleanTextReplacesBadBytes)
{
    // Each invalid byte gives one replacement character, so a three-byte surrogate gives three.
    // Literals are split where a following letter would be taken into the hex escape, and the one
    // with NUL needs its length, or it would end there.
    const std::pair<std::string, std::string> cases[] = {
        {"Comércio Ltda", "Comércio Ltda"},
        {"Loja \xE9 Cia", "Loja \xEF\xBF\xBD Cia"},               // a Latin-1 byte
        {std::string("A\0B", 3), "A\xEF\xBF\xBD" "B"},            // NUL
        {"A\x01\x1F\x7F" "B", "A\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "B"},
        {"Linha um\nLinha\tdois\r", "Linha um Linha dois "},        // line breaks and tabs: blanks
        {"\xC2\x85" "fim", "\xEF\xBF\xBD" "fim"},                   // a C1 control character
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // an overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"fim \xE2\x82", "fim \xEF\xBF\xBD\xEF\xBF\xBD"},          // cut short
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {"\xF0\x9F\x98\x80 \xE2\x82\xAC", "\xF0\x9F\x98\x80 \xE2\x82\xAC"},
    };
    for (const auto& [in, out] : cases) {
        // The result may point into this buffer, which must therefore live as long as `clean` is
        // used.
        std::string scratch;
        const auto clean = report::CleanText(in, scratch);
        EXPECT_EQ(clean, out) << in;
        // Clean text is handed back as it is, not copied.
        if (in == out) {
            // Compares addresses, not text: the view must point at the input itself.
            EXPECT_EQ(clean.data(), in.data());
        }
    }
}

TEST(ReportFormat, ProcessingDayIsTheLocalDay)
{
    // A calculation late in the evening in São Paulo is stored as the next
    // day in UTC; the report counts it on the clerk's day.
    const char* previous = std::getenv("TZ");
    // Copied before `setenv`, which may invalidate the pointer from `getenv`. Afterwards
    // `previous` only tells whether the variable was set.
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", "America/Sao_Paulo", 1);
    ::tzset();
    // São Paulo is three hours behind UTC: 01:30 UTC is 22:30 on the 1st, and 03:30 UTC is 00:30
    // on the 2nd. These checks are not fatal, so the zone is restored even when they fail.
    EXPECT_EQ(report::LocalDay("2026-12-02T01:30:00.000Z"), static_cast<int>(Day(2026, 12, 1)));
    EXPECT_EQ(report::LocalDay("2026-12-02T03:30:00.000Z"), static_cast<int>(Day(2026, 12, 2)));
    // An unset variable is removed again and not set to "", which would mean UTC instead of the
    // system's zone.
    if (previous) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    // A text that is no valid time yields 0, which `DateText` shows as nothing.
    EXPECT_EQ(report::LocalDay("não é data"), 0);
    EXPECT_EQ(report::LocalDay("2026-13-01T00:00:00Z"), 0);
}

TEST(ReportFilter, ChecksItsValues)
{
    // Each text is one character over its limit (5, 22 and 11 characters). The NUL case needs an
    // explicit length to keep its second byte.
    const std::pair<report::Filter, const char*> bad[] = {
        {{"00011", "", "", 0, 0}, "Parâmetro \"filial\" inválido: excede 4 caracteres."},
        {{"", std::string(22, 'C'), "", 0, 0}, "Parâmetro \"cliente\" inválido: excede 21 caracteres."},
        {{"", "", "00000000001", 0, 0}, "Parâmetro \"controle\" inválido: excede 10 caracteres."},
        {{"", "", "", 46000, 45999}, "Período inválido: a data final é anterior à data inicial."},
        {{std::string("0\0", 2), "", "", 0, 0}, "Parâmetro \"filial\" inválido: contém caractere nulo."},
    };
    for (const auto& [filter, message] : bad) {
        try {
            report::Checked(filter);
            ADD_FAILURE() << "accepted " << message;
        } catch (const report::Error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    // Six characters against a limit of four: trailing blanks are removed before the length is
    // checked.
    EXPECT_EQ(report::Checked({"0001  ", "", "", 0, 0}).branch, "0001");
}

// A period longer than a page goes on over parts, each linked to the next
// and from the index; every row is on exactly one page.
TEST(ReportPages, OnePerBranchAndPeriodInPartsOfBoundedRows)
{
    servertest::TempDir dir;
    // Five rows more than a page holds, so each period needs a full first part and a short second
    // one. The texts below assume 2000 rows per page.
    constexpr int kClients = report::kRowsPerPage + 5;
    {
        server::Store store(dir.File("store.db"), server::StoreOpen::Create);
        reporttest::FillCalculations(store, 2, 2, kClients);
    }
    report::SqliteSource source(dir.File("store.db"));
    std::ostringstream index;
    reporttest::MemoryPages pages;
    auto html = report::HtmlWriter(reporttest::MemoryHtml(index, pages));
    report::Produce(source, report::Filter{}, {html.get()});
    ASSERT_EQ(pages.pages.size(), 8u);  // 2 branches × 2 months × 2 parts
    // Looks only for the opening of calculated rows, which is enough because the filled store has
    // no open ones.
    const auto rowsOf = [](const std::string& page) {
        std::size_t n = 0;
        for (auto pos = page.find("<tr><td>"); pos != std::string::npos; pos = page.find("<tr><td>", pos + 1)) ++n;
        return n;
    };
    for (const auto& [key, page] : pages.pages) {
        SCOPED_TRACE(key.branch + " " + std::to_string(key.start) + " parte " + std::to_string(key.part));
        EXPECT_EQ(rowsOf(page), key.part == 1 ? static_cast<std::size_t>(report::kRowsPerPage) : 5u);
        const bool first = key.part == 1;
        // The link to part 2. Comparing its presence with `first` also proves that the second part
        // offers no further link.
        const std::string next = "pagina:" + key.branch + ":" + std::to_string(key.start) + ":" + std::to_string(key.end) + ":2";
        EXPECT_EQ(page.find("href=\"" + next + "\">Próxima parte do período</a>") != std::string::npos, first);
        // The period's total belongs on its last part only, whereas each part has its own
        // subtotal.
        EXPECT_EQ(page.find("Total do período (2.005 apurações)") != std::string::npos, !first);
        EXPECT_NE(page.find(first ? "Subtotal desta parte (2.000 apurações)" : "Subtotal desta parte (5 apurações)"),
                  std::string::npos);
        EXPECT_NE(page.find("<h2 class=\"pagina\">Filial " + key.branch + " — período "), std::string::npos);
        EXPECT_NE(page.find("<p class=\"filtro\">Filtro: todas as filiais</p><p class=\"gerado\">Gerado em "),
                  std::string::npos);
    }
    const std::string& i = index.str();
    // 2 branches × 2 months × 2005 clients = 8020 calculations.
    EXPECT_NE(i.find("<tr class=\"total-geral\"><th>Total geral</th><td class=\"num\">8.020</td>"), std::string::npos);
    // The 30 largest are listed and the others summed up: 4010 − 30 = 3980. The 4010 is 2 × 2005,
    // so clients are counted per branch.
    EXPECT_NE(i.find("Demais 3.980 clientes"), std::string::npos);
    EXPECT_NE(i.find(": os 30 maiores de 4.010"), std::string::npos);
    EXPECT_NE(i.find("<p class=\"gerado\">Gerado em "), std::string::npos);
    EXPECT_NE(i.find("Total por dia em que foi calculado (coluna \"Calculado em\")"), std::string::npos);
}

// Names with bytes no text may hold (a legacy import): every output is
// valid UTF-8 without control characters (the CSV's own line ends apart).
TEST(ReportFormat, BadBytesNeverReachAnOutput)
{
    servertest::TempDir dir;
    // 22 bytes, given explicitly because of the NUL inside. The last byte opens a two-byte
    // character that never ends.
    const std::string bad = std::string("Loja \xE9 Cia\0X\x1B[31m fim\xC3", 22);
    {
        server::Store store(dir.File("store.db"), server::StoreOpen::Create);
        servertest::SeedFixture(store);
        reporttest::AddClient(store, "C7", bad, false);
        Clerk clerk(store);
        clerk.At("2026-12-01T12:00:00.000Z");
        // The inner call runs first, so the record exists when the calculation asks for its
        // number.
        clerk.Direct("C7", kNov1, kNov30, clerk.Record("C7", kNov1, kNov30));
    }
    report::SqliteSource source(dir.File("store.db"));
    std::ostringstream csv, summary, index;
    reporttest::MemoryPages pages;
    auto c = report::CsvWriter(csv);
    auto h = report::HtmlWriter(reporttest::MemoryHtml(index, pages));
    auto s = report::SummaryWriter(summary);
    report::Filter branch;
    branch.branch = "0001";
    report::Produce(source, branch, {c.get(), h.get(), s.get()});
    // Four bytes are replaced: the Latin-1 one, NUL, escape and the unfinished last one. The
    // "[31m" after the escape is printable and stays.
    const std::string expected = "Loja \xEF\xBF\xBD Cia\xEF\xBF\xBDX\xEF\xBF\xBD[31m fim\xEF\xBF\xBD";
    // Fatal, as the first page is taken by index next.
    ASSERT_EQ(pages.pages.size(), 1u);
    const std::string& page = pages.pages[0].second;
    EXPECT_NE(page.find(expected), std::string::npos);
    EXPECT_NE(csv.str().find(";" + expected + ";"), std::string::npos);
    // Works on copies, because line ends are turned into blanks first; `CleanText` would replace
    // them itself and no longer return the input.
    for (std::string text : {csv.str(), page, index.str(), summary.str()}) {
        // Line ends aside, the text is its own clean form.
        for (auto& ch : text)
            if (ch == '\r' || ch == '\n') ch = ' ';
        std::string scratch;
        // The same address means that nothing had to be replaced anywhere in the output.
        EXPECT_EQ(report::CleanText(text, scratch).data(), text.data());
    }
}

// A store with one calculated record, client C1 in November, total 157,01. GoogleTest builds a
// fresh fixture for each test, so no test sees another's store.
class ReportHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            // Closed at the end of the scope, before the source opens the file.
            server::Store store(dir.File("store.db"), server::StoreOpen::Create);
            servertest::SeedFixture(store);
            Clerk clerk(store);
            clerk.At("2026-12-01T12:00:00.000Z");
            const auto nr = clerk.Record("C1", kNov1, kNov30);
            clerk.Mixed("C1", kNov1, kNov30, nr, "N");
        }
        source = std::make_unique<report::SqliteSource>(dir.File("store.db"));
    }
    // Declared before `source`, so it is destroyed after it.
    servertest::TempDir dir;
    std::unique_ptr<report::SqliteSource> source;
};

// The reply with its body whole, written when it is streamed.
report::HttpReply Whole(report::HttpReply r)
{
    // Replies without a writer already carry their whole body and pass through unchanged.
    if (r.write) {
        std::ostringstream out;
        r.write(out);
        r.body = std::move(out).str();
        r.write = nullptr;
    }
    return r;
}

TEST_F(ReportHttp, ServesTheIndexItsPagesAndTheCsv)
{
    // One date has its slashes percent-encoded, the other plain; both forms must be read alike.
    auto r = Whole(report::HandleHttp("/relatorio", "filial=0001&de=01%2F11%2F2026&ate=30/11/2026", *source));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
    EXPECT_NE(r.body.find("Filtro: filial 0001; período 01/11/2026 a 30/11/2026"), std::string::npos);
    // 150,00 plus 2 % of 350,50.
    EXPECT_NE(r.body.find(">157,01<"), std::string::npos);
    // The index links to the page of the branch and period, which links back.
    const std::string link = "/relatorio?filial=0001&amp;de=01/11/2026&amp;ate=30/11/2026&amp;periodo=01/11/2026-30/11/2026";
    EXPECT_NE(r.body.find("href=\"" + link + "\""), std::string::npos) << r.body;
    // The address from the link above, with "&amp;" read as "&" the way a browser would.
    r = Whole(report::HandleHttp("/relatorio", "filial=0001&de=01/11/2026&ate=30/11/2026&periodo=01/11/2026-30/11/2026", *source));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<tr><td>C1<td>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(">157,01<"), std::string::npos);
    // The way back keeps the filter and drops only the period.
    EXPECT_NE(r.body.find("href=\"/relatorio?filial=0001&amp;de=01/11/2026&amp;ate=30/11/2026\""), std::string::npos);
    EXPECT_NE(r.body.find("Gerado em "), std::string::npos);
    // No such page: a period without records, a part past the last.
    EXPECT_EQ(Whole(report::HandleHttp("/relatorio", "filial=0001&periodo=01/10/2026-31/10/2026", *source)).status, 404);
    // The period exists but its single row fits in part 1.
    EXPECT_EQ(Whole(report::HandleHttp("/relatorio", "filial=0001&periodo=01/11/2026-30/11/2026&parte=2", *source)).status, 404);
    // Every branch when none is given.
    r = Whole(report::HandleHttp("/relatorio", "", *source));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Filtro: todas as filiais"), std::string::npos);
    r = Whole(report::HandleHttp("/relatorio.csv", "filial=0001&cliente=C1", *source));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "text/csv; charset=utf-8");
    // Computed with the local zone, so the check holds wherever the test runs; the time after the
    // blank is left out of the comparison.
    const std::string calculated = report::DateText(report::LocalDay("2026-12-01T12:00:00.000Z"));
    EXPECT_NE(r.body.find(";157,01;Apurado;" + calculated + " "), std::string::npos) << r.body;
    r = Whole(report::HandleHttp("/relatorio.xlsx", "filial=0001", *source));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    // An .xlsx file is a ZIP archive, and those begin with "PK".
    EXPECT_EQ(r.body.substr(0, 2), "PK");
    // Another branch: an empty report, not an error.
    r = Whole(report::HandleHttp("/relatorio", "filial=0002", *source));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Nenhuma apuração encontrada para o filtro."), std::string::npos);
}

TEST_F(ReportHttp, RefusesBadRequests)
{
    // Some cases also fix which check speaks first: "periodo=-&parte=0" must report the part and
    // not the malformed period, and the 2000-digit control must fail as too long a query and not
    // by its own limit of 10.
    const struct {
        const char* path;
        std::string query;
        int status;
        const char* message;
    } cases[] = {
        {"/", "", 404, "Página não encontrada."},
        {"/relatorio/", "filial=0001", 404, "Página não encontrada."},
        {"/relatorio.csv", "", 400, "Parâmetro \"filial\" deve ser informado."},
        {"/relatorio.xlsx", "de=01/11/2026", 400, "Parâmetro \"filial\" deve ser informado."},
        {"/relatorio", "periodo=01/11/2026-30/11/2026", 400, "Parâmetro \"periodo\" requer \"filial\"."},
        {"/relatorio", "filial=0001&periodo=01/11/2026", 400,
         "Parâmetro \"periodo\" inválido: informe dd/mm/aaaa-dd/mm/aaaa."},
        {"/relatorio", "filial=0001&periodo=01/11/2026-31/11/2026", 400,
         "Data final do período inválida: informe dd/mm/aaaa."},
        {"/relatorio", "filial=0001&periodo=-&parte=0", 400, "Parâmetro \"parte\" inválido: informe 1, 2, ..."},
        {"/relatorio", "filial=0001&parte=2", 400, "Parâmetro \"parte\" só vale com \"periodo\"."},
        {"/relatorio.csv", "filial=0001&periodo=-", 400, "Parâmetro \"periodo\" só vale para a página."},
        {"/relatorio", "filial=0001&filial=0002", 400, "Parâmetro repetido: \"filial\"."},
        {"/relatorio", "filial=0001&ordem=1", 400, "Parâmetro desconhecido: \"ordem\"."},
        {"/relatorio", "filial=0001&de", 400, "Parâmetro sem valor na consulta."},
        {"/relatorio", "filial=0001&de=2026-11-01", 400, "Data inicial inválida: informe dd/mm/aaaa."},
        {"/relatorio", "filial=0001&ate=31/02/2026", 400, "Data final inválida: informe dd/mm/aaaa."},
        {"/relatorio", "filial=0001&de=02/11/2026&ate=01/11/2026", 400,
         "Período inválido: a data final é anterior à data inicial."},
        {"/relatorio", "filial=00011", 400, "Parâmetro \"filial\" inválido: excede 4 caracteres."},
        {"/relatorio", "filial=0001&cliente=%ZZ", 400, "Parâmetro malformado na consulta."},
        {"/relatorio", "filial=0001&cliente=%4", 400, "Parâmetro malformado na consulta."},
        {"/relatorio", "filial=0%00", 400, "Parâmetro \"filial\" inválido."},
        {"/relatorio", "filial=%FF", 400, "Parâmetro \"filial\" inválido."},
        {"/relatorio", "filial=0001&controle=" + std::string(2000, '1'), 400, "Consulta longa demais."},
        {"/relatorio", "filial=0001&x%0A=1", 400, "Parâmetro desconhecido na consulta."},
    };
    for (const auto& c : cases) {
        // Cut to 60 characters because one query is over 2000 long.
        SCOPED_TRACE(std::string(c.path) + "?" + c.query.substr(0, 60));
        const auto r = Whole(report::HandleHttp(c.path, c.query, *source));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.contentType, "text/plain; charset=utf-8");
        EXPECT_EQ(r.body, std::string(c.message) + "\n");
    }
    // A quoted value reaches the store only as a bound value.
    const auto r = Whole(report::HandleHttp("/relatorio", "filial=0001&cliente=%27%20OR%201%3D1%20--", *source));
    // The client decodes to `' OR 1=1 --`, 11 characters and so within the limit. Taken as a plain
    // code it matches nobody, and the report is empty although the branch has a record.
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Nenhuma apuração encontrada para o filtro."), std::string::npos);
}

}  // namespace
