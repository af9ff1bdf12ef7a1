#include "lighting/lights/LightCommandBuffers.h"

#include "core/log/Log.h"
#include "lighting/lights/Light.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/context/events/CameraEventCommandBuffers.h"

void LightAddCommandBufferAsync(Light& light, int32_t event, RenderingCommandBuffer* buffer, int32_t shadowPassMask, int32_t queueType)
{
    if (buffer == nullptr)
    {
        LogFormat(kLogError, "null CommandBuffer passed to Light.AddCommandBuffer");
        return;
    }
    buffer->SetQueueType(queueType);
    light.GetWritableCommandBuffers().AddCommandBuffer(event, *buffer, shadowPassMask);
}

void LightAddCommandBuffer(Light& light, int32_t event, RenderingCommandBuffer* buffer, int32_t shadowPassMask)
{
    LightAddCommandBufferAsync(light, event, buffer, shadowPassMask, RenderingCommandBuffer::kGraphicsQueue);
}

void LightRemoveCommandBuffer(Light& light, int32_t event, const RenderingCommandBuffer& buffer)
{
    light.GetWritableCommandBuffers().RemoveCommandBuffer(event, buffer);
}

void LightRemoveCommandBuffers(Light& light, int32_t event)
{
    light.GetWritableCommandBuffers().RemoveCommandBuffers(event);
}

void LightRemoveAllCommandBuffers(Light& light)
{
    light.GetWritableCommandBuffers().RemoveAll();
}

const dynamic_array<RenderingCommandBuffer*>& LightGetCommandBuffers(const Light& light, int32_t event)
{
    return light.GetSharedData().commandBuffers.GetCommandBuffers(event);
}

int32_t LightGetCommandBufferCount(const Light& light)
{
    return light.GetSharedData().commandBuffers.GetCommandBufferCount();
}

void ExecuteLightEvent(const SharedLightData& light, int32_t event, int32_t shadowPass, GlobalShaderState& passContext)
{
    light.commandBuffers.ExecuteCommandBuffers(event, shadowPass, passContext, GetLightEventMarkers());
}
