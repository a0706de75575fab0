// The parts of the PostgreSQL engine that need no libpq: recognising and
// showing a store address, and the parameter syntax.
#include "server/Postgres.h"

namespace server::sql {

bool IsPostgresAddress(std::string_view address)
{
    return address.rfind("postgresql:", 0) == 0 || address.rfind("postgres:", 0) == 0;
}

std::string SafePostgresAddress(std::string_view address)
{
    std::string out(address);
    // postgresql://user:password@host/...: the password goes.
    const auto scheme = out.find("://");
    if (scheme != std::string::npos) {
        const auto start = scheme + 3;
        const auto end = out.find_first_of("/?", start);
        const auto at = out.rfind('@', end == std::string::npos ? out.size() : end);
        if (at != std::string::npos && at >= start) {
            const auto colon = out.find(':', start);
            if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
        }
    }
    // ...?password=...&...: so does a password parameter.
    for (std::size_t pos = out.find("password="); pos != std::string::npos; pos = out.find("password=", pos + 1)) {
        if (pos > 0 && out[pos - 1] != '?' && out[pos - 1] != '&' && out[pos - 1] != ' ') continue;
        const auto valueStart = pos + 9;
        const auto valueEnd = out.find_first_of("& ", valueStart);
        out.replace(valueStart, (valueEnd == std::string::npos ? out.size() : valueEnd) - valueStart, "***");
    }
    return out;
}

bool PostgresAddressHasPassword(std::string_view spec)
{
    return IsPostgresAddress(spec) && SafePostgresAddress(spec) != spec;
}

void HidePostgresPassword(char* spec)
{
    std::string_view s(spec);
    if (!IsPostgresAddress(s)) return;
    const auto hide = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) spec[i] = '*';
    };
    const auto scheme = s.find("://");
    if (scheme != std::string_view::npos) {
        const auto start = scheme + 3;
        const auto end = s.find_first_of("/?", start);
        const auto at = s.rfind('@', end == std::string_view::npos ? s.size() : end);
        if (at != std::string_view::npos && at >= start) {
            const auto colon = s.find(':', start);
            if (colon != std::string_view::npos && colon < at) hide(colon + 1, at);
        }
    }
    for (std::size_t pos = s.find("password="); pos != std::string_view::npos; pos = s.find("password=", pos + 1)) {
        if (pos > 0 && s[pos - 1] != '?' && s[pos - 1] != '&' && s[pos - 1] != ' ') continue;
        const auto valueEnd = s.find_first_of("& ", pos + 9);
        hide(pos + 9, valueEnd == std::string_view::npos ? s.size() : valueEnd);
    }
}

std::string PostgresText(std::string_view text, std::vector<bool>& used)
{
    std::string out;
    out.reserve(text.size() + 8);
    used.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            // A quoted literal or identifier, doubled quotes included, as it is.
            const auto close = text.find(c, i + 1);
            const auto end = close == std::string_view::npos ? text.size() : close + 1;
            out.append(text.substr(i, end - i));
            i = end - 1;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            const auto nl = text.find('\n', i);
            const auto end = nl == std::string_view::npos ? text.size() : nl;
            out.append(text.substr(i, end - i));
            i = end - 1;
        } else if (c == '?' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
            int n = 0;
            std::size_t j = i + 1;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') n = n * 10 + (text[j++] - '0');
            out += '$';
            out.append(text.substr(i + 1, j - i - 1));
            if (n > static_cast<int>(used.size())) used.resize(static_cast<std::size_t>(n));
            if (n > 0) used[static_cast<std::size_t>(n) - 1] = true;
            i = j - 1;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace server::sql
