// Timing, paired rounds and the one row format every benchmark prints:
// what, launcher, baseline, ratio, goal, met, separated by tabs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// Nanoseconds per call of fn over one round of calls.
template <class Fn>
double nsPerCall(Fn&& fn, long calls)
{
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i)
        fn();
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(calls);
}

// Both sides measured one after the other in each round, the order swapped from round to round, so that a busy
// moment of the machine or a warm cache weighs on both alike. Each function returns its side's figure. A first
// round of each side goes unmeasured: it pays for caches and memory that the later rounds find ready.
struct Paired {
    std::vector<double> launcher, baseline;
};
template <class Launcher, class Baseline>
Paired pairedRounds(int rounds, Launcher&& launcher, Baseline&& baseline)
{
    (void)launcher();
    (void)baseline();
    Paired out;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            out.launcher.push_back(launcher());
            out.baseline.push_back(baseline());
        } else {
            out.baseline.push_back(baseline());
            out.launcher.push_back(launcher());
        }
    }
    return out;
}

// The median of a set of figures and its middle half (first to third quartile).
struct Spread {
    double median, low, high;
};
inline Spread spread(std::vector<double> v)
{
    if (v.empty())
        return {0, 0, 0};
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        double pos = q * static_cast<double>(v.size() - 1);
        size_t i = static_cast<size_t>(pos);
        double frac = pos - static_cast<double>(i);
        return i + 1 < v.size() ? v[i] + frac * (v[i + 1] - v[i]) : v[i];
    };
    return {at(0.5), at(0.25), at(0.75)};
}

// Each round's figure made of both sides' figures of that round (a ratio, a difference).
template <class Fn>
Spread perRound(const Paired& p, Fn&& of)
{
    std::vector<double> v;
    for (size_t i = 0; i < p.launcher.size(); ++i)
        v.push_back(of(p.launcher[i], p.baseline[i]));
    return spread(v);
}

// "median (low..high)", each number in format.
inline std::string spreadText(const Spread& s, const char* format)
{
    char text[128];
    std::string f = std::string(format) + " (" + format + ".." + format + ")";
    std::snprintf(text, sizeof text, f.c_str(), s.median, s.low, s.high);
    return text;
}

inline std::string number(double value, const char* format)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A goal is judged on the median: at most or at least limit.
struct Goal {
    const char* text;
    bool at_most;
    double limit;
    bool met(double median) const { return at_most ? median <= limit : median >= limit; }
};

inline void row(const std::string& what, const std::string& launcher, const std::string& baseline,
    const std::string& ratio, const Goal& goal, double median)
{
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", what.c_str(), launcher.c_str(), baseline.c_str(), ratio.c_str(), goal.text,
        goal.met(median) ? "yes" : "NO");
    std::fflush(stdout);
}

}  // namespace bench
