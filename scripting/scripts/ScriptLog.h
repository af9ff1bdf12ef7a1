#pragma once

#include <cstdint>

// Stored names (a game object's, say) are quoted in messages through "%.*s" with
// this length: an object's every script may report with the name, and a long one
// would cost its whole length per report.
constexpr int kQuotedStoredNameLength = 1024;

// A formatted log entry of the given mode about the object with that instance id (0: none).
void LogScriptFormat(int32_t mode, int32_t instanceID, const char* format, ...) __attribute__((format(printf, 3, 4)));
