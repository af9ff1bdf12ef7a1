#pragma once

#include <cstdint>

#include "core/memory/ScratchPagePool.h"
#include "core/strings/DynamicArray.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/RenderLoopCommand.h"
#include "rendering/context/ShadowDrawingSettings.h"

class Camera;
class RenderingCommandBuffer;
class RenderTexture;
struct CullResults;
struct JobBatch;
struct NativeRenderPassState;
struct ScriptableRenderContextArg;
struct ShadowPass;

// A temporary render texture that an executed command buffer obtained by name.
struct ContextTemporaryRenderTexture
{
    int32_t nameID;
    // By id: a script can reach the texture as the global texture of its name
    // and destroy it while the list still names it.
    int32_t textureID;

    // Null once the texture was destroyed.
    RenderTexture* GetTexture() const;
};

// The native side of the managed render pipeline's context for one invocation
// of its render loop. Calls are only recorded; Submit prepares every recorded
// draw at once and then executes the commands in recording order.
class ScriptableRenderContext
{
public:
    using RenderLoopCallback = void (*)(void* userData);

    static constexpr uint32_t kPageSize = 32768;
    static constexpr uint32_t kReservedCommands = 128;
    // Queue type of command buffers executed synchronously.
    static constexpr int32_t kSynchronousQueueType = 3;

    ScriptableRenderContext();
    ~ScriptableRenderContext();
    ScriptableRenderContext(const ScriptableRenderContext&) = delete;
    ScriptableRenderContext& operator=(const ScriptableRenderContext&) = delete;

    // Recording.
    void AddCommand(int32_t kind, void* payload, int32_t index);
    void DrawRenderers(const DrawRenderersRecord& record);
    void DrawShadows(const ShadowDrawingSettings& settings);
    void ExecuteCommandBuffer(const RenderingCommandBuffer& buffer);
    void ExecuteCommandBufferAsync(const RenderingCommandBuffer& buffer, int32_t queueType);
    void SetupCameraProperties(const Camera* camera, bool stereoSetup, int32_t eye);
    void StereoEndRender(const Camera* camera, int32_t eye, bool isFinalPass);
    void StartMultiEye(const Camera* camera, int32_t eye);
    void StopMultiEye(const Camera* camera);
    void DrawSkybox(const Camera* camera);
    void DrawUIOverlay(const Camera* camera);
    void InvokeOnRenderObjectCallback();
    void BeginRenderPass(const void* description, uint32_t size);
    void BeginSubPass(const void* description, uint32_t size);
    void EndSubPass();
    void EndRenderPass();
    // The context owns `results` from here on. Their camera's intermediate
    // renderers, which they read, stay until the context ends, even when the
    // camera leaves its manager meanwhile.
    void AddCullResults(CullResults* results);
    // A renderer list: recorded as DrawRenderers records it, without a command; its record index.
    uint32_t AddRendererList(const DrawRenderersRecord& record);

    // Submit: prepares and executes what was recorded since the last one, then
    // forgets it. What is recorded while it executes is dropped with the rest; a
    // Submit from within it is refused.
    void ExecuteCommands();
    // False when a command buffer executed inside a native render pass holds a
    // command that may not run there; executes nothing.
    bool SubmitForRenderPassValidation();

    // The render loop's cameras; null outside the managed render loop.
    const dynamic_array<Camera*>* GetCameraList() const { return m_Cameras; }
    void SetRenderLoop(const dynamic_array<Camera*>* cameras, RenderLoopCallback callback, void* userData);
    RenderLoopCallback GetRenderLoopCallback() const { return m_RenderLoopCallback; }
    void* GetRenderLoopCallbackUserData() const { return m_RenderLoopUserData; }

    uint32_t GetSubmitCount() const { return m_SubmitCount; }
    // Stamped into renderer lists. Renewed at every Submit and never shared with
    // another context, so a list of an earlier cycle or of an ended context that
    // left its address to a later one matches nothing.
    uint32_t GetRendererListGeneration() const { return m_ListGeneration; }
    // The context at `address` while it lives, else null: a recorded renderer
    // list keeps its context's address past the frame that context lived for.
    static ScriptableRenderContext* FindLive(const ScriptableRenderContext* address);
    // Whether a live context holds `results`: a script's CullingResults value
    // keeps their address past the context that freed them.
    static bool AreLiveCullResults(const CullResults* results);
    bool IsRenderPassOpen() const { return m_RenderPassOpen != 0; }
    // Set while a native render pass executes; the first-subpass flag is the pass hooks' own.
    bool IsInsideRenderPass() const { return m_InsideRenderPass != 0; }
    bool IsFirstSubPassPending() const { return m_FirstSubPassPending != 0; }
    void SetFirstSubPassPending(bool pending) { m_FirstSubPassPending = pending ? 1 : 0; }
    // Set by the native-pass slot when the device began the pass.
    void SetInsideRenderPass(bool inside) { m_InsideRenderPass = inside ? 1 : 0; }
    // The native passes' temporaries and back-buffer substitutes; theirs to make and free.
    NativeRenderPassState*& GetNativeRenderPassState() { return m_NativeRenderPassState; }
    // Set by camera set-up; cleared at the start of every Submit.
    bool HasCameraTargetOverride() const { return m_CameraTargetOverridden != 0; }
    // Null once the texture is gone: scripts the context calls may destroy it.
    RenderTexture* GetCameraTargetOverride() const;

    const dynamic_array<RenderLoopCommand>& GetCommands() const { return m_Commands; }
    const dynamic_array<DrawRenderersRecord>& GetDrawRenderersRecords() const { return m_DrawRecords; }
    // Renderer lists prepare and draw their records out of order.
    dynamic_array<DrawRenderersRecord>& GetDrawRenderersRecordsForUpdate() { return m_DrawRecords; }
    dynamic_array<ScriptableRenderContextArg*>& GetPreparedDraws() { return m_PreparedDraws; }
    const dynamic_array<CullResults*>& GetCullResults() const { return m_CullResults; }
    dynamic_array<ContextTemporaryRenderTexture>& GetTemporaryRenderTextures() { return m_TemporaryRenderTextures; }
    uint32_t GetPageCount() const { return m_Pages.GetPageCount(); }

private:
    // Indexed commands added by hand may point past their array.
    template<class T>
    static bool IsIndexOf(const dynamic_array<T>& array, int32_t index)
    {
        return index >= 0 && static_cast<size_t>(index) < array.size();
    }

    // Room for a payload in the current page or a fresh one; null when the
    // pages are exhausted (the pool has logged it).
    void* AllocatePayload(uint32_t size);
    template<class Payload>
    void AddPayloadCommand(int32_t kind, const Payload& payload);
    void AddBytesCommand(int32_t kind, const void* bytes, uint32_t size);
    void AddCommandBuffer(int32_t kind, const RenderingCommandBuffer& buffer, int32_t queueType);

    void ExecuteCommand(const RenderLoopCommand& command);
    void ExecuteCommandBufferCopy(int32_t index, bool synchronous);
    void SetupCamera(Camera& camera);
    void SetCameraTargetOverride(bool overridden, RenderTexture* target);
    static uint32_t TakeListGeneration();

    // Submit's phases.
    void PrepareShadowPasses(JobBatch& batch, dynamic_array<ShadowPass*>& passes);
    void PrepareDraws(JobBatch& batch);
    void ReleaseAfterSubmit(dynamic_array<ShadowPass*>& passes);
    void ReleaseDrawRecords();
    void ReleaseCommandBuffers();
    void ReleaseCullResults();
    void ReleaseCulledCameras();
    // Whether a live context other than this one holds cull results of that camera.
    bool AnotherLiveContextCulled(int32_t cameraInstanceID) const;

    struct ShadowEntry
    {
        int32_t split;
        ShadowPass* pass;
        void* casterCulling;
    };

    ScratchPagePool m_Pages;
    ScratchPageBuffer m_Payloads;
    dynamic_array<RenderLoopCommand> m_Commands{ MemLabelId::DynamicArray };
    dynamic_array<ContextTemporaryRenderTexture> m_TemporaryRenderTextures{ MemLabelId::DynamicArray };
    RenderLoopCallback m_RenderLoopCallback = nullptr;
    void* m_RenderLoopUserData = nullptr;
    uint8_t m_FirstSubPassPending = 0;
    uint8_t m_InsideRenderPass = 0;
    uint8_t m_RenderPassOpen = 0;
    // Scripts that Submit calls may hold the context and call it again.
    uint8_t m_Submitting = 0;
    uint32_t m_SubmitCount = 0;
    uint32_t m_ListGeneration = 0;
    const dynamic_array<Camera*>* m_Cameras = nullptr;
    dynamic_array<ShadowDrawingSettings> m_ShadowDraws{ MemLabelId::DynamicArray };
    dynamic_array<ShadowEntry> m_ShadowEntries{ MemLabelId::DynamicArray };
    dynamic_array<DrawRenderersRecord> m_DrawRecords{ MemLabelId::DynamicArray };
    dynamic_array<RenderingCommandBuffer*> m_CommandBuffers{ MemLabelId::DynamicArray };
    dynamic_array<ScriptableRenderContextArg*> m_PreparedDraws{ MemLabelId::DynamicArray };
    dynamic_array<CullResults*> m_CullResults{ MemLabelId::DynamicArray };
    // One entry per cull whose camera holds its list for this context.
    dynamic_array<int32_t> m_CulledCameraIDs{ MemLabelId::DynamicArray };
    uint8_t m_CameraTargetOverridden = 0;
    int32_t m_CameraTargetID = 0;
    NativeRenderPassState* m_NativeRenderPassState = nullptr;
    // The live contexts, most recent first.
    ScriptableRenderContext* m_NextLive = nullptr;
};
