#pragma once
// summary.json and the one line vistrel-host prints: frames per view, the
// first frame's latency after enabling, the mean and worst interval between
// frames and the frame rate they make.

#include <string>
#include <vector>

#include "tools/vistrel-host/HostDelegate.h"

struct RunOutcome
{
    int exitCode = 0;
    // "ok", or what went wrong.
    std::string status = "ok";
    std::vector<ViewTiming> views;
    double seconds = 0;
};

bool WriteRunSummary(const std::string& path, const RunOutcome& outcome, std::string& error);
std::string RunSummaryLine(const RunOutcome& outcome, const std::string& out);
