#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"

// Shader compiler platform ids the data names; 25 stands for none.
constexpr uint32_t kShaderCompilerPlatformNone = 25;

// The compiler platform of a renderer type (none for unknown types).
uint32_t GetShaderCompilerPlatform(int32_t rendererType);

// The position in `platforms` of the real device's platform. The null device
// (or no device) takes the first; a missing platform is logged and the first taken.
uint32_t FindBlobPlatformIndex(const dynamic_array<uint32_t>& platforms);
