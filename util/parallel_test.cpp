/*
 * Checks that parallel_for calls each index exactly once for ranges that fall short of, fit or
 * spill past a grain, and that it rethrows the first failure.
 */
#include "util/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

namespace zorv::util {
namespace {

TEST(ParallelFor, EveryIndexOnceAndFailuresThrownAfterwards) {
    // Counts 0, 1 and 15 make one run and so stay on the calling thread; 17 and more spread over
    // threads.
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 1000u, 10007u}) {
        std::vector<int> seen(n, 0);
        parallel_for(
            n, [&](std::size_t i) { seen[i] += 1; }, 16);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(n)) << n;
    }

    std::atomic<int> calls{0};
    try {
        parallel_for(
            5000,
            [&](std::size_t i) {
                calls += 1;
                if (i == 700) throw std::runtime_error("falla 700");
            },
            8);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "falla 700");
    }
    // Index 700 lies in the run starting at 696. Runs are handed out in order and always finished,
    // so at least 701 calls happen.
    EXPECT_GT(calls.load(), 700);
}

}  // namespace
}  // namespace zorv::util
