#pragma once

#include <cstdint>

#include "core/math/Matrix4x4f.h"
#include "rendering/camera/CameraCulling.h"

struct BatchRendererCullingOutput;

// The view parameters a batch renderer group's culling callback sees.
struct BatchCullingParameters
{
    LODParameters lod;
    uint64_t sceneCullingMask = 0;
    Matrix4x4f cullingMatrix;
};

// Batch renderer groups belong to the lighting code, above this layer, which
// fills these slots; the scene cull reaches them through the two calls below.
struct BatchCullingHooks
{
    BatchRendererCullingOutput* (*cullBatchRendererGroups)(int32_t planeCount, const Vector4f* planes,
                                                           const BatchCullingParameters& parameters, float cameraPlaneDistance) = nullptr;
    void (*releaseBatchCullingOutput)(BatchRendererCullingOutput* output) = nullptr;
};
BatchCullingHooks& GetBatchCullingHooks();

// Runs every registered group's culling callback for one view. Null when no
// group is registered (or, said once, when the slot is empty); otherwise a
// counted output whose job fences are waited for before reading it, given back
// with ReleaseBatchRendererGroupOutput.
BatchRendererCullingOutput* CullBatchRendererGroups(int32_t planeCount, const Vector4f* planes, const BatchCullingParameters& parameters,
                                                    float cameraPlaneDistance);
// Null does nothing.
void ReleaseBatchRendererGroupOutput(BatchRendererCullingOutput* output);
