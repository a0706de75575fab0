// The report served over HTTP: GET /relatorio?filial=0001&de=01/10/2026&...
#include <sstream>

#include "report/Report.h"

namespace report {

namespace {

constexpr std::size_t kMaxQuery = 1024;

HttpReply Text(int status, std::string message)
{
    return {status, "text/plain; charset=utf-8", std::move(message) + "\n"};
}

int Hex(char c)
{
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
            if (i + 2 >= s.size()) throw Error("Parâmetro malformado na consulta.");
            const int hi = Hex(s[i + 1]), lo = Hex(s[i + 2]);
            if (hi < 0 || lo < 0) throw Error("Parâmetro malformado na consulta.");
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
        if (c < 0x80) extra = 0;
        else if ((c & 0xE0) == 0xC0 && c >= 0xC2) extra = 1;
        else if ((c & 0xF0) == 0xE0) extra = 2;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4) extra = 3;
        else return false;
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += 1 + extra;
    }
    return true;
}

Filter ParseQuery(std::string_view query)
{
    if (query.size() > kMaxQuery) throw Error("Consulta longa demais.");
    Filter f;
    bool seen[5] = {};
    static constexpr const char* kNames[5] = {"filial", "de", "ate", "cliente", "controle"};
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (part.empty()) continue;
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) throw Error("Parâmetro sem valor na consulta.");
        const std::string name = Decoded(part.substr(0, eq)), value = Decoded(part.substr(eq + 1));
        int which = -1;
        for (int i = 0; i < 5; ++i)
            if (name == kNames[i]) which = i;
        if (which < 0) {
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
        }
    }
    f = Checked(std::move(f));
    if (f.branch.empty()) throw Error("Parâmetro \"filial\" deve ser informado.");
    return f;
}

}  // namespace

HttpReply HandleHttp(std::string_view path, std::string_view query, Source& source)
{
    const bool csv = path == "/relatorio.csv";
    if (path != "/relatorio" && !csv) return Text(404, "Página não encontrada.");
    Filter filter;
    try {
        filter = ParseQuery(query);
    } catch (const Error& e) {
        return Text(400, e.what());
    }
    std::ostringstream body;
    try {
        if (csv) WriteCsv(source, filter, body);
        else WriteHtml(source, filter, body);
    } catch (const Error& e) {
        return Text(500, e.what());
    }
    return {200, csv ? "text/csv; charset=utf-8" : "text/html; charset=utf-8", std::move(body).str()};
}

}  // namespace report
