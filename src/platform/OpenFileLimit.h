#pragma once
// The process's open-file limit: raised at start as far as the system allows, and read
// by the module, which admits no more transfers than the descriptors left can carry.
// Any thread may call these; raising is meant for start-up, before threads exist.

#include <cstddef>

namespace velto {

// Raises the soft open-file limit to the hard one. Failure leaves the limit as it was:
// the module then admits fewer transfers.
void RaiseOpenFileLimit();

// The soft open-file limit in force; 0 when there is none.
std::size_t OpenFileLimit();

// How many descriptors the process holds open now.
std::size_t OpenDescriptorCount();

} // namespace velto
