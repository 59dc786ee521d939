/*
 * Classifies and folds bytes by fixed ASCII ranges instead of the C locale, so bytes of multi-byte
 * UTF-8 characters pass through unchanged.
 */
#include "platform/Text.h"

#include <algorithm>

namespace velto::text {
namespace {

bool IsBlank(char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // blanks.
    return static_cast<unsigned char>(c) <= 0x20;
}

} // namespace

std::string TrimBlanks(std::string_view s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && IsBlank(s[begin]))
        ++begin;
    // For an all-blank text begin has already reached end, so this loop is skipped and the result
    // is empty.
    while (end > begin && IsBlank(s[end - 1]))
        --end;
    return std::string(s.substr(begin, end - begin));
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiUpper(std::string_view s) {
    std::string upper(s);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Finds only where the digits should begin: " -0x1F" gives negative, base 16 and digits 4, while a
// bare "0x" gives digits 2, the text's length, so the caller must check that a digit follows.
NumberStart ReadNumberStart(std::string_view s) {
    NumberStart start;
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        start.negative = s[i] == '-';
        ++i;
    }
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        start.base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        start.base = 16;
        i += 2;
    }
    start.digits = i;
    return start;
}

bool ParseWholeDigitsInRange(std::string_view s, std::size_t maxDigits, long low, long high,
                             long& out) {
    if (s.empty() || s.size() > std::min<std::size_t>(maxDigits, 18))
        return false;
    long value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return false;
        // "443" builds up as 4, 44, 443; the range is tested only on the finished value.
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high)
        return false;
    out = value;
    return true;
}

} // namespace velto::text
