#include "support/ProcessCounts.h"

#include <filesystem>
#include <iterator>

#include "support/TestSupport.h"

namespace velto::test {
namespace {

int EntriesIn(const char* folder) {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator(folder),
                                          std::filesystem::directory_iterator()));
}

} // namespace

int ThreadCount() {
    return EntriesIn("/proc/self/task");
}

int OpenHandleCount() {
    return EntriesIn("/proc/self/fd") - static_cast<int>(GonePeerSockets());
}

int HandlesPerTransfer() {
    return 1;
}

} // namespace velto::test
