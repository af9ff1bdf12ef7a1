#include "tools/vistrel-host/RunControl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/vistrel-host/EventLog.h"
#include "tools/vistrel-host/RunSummary.h"

RunControl::RunControl(EventLog& log, double timeoutSeconds)
    : log_(log), deadline_(RunLoopCore::Clock::now() + std::chrono::duration_cast<RunLoopCore::Clock::duration>(
                                                           std::chrono::duration<double>(timeoutSeconds)))
{
}

bool RunControl::pumpUntil(const std::function<bool()>& done, RunLoopCore::Clock::duration atLeast) const
{
    const auto left = deadline_ - RunLoopCore::Clock::now();
    return RunLoopCore::main().runUntil(done, std::max({left, atLeast, RunLoopCore::Clock::duration::zero()}));
}

bool RunControl::refuse(long frame, const std::string& what)
{
    fail(what);
    log_.host(frame, what);
    return false;
}

bool RunControl::timeOut(long frame, const std::string& what)
{
    timedOut_ = true;
    return refuse(frame, what);
}

void RunControl::fail(const std::string& what)
{
    if (failure_.empty())
        failure_ = what;
}

void RunControl::fill(RunOutcome& outcome) const
{
    outcome.status = failure_.empty() ? "ok" : failure_;
    outcome.exitCode = failure_.empty() ? 0 : timedOut_ ? kExitTimeout : kExitRefused;
}

bool OpenRunOutput(const std::string& requested, EventLog& log, std::string& out)
{
    std::error_code failure;
    out = std::filesystem::absolute(requested, failure).lexically_normal().string();
    if (!failure)
        std::filesystem::create_directories(out, failure);
    if (failure || !log.open(out + "/events.jsonl"))
    {
        std::fprintf(stderr, "vistrel-host: %s: cannot be written\n", requested.c_str());
        return false;
    }
    return true;
}

int RefuseRun(const std::string& what)
{
    std::fprintf(stderr, "vistrel-host: %s\n", what.c_str());
    return kExitRefused;
}

int FinishRun(const std::string& out, const EventLog& log, RunOutcome& outcome, std::string& summary)
{
    outcome.seconds = log.secondsSinceOpen();
    if (log.failed() && outcome.exitCode == 0)
    {
        outcome.status = out + "/events.jsonl: cannot be written";
        outcome.exitCode = kExitRefused;
    }
    std::string error;
    if (!WriteRunSummary(out + "/summary.json", outcome, error) && outcome.exitCode == 0)
    {
        outcome.status = error;
        outcome.exitCode = kExitRefused;
    }
    summary = RunSummaryLine(outcome, out);
    return outcome.exitCode;
}
