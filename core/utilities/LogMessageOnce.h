#pragma once

#include <atomic>
#include <cstdint>

// Logs a message unless the same text with the same mode flags and instance id
// was logged this way before (since engine start or the last clear).
void LogMessageOnce(const char* message, int32_t modeFlags, int32_t instanceId);
void ClearLogMessageOnce();

// One call site of LogMessageOnce that runs every frame: once it has logged,
// it is skipped with one load (no lookup, no message to build) until the next clear.
class LogMessageOnceSite
{
public:
    // False while what this site logged is still remembered.
    bool ShouldLog() const;
    void Log(const char* message, int32_t modeFlags, int32_t instanceId);

private:
    std::atomic<uint32_t> m_LoggedGeneration{ 0 };
};

// An empty hook slot a caller skips: warns "<owner>: <slot> is not available yet;
// the <skipped> is skipped." once per site, building the text only when it logs.
// Returns `filled`.
bool ReportEmptySlotOnce(LogMessageOnceSite& site, bool filled, const char* owner, const char* slot, const char* skipped);
