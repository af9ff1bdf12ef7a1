#pragma once

#include <cstdint>

// A formatted log entry of the given mode about the object with that instance id (0: none).
void LogScriptFormat(int32_t mode, int32_t instanceID, const char* format, ...) __attribute__((format(printf, 3, 4)));
