#pragma once
// The locale's date separator: the first separator character of D_FMT
// (nl_langinfo), "/" in the C locale. Call setlocale(LC_ALL, "") at start-up first.

namespace velto {

char DateSeparator();

} // namespace velto
