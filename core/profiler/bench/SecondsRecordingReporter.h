#pragma once
// The console reporter that also keeps each benchmark's seconds per iteration,
// by function name, for the ratios a benchmark program prints at its end.

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

class SecondsRecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred)
                m_Seconds[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }

    // How many times faster `measured` ran than `baseline`; none when either did not run.
    std::optional<double> Speedup(const std::string& baseline, const std::string& measured) const
    {
        const auto b = m_Seconds.find(baseline), m = m_Seconds.find(measured);
        if (b == m_Seconds.end() || m == m_Seconds.end())
            return std::nullopt;
        return b->second / m->second;
    }

private:
    std::map<std::string, double> m_Seconds;
};
