#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "rendering/camera/CameraRenderHooks.h"

class Camera;
class RenderTexture;
class Shader;
class SharedMaterialData;
struct CullResults;
struct RenderLoopContext;
struct RenderLoopScene;
struct RenderObjectData;

using RenderObjectList = dynamic_array<RenderObjectData>;

struct ForwardLoopOptions
{
    bool opaque = false;
    bool afterDeferred = false;
    bool clearTarget = false;
    uint32_t targetSetupFlags = 0;
};

// What a deferred loop hands back: the objects it did not draw and the depth textures it made.
struct DeferredLoopOutput
{
    RenderObjectList leftovers{ MemLabelId::TempJobAlloc };
    RenderTexture* depthTexture = nullptr;
    RenderTexture* depthNormalsTexture = nullptr;
    bool depthIsResolvedCopy = false;
};

// The loops, effects and lookups the dispatch runs, filled as they land. An
// empty slot skips its step and says so once.
struct BuiltinRenderLoopHooks
{
    // Scene culling: the visible nodes of a cull, one reference taken (null: none).
    RenderLoopScene* (*acquireScene)(CullResults& results) = nullptr;
    // The replacement shader's subshader for a material (negative: the slot is
    // dropped) and that subshader's queue (negative: none).
    int32_t (*findReplacementSubShader)(Shader& replacement, int32_t replacementTag, const SharedMaterialData& material,
                                        int32_t& queue) = nullptr;
    // A material's 12-bit batching key and whether it enables GPU instancing.
    void (*materialBatchInfo)(const SharedMaterialData& material, uint32_t& key, bool& instancing) = nullptr;

    void (*doForwardRenderLoop)(RenderLoopContext& context, RenderObjectList& objects, const ForwardLoopOptions& options) = nullptr;
    void (*doDeferredRenderLoop)(RenderLoopContext& context, RenderObjectList& objects, DeferredLoopOutput& output) = nullptr;
    void (*doLegacyDeferredRenderLoop)(RenderLoopContext& context, RenderObjectList& objects, DeferredLoopOutput& output) = nullptr;
    void (*doMotionVectorRenderLoop)(RenderLoopContext& context) = nullptr;
    // Forward-drawn objects into the depth texture, and into the depth-normals
    // texture with the depth-normals shader as replacement.
    void (*renderDepthPass)(RenderLoopContext& context, RenderTexture& depth, bool resolvedCopy, RenderObjectList& objects) = nullptr;
    void (*renderDepthNormalsPass)(RenderLoopContext& context, RenderTexture& depthNormals, Shader& shader,
                                   RenderObjectList& objects) = nullptr;

    // The scene's light halos: how many there are and drawing them for the current eye.
    int32_t (*haloCount)() = nullptr;
    void (*drawHalos)(Camera& camera) = nullptr;
    // The camera's image effects (the opaque ones or all), returning the camera's new target.
    RenderTexture* (*runImageEffects)(Camera& camera, bool opaqueOnly) = nullptr;
    // The camera's command buffers of one event.
    void (*executeCameraEvent)(Camera& camera, int32_t event) = nullptr;
    // The render settings' fog switch.
    bool (*getFog)() = nullptr;
    void (*setFog)(bool enabled) = nullptr;
    // Whether the scene's lighting settings use shadowmasks.
    bool (*usingShadowmask)() = nullptr;
};
BuiltinRenderLoopHooks& GetBuiltinRenderLoopHooks();

// The steps an empty slot can skip, each with its own message.
enum class BuiltinLoopStep : uint8_t
{
    kCulledRenderNodes,
    kForwardRenderLoop,
    kDeferredRenderLoop,
    kLegacyDeferredRenderLoop,
    kFogSwitch,
    kMotionVectorRenderLoop,
    kDepthPass,
    kDepthNormalsPass,
    kCameraCommandBuffers,
    kImageEffects,
    kLightHalos,
    kMaterialBatchingKeys,
    kReplacementShaders,
    kShadowmaskSwitch,
    kCount,
};

// True when the slot of `step` is filled; otherwise says once that the step is skipped.
bool IsBuiltinLoopStepAvailable(bool filled, BuiltinLoopStep step);
// The visible nodes of a cull with one reference taken; null when it has none
// or scene culling is not linked in (said once).
RenderLoopScene* AcquireCulledRenderLoopScene(CullResults& results);
