#pragma once

#include <cstdint>

// Render-texture messages are user-visible: errors and warnings about the
// texture with that instance id (0 when none is involved).
void LogRenderTextureError(int32_t instanceID, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogRenderTextureWarning(int32_t instanceID, const char* format, ...) __attribute__((format(printf, 2, 3)));
