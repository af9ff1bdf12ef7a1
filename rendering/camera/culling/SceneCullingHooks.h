#pragma once

#include <cstdint>

#include "rendering/context/CullingPlanes.h"

class Matrix4x4f;
struct CullResults;
struct LODParameters;
struct ReflectionProbeManagerData;

// What the batch renderer groups are culled with.
struct BatchRendererCullingInput
{
    const Plane* planes = nullptr;
    int32_t planeCount = 0;
    const LODParameters* lod = nullptr;
    uint64_t sceneCullingMask = 0;
    const Matrix4x4f* cullingMatrix = nullptr;
    Plane cameraPlane; // through the camera, parallel to the near plane
};

// The slots through which the scene cull reaches the lighting and probe
// systems above it. An empty slot skips its step and says so once.
struct SceneCullingHooks
{
    // The groups' culling output with one reference held, or null when no group exists.
    void* (*cullBatchRendererGroups)(const BatchRendererCullingInput& input) = nullptr;
    void (*releaseBatchCullingOutput)(void* output) = nullptr;
    // Appends one batch list per group with batches, in the output's group order.
    void (*listBatchRendererGroups)(CullResults& results) = nullptr;
    // Fills the reflection-probe manager's arrays; false when there is no manager.
    bool (*getReflectionProbeManager)(ReflectionProbeManagerData& data) = nullptr;
};
SceneCullingHooks& GetSceneCullingHooks();

// Drops the reference a cull holds on the groups' output; null is nothing.
void ReleaseBatchCullingOutput(void*& output);
