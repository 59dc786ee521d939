// The cores a process may run on follow its affinity (as taskset or a service
// manager's CPUAffinity= set it), not the machine's count.
#include <gtest/gtest.h>

#include <sched.h>

#include "platform/Cores.h"

namespace velto::test {
namespace {

TEST(UsableCores, FollowTheAffinity) {
    cpu_set_t saved;
    ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(UsableCores(), CPU_COUNT(&saved));
    // Down to the first core allowed, then back.
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const int narrowed = UsableCores();
    ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(narrowed, 1);
}

} // namespace
} // namespace velto::test
