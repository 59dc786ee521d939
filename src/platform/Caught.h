#pragma once
// Where code that must go on after catching everything (thread bodies, the receive
// thread, the transfer threads, the main thread's queue) reports what it caught, so
// that nothing is lost in silence. One process-wide handler, set by the front-end;
// Report may be called on any thread, from inside a catch block, and calls the handler
// on that same thread. Without a handler a report goes nowhere.

#include <functional>
#include <string>

namespace velto::caught {

// where: the place that caught ("transfer thread"); what: the exception's text.
using Handler = std::function<void(const std::string& where, const std::string& what)>;

// Any thread; an empty handler stops the reports.
void SetHandler(Handler handler);

// Inside a catch block: describes the exception being handled and passes it on.
// Never throws.
void Report(const char* where) noexcept;

} // namespace velto::caught
