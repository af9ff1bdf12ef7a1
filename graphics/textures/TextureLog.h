#pragma once

#include <cstdint>

class Texture;

// A printf-style log entry (mode from core/log) that names the texture it is about.
void LogTextureError(const Texture& texture, int32_t mode, const char* format, ...) __attribute__((format(printf, 3, 4)));
