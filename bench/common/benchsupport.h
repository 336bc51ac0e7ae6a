#pragma once

// Helpers the benchmarks share: the clock, medians, verdicts.
#include <algorithm>
#include <chrono>
#include <vector>

namespace Bench {
using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start, Clock::time_point end = Clock::now())
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

inline double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline const char *verdict(bool pass)
{
    return pass ? "PASS" : "MISS";
}
} // namespace Bench
