/*
 * Records the calls of a render loop as commands and owns what those commands refer to until a
 * submit or the destructor releases it. Small arguments are copied into pages of the context's
 * pool and reached by pointer, while draws, shadow draws and command-buffer copies go into arrays
 * of their own and are reached by index. The constructor links the context into a main-thread
 * list, which the static lookups walk to tell whether an address still belongs to something live.
 * Cull results and the holds on their cameras' renderers outlast a submit and go in the
 * destructor.
 */
#include "rendering/context/ScriptableRenderContext.h"

#include <cstring>

#include "core/memory/MemoryManager.h"
#include "graphics/textures/InstanceRenderDataCache.h"
#include "graphics/textures/RenderTexture.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/context/ScriptableRenderContextHooks.h"

namespace
{
    // Must stay a power of two, because AllocatePayload rounds with a mask.
    constexpr uint32_t kPayloadAlignment = 16;

    // Commands keep the id, since a camera pointer could dangle by the time they run; 0 stands for
    // no camera.
    int32_t InstanceIDOf(const Camera* camera) { return camera != nullptr ? camera->GetInstanceID() : 0; }

    // Only a camera in memory has a list to keep.
    Camera* LoadedCamera(int32_t instanceID)
    {
        // The id may name an object of another type, so the type is tested before the downcast.
        Object* object = Object::IDToPointer(instanceID);
        return object != nullptr && object->Is<Camera>() ? static_cast<Camera*>(object) : nullptr;
    }

    // Contexts are made, submitted and ended on the main thread only.
    ScriptableRenderContext* s_LiveContexts = nullptr;
    uint32_t s_NextListGeneration = 1;
}

uint32_t ScriptableRenderContext::TakeListGeneration()
{
    // Numbering starts at 1: the first context gets 1, and its first Submit takes 2 if no other
    // context was made in between.
    return s_NextListGeneration++;
}

ScriptableRenderContext* ScriptableRenderContext::FindLive(const ScriptableRenderContext* address)
{
    for (ScriptableRenderContext* context = s_LiveContexts; context != nullptr; context = context->m_NextLive)
    {
        // The address is compared and not dereferenced, so a pointer to an ended context may be
        // passed. A later context at the same address matches too; the list generation tells the
        // two apart.
        if (context == address)
            return context;
    }
    return nullptr;
}

bool ScriptableRenderContext::AreLiveCullResults(const CullResults* results)
{
    for (const ScriptableRenderContext* context = s_LiveContexts; context != nullptr; context = context->m_NextLive)
    {
        for (const CullResults* own : context->m_CullResults)
        {
            if (own == results)
                return true;
        }
    }
    return false;
}

bool ScriptableRenderContext::AnotherLiveContextCulled(int32_t cameraInstanceID) const
{
    for (const ScriptableRenderContext* context = s_LiveContexts; context != nullptr; context = context->m_NextLive)
    {
        // The destructor has already unlinked its context when it asks this; the test keeps the
        // answer right for a context still in the list.
        if (context == this)
            continue;
        for (const CullResults* results : context->m_CullResults)
        {
            // This reads through the pointer, so a context that others can still find must not
            // hold deleted results.
            if (results->ownerInstanceID == cameraInstanceID)
                return true;
        }
    }
    return false;
}

ScriptableRenderContext::ScriptableRenderContext()
    : m_Pages("ScriptableRenderContext", MemLabelId::TempJobAlloc, ScratchPagePool::Exhaustion::kReturnNull)
{
    m_Payloads.Initialize(m_Pages);
    m_Commands.reserve(kReservedCommands);
    m_ListGeneration = TakeListGeneration();
    m_NextLive = s_LiveContexts;
    s_LiveContexts = this;
}

ScriptableRenderContext::~ScriptableRenderContext()
{
    // Unlinked before anything is released, so the lookups no longer find a context that is being
    // taken apart. The link is a pointer to the pointer that leads here, which makes the head no
    // special case. The walk has no null test: it relies on the constructor having linked this
    // context.
    ScriptableRenderContext** link = &s_LiveContexts;
    while (*link != this)
        link = &(*link)->m_NextLive;
    *link = m_NextLive;
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    if (hooks.finishRenderPasses != nullptr)
        hooks.finishRenderPasses(*this);
    // Results go before the camera holds, because they read the intermediate renderers that the
    // holds keep.
    ReleaseCullResults();
    ReleaseCulledCameras();
    // What was recorded after the last Submit is dropped unexecuted.
    ReleaseDrawRecords();
    ReleaseCommandBuffers();
    // With no temporaries the step is not even asked about, so an empty slot is not reported for
    // nothing.
    if (!m_TemporaryRenderTextures.empty() &&
        IsRenderContextStepAvailable(hooks.releaseTemporaryRenderTextures != nullptr, RenderContextStep::kReleaseTemporaries))
        hooks.releaseTemporaryRenderTextures(*this);
    // The payload buffer points into the pool's pages, so it lets go of them before the pool
    // resets.
    m_Payloads.Clear();
    m_Pages.Reset();
}

RenderTexture* ContextTemporaryRenderTexture::GetTexture() const
{
    return textureID != 0 ? dynamic_instanceID_cast<RenderTexture>(textureID) : nullptr;
}

void* ScriptableRenderContext::AllocatePayload(uint32_t size)
{
    // Rounds up to a multiple of 16: a size of 20 gives 35 masked to 32, and 16 stays 16.
    const uint32_t aligned = (size + kPayloadAlignment - 1) & ~(kPayloadAlignment - 1);
    // A payload that ends exactly at the page's end still fits; with 32752 bytes used, 16 more fit
    // but 32 need a new page. One larger than kPageSize asks for a page of its own size, so 40000
    // bytes ask for 40000.
    if (m_Payloads.currentPage == nullptr || m_Payloads.usedBytes + aligned > m_Payloads.pageSize)
        ScratchPageBufferAcquirePage(m_Payloads, aligned > kPageSize ? aligned : kPageSize);
    if (m_Payloads.currentPage == nullptr)
        return nullptr;
    void* payload = static_cast<uint8_t*>(m_Payloads.currentPage) + m_Payloads.usedBytes;
    // Advancing by the rounded size keeps the next payload's offset a multiple of 16.
    m_Payloads.usedBytes += aligned;
    return payload;
}

void ScriptableRenderContext::AddCommand(int32_t kind, void* payload, int32_t index)
{
    m_Commands.push_back(RenderLoopCommand{ kind, index, payload });
}

void ScriptableRenderContext::AddBytesCommand(int32_t kind, const void* bytes, uint32_t size)
{
    // Without a page the command is dropped; the pool has reported it.
    void* payload = AllocatePayload(size);
    if (payload == nullptr)
        return;
    // The caller's bytes may go away after the call; the copy lasts until the pages are reset.
    std::memcpy(payload, bytes, size);
    // Index -1 fails IsIndexOf, so a payload command cannot be taken for an indexed one.
    AddCommand(kind, payload, -1);
}

template<class Payload>
void ScriptableRenderContext::AddPayloadCommand(int32_t kind, const Payload& payload)
{
    // The payload is copied bytewise and its destructor is not run, so its type must be trivially
    // copyable.
    AddBytesCommand(kind, &payload, sizeof(Payload));
}

void ScriptableRenderContext::DrawRenderers(const DrawRenderersRecord& record)
{
    m_DrawRecords.push_back(record);
    // The caller's state is overwritten, because PrepareDraws skips a record that is not
    // kRecorded. The stored record's tagValues and stateBlocks are later freed from TempJobAlloc
    // by ReleaseDrawRecords.
    m_DrawRecords.back().state = DrawRenderersRecord::kRecorded;
    AddCommand(kRenderLoopDrawRenderers, nullptr, static_cast<int32_t>(m_DrawRecords.size() - 1));
}

uint32_t ScriptableRenderContext::AddRendererList(const DrawRenderersRecord& record)
{
    // PrepareDraws walks the records and not the commands, so this one is prepared at Submit even
    // though no command names it. Its index holds until Submit clears the array.
    m_DrawRecords.push_back(record);
    m_DrawRecords.back().state = DrawRenderersRecord::kRecorded;
    return uint32_t(m_DrawRecords.size() - 1);
}

void ScriptableRenderContext::DrawShadows(const ShadowDrawingSettings& settings)
{
    // Recording order matters: splits share a shadow pass only when they are recorded one after
    // another.
    m_ShadowDraws.push_back(settings);
    AddCommand(kRenderLoopDrawShadows, nullptr, static_cast<int32_t>(m_ShadowDraws.size() - 1));
}

void ScriptableRenderContext::AddCommandBuffer(int32_t kind, const RenderingCommandBuffer& buffer, int32_t queueType)
{
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    if (!IsRenderContextStepAvailable(hooks.copyCommandBuffer != nullptr, RenderContextStep::kCopyCommandBuffers))
        return;
    RenderingCommandBuffer* copy = hooks.copyCommandBuffer(buffer, queueType);
    if (copy == nullptr)
        return;
    // The context now owns the copy and hands it back in ReleaseCommandBuffers. The command is
    // added last, so a failed copy leaves no command without a buffer.
    m_CommandBuffers.push_back(copy);
    AddCommand(kind, nullptr, static_cast<int32_t>(m_CommandBuffers.size() - 1));
}

void ScriptableRenderContext::ExecuteCommandBuffer(const RenderingCommandBuffer& buffer)
{
    AddCommandBuffer(kRenderLoopExecuteCommandBuffer, buffer, kSynchronousQueueType);
}

void ScriptableRenderContext::ExecuteCommandBufferAsync(const RenderingCommandBuffer& buffer, int32_t queueType)
{
    AddCommandBuffer(kRenderLoopExecuteCommandBufferAsync, buffer, queueType);
}

void ScriptableRenderContext::SetupCameraProperties(const Camera* camera, bool stereoSetup, int32_t eye)
{
    if (stereoSetup)
        AddPayloadCommand(kRenderLoopSetupCameraPropertiesStereo, CameraEyeCommandPayload{ InstanceIDOf(camera), eye, 0 });
    else
        AddPayloadCommand(kRenderLoopSetupCameraProperties, CameraCommandPayload{ InstanceIDOf(camera) });
}

void ScriptableRenderContext::StereoEndRender(const Camera* camera, int32_t eye, bool isFinalPass)
{
    AddPayloadCommand(kRenderLoopStereoEndRender, StereoEndRenderPayload{ InstanceIDOf(camera), eye, isFinalPass ? uint8_t(1) : uint8_t(0) });
}

void ScriptableRenderContext::StartMultiEye(const Camera* camera, int32_t eye)
{
    AddPayloadCommand(kRenderLoopStartMultiEye, CameraEyeCommandPayload{ InstanceIDOf(camera), eye, 0 });
}

void ScriptableRenderContext::StopMultiEye(const Camera* camera)
{
    AddPayloadCommand(kRenderLoopStopMultiEye, CameraCommandPayload{ InstanceIDOf(camera) });
}

void ScriptableRenderContext::DrawSkybox(const Camera* camera)
{
    AddPayloadCommand(kRenderLoopDrawSkybox, CameraCommandPayload{ InstanceIDOf(camera) });
}

void ScriptableRenderContext::DrawUIOverlay(const Camera* camera)
{
    AddPayloadCommand(kRenderLoopDrawUIOverlay, CameraCommandPayload{ InstanceIDOf(camera) });
}

void ScriptableRenderContext::InvokeOnRenderObjectCallback()
{
    AddPayloadCommand(kRenderLoopInvokeOnRenderObjectCallback, FlagCommandPayload{ 1 });
}

void ScriptableRenderContext::BeginRenderPass(const void* description, uint32_t size)
{
    // Follows the recording, not the execution, which IsInsideRenderPass tells about.
    m_RenderPassOpen = 1;
    // The description is copied as plain bytes, so whatever it points to must itself last until
    // the command runs.
    AddBytesCommand(kRenderLoopBeginRenderPass, description, size);
}

void ScriptableRenderContext::BeginSubPass(const void* description, uint32_t size)
{
    AddBytesCommand(kRenderLoopBeginSubPass, description, size);
}

void ScriptableRenderContext::EndSubPass()
{
    AddPayloadCommand(kRenderLoopEndSubPass, FlagCommandPayload{ 1 });
}

void ScriptableRenderContext::EndRenderPass()
{
    m_RenderPassOpen = 0;
    AddPayloadCommand(kRenderLoopEndRenderPass, FlagCommandPayload{ 1 });
}

void ScriptableRenderContext::AddCullResults(CullResults* results)
{
    // ReleaseCullResults deletes the results under TempJobAlloc, so they must have been allocated
    // with that label.
    m_CullResults.push_back(results);
    if (Camera* camera = LoadedCamera(results->ownerInstanceID))
    {
        camera->RetainIntermediateRenderersForContextCull();
        // Listed only when the retain took place, so that releases match retains: a camera culled
        // twice is listed twice and released twice.
        m_CulledCameraIDs.push_back(results->ownerInstanceID);
    }
}

void ScriptableRenderContext::ReleaseCulledCameras()
{
    InstanceRenderDataCache* cache = GetInstanceRenderDataCache();
    for (int32_t instanceID : m_CulledCameraIDs)
    {
        if (Camera* camera = LoadedCamera(instanceID))
            camera->ReleaseIntermediateRenderersForContextCull();
        // Destroyed meanwhile, the camera left its list to the last context that culled it.
        else if (cache != nullptr && !AnotherLiveContextCulled(instanceID))
            cache->Remove(instanceID);
    }
    m_CulledCameraIDs.clear_dealloc();
}

void ScriptableRenderContext::SetRenderLoop(const dynamic_array<Camera*>* cameras, RenderLoopCallback callback, void* userData)
{
    // Keeps the caller's array by pointer, so the array must live as long as GetCameraList may be
    // used.
    m_Cameras = cameras;
    m_RenderLoopCallback = callback;
    m_RenderLoopUserData = userData;
}

void ScriptableRenderContext::SetCameraTargetOverride(bool overridden, RenderTexture* target)
{
    m_CameraTargetOverridden = overridden ? 1 : 0;
    // The flag and the id are separate: an override with a null target stores 1 and 0, so
    // HasCameraTargetOverride is true while GetCameraTargetOverride gives null.
    m_CameraTargetID = target != nullptr ? target->GetInstanceID() : 0;
}

RenderTexture* ScriptableRenderContext::GetCameraTargetOverride() const
{
    return m_CameraTargetID != 0 ? dynamic_instanceID_cast<RenderTexture>(m_CameraTargetID) : nullptr;
}
