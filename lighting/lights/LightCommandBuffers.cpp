/*
 * Attaches, detaches, lists and runs command buffers on a light, keyed by a light event and, when
 * adding, by a shadow pass mask. Edits go through the light's GetWritableCommandBuffers, while
 * queries read the lists in its shared data and so do not ask for writable access. The functions
 * that change or read the list of one event check that event first and do nothing, or return an
 * empty list, when it is refused.
 */
#include "lighting/lights/LightCommandBuffers.h"

#include "core/log/Log.h"
#include "lighting/lights/Light.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/context/events/CameraEventCommandBuffers.h"

namespace
{
    // The lists are indexed by the event as managed code passes it: one outside them is refused.
    bool IsLightEvent(int32_t event)
    {
        if (event >= 0 && event < CameraEventCommandBuffers::kLightEventCount)
            return true;
        LogFormat(kLogError, "Invalid LightEvent value %d.", event);
        return false;
    }
}

void LightAddCommandBufferAsync(Light& light, int32_t event, RenderingCommandBuffer* buffer, int32_t shadowPassMask, int32_t queueType)
{
    if (buffer == nullptr)
    {
        LogFormat(kLogError, "null CommandBuffer passed to Light.AddCommandBuffer");
        return;
    }
    if (!IsLightEvent(event))
        return;
    // Set on the buffer itself, and only once both checks have passed, so a refused call leaves
    // the buffer's queue type as it was.
    buffer->SetQueueType(queueType);
    light.GetWritableCommandBuffers().AddCommandBuffer(event, *buffer, shadowPassMask);
}

void LightAddCommandBuffer(Light& light, int32_t event, RenderingCommandBuffer* buffer, int32_t shadowPassMask)
{
    LightAddCommandBufferAsync(light, event, buffer, shadowPassMask, RenderingCommandBuffer::kGraphicsQueue);
}

void LightRemoveCommandBuffer(Light& light, int32_t event, const RenderingCommandBuffer& buffer)
{
    if (IsLightEvent(event))
        light.GetWritableCommandBuffers().RemoveCommandBuffer(event, buffer);
}

void LightRemoveCommandBuffers(Light& light, int32_t event)
{
    if (IsLightEvent(event))
        light.GetWritableCommandBuffers().RemoveCommandBuffers(event);
}

void LightRemoveAllCommandBuffers(Light& light)
{
    light.GetWritableCommandBuffers().RemoveAll();
}

const dynamic_array<RenderingCommandBuffer*>& LightGetCommandBuffers(const Light& light, int32_t event)
{
    // The result is a reference, so the empty list has to outlive the call: one static instance
    // serves every refused event.
    static const dynamic_array<RenderingCommandBuffer*> s_None(MemLabelId::Renderer);
    if (!IsLightEvent(event))
        return s_None;
    return light.GetSharedData().commandBuffers.GetCommandBuffers(event);
}

int32_t LightGetCommandBufferCount(const Light& light)
{
    return light.GetSharedData().commandBuffers.GetCommandBufferCount();
}

void ExecuteLightEvent(const SharedLightData& light, int32_t event, int32_t shadowPass, GlobalShaderState& passContext)
{
    // The event goes to the lists as given, with no range check or log of its own.
    light.commandBuffers.ExecuteCommandBuffers(event, shadowPass, passContext, GetLightEventMarkers());
}
