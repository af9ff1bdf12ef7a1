#pragma once

#include <algorithm>
#include <chrono>

// Median nanoseconds per call of `work` over five runs of `calls` calls; two
// loops measured this way in one run give a ratio that a busy machine disturbs little.
template<typename Work>
double MedianNanoseconds(Work work, int calls)
{
    constexpr int kRuns = 5;
    double runs[kRuns];
    for (double& run : runs)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            work();
        const auto end = std::chrono::steady_clock::now();
        run = std::chrono::duration<double, std::nano>(end - start).count() / calls;
    }
    std::sort(runs, runs + kRuns);
    return runs[kRuns / 2];
}
