/*
 * Carries everything one recorded draw needs from the moment it is recorded until it is executed.
 * The sorting settings sit inside the drawing settings, and both lie by value in the record next
 * to the filter, so later changes to the caller's settings don't reach it. The cull results are
 * held by pointer only.
 */
#pragma once

#include <cstdint>

#include "core/math/Matrix4x4f.h"
#include "core/math/Vector3f.h"

struct CullResults;
struct RenderStateBlock;

struct SortingSettings
{
    Matrix4x4f worldToCameraMatrix;
    Vector3f cameraPosition{ 0, 0, 0 };
    Vector3f customAxis{ 0, 0, 0 };
    uint32_t criteria = 0;
    int32_t distanceMetric = 0; // 0 perspective, 1 orthographic, 2 custom axis
    Matrix4x4f unusedMatrices[2];
};

struct DrawingSettings
{
    static constexpr int32_t kMaxShaderPasses = 16;

    SortingSettings sorting;
    int32_t shaderPassTagIDs[kMaxShaderPasses] = {};
    uint32_t perObjectData = 0;
    uint32_t drawFlags = 0;
    int32_t overrideMaterialInstanceID = 0;
    int32_t overrideMaterialPassIndex = 0;
    int32_t fallbackMaterialInstanceID = 0;
    int32_t mainLightIndex = 0;
    uint8_t useSRPBatcher = 0;
};

// The defaults are plain zeros, not a filter that lets everything through: both masks are empty
// and the queue range is 0 to 0.
struct FilteringSettings
{
    int32_t renderQueueLowerBound = 0;
    int32_t renderQueueUpperBound = 0;
    uint32_t layerMask = 0;
    uint32_t renderingLayerMask = 0;
    int32_t excludeMotionVectorObjects = 0;
    int16_t sortingLayerLowerBound = 0;
    int16_t sortingLayerUpperBound = 0;
};

// One recorded DrawRenderers or renderer list. The tag values and state blocks
// are copies on the TempJobAlloc label that the context frees after Submit.
struct DrawRenderersRecord
{
    // A new record starts at kRecorded.
    enum State : int32_t
    {
        kRecorded = 0,
        kPrepared = 1,
        kExecuted = 2,
    };

    DrawingSettings drawing;
    CullResults* cullResults = nullptr;
    FilteringSettings filtering;
    int32_t tagName = 0;
    uint8_t isPassTagName = 0;
    int32_t* tagValues = nullptr;
    RenderStateBlock* stateBlocks = nullptr;
    int32_t stateCount = 0;
    int32_t state = kRecorded;
};
