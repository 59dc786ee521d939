#pragma once
// Small byte-string helpers shared by the protocol, the server and the settings
// store: blank trimming, ASCII letter case, hexadecimal digits and the reading of
// plain decimal numbers. Pure functions, callable from any thread.

#include <string>
#include <string_view>

namespace velto::text {

// Removes every leading and trailing byte of code 0x20 or below (space, TAB, CR, LF
// and the other control characters).
std::string TrimBlanks(std::string_view s);

// ASCII letters folded; every other byte stays as it is.
char AsciiLower(char c);
std::string AsciiUpper(std::string_view s);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// 0..15 for a hexadecimal digit of either case, -1 for anything else.
int HexDigitValue(char c);

// The head of an integer text as the protocol and the settings write it: leading
// spaces, an optional "+" or "-", then "$", "x", "X", "0x" or "0X" for hexadecimal.
struct NumberStart {
    bool negative = false;
    int base = 10;
    std::size_t digits = 0; // index of the first digit
};
NumberStart ReadNumberStart(std::string_view s);

// The whole text as decimal digits only (no sign, no blanks), at most maxDigits of them
// (at most 18), with a value within [low, high]; false, with out untouched, for
// anything else. The digit limit is part of the contract: "000080" is no 5-digit port.
bool ParseWholeDigitsInRange(std::string_view s, std::size_t maxDigits, long low, long high,
                             long& out);

} // namespace velto::text
