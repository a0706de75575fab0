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

// Years are taken to start in March, which puts the leap day last and makes the month lengths
// follow one formula. For z = 0: 719468 is era 4, day 135080 of it, year 369 of the era, day 306
// of that year, month index 10, so January 1st; January and February belong to the next civil
// year, giving 1970.
Civil CivilFromUnixDays(long long z)
{
    z += 719468;
    // Division rounds toward zero, so negative values are shifted to round down: -1 belongs to era
    // -1, not 0. This keeps the day within the era between 0 and 146096.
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

// The inverse of CivilFromUnixDays, with the same March-based year: 01/01/1970 is day 306 of year
// 1969, day 135080 of era 4, and 584388 + 135080 - 719468 = 0. It does not check the date, so
// callers test month and day first.
long long UnixDaysFromCivil(int y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The month must already be known to be 1 to 12, as it indexes the table. 2000 is a leap year,
// 1900 is not.
unsigned DaysIn(int y, unsigned m)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return kDays[m - 1];
}

// Takes exactly n digits, with no sign or blank. On failure `value` may hold a partial number, so
// it is to be used only when the result is true. Callers ask for at most four digits, far from
// overflow.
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

// Writes `v` in groups of three digits ("1.234.567") backwards, ending at
// `end`; the first character written.
char* GroupedDigits(char* end, std::uint64_t v)
{
    char* p = end;
    int group = 0;
    do {
        // The dot is written only when a further digit follows, so 123 gets none and 1234 becomes
        // "1.234". The loop runs once even for 0, which gives "0".
        if (group == 3) {
            *--p = '.';
            group = 0;
        }
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
        ++group;
    } while (v != 0);
    return p;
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
    // Room enough: the longest value has 17 digits before the comma, 5 dots, the comma, 2 decimals
    // and a sign, 26 characters.
    char* p = buf + sizeof buf;
    const bool negative = cents < 0;
    // Negating as unsigned also works for the smallest int64, whose positive value does not fit
    // the signed type. For -123456 the steps below write "56", the comma, "1.234" and the sign:
    // "-1.234,56". For 5 they give "0,05".
    std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
    *--p = ',';
    p = GroupedDigits(p, v);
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
    // Day 0 stands for no date and appends nothing. It also marks an empty cache slot, so it must
    // not get as far as the lookup below.
    if (day == 0) return;
    // A report writes few distinct days many times over: each is worked out once.
    struct Slot {
        int day = 0;
        char text[10];
    };
    thread_local Slot cache[64];
    // Neighbouring days fall in different slots; days 64 apart share one and simply overwrite each
    // other. The cache is per thread, so it needs no lock.
    Slot& slot = cache[static_cast<unsigned>(day) & 63];
    if (slot.day == day) {
        out.append(slot.text, 10);
        return;
    }
    const Civil c = CivilFromUnixDays(static_cast<long long>(day) - kUnixEpochDay);
    char buf[16];
    buf[0] = static_cast<char>('0' + c.d / 10);
    buf[1] = static_cast<char>('0' + c.d % 10);
    buf[2] = '/';
    buf[3] = static_cast<char>('0' + c.m / 10);
    buf[4] = static_cast<char>('0' + c.m % 10);
    buf[5] = '/';
    int y = c.y;
    // The year's four digits are filled from the right.
    for (int i = 9; i >= 6; --i) {
        buf[i] = static_cast<char>('0' + y % 10);
        y /= 10;
    }
    // The text is 10 characters without a terminator, which is why the length is given wherever it
    // is copied.
    std::memcpy(slot.text, buf, 10);
    slot.day = day;
    out.append(buf, 10);
}

int ParseDate(std::string_view text, const char* what)
{
    int d = 0, m = 0, y = 0;
    const bool shaped = text.size() == 10 && text[2] == '/' && text[5] == '/' && Digits(text, 0, 2, d) &&
                        Digits(text, 3, 2, m) && Digits(text, 6, 4, y);
    // The month is tested before DaysIn uses it as an index. 29/02/2023 is refused, 29/02/2024
    // accepted. Years from 1900 on give day 2 or more, so a parsed date cannot be mistaken for 0,
    // no date.
    if (!shaped || y < 1900 || m < 1 || m > 12 || d < 1 || static_cast<unsigned>(d) > DaysIn(y, m))
        throw Error(std::string("Data ") + what + " inválida: informe dd/mm/aaaa.");
    return static_cast<int>(UnixDaysFromCivil(y, m, d) + kUnixEpochDay);
}

// Reads the first 16 characters, "yyyy-mm-ddThh:mm", as UTC and converts them to the process's
// time zone; seconds and anything after are ignored. Text that is too short or not a valid time
// gives an empty LocalTime. Three hours behind UTC, 2024-01-01T02:30 becomes 31/12/2023, minute
// 1410.
LocalTime LocalDateTime(std::string_view ts)
{
    // A report meets few distinct minutes (a run writes the same minute many
    // times over): the local time of each is worked out once.
    struct Slot {
        char key[16];
        LocalTime time;
    };
    thread_local Slot cache[256];
    if (ts.size() < 16) return {};
    std::size_t hash = 0;
    for (std::size_t i = 0; i < 16; ++i) hash = hash * 31 + static_cast<unsigned char>(ts[i]);
    Slot& slot = cache[hash & 255];
    // The hash only picks the slot; comparing the whole key decides, so two minutes sharing a slot
    // cost a recalculation and not a wrong time. Day 0 marks a slot not yet filled, and invalid
    // text is not stored.
    if (slot.time.day != 0 && std::memcmp(slot.key, ts.data(), 16) == 0) return slot.time;
    int y, mo, d, h, mi;
    if (!(Digits(ts, 0, 4, y) && ts[4] == '-' && Digits(ts, 5, 2, mo) && ts[7] == '-' && Digits(ts, 8, 2, d) &&
          ts[10] == 'T' && Digits(ts, 11, 2, h) && ts[13] == ':' && Digits(ts, 14, 2, mi)))
        return {};
    if (mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > DaysIn(y, mo) || h > 23 || mi > 59) return {};
    // UnixDaysFromCivil counts whole days from 1970, so the sum is seconds since the epoch, with
    // no zone applied before localtime_r.
    const std::time_t t = static_cast<std::time_t>(UnixDaysFromCivil(y, mo, d)) * 86400 + h * 3600 + mi * 60;
    std::tm local{};
    if (!::localtime_r(&t, &local)) return {};
    // tm_year counts from 1900 and tm_mon from 0. The local date goes back through the day
    // arithmetic because the zone may have moved it to the day before or after.
    const LocalTime time{static_cast<int>(UnixDaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                                            static_cast<unsigned>(local.tm_mday)) +
                                          kUnixEpochDay),
                         local.tm_hour * 60 + local.tm_min};
    std::memcpy(slot.key, ts.data(), 16);
    slot.time = time;
    return time;
}

int LocalDay(std::string_view ts) { return LocalDateTime(ts).day; }

void AppendDateTime(std::string& out, LocalTime t)
{
    if (t.day == 0) return;
    AppendDate(out, t.day);
    // Minute 1410 gives 1410 / 600 = 2, 23 % 10 = 3, 30 / 10 = 3 and 0, so " 23:30".
    const char buf[6] = {' ', static_cast<char>('0' + t.minute / 600), static_cast<char>('0' + t.minute / 60 % 10), ':',
                         static_cast<char>('0' + t.minute % 60 / 10), static_cast<char>('0' + t.minute % 10)};
    out.append(buf, 6);
}

std::string NowText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M", &local);
    return buf;
}

std::string Count(std::int64_t n)
{
    std::string s;
    AppendCount(s, n);
    return s;
}

// Like AppendMoney without the decimals: -1234567 gives "-1.234.567". The longest value takes 19
// digits, 6 dots and a sign, within the 32 bytes.
void AppendCount(std::string& out, std::int64_t n)
{
    char buf[32];
    char* p = buf + sizeof buf;
    const bool negative = n < 0;
    std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    p = GroupedDigits(p, v);
    if (negative) *--p = '-';
    out.append(p, buf + sizeof buf);
}

namespace {

// The length of the valid UTF-8 sequence at s[i], 0 when it is none
// (overlong forms, surrogates and code points past U+10FFFF are invalid).
std::size_t SequenceAt(std::string_view s, std::size_t i)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    std::size_t n;
    // Only the second byte has a range that depends on the first: after E0 and F0 a lower one
    // would be an overlong form, after ED a higher one a surrogate, and after F4 a higher one is
    // past U+10FFFF. C0 and C1 can only begin overlong forms, so two-byte leads start at C2.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 0;
    // The length is checked before any later byte is read, so a sequence cut off at the end of the
    // text counts as invalid.
    if (i + n > s.size()) return 0;
    if (b(1) < lo || b(1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((b(k) & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace

// Returns `text` itself when nothing has to change, otherwise a view of `scratch`, whose previous
// content is replaced. The result is good only while both the text and the scratch string are
// alive and unmodified.
std::string_view CleanText(std::string_view text, std::string& scratch)
{
    std::size_t i = 0;
    // The common case: printable ASCII, eight bytes at a time (no byte below
    // 0x20, none equal to 0x7F, none from 0x80 up)...
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        // Subtracting 0x20 from a byte below it sets its top bit: 0x09 becomes 0xE9, while 0x41
        // becomes 0x21. The next line finds 0x7F the same way, as a byte that turns to zero after
        // the xor. A borrow can mark a neighbour falsely, but only beside a real hit, and only
        // zero or not zero matters.
        const std::uint64_t below = (w - 0x20 * kOnes) & ~w & kHigh;
        const std::uint64_t del = ((w ^ (0x7F * kOnes)) - kOnes) & ~(w ^ (0x7F * kOnes)) & kHigh;
        // `i` stays at the start of the block, so the loop below goes through these eight bytes
        // one by one, as it does the last few of the text.
        if ((below | del | (w & kHigh)) != 0) break;
    }
    // ...and valid sequences, handed back as they are.
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) continue;
        if (c < 0x80) break;
        const std::size_t n = SequenceAt(text, i);
        // C2 80 to C2 9F encode the C1 controls. The second byte can be read because SequenceAt
        // has just found the sequence complete.
        if (n == 0 || (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) break;
        // The loop adds the last one itself.
        i += n - 1;
    }
    if (i == text.size()) return text;
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    // Everything before `i` was found good and is copied in one go; the loop below carries on from
    // there.
    scratch.assign(text.data(), i);
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            scratch += text[i++];
        } else if (c == '\t' || c == '\n' || c == '\r') {
            // Each of these becomes one space, so a CR LF pair gives two.
            scratch += ' ';
            ++i;
        } else if (c < 0x80) {
            scratch += kReplacement;
            ++i;
        } else if (const std::size_t n = SequenceAt(text, i); n == 0) {
            // Only one byte is skipped, so a valid character right after a broken one is still
            // recognised.
            scratch += kReplacement;
            ++i;
        } else {
            // C1 control characters (U+0080 to U+009F) are no text either.
            if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) scratch += kReplacement;
            else scratch.append(text.data() + i, n);
            i += n;
        }
    }
    return scratch;
}

namespace {

// What each byte becomes in HTML text and attribute values; empty: itself.
struct EscapeTable {
    std::string_view rep[256] = {};
    constexpr EscapeTable()
    {
        // Control characters other than tab and line ends have no place in
        // an HTML document; they are shown as a replacement mark.
        for (int c = 0; c < 0x20; ++c)
            if (c != '\t' && c != '\n' && c != '\r') rep[c] = "\xEF\xBF\xBD";
        // Both kinds of quote are replaced, so the text fits an attribute value whichever quote
        // surrounds it. Bytes from 0x80 up have no entry and pass unchanged, which leaves UTF-8
        // whole.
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
    // `plain` is where the text not yet copied begins, so ordinary runs are appended in one piece.
    // For "a<b" the loop appends "a" and "&lt;" and sets it to 2; the last line adds the "b".
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rep = kEscape.rep[static_cast<unsigned char>(text[i])];
        if (rep.empty()) continue;
        out.append(text.data() + plain, i - plain);
        out.append(rep);
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
}

// Works on its own copy and returns it with trailing blanks removed from the codes, or throws at
// the first one that is not acceptable.
Filter Checked(Filter f)
{
    const auto code = [](std::string& v, const char* name, std::size_t max) {
        const auto last = v.find_last_not_of(' ');
        v.erase(last == std::string::npos ? 0 : last + 1);
        if (v.find('\0') != std::string::npos)
            throw Error(std::string("Parâmetro \"") + name + "\" inválido: contém caractere nulo.");
        std::size_t chars = 0;
        // Counts characters, not bytes, by skipping UTF-8 continuation bytes: "São" is four bytes
        // but three characters. Trailing blanks are already gone and do not count toward the
        // limit.
        for (unsigned char c : v)
            if ((c & 0xC0) != 0x80) ++chars;
        if (chars > max)
            throw Error(std::string("Parâmetro \"") + name + "\" inválido: excede " + std::to_string(max) + " caracteres.");
    };
    code(f.branch, "filial", 4);
    code(f.client, "cliente", 21);
    code(f.control, "controle", 10);
    // Compared only when both ends are given, as 0 means an open end. A period of a single day is
    // valid.
    if (f.from != 0 && f.to != 0 && f.to < f.from)
        throw Error("Período inválido: a data final é anterior à data inicial.");
    return f;
}

}  // namespace report
