#pragma once
// What drawing shadows from the render context asks of the lighting code:
// caster culling and extraction, the caster-split test and the sort keys of
// caster draws. Each empty slot is said once where it is needed.

#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/math/Matrix4x4f.h"
#include "core/strings/DynamicArray.h"
#include "rendering/context/CullingPlanes.h"
#include "rendering/context/NodeCulling.h"
#include "rendering/context/ShadowDrawingSettings.h"

class RenderNodeQueue;
class Shader;
class SharedMaterialData;
struct AABB;
struct CullResults;
struct JobBatch;

// What the lighting code tells of one light while it prepares its casters.
struct ShadowCasterLightSetup
{
    uint32_t renderingLayerMask = ~0u;
    // The light's own shadow culling planes; a spot light's first split takes them.
    int32_t cullingPlaneCount = 0;
    Plane cullingPlanes[ShadowSplitData::kMaxCullingPlanes];
    ShadowCullingData cullingView;
};

// One split as the caster-split test reads it.
struct ShadowCasterSplitRecord
{
    uint8_t splitBit = 0;
    BoundingSphere sphere;      // radius 0 when splits use no spheres
    float blendRadius = 0;      // radius times the first split's blend culling factor
    Vector3f lightSpaceCenter;  // the sphere centre rotated into light space
    uint32_t radiusBits = 0;
    int32_t planeCount = 0;
    TransposedPlaneGroup planes[kMaxTransposedPlaneGroups];
};

struct ShadowCasterSplitTest
{
    uint8_t allSplits = 0;
    const ShadowCasterSplitRecord* records = nullptr;
    int32_t splitCount = 0;
    Matrix4x4f lightRotation; // world to light space
    const ShadowCullingData* view = nullptr;
    bool useSpheres = false;
};

// One caster of a prepared pass: a node and its run of draw items.
struct ShadowCasterEntry
{
    int32_t nodeIndex;
    int32_t firstItem;
    int32_t endItem;
};

struct ShadowDrawItem
{
    int32_t subMeshIndex;
    int32_t subShaderIndex;
    Shader* shader;
    SharedMaterialData* material;
};

// One draw of a split, ordered by its key.
struct ShadowDrawListEntry
{
    int64_t sortKey;
    int32_t nodeIndex;
    int32_t drawItemIndex;
};

// Sort-key bits the draw reads.
constexpr int32_t kShadowKeyNegativeScaleBit = 39;
constexpr int32_t kShadowKeyFirstBatchBit = 42; // bits 42 to 61
constexpr int32_t kShadowKeySRPBatcherBit = 62;

struct ShadowCasterDrawSource
{
    const ShadowCasterEntry* caster;
    const RenderNodeQueue* nodes;
    const ShadowDrawItem* drawItems;
    const Matrix4x4f* viewMatrix;
    bool srpBatcher;
};

struct ShadowCasterHooks
{
    // Readies the light's casters; may ask for the caster jobs to run before
    // the next group is prepared. False (no pass) when the light has none to draw.
    bool (*prepareLightShadowCasters)(CullResults& results, int32_t activeLightIndex, ShadowCasterLightSetup& setup, bool& needsWait) = nullptr;
    // Fills the caster node queue (its jobs go into `batch`) and returns the
    // light's extraction state; null when there is nothing to extract.
    void* (*prepareShadowCasterNodes)(CullResults& results, int32_t activeLightIndex, RenderNodeQueue& nodes, JobBatch& batch) = nullptr;
    void (*waitForCasterData)(void* casterData) = nullptr;
    // Schedules the node extraction; the returned fence is the one the caster split waits for.
    JobFence (*scheduleShadowCasterExtraction)(void* casterData, RenderNodeQueue& nodes, JobBatch& batch) = nullptr;
    // The mask of the splits the caster's bounds touch (within test.allSplits).
    uint8_t (*testCasterSplits)(const ShadowCasterSplitTest& test, const AABB& bounds) = nullptr;
    // Appends the caster's draws with their sort keys.
    void (*appendShadowCasterDraws)(const ShadowCasterDrawSource& source, dynamic_array<ShadowDrawListEntry>& draws) = nullptr;
};
ShadowCasterHooks& GetShadowCasterHooks();
