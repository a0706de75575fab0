#pragma once
// UTF-8 helpers. Text is UTF-8 throughout the toolkit; sizes of string fields
// and lengths of masks count characters (code points), not bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace tk {

/// Number of characters in a UTF-8 text: every byte that does not continue a
/// sequence starts one. Malformed bytes count as one character each.
inline std::size_t Utf8Length(std::string_view text)
{
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

/// Decodes the character starting at `pos` and moves `pos` past it. A
/// malformed byte decodes as U+FFFD and consumes one byte.
inline char32_t Utf8Next(std::string_view text, std::size_t& pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    const int extra = (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || pos + extra >= text.size()) {
        ++pos;
        return U'\uFFFD';
    }
    char32_t cp = lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        const auto c = static_cast<unsigned char>(text[pos + i]);
        if ((c & 0xC0) != 0x80) {
            ++pos;
            return U'\uFFFD';
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    pos += extra + 1;
    return cp;
}

/// Appends one character, UTF-8 encoded.
inline void Utf8Append(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

/// The text as characters.
inline std::u32string Utf8Decode(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        out += Utf8Next(text, pos);
    return out;
}

/// The characters as UTF-8 text.
inline std::string Utf8Encode(std::u32string_view chars)
{
    std::string out;
    out.reserve(chars.size());
    for (char32_t cp : chars)
        Utf8Append(out, cp);
    return out;
}

/// Upper and lower case for ASCII and the Latin-1 letters (what Portuguese
/// text needs); other characters are returned unchanged.
inline char32_t UpperChar(char32_t c)
{
    if (c >= U'a' && c <= U'z') return c - 32;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    return c;
}
inline char32_t LowerChar(char32_t c)
{
    if (c >= U'A' && c <= U'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    return c;
}
inline bool IsLetterChar(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
           (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}
inline bool IsDigitChar(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace tk
