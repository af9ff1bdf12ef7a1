#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"

class GlobalShaderState;
class Light;
class RenderingCommandBuffer;
class SharedLightData;

// The light's command-buffer natives. `shadowPassMask` selects the shadow
// passes a buffer runs in; a null buffer is refused with an error, and so is
// an event outside the light events (reading one gives an empty list).
void LightAddCommandBuffer(Light& light, int32_t event, RenderingCommandBuffer* buffer, int32_t shadowPassMask);
void LightAddCommandBufferAsync(Light& light, int32_t event, RenderingCommandBuffer* buffer, int32_t shadowPassMask, int32_t queueType);
void LightRemoveCommandBuffer(Light& light, int32_t event, const RenderingCommandBuffer& buffer);
void LightRemoveCommandBuffers(Light& light, int32_t event);
void LightRemoveAllCommandBuffers(Light& light);
const dynamic_array<RenderingCommandBuffer*>& LightGetCommandBuffers(const Light& light, int32_t event);
int32_t LightGetCommandBufferCount(const Light& light);

// What the shadow rendering runs at a light event for the shadow pass it renders.
void ExecuteLightEvent(const SharedLightData& light, int32_t event, int32_t shadowPass, GlobalShaderState& passContext);
