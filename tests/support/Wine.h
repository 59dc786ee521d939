#pragma once
// Whether the test program runs under Wine rather than on Windows itself: the few
// things Wine does not do as Windows does are skipped there, never on Windows.

namespace velto::test {

// True under Wine (its ntdll offers wine_get_version); false on Windows and on
// every other system.
bool RunsUnderWine();

} // namespace velto::test
