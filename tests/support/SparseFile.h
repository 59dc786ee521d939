#pragma once
// A large file that takes no room on the disk: its size set without writing its bytes
// (a sparse file), for tests of sizes beyond 32 bits.

#include <cstdint>
#include <string>

namespace velto::test {

// Creates (or replaces) the file at path (UTF-8) as a sparse file of size bytes of
// zeros; false when the system refuses.
bool MakeSparseFile(const std::string& path, std::uint64_t size);

} // namespace velto::test
