#pragma once
// The stack size a thread asks the system for: at least the system's least, in
// whole units of what it allocates. Any thread may call it.

#include <cstddef>

namespace velto {

std::size_t RoundedStackSize(std::size_t bytes);

} // namespace velto
