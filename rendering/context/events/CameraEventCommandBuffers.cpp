/*
 * Keeps two parallel arrays per event, the attached buffers and their masks, which adding,
 * removing and copying change together. Every entry owns one reference on its buffer, taken when
 * it is added or copied and released when it is removed or the list is destroyed. Running an event
 * walks its entries in order, skips those whose mask does not meet the pass and executes the rest
 * inside a profile marker, with a fence wait first for a buffer on another queue than the graphics
 * one.
 */
#include "rendering/context/events/CameraEventCommandBuffers.h"

#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/textures/GPUFenceManager.h"
#include "rendering/context/commands/CommandBufferExecution.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"

namespace
{
// One run of records, camera events first, so that an event's marker is found by its index.
ProfilerMarker s_EventMarkers[CameraEventCommandBuffers::kCameraEventCount + CameraEventCommandBuffers::kLightEventCount] = {
    { kProfilerCategoryRender, "CommandBuffer.BeforeDepthTexture" },
    { kProfilerCategoryRender, "CommandBuffer.AfterDepthTexture" },
    { kProfilerCategoryRender, "CommandBuffer.BeforeDepthNormalsTexture" },
    { kProfilerCategoryRender, "CommandBuffer.AfterDepthNormalsTexture" },
    { kProfilerCategoryRender, "CommandBuffer.BeforeGBuffer" },
    { kProfilerCategoryRender, "CommandBuffer.AfterGBuffer" },
    { kProfilerCategoryRender, "CommandBuffer.BeforeLighting" },
    { kProfilerCategoryRender, "CommandBuffer.AfterLighting" },
    { kProfilerCategoryRender, "CommandBuffer.BeforeFinalPass" },
    { kProfilerCategoryRender, "CommandBuffer.AfterFinalPass" },
    { kProfilerCategoryRender, "CommandBuffer.BeforeForwardOpaque" },
    { kProfilerCategoryRender, "CommandBuffer.AfterForwardOpaque" },
    { kProfilerCategoryRender, "CommandBuffer.BeforeImageEffectsOpaque" },
    { kProfilerCategoryRender, "CommandBuffer.AfterImageEffectsOpaque" },
    { kProfilerCategoryRender, "CommandBuffer.BeforeSkybox" },
    { kProfilerCategoryRender, "CommandBuffer.AfterSkybox" },
    { kProfilerCategoryRender, "CommandBuffer.BeforeForwardAlpha" },
    { kProfilerCategoryRender, "CommandBuffer.AfterForwardAlpha" },
    { kProfilerCategoryRender, "CommandBuffer.BeforeImageEffects" },
    { kProfilerCategoryRender, "CommandBuffer.AfterImageEffects" },
    { kProfilerCategoryRender, "CommandBuffer.AfterEverything" },
    { kProfilerCategoryRender, "CommandBuffer.BeforeReflections" },
    { kProfilerCategoryRender, "CommandBuffer.AfterReflections" },
    { kProfilerCategoryRender, "CommandBuffer.BeforeHaloAndLensFlares" },
    { kProfilerCategoryRender, "CommandBuffer.AfterHaloAndLensFlares" },
    { kProfilerCategoryRender, "CommandBuffer.BeforeShadowMap" },
    { kProfilerCategoryRender, "CommandBuffer.AfterShadowMap" },
    { kProfilerCategoryRender, "CommandBuffer.BeforeScreenspaceMask" },
    { kProfilerCategoryRender, "CommandBuffer.AfterScreenspaceMask" },
    { kProfilerCategoryRender, "CommandBuffer.BeforeShadowMapPass" },
    { kProfilerCategoryRender, "CommandBuffer.AfterShadowMapPass" },
};

// Asynchronous work must start after the graphics work recorded so far.
void WaitForGraphicsWork(GfxDevice& device)
{
    // The pending stack holds the fence's only reference and lets it go once it passed.
    GPUFenceRecord* fence = CreateGPUFence(0);
    // With no fence to be had the caller goes on, and the buffer runs without a wait before it.
    if (fence == nullptr)
        return;
    // The insertion marks the point the wait is for, so it has to come first.
    InsertGPUFence(device, *fence);
    WaitOnGPUFence(device, *fence);
}
}

const ProfilerMarker* GetCameraEventMarkers()
{
    return s_EventMarkers;
}

const ProfilerMarker* GetLightEventMarkers()
{
    // Light events count from 0 again: light event 0 is record 25, BeforeShadowMap, and light
    // event 5 is record 30.
    return s_EventMarkers + CameraEventCommandBuffers::kCameraEventCount;
}

// Gives each event its pair of empty arrays up front, so the other methods can index by event at
// once. The event they are given must lie in 0 to eventCount - 1.
CameraEventCommandBuffers::CameraEventCommandBuffers(MemLabelId label, int32_t eventCount)
    : m_Buffers(label), m_Masks(label), m_Label(label)
{
    m_Buffers.resize_initialized(static_cast<size_t>(eventCount), dynamic_array<RenderingCommandBuffer*>(label), true);
    m_Masks.resize_initialized(static_cast<size_t>(eventCount), dynamic_array<int32_t>(label), true);
}

// Delegates first, so that the arrays of all the source's events exist before the loop fills them.
CameraEventCommandBuffers::CameraEventCommandBuffers(const CameraEventCommandBuffers& source)
    : CameraEventCommandBuffers(source.m_Label, source.GetEventCount())
{
    for (size_t event = 0; event < m_Buffers.size(); ++event)
    {
        for (RenderingCommandBuffer* buffer : source.m_Buffers[event])
        {
            // One reference per entry, not per buffer: a buffer attached twice gains two, as
            // RemoveAll will later release two.
            buffer->Retain();
            m_Buffers[event].push_back(buffer);
        }
        m_Masks[event] = source.m_Masks[event];
    }
}

CameraEventCommandBuffers::~CameraEventCommandBuffers()
{
    // The arrays hold plain pointers, so the references have to be given back explicitly.
    RemoveAll();
}

void CameraEventCommandBuffers::AddCommandBuffer(int32_t event, RenderingCommandBuffer& buffer, int32_t mask)
{
    // No search for an earlier entry: a buffer attached twice runs twice and holds two references.
    buffer.Retain();
    m_Buffers[event].push_back(&buffer);
    m_Masks[event].push_back(mask);
}

void CameraEventCommandBuffers::RemoveCommandBuffer(int32_t event, const RenderingCommandBuffer& buffer)
{
    dynamic_array<RenderingCommandBuffer*>& buffers = m_Buffers[event];
    dynamic_array<int32_t>& masks = m_Masks[event];
    // One pass: the entries kept close up in order, instead of an erase (and a move of all after it) per entry.
    size_t kept = 0;
    size_t removed = 0;
    // The list's own non-const pointer, needed for Release because the parameter is const. It
    // stays null when nothing matches, and the release loop then runs zero times.
    RenderingCommandBuffer* going = nullptr;
    // With entries A B A C and A going, B moves to slot 0 and C to slot 1; kept and removed both
    // end at 2.
    for (size_t i = 0; i < buffers.size(); ++i)
    {
        if (buffers[i] == &buffer)
        {
            going = buffers[i];
            ++removed;
            continue;
        }
        // kept never passes i, so a slot is overwritten only after its entry was read.
        buffers[kept] = buffers[i];
        masks[kept++] = masks[i];
    }
    buffers.resize_uninitialized(kept);
    masks.resize_uninitialized(kept);
    // Released once the list no longer names it: the last reference may free the buffer.
    for (size_t i = 0; i < removed; ++i)
        going->Release();
}

void CameraEventCommandBuffers::RemoveCommandBuffers(int32_t event)
{
    for (RenderingCommandBuffer* buffer : m_Buffers[event])
        buffer->Release();
    // The event keeps its two arrays, now empty, and can take buffers again.
    m_Buffers[event].clear();
    m_Masks[event].clear();
}

void CameraEventCommandBuffers::RemoveAll()
{
    for (int32_t event = 0; event < GetEventCount(); ++event)
        RemoveCommandBuffers(event);
}

int32_t CameraEventCommandBuffers::GetCommandBufferCount() const
{
    size_t count = 0;
    for (const dynamic_array<RenderingCommandBuffer*>& buffers : m_Buffers)
        count += buffers.size();
    return static_cast<int32_t>(count);
}

void CameraEventCommandBuffers::ExecuteCommandBuffers(int32_t event, int32_t mask, GlobalShaderState& passContext,
                                                      const ProfilerMarker* markers) const
{
    const dynamic_array<RenderingCommandBuffer*>& buffers = m_Buffers[event];
    GfxDevice* device = GetGfxDevice();
    // Returns before the marker opens, so an event without entries leaves no trace in the profile.
    // An event whose entries are all masked out still opens and closes its marker.
    if (buffers.empty() || device == nullptr)
        return;
    // The device takes a non-const marker while the tables are handed out as const; the records
    // themselves are not const, so the cast is allowed.
    ProfilerMarker* marker = const_cast<ProfilerMarker*>(markers + event);
    device->BeginProfileEvent(marker);
    for (size_t i = 0; i < buffers.size(); ++i)
    {
        // One shared bit is enough: an entry with mask 0x6 runs for passes 0x2 and 0x4 but not for
        // 0x1, and one with mask 0 never runs.
        if ((m_Masks[event][i] & mask) == 0)
            continue;
        const RenderingCommandBuffer& buffer = *buffers[i];
        // Asked for each buffer, so two asynchronous ones in a row each get a fence of their own.
        if (buffer.GetQueueType() != RenderingCommandBuffer::kGraphicsQueue)
            WaitForGraphicsWork(*device);
        ExecuteCommandBuffer(buffer, passContext, false, nullptr, buffer.GetQueueType(), nullptr);
    }
    device->EndProfileEvent(marker);
}
