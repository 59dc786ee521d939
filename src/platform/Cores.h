#pragma once
// How many processors this process may run on: those its affinity allows, which a
// service manager or taskset may make fewer than the machine has. Any thread.

namespace velto {

// At least 1.
int UsableCores();

} // namespace velto
