#pragma once

#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/DynamicArray.h"

class GlobalShaderState;
class RenderingCommandBuffer;
struct ProfilerMarker;

// Command buffers attached to the fixed points ("events") of the built-in
// loops: 25 per camera, 6 per light. Every entry holds one reference on its
// buffer and carries the mask it was attached with.
class CameraEventCommandBuffers
{
public:
    static constexpr int32_t kCameraEventCount = 25;
    static constexpr int32_t kLightEventCount = 6;

    CameraEventCommandBuffers(MemLabelId label, int32_t eventCount);
    // The same buffers with their masks, each entry with a reference of its own:
    // a light copies its list when it changes while rendering holds the old one,
    // and the managed side goes on naming, removing and recording into its buffers.
    CameraEventCommandBuffers(const CameraEventCommandBuffers& source);
    CameraEventCommandBuffers& operator=(const CameraEventCommandBuffers&) = delete;
    ~CameraEventCommandBuffers();

    void AddCommandBuffer(int32_t event, RenderingCommandBuffer& buffer, int32_t mask);
    // Every entry of `buffer` at the event goes, one reference each.
    void RemoveCommandBuffer(int32_t event, const RenderingCommandBuffer& buffer);
    void RemoveCommandBuffers(int32_t event);
    void RemoveAll();
    const dynamic_array<RenderingCommandBuffer*>& GetCommandBuffers(int32_t event) const { return m_Buffers[event]; }
    int32_t GetEventCount() const { return static_cast<int32_t>(m_Buffers.size()); }
    int32_t GetCommandBufferCount() const;

    // Runs, in attachment order, the event's buffers whose mask meets `mask`,
    // inside a device profile event of markers[event]. Nothing for an empty event.
    void ExecuteCommandBuffers(int32_t event, int32_t mask, GlobalShaderState& passContext, const ProfilerMarker* markers) const;

private:
    dynamic_array<dynamic_array<RenderingCommandBuffer*>> m_Buffers;
    dynamic_array<dynamic_array<int32_t>> m_Masks;
    MemLabelId m_Label;
};

// The markers of the camera events (25, in event order) and of the light events (6).
const ProfilerMarker* GetCameraEventMarkers();
const ProfilerMarker* GetLightEventMarkers();
