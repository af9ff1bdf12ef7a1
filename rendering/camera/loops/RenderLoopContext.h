#pragma once

#include <atomic>
#include <cstdint>

#include "core/math/Matrix4x4f.h"
#include "core/math/Rectf.h"
#include "core/strings/DynamicArray.h"

class Camera;
class Shader;
struct CullResults;
struct LightCullingResults;
struct PerObjectLists;
struct RenderNode;

// One material slot of a visible node, as the built-in loops sort and draw it.
struct RenderObjectData
{
    Shader* shader = nullptr;     // the replacement shader when there is one
    uint32_t batchKey = 0;        // material key in bits 20-31, geometry key below unless instanced
    uint32_t nodeIndex = 0;       // into the visible nodes
    int16_t renderQueue = 0;
    uint16_t subMeshIndex = 0;
    int16_t subShaderIndex = -1;  // the replacement subshader, -1 without replacement
    int32_t rendererPriority = 0;
    uint32_t materialSlot = 0;    // slot << 1
    float sortValue = 0;
    float viewDistance = 0;       // positive in front of the camera
    uint32_t instancingKey = 0;
    int32_t sortKey = 0;
    uint32_t groupWord = 0;
};

// A sorting group: the bounds (centre, extents) that replace its members' and its sort key.
struct RenderLoopSortingGroup
{
    float bounds[6];
    uint32_t sortKey;
};

// A node that draws itself from inside a loop (projectors and the like), in
// render-queue order among the loop's draws.
struct RenderLoopCallbackNode
{
    int32_t queue = 0;
    int32_t kind = 0; // 2: run by the forward loop
    uint32_t nodeIndex = 0;
    void (*render)(const RenderLoopCallbackNode& node, void* passContext) = nullptr;
    void* userData = nullptr;
};

// What scene culling hands the built-in loops of one cull: the visible nodes
// with what the loops read beside them, shared by reference count.
struct RenderLoopScene
{
    std::atomic<int32_t> referenceCount{ 1 };
    const RenderNode* nodes = nullptr; // the visible-node queue
    int32_t nodeCount = 0;
    const float* sortDistanceOffsets = nullptr; // per node; null: all 0
    const uint16_t* rendererValues = nullptr;   // per node, for the instancing key; null: all 0
    const RenderLoopSortingGroup* sortingGroups = nullptr;
    int32_t sortingGroupCount = 0;
    const LightCullingResults* lights = nullptr;       // the cull's active lights; null: none
    // Per node, the lights that affect it; null without per-object culling. Read after WaitForJobs.
    PerObjectLists* perObjectLists = nullptr;
    const RenderLoopCallbackNode* callbacks = nullptr; // by ascending queue
    int32_t callbackCount = 0;
    void (*destroy)(RenderLoopScene* scene) = nullptr;
};
void RetainRenderLoopScene(RenderLoopScene* scene);
void ReleaseRenderLoopScene(RenderLoopScene* scene);

// The shader state's flag that marks drawing with a replacement shader: pass
// application then carries a material's keywords over into that shader's space.
constexpr int32_t kStateFlagReplacement = 1;

enum TransparencySortMode : int32_t
{
    kTransparencySortDefault = 0,
    kTransparencySortPerspective = 1,
    kTransparencySortOrthographic = 2,
    kTransparencySortCustomAxis = 3,
};

// The per-camera state every built-in loop reads, shared with render-thread
// jobs by reference count.
struct RenderLoopContext
{
    // The lists take the context's label: they live as long as it does.
    explicit RenderLoopContext(MemLabelId label = MemLabelId::TempJobAlloc) : memLabel(label), opaque(label), transparent(label)
    {
        worldToCamera.SetIdentity();
    }

    MemLabelId memLabel;
    std::atomic<int32_t> referenceCount{ 1 };
    Camera* camera = nullptr;
    CullResults* cullResults = nullptr; // the dispatch's cull
    void* shadowMapCache = nullptr;
    Matrix4x4f worldToCamera;
    Rectf pixelRect;
    Vector3f cameraPosition;
    Vector3f sortAxis{ 0, 0, 1 };
    int32_t sortMode = kTransparencySortPerspective;
    int32_t replacement = 0;
    RenderLoopScene* scene = nullptr;
    dynamic_array<RenderObjectData> opaque;
    dynamic_array<RenderObjectData> transparent;
};

// What a camera keeps for the built-in loops between renders.
class CameraRenderLoop
{
public:
    static CameraRenderLoop* Create();
    // Releases the current context first.
    static void Destroy(CameraRenderLoop* loop);

    RenderLoopContext* context = nullptr;
    // The last render's context, emptied, when nothing else held it: the next
    // render takes it instead of allocating, and its lists keep their storage.
    RenderLoopContext* spare = nullptr;
};

// Makes the context for a camera's render, stores it in `owner` and takes a reference on the scene.
RenderLoopContext* CreateRenderLoopContext(Camera& camera, RenderLoopScene* scene, RenderLoopContext** owner);
// The same into the loop's context slot, from its spare when it has one. The
// loop keeps its contexts across frames, so they take a lasting label.
RenderLoopContext* CreateRenderLoopContext(Camera& camera, RenderLoopScene* scene, CameraRenderLoop& loop);
// Drops the loop's reference; the last one releases the scene and frees the
// context, or keeps it as the loop's spare.
void ReleaseRenderLoopContext(CameraRenderLoop& loop);
void RetainRenderLoopContext(RenderLoopContext& context);
void ReleaseRenderLoopContext(RenderLoopContext* context);
