#pragma once

#include <cstdint>

#include "graphics/shaders/FastPropertyName.h"

// The builtin constant buffers stereo rendering creates, and the byte size
// program creation expects of each.
struct StereoConstantBufferName
{
    FastPropertyName name;
    int32_t size;
};

enum StereoConstantBuffer : int32_t
{
    kStereoGlobals = 0,
    kStereoGlobalsLeftRight,
    kStereoEyeIndex,
    kEyeIndexLeft,
    kEyeIndexRight,
    kStereoEyeIndices,
    kStereoEyeIndicesLeftRight,
    kDrawCallInfo,
    kStereoConstantBufferCount,
};

// Written once at start-up (order 1, after the name table), read-only afterwards.
extern StereoConstantBufferName StereoConstantBufferNames[kStereoConstantBufferCount];

void InitStereoConstantBufferNames();
