#pragma once
// Tests of a time-out whose checks need the child to have taken a first step
// (started a grandchild, written a line) before the time-out ended it. On a
// loaded machine no time-out is long enough for that step to come first, so
// such a test does not count on one: it runs its attempt with a short
// time-out and, each time the child was ended before it announced itself,
// runs it again with the time-out doubled. The checks that need the step run
// on the attempt where it came first; the machine's load costs only time.
#include <stdexcept>

namespace zorv::testing {

// Calls `attempt(time_out)` with `first`, then with the time-out doubled,
// until it returns true (the child announced itself before the time-out ended
// it), at most `tries` times. Returns the time-out of that attempt; throws
// std::runtime_error when no attempt saw the announcement.
template <class Duration, class Attempt>
Duration until_announced_before_time_out(Duration first, Attempt&& attempt, int tries = 8) {
    Duration time_out = first;
    for (int i = 0; i < tries; ++i, time_out *= 2) {
        if (attempt(time_out)) return time_out;
    }
    throw std::runtime_error("the child never announced itself before its time-out");
}

}  // namespace zorv::testing
