#pragma once

#include <cstdint>

// The pass the last immediate-mode set-up applied, and the shader it came
// from; immediate draws use it until the next set-up.
struct ImmediatePassRecord
{
    // -1: none, or invalid since its shader dropped its runtime shader.
    int32_t appliedPass = -1;
    int32_t shaderInstanceID = 0;
};

// Guarded: a shader prepared on a loading thread may invalidate it.
ImmediatePassRecord GetImmediatePassRecord();
void SetImmediatePassRecord(const ImmediatePassRecord& record);
// A shader freeing its runtime shader calls this: the recorded pass pointed into it.
void InvalidateImmediatePassOfShader(int32_t shaderInstanceID);
