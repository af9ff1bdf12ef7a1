#pragma once

#include <cstdint>

class Camera;
class RenderingCommandBuffer;
class RenderTexture;
class ScriptableRenderContext;
struct DrawRenderersRecord;
struct JobBatch;
struct ScriptableRenderContextArg;
struct ShadowDrawingSettings;
struct ShadowPass;

// Where the context reaches work that lands later: draw and shadow
// preparation, command-buffer copies and their executor, native render passes,
// and the camera and UI steps it runs. An empty slot skips its step and says so
// once. Each group's release and follow-up slots are filled together with the
// slot that makes what they take.
struct ScriptableRenderContextHooks
{
    // DrawRenderers: prepare a record (null when nothing can be drawn), draw a
    // prepared record, and release one that was never drawn.
    ScriptableRenderContextArg* (*prepareDraw)(const DrawRenderersRecord& record, JobBatch& batch) = nullptr;
    void (*executeDraw)(ScriptableRenderContextArg& draw) = nullptr;
    void (*releaseDraw)(ScriptableRenderContextArg* draw) = nullptr;
    // Waits for a prepared record's selection and sort; true when it holds at least one draw.
    bool (*preparedDrawHasDraws)(ScriptableRenderContextArg& draw) = nullptr;

    // DrawShadows: one pass per run of splits of one light and filter (null when
    // preparation fails); `runJobsFirst` asks for its jobs to run before the
    // next group is prepared.
    ShadowPass* (*prepareShadowPass)(const ShadowDrawingSettings* splits, int32_t splitCount, JobBatch& batch,
                                     bool& runJobsFirst) = nullptr;
    void (*waitForShadowCasterData)(ShadowPass& pass) = nullptr;
    void* (*splitCasterCulling)(ShadowPass& pass, int32_t split) = nullptr;
    void (*scheduleShadowCasterJobs)(ShadowPass& pass, JobBatch& batch) = nullptr;
    void (*drawShadowSplit)(ShadowPass& pass, int32_t split, void* casterCulling) = nullptr;
    void (*releaseShadowPass)(ShadowPass* pass) = nullptr;

    // Command buffers: a private deep copy with one reference and the queue
    // type stored, dropping that reference, the queue type, and execution.
    RenderingCommandBuffer* (*copyCommandBuffer)(const RenderingCommandBuffer& source, int32_t queueType) = nullptr;
    void (*releaseCommandBuffer)(RenderingCommandBuffer* copy) = nullptr;
    int32_t (*storedQueueType)(const RenderingCommandBuffer& copy) = nullptr;
    // `cameraTarget` is null when no camera set-up has overridden the target.
    void (*executeCommandBuffer)(ScriptableRenderContext& context, RenderingCommandBuffer& copy, int32_t queueType,
                                 const RenderTexture* const* cameraTarget) = nullptr;
    // True (with a warning per restricted command kind) when the buffer holds
    // commands that may not run inside a native render pass.
    bool (*reportRenderPassRestrictions)(const RenderingCommandBuffer& buffer) = nullptr;
    void (*releaseTemporaryRenderTextures)(ScriptableRenderContext& context) = nullptr;

    // Native render passes; the payload is the recorded description.
    void (*beginRenderPass)(ScriptableRenderContext& context, const void* description) = nullptr;
    void (*beginSubPass)(ScriptableRenderContext& context, const void* description) = nullptr;
    void (*endRenderPass)(ScriptableRenderContext& context) = nullptr;
    // At destruction: back-buffer emulation and the passes' temporaries.
    void (*finishRenderPasses)(ScriptableRenderContext& context) = nullptr;

    // Camera steps: velocity refresh, the skybox draw with its command buffers,
    // and the camera manager's render-object callbacks.
    void (*updateCameraVelocity)(Camera& camera) = nullptr;
    void (*renderSkybox)(Camera& camera) = nullptr;
    void (*invokeRenderObjectCallbacks)() = nullptr;

    // The screen-space overlay canvases of a display, and the second overlay.
    void (*drawOverlayCanvases)(int32_t display) = nullptr;
    void (*drawSecondOverlay)(int32_t display) = nullptr;

    // Recomputes the process-wide SRP-batcher-active flag after every Submit.
    void (*refreshSRPBatcherActive)() = nullptr;
};
ScriptableRenderContextHooks& GetScriptableRenderContextHooks();

// The steps an empty slot skips, each with its own message.
enum class RenderContextStep : uint8_t
{
    kReleaseTemporaries,
    kCopyCommandBuffers,
    kSRPBatcherFlag,
    kShadowPreparation,
    kDrawPreparation,
    kBackBufferCopy,
    kCameraVelocity,
    kShadowSplitCullingPlanes,
    kRendererListQueries,
    kDrawRenderers,
    kOverlayCanvases,
    kCommandBufferExecution,
    kSkybox,
    kRenderObjectCallbacks,
    kNativeRenderPasses,
    kCount,
};

// True when the slot of `step` is filled; otherwise says once that the step is skipped.
bool IsRenderContextStepAvailable(bool filled, RenderContextStep step);
