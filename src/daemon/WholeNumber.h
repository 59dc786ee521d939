#pragma once
// The daemon's one reader of numbers it is given as text (command-line values and the
// service manager's LISTEN_PID / LISTEN_FDS): decimal digits and nothing else.
// Pure; any thread.

#include <string_view>

namespace velto::daemon {

// The whole text as decimal digits only (no sign, no blanks, at most nine) with a value
// within [low, high]; false, with out untouched, for anything else.
bool ParseWholeDigitsInRange(std::string_view text, long low, long high, long& out);

} // namespace velto::daemon
