#pragma once
// The locale's date separator: the first separator character of D_FMT
// (nl_langinfo; on Windows the user's short-date pattern), "/" in the C locale. Call
// setlocale(LC_ALL, "") at start-up first; afterwards any thread may ask.

namespace velto {

char DateSeparator();

// The separator a strftime-style date format uses: the first printable ASCII character
// that is neither a letter, a digit nor part of a "%" conversion; "/" when there is none
// (or dfmt is null). Non-ASCII bytes (parts of multi-byte characters) are passed over.
char DateSeparatorOf(const char* dfmt);

} // namespace velto
