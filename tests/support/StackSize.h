#pragma once
// The size of the calling thread's stack as the system reserved it, for tests of
// the stack a thread asks for.

#include <cstddef>

namespace velto::test {

// 0 when the system cannot tell.
std::size_t CurrentThreadStackSize();

} // namespace velto::test
