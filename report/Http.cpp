// The report served over HTTP: GET /relatorio?filial=0001&de=01/10/2026&...
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "report/Report.h"

namespace report {

namespace {

// Counted in bytes before decoding, so an accented letter sent as %C3%A9 uses six of them.
constexpr std::size_t kMaxQuery = 1024;

HttpReply Text(int status, std::string message)
{
    return {status, "text/plain; charset=utf-8", std::move(message) + "\n"};
}

int Hex(char c)
{
    // The result is the digit's value, 0 to 15: 'B' gives 66 - 65 + 10 = 11. The -1 for other
    // characters lets Decoded refuse them.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of one query component ('+' is a blank); throws Error.
std::string Decoded(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%') {
            // Both digits must lie inside the component: "%4" has i = 0 and size 2, so it is
            // refused before s[i + 2] could be read past the end.
            if (i + 2 >= s.size()) throw Error("Parâmetro malformado na consulta.");
            const int hi = Hex(s[i + 1]), lo = Hex(s[i + 2]);
            if (hi < 0 || lo < 0) throw Error("Parâmetro malformado na consulta.");
            // "%C3" gives 12 * 16 + 3 = 195. This can yield a control character or half of a UTF-8
            // sequence, which is why ParseQuery passes the decoded text to CleanText.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A valid UTF-8 text without control characters.
bool CleanText(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = 0;
        if (c < 0x20 || c == 0x7F) return false;
        // The lead byte tells how many continuation bytes follow. "é" is C3 A9: C3 asks for one
        // more, A9 & 0xC0 is 0x80, and i moves on by two.
        if (c < 0x80) extra = 0;
        else if ((c & 0xE0) == 0xC0 && c >= 0xC2) extra = 1;
        else if ((c & 0xF0) == 0xE0) extra = 2;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4) extra = 3;
        else return false;
        for (int k = 1; k <= extra; ++k) {
            // The bound is tested first, so a sequence cut short by the end of the text is refused
            // without reading beyond it.
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += 1 + extra;
    }
    return true;
}

struct Request {
    Filter filter;
    int part = 0;  ///< a page's part; 0: the index
};

// "dd/mm/yyyy-dd/mm/yyyy", either side empty for a record without that date.
void ParsePeriod(const std::string& value, Filter& f)
{
    // Dates are written with '/', so exactly one '-' may appear. In "01/10/2026-15/10/2026" it is
    // at 10: the start is the first ten characters, the end what follows from 11.
    const auto dash = value.find('-');
    if (dash == std::string::npos || value.find('-', dash + 1) != std::string::npos)
        throw Error("Parâmetro \"periodo\" inválido: informe dd/mm/aaaa-dd/mm/aaaa.");
    const std::string start = value.substr(0, dash), end = value.substr(dash + 1);
    // Set apart from the dates because "-" alone is a valid period whose two sides are both 0; the
    // dates could not tell it from no period asked.
    f.onePeriod = true;
    f.periodStart = start.empty() ? 0 : ParseDate(start, "inicial do período");
    f.periodEnd = end.empty() ? 0 : ParseDate(end, "final do período");
}

// Splits on '&' and '=' before decoding, so an encoded %26 or %3D stays inside its value. Every
// refusal is an Error, which HandleHttp turns into a 400.
Request ParseQuery(std::string_view query)
{
    if (query.size() > kMaxQuery) throw Error("Consulta longa demais.");
    Request q;
    Filter& f = q.filter;
    constexpr int kNamesCount = 7;
    bool seen[kNamesCount] = {};
    // A name's position here is its index in `seen` and its case in the switch, and 6 is tested
    // again after the loop; a change of order must reach them all.
    static constexpr const char* kNames[kNamesCount] = {"filial", "de", "ate", "cliente", "controle", "periodo", "parte"};
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Doubled or trailing '&' are tolerated: "de=01/10/2026&&" is one parameter.
        if (part.empty()) continue;
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) throw Error("Parâmetro sem valor na consulta.");
        const std::string name = Decoded(part.substr(0, eq)), value = Decoded(part.substr(eq + 1));
        int which = -1;
        for (int i = 0; i < kNamesCount; ++i)
            if (name == kNames[i]) which = i;
        if (which < 0) {
            // The unknown name is repeated in the reply only when it is printable text; otherwise
            // the message leaves it out.
            if (!CleanText(name)) throw Error("Parâmetro desconhecido na consulta.");
            throw Error("Parâmetro desconhecido: \"" + name + "\".");
        }
        if (seen[which]) throw Error(std::string("Parâmetro repetido: \"") + kNames[which] + "\".");
        seen[which] = true;
        if (!CleanText(value)) throw Error(std::string("Parâmetro \"") + kNames[which] + "\" inválido.");
        switch (which) {
        case 0: f.branch = value; break;
        case 1: f.from = ParseDate(value, "inicial"); break;
        case 2: f.to = ParseDate(value, "final"); break;
        case 3: f.client = value; break;
        case 4: f.control = value; break;
        case 5: ParsePeriod(value, f); break;
        case 6:
            // The length and digit tests come before std::stoi: six digits reach at most 999999,
            // so the conversion can neither fail nor overflow. "007" is accepted as 7, "0" is
            // refused.
            if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(value) < 1)
                throw Error("Parâmetro \"parte\" inválido: informe 1, 2, ...");
            q.part = std::stoi(value);
            break;
        }
    }
    // The rules below look at the filter as Checked returned it, not at the raw values.
    f = Checked(std::move(f));
    // A period without "parte" means its first part, which leaves 0 to mean the index alone.
    if (f.onePeriod && q.part == 0) q.part = 1;
    if (seen[6] && !f.onePeriod) throw Error("Parâmetro \"parte\" só vale com \"periodo\".");
    if (f.onePeriod && f.branch.empty()) throw Error("Parâmetro \"periodo\" requer \"filial\".");
    return q;
}

// A query component percent-encoded (unreserved characters and '/' kept).
void AppendEncoded(std::string& out, std::string_view s)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The bytes are taken as unsigned: with a signed char, one above 0x7F would shift to a
    // negative index into kHex. 0xC3 gives 12 and 3, hence "%C3"; a blank becomes "%20".
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

// The address of the index of `f` on this port, with `branch` in place of
// its own when given, and what `extra` adds.
std::string Address(const Filter& f, const std::string& branch, const std::string& extra = "")
{
    std::string q;
    // Empty values are left out, and a date of 0 is passed as empty. Branch 0001 with client "A&B"
    // and no dates gives "/relatorio?filial=0001&cliente=A%26B".
    const auto add = [&](const char* name, const std::string& value) {
        if (value.empty()) return;
        q += q.empty() ? "" : "&";
        q += name;
        q += '=';
        AppendEncoded(q, value);
    };
    add("filial", branch);
    add("de", f.from ? DateText(f.from) : "");
    add("ate", f.to ? DateText(f.to) : "");
    add("cliente", f.client);
    add("controle", f.control);
    // `extra` goes in as it is, so the caller must have encoded it already.
    if (!extra.empty()) q += (q.empty() ? "" : "&") + extra;
    return "/relatorio" + (q.empty() ? std::string() : "?" + q);
}

std::string PageAddress(const Filter& f, const PageKey& page)
{
    std::string extra = "periodo=";
    AppendEncoded(extra, DateText(page.start) + "-" + DateText(page.end));
    // Part 1 is not written, since ParseQuery assumes it when "parte" is absent.
    if (page.part > 1) extra += "&parte=" + std::to_string(page.part);
    return Address(f, page.branch, extra);
}

// The one page a request asks for, kept as a text.
class OnePage final : public PageSet {
public:
    // The key is ignored and the same body is handed out each time, which suits a request narrowed
    // to one period and one part.
    std::ostream& Open(const PageKey&) override
    {
        // Lets HandleHttp tell that no page was produced and answer 404.
        opened = true;
        return body;
    }
    void Close() override {}
    std::ostringstream body;
    bool opened = false;
};

// The workbook, written to a temporary file (libxlsxwriter writes files) and
// copied to `out` a piece at a time.
void WriteWorkbook(Source& source, const Filter& filter, std::ostream& out)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/apurfat-relatorio-XXXXXX";
    // mkstemp replaces the X's inside `path` itself and creates the file, so simultaneous requests
    // get different names. Only the name is needed afterwards, hence the close.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) throw Error("Não foi possível criar a planilha.");
    ::close(fd);
    // Removes the file on every way out, exceptions included. Being declared after `path` and
    // before `in`, it runs once the stream is closed and while the name still exists.
    struct Removed {
        const std::string& path;
        ~Removed() { std::remove(path.c_str()); }
    } removed{path};
    {
        // The inner block destroys the writer before the file is opened for reading.
        auto w = XlsxWriter(path);
        Produce(source, filter, {w.get()});
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Não foi possível ler a planilha gravada.");
    std::vector<char> piece(64 * 1024);
    // The last piece is usually short: read() then fails, but gcount() still tells what came.
    // 150000 bytes are copied as 65536, 65536 and 18928; the next read gets 0 and ends the loop.
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
        out.write(piece.data(), in.gcount());
}

}  // namespace

// Downloads and the index are returned as a function that produces them later, outside the try
// blocks here, so an error raised then goes to whoever runs it. Those functions hold `source` by
// reference, so it must outlive the reply; the filter is copied into them.
HttpReply HandleHttp(std::string_view path, std::string_view query, Source& source)
{
    const bool csv = path == "/relatorio.csv", xlsx = path == "/relatorio.xlsx";
    if (path != "/relatorio" && !csv && !xlsx) return Text(404, "Página não encontrada.");
    Request request;
    try {
        request = ParseQuery(query);
        if ((csv || xlsx) && request.filter.branch.empty()) throw Error("Parâmetro \"filial\" deve ser informado.");
        if ((csv || xlsx) && request.filter.onePeriod) throw Error("Parâmetro \"periodo\" só vale para a página.");
    } catch (const Error& e) {
        return Text(400, e.what());
    }
    const Filter filter = request.filter;
    if (csv)
        return {200, "text/csv; charset=utf-8", {},
                [&source, filter](std::ostream& out) { WriteCsv(source, filter, out); }};
    if (xlsx)
        return {200, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", {},
                [&source, filter](std::ostream& out) { WriteWorkbook(source, filter, out); }};
    try {
        OnePage page;
        HtmlOptions options;
        Filter links = filter;
        links.onePeriod = false;
        options.pageLink = [links](const PageKey& key) { return PageAddress(links, key); };
        options.indexLink = Address(links, links.branch);
        if (!filter.onePeriod) {
            // The index is written once every row is read: an error comes
            // before any of it.
            return {200, "text/html; charset=utf-8", {},
                    [&source, filter, options](std::ostream& out) {
                        // The captured options are const inside the lambda, so a copy receives the
                        // output stream and is then moved into the writer.
                        HtmlOptions to = options;
                        to.index = &out;
                        auto w = HtmlWriter(std::move(to));
                        Produce(source, filter, {w.get()});
                    }};
        }
        // A single page is built whole in memory before replying, so the status can still become
        // 404 or 500.
        options.pages = &page;
        options.onlyPart = request.part;
        auto w = HtmlWriter(std::move(options));
        Produce(source, filter, {w.get()});
        if (!page.opened)
            return Text(404, "Página não encontrada: nenhuma apuração da filial nesse período e parte.");
        return {200, "text/html; charset=utf-8", std::move(page.body).str()};
    } catch (const Error& e) {
        return Text(500, e.what());
    }
}

}  // namespace report
