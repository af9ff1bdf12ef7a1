#pragma once

#include <cstdint>

struct BatchCullingParameters;
struct BatchRendererCullingOutput;
struct Vector4f;

// Runs every registered group's culling callback for one pass: null when no group
// is registered, else an output with one record per group (count 1, the pass's).
// Read visibility only after WaitForBatchCulling.
BatchRendererCullingOutput* InvokeBatchRendererGroupCulling(int32_t planeCount, const Vector4f* planes, void* userData,
                                                            const BatchCullingParameters& parameters, float cameraPlaneDistance);
// Waits for every group's culling job and clears its fence.
void WaitForBatchCulling(BatchRendererCullingOutput& output);
// Another holder (the render-node queue) keeps the output.
void RetainBatchCullingOutput(BatchRendererCullingOutput& output);
// The holder that drops the last reference destroys the output.
void ReleaseBatchCullingOutput(BatchRendererCullingOutput* output);
void DestroyBatchCullingOutput(BatchRendererCullingOutput* output);
