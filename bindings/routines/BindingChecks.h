#pragma once

// Checks the class bindings share: the approximate comparison of the
// rectangle-transform setters and the data-range check of compute-buffer uploads.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

struct Vector2f;

// Both components within `maxUlps` units in the last place; components of
// different signs match only when equal (+0 and -0).
bool Vector2fCompareApproximately(const Vector2f& a, const Vector2f& b, int32_t maxUlps);

// What the range check reads of a compute buffer.
struct ComputeBufferRangeDesc
{
    uint64_t count;
    uint64_t stride;
    // Bit 1: an index buffer.
    uint8_t flags;
};
constexpr uint8_t kComputeBufferIndexFlag = 0x2;

// The bytes to copy, or 0 after an ArgumentException (with the caller's name) went into the record.
uint64_t ComputeBufferValidateDataRange(const ComputeBufferRangeDesc& buffer, uint64_t startElement, uint64_t count,
                                        uint64_t elementSize, const char* callerName, ScriptingExceptionPtr& exception);
