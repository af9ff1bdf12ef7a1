#pragma once

#include <cstdint>

// Logs a message unless the same text with the same mode flags and instance id
// was logged this way before (since engine start or the last clear).
void LogMessageOnce(const char* message, int32_t modeFlags, int32_t instanceId);
void ClearLogMessageOnce();
// Starts at 1 and changes with every clear: a caller that keeps the generation
// it logged in need not build its message again until then.
uint32_t GetLogMessageOnceGeneration();
