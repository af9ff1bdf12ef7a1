#pragma once

#include <cstdint>

class Object;

// Logs a message about an object: the entry names the object's instance id.
void LogWithContext(const char* message, int32_t mode, const Object& context);
