// Money, dates and escaping of the report's outputs.
#include <cstring>
#include <ctime>

#include "report/Report.h"

namespace report {

namespace {

// Day numbers count from 30/12/1899; the civil-date arithmetic below counts
// from 01/03/0000 in 400-year eras.
constexpr int kUnixEpochDay = 25569;  // 01/01/1970

struct Civil {
    int y;
    unsigned m, d;
};

Civil CivilFromUnixDays(long long z)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2)), m, d};
}

long long UnixDaysFromCivil(int y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

unsigned DaysIn(int y, unsigned m)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return kDays[m - 1];
}

bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& value)
{
    if (pos + n > s.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::string Money(std::int64_t cents)
{
    std::string s;
    AppendMoney(s, cents);
    return s;
}

void AppendMoney(std::string& out, std::int64_t cents)
{
    // Digits from the right: two decimals, then groups of three.
    char buf[40];
    char* p = buf + sizeof buf;
    const bool negative = cents < 0;
    std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
    *--p = ',';
    int group = 0;
    do {
        if (group == 3) {
            *--p = '.';
            group = 0;
        }
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
        ++group;
    } while (v != 0);
    if (negative) *--p = '-';
    out.append(p, buf + sizeof buf);
}

std::string DateText(int day)
{
    std::string s;
    AppendDate(s, day);
    return s;
}

void AppendDate(std::string& out, int day)
{
    if (day == 0) return;
    const Civil c = CivilFromUnixDays(static_cast<long long>(day) - kUnixEpochDay);
    char buf[16];
    buf[0] = static_cast<char>('0' + c.d / 10);
    buf[1] = static_cast<char>('0' + c.d % 10);
    buf[2] = '/';
    buf[3] = static_cast<char>('0' + c.m / 10);
    buf[4] = static_cast<char>('0' + c.m % 10);
    buf[5] = '/';
    int y = c.y;
    for (int i = 9; i >= 6; --i) {
        buf[i] = static_cast<char>('0' + y % 10);
        y /= 10;
    }
    out.append(buf, 10);
}

int ParseDate(std::string_view text, const char* what)
{
    int d = 0, m = 0, y = 0;
    const bool shaped = text.size() == 10 && text[2] == '/' && text[5] == '/' && Digits(text, 0, 2, d) &&
                        Digits(text, 3, 2, m) && Digits(text, 6, 4, y);
    if (!shaped || y < 1900 || m < 1 || m > 12 || d < 1 || static_cast<unsigned>(d) > DaysIn(y, m))
        throw Error(std::string("Data ") + what + " inválida: informe dd/mm/aaaa.");
    return static_cast<int>(UnixDaysFromCivil(y, m, d) + kUnixEpochDay);
}

int LocalDay(std::string_view ts)
{
    // A report meets few distinct minutes (a run writes the same minute many
    // times over): the local day of each is worked out once.
    struct Slot {
        char key[16];
        int day = 0;
    };
    thread_local Slot cache[256];
    if (ts.size() < 16) return 0;
    std::size_t hash = 0;
    for (std::size_t i = 0; i < 16; ++i) hash = hash * 31 + static_cast<unsigned char>(ts[i]);
    Slot& slot = cache[hash & 255];
    if (slot.day != 0 && std::memcmp(slot.key, ts.data(), 16) == 0) return slot.day;
    int y, mo, d, h, mi, s = 0;
    if (!(Digits(ts, 0, 4, y) && ts.size() > 4 && ts[4] == '-' && Digits(ts, 5, 2, mo) && ts[7] == '-' &&
          Digits(ts, 8, 2, d) && ts.size() > 10 && ts[10] == 'T' && Digits(ts, 11, 2, h) && ts[13] == ':' &&
          Digits(ts, 14, 2, mi)))
        return 0;
    if (mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > DaysIn(y, mo) || h > 23 || mi > 59) return 0;
    const std::time_t t = static_cast<std::time_t>(UnixDaysFromCivil(y, mo, d)) * 86400 + h * 3600 + mi * 60 + s;
    std::tm local{};
    if (!::localtime_r(&t, &local)) return 0;
    const int day = static_cast<int>(
        UnixDaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday)) +
        kUnixEpochDay);
    std::memcpy(slot.key, ts.data(), 16);
    slot.day = day;
    return day;
}

namespace {

// What each byte becomes in HTML text and attribute values; null: itself.
struct EscapeTable {
    const char* rep[256] = {};
    constexpr EscapeTable()
    {
        // Control characters other than tab and line ends have no place in
        // an HTML document; they are shown as a replacement mark.
        for (int c = 0; c < 0x20; ++c)
            if (c != '\t' && c != '\n' && c != '\r') rep[c] = "\xEF\xBF\xBD";
        rep[static_cast<unsigned char>('&')] = "&amp;";
        rep[static_cast<unsigned char>('<')] = "&lt;";
        rep[static_cast<unsigned char>('>')] = "&gt;";
        rep[static_cast<unsigned char>('"')] = "&quot;";
        rep[static_cast<unsigned char>('\'')] = "&#39;";
    }
};
constexpr EscapeTable kEscape;

}  // namespace

void AppendEscaped(std::string& out, std::string_view text)
{
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* rep = kEscape.rep[static_cast<unsigned char>(text[i])];
        if (!rep) continue;
        out.append(text.data() + plain, i - plain);
        out.append(rep);
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
}

Filter Checked(Filter f)
{
    const auto code = [](std::string& v, const char* name, std::size_t max) {
        const auto last = v.find_last_not_of(' ');
        v.erase(last == std::string::npos ? 0 : last + 1);
        if (v.find('\0') != std::string::npos)
            throw Error(std::string("Parâmetro \"") + name + "\" inválido: contém caractere nulo.");
        std::size_t chars = 0;
        for (unsigned char c : v)
            if ((c & 0xC0) != 0x80) ++chars;
        if (chars > max)
            throw Error(std::string("Parâmetro \"") + name + "\" inválido: excede " + std::to_string(max) + " caracteres.");
    };
    code(f.branch, "filial", 4);
    code(f.client, "cliente", 21);
    code(f.control, "controle", 10);
    if (f.from != 0 && f.to != 0 && f.to < f.from)
        throw Error("Período inválido: a data final é anterior à data inicial.");
    return f;
}

}  // namespace report
