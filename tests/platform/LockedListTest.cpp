// TThreadList: additions from several threads at once all land.
#include <algorithm>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/LockedList.h"

namespace velto {
namespace {

TEST(LockedList, ConcurrentAddsAllLand) {
    constexpr int threads = 4;
    constexpr int perThread = 2000;
    TThreadList<int> list;
    {
        std::vector<std::jthread> adders;
        for (int t = 0; t < threads; ++t) {
            adders.emplace_back([&list, t] {
                for (int i = 0; i < perThread; ++i)
                    list.LockList()->push_back(t * perThread + i);
            });
        }
    }
    auto locked = list.LockList();
    std::vector<int> items = *locked;
    std::sort(items.begin(), items.end());
    std::vector<int> expected(threads * perThread);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(items, expected);
}

} // namespace
} // namespace velto
