#pragma once
// Overlapping coloured strips, one draw each, for comparing parallel render
// jobs with one thread: strip q covers columns q % width to q % width + 7 of
// the whole target, so the image depends on the order of the draws.

#include <cstdint>

#include "graphics/device/GfxDevice.h"

class GfxBuffer;
class GfxDeviceMetalBase;
class GfxDeviceMetal;
class GpuProgram;
class MTLDevice;
class VertexDeclaration;

// Strips [first, first + count) as one item of a parallel render batch.
struct MetalStripItem : GfxParallelRenderItem
{
    int32_t first = 0;
    int32_t count = 0;
};

class MetalStripScene
{
public:
    MetalStripScene(GfxDeviceMetal& device, MTLDevice& metal, int32_t stripCount, int32_t targetWidth);
    ~MetalStripScene();
    MetalStripScene(const MetalStripScene&) = delete;
    MetalStripScene& operator=(const MetalStripScene&) = delete;

    bool IsReady() const { return m_Ready; }
    // Draws strips [first, first + count) on `device`, one draw call each.
    void Draw(GfxDeviceMetalBase& device, int32_t first, int32_t count) const;
    // The batch's job function: `item` a MetalStripItem, `scene` the scene.
    static void DrawItem(void* item, void* scene);

private:
    GfxDeviceMetal& m_Device;
    GpuProgram* m_Vertex = nullptr;
    GpuProgram* m_Fragment = nullptr;
    GfxBuffer* m_Vertices = nullptr;
    GfxBuffer* m_Indices = nullptr;
    VertexDeclaration* m_Declaration = nullptr;
    bool m_Ready = false;
};
