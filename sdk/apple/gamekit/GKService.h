#pragma once

#include <functional>
#include <string>

#include "sdk/apple/foundation/NSError.h"

// The scripted in-memory game service behind the GameKit stand-in. Answers run
// on the service's own thread in the order they were posted, as GameKit runs
// completion handlers off the caller's thread.
namespace GKService {
void post(std::function<void()> answer);
// Blocks until every posted answer, and every answer those posted, has run.
void hostWaitUntilIdle();
// Makes "/System/Library/Frameworks/GameKit.framework" present or missing (missing at start).
void hostSetFrameworkInstalled(bool installed);
// The next call of `operation` (its selector's first word, such as "loadScores")
// answers this error instead of data.
void hostFailNext(const std::string& operation, NSErrorPtr error);
// The error scripted for `operation`, once; null when none is.
NSErrorPtr takeFailure(const std::string& operation);

// Callers that want no answer pass a null completion handler; it answers nothing.
template <typename... Answer>
std::function<void(Answer...)> orIgnore(std::function<void(Answer...)> handler)
{
    if (handler)
        return handler;
    return [](Answer...) {};
}
}  // namespace GKService
