// Timing and the one row format every benchmark prints:
// what, launcher, baseline, ratio, goal, separated by tabs.
#pragma once

#include <chrono>
#include <cstdio>

namespace bench {

// Nanoseconds per call of fn, over the fastest of several rounds of calls.
template <class Fn>
double nsPerCall(Fn&& fn, long calls_per_round, int rounds = 7)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < calls_per_round; ++i)
            fn();
        std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        double per_call = took.count() / static_cast<double>(calls_per_round);
        if (per_call < best)
            best = per_call;
    }
    return best;
}

inline void row(const char* what, const char* launcher, const char* baseline, const char* ratio, const char* goal)
{
    std::printf("%s\t%s\t%s\t%s\t%s\n", what, launcher, baseline, ratio, goal);
    std::fflush(stdout);
}

}  // namespace bench
