/*
 * Issues draws that have no mesh, in direct, indexed and indirect variants. Each variant fetches
 * the device, runs the argument and capability checks, makes one device call and then adds to the
 * frame statistics; a failed check returns before anything is drawn. Quads take a detour through a
 * shared index buffer when the device cannot draw them. The variants ending in Now put one gate in
 * front, CheckLastSetPass, and otherwise forward to the same functions.
 */
#include "rendering/context/immediate/ProceduralDraws.h"

#include <cstdint>

#include "core/log/Log.h"
#include "graphics/device/FrameStats.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "rendering/context/immediate/ImmediateSetPass.h"

namespace
{
constexpr int32_t kHullStage = 4;
constexpr int32_t kDomainStage = 5;
// Beyond this many vertices (16,384 quads) the quad indices need 32 bits.
constexpr int32_t kMaxQuadVertices16 = 65539;

bool HasInstancing()
{
    return GetGraphicsCaps().HasFeatures(kShaderRequireInstancing);
}

// A negative count would reach the device as one of about four billion; zero has nothing to draw.
bool CountsDrawable(const char* counted, int32_t count, int32_t instanceCount)
{
    if (count < 0 || instanceCount < 0)
    {
        LogFormat(kLogError, "Graphics.DrawProcedural with a negative %s count (%d) or instance count (%d)", counted, count, instanceCount);
        return false;
    }
    // Zero is refused without a log, unlike a negative count.
    return count > 0 && instanceCount > 0;
}

bool InstancingAllowed(int32_t instanceCount)
{
    // A single instance is an ordinary draw and needs no instancing support. Callers run
    // CountsDrawable first, so the count here is at least 1.
    if (instanceCount < 2 || HasInstancing())
        return true;
    LogFormat(kLogError, "Can't do instanced Graphics.DrawProcedural");
    return false;
}

bool IndirectAllowed(uint32_t argumentBuffer)
{
    // The instance count sits in the argument buffer, where it cannot be checked here, so
    // instancing is required whatever the buffer holds.
    if (!HasInstancing() || !GetGraphicsCaps().hasIndirectArguments)
    {
        LogFormat(kLogError, "Can't do indirect Graphics.DrawProcedural");
        return false;
    }
    if (argumentBuffer == 0)
    {
        LogFormat(kLogError, "Graphics.DrawProceduralIndirect with invalid buffer");
        return false;
    }
    return true;
}

void CountDraw(uint64_t primitives, uint64_t vertices)
{
    FrameStats* stats = GetFrameStats();
    if (stats == nullptr)
        return;
    stats->Add(FrameStats::kBatches, 1);
    stats->Add(FrameStats::kDrawCalls, 1);
    stats->Add(FrameStats::kTriangles, primitives);
    stats->Add(FrameStats::kVertices, vertices);
}

bool DrawsQuadsItself(const GfxDevice& device)
{
    // An active hull or domain stage takes the quad's vertices as a patch; splitting them into
    // triangles would change its input.
    return GetGraphicsCaps().hasNativeQuad || device.IsShaderActive(kHullStage) || device.IsShaderActive(kDomainStage);
}

void DrawEmulatedQuads(GfxDevice& device, int32_t vertexCount, int32_t instanceCount)
{
    if (vertexCount < 4)
        return;
    // 65,539 vertices make 16,384 whole quads, whose highest index is 65,535; one vertex more
    // completes another quad and passes the 16-bit range.
    if (vertexCount > kMaxQuadVertices16 && !GetGraphicsCaps().has32BitIndexBuffer)
    {
        LogFormat(kLogError, "Too much quads for DrawProcedural (platform does not support 32bits index buffer)");
        return;
    }
    // Leftover vertices are dropped: 7 vertices make one quad, drawn with 6 indices and counted as
    // 2 triangles.
    const int32_t quads = vertexCount / 4;
    // The draw counts its indices in 32 bits; past that the index buffer asked for would be gigabytes.
    if (quads > INT32_MAX / 6)
    {
        LogFormat(kLogError, "Too much quads for DrawProcedural (%d vertices need more indices than one draw can count)", vertexCount);
        return;
    }
    GfxBuffer* indices = device.GetProceduralQuadIndexBuffer(quads);
    if (indices == nullptr)
    {
        LogFormat(kLogError, "Unable to create ProceduralQuad Index Buffer");
        return;
    }
    // Six indices a quad, for two triangles; the check above keeps the product within int32_t.
    device.DrawIndexedNullGeometry(kProceduralTriangles, indices->GetBufferID(), quads * 6, instanceCount, 0);
    CountDraw(uint64_t(quads) * 2 * uint64_t(instanceCount), uint64_t(vertexCount) * uint64_t(instanceCount));
}
}

uint64_t ProceduralPrimitiveCount(int32_t topology, uint64_t count)
{
    switch (topology)
    {
        case kProceduralTriangles: return count / 3;
        // The counts are unsigned, so short strips need the guard: 1 - 2 would wrap to a huge
        // number.
        case kProceduralTriangleStrip: return count < 2 ? 0 : count - 2;
        // Dividing first drops an incomplete quad: 7 gives 1 * 2 = 2, where 7 * 2 / 4 would give
        // 3.
        case kProceduralQuads: return count / 4 * 2;
        case kProceduralLines: return count / 2;
        case kProceduralLineStrip: return count == 0 ? 0 : count - 1;
        case kProceduralPoints: return count;
        default: return 0;
    }
}

void DrawProcedural(int32_t topology, int32_t vertexCount, int32_t instanceCount)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr || !CountsDrawable("vertex", vertexCount, instanceCount) || !InstancingAllowed(instanceCount))
        return;
    // Returns at once because the emulation both draws and counts by itself; falling through would
    // draw the quads twice.
    if (topology == kProceduralQuads && !DrawsQuadsItself(*device))
        return DrawEmulatedQuads(*device, vertexCount, instanceCount);
    device->DrawNullGeometry(topology, vertexCount, instanceCount);
    // Widened before multiplying: 100,000 vertices in 100,000 instances are 10 billion, past 32
    // bits.
    const uint64_t instances = uint64_t(instanceCount);
    CountDraw(ProceduralPrimitiveCount(topology, uint64_t(vertexCount)) * instances, uint64_t(vertexCount) * instances);
}

void DrawProceduralIndexed(int32_t topology, uint32_t indexBuffer, int32_t indexCount, int32_t instanceCount, int32_t startIndex)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr || !CountsDrawable("index", indexCount, instanceCount) || !InstancingAllowed(instanceCount))
        return;
    // The device reads the indices from the start index on: a negative one would read before the buffer.
    if (startIndex < 0)
    {
        LogFormat(kLogError, "Graphics.DrawProcedural with a negative start index (%d)", startIndex);
        return;
    }
    device->DrawIndexedNullGeometry(topology, indexBuffer, indexCount, instanceCount, startIndex);
    const uint64_t instances = uint64_t(instanceCount);
    CountDraw(ProceduralPrimitiveCount(topology, uint64_t(indexCount)) * instances, uint64_t(indexCount) * instances);
}

void DrawProceduralIndirect(int32_t topology, uint32_t argumentBuffer, uint32_t byteOffset)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr || !IndirectAllowed(argumentBuffer))
        return;
    // The emulation needs the vertex count to size its index buffer, and here that count is in the
    // argument buffer, so quads are refused.
    if (topology == kProceduralQuads && !GetGraphicsCaps().hasNativeQuad)
    {
        LogFormat(kLogError, "DrawProceduralIndirect can't draw quads if platform does not support quad topology");
        return;
    }
    device->DrawNullGeometryIndirect(topology, argumentBuffer, byteOffset);
    // Vertex and primitive counts are only in the argument buffer, so just the batch and the draw
    // call are counted.
    CountDraw(0, 0);
}

void DrawProceduralIndexedIndirect(int32_t topology, uint32_t indexBuffer, uint32_t argumentBuffer, uint32_t byteOffset)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr || !IndirectAllowed(argumentBuffer))
        return;
    device->DrawIndexedNullGeometryIndirect(topology, indexBuffer, argumentBuffer, byteOffset);
    CountDraw(0, 0);
}

void DrawProceduralNow(int32_t topology, int32_t vertexCount, int32_t instanceCount)
{
    if (CheckLastSetPass("DrawProceduralNow"))
        DrawProcedural(topology, vertexCount, instanceCount);
}

void DrawProceduralIndexedNow(int32_t topology, uint32_t indexBuffer, int32_t indexCount, int32_t instanceCount)
{
    // Start index 0: this entry point has no parameter for it.
    if (CheckLastSetPass("DrawProceduralIndexedNow"))
        DrawProceduralIndexed(topology, indexBuffer, indexCount, instanceCount, 0);
}

void DrawProceduralIndirectNow(int32_t topology, uint32_t argumentBuffer, uint32_t byteOffset)
{
    if (CheckLastSetPass("DrawProceduralIndirectNow"))
        DrawProceduralIndirect(topology, argumentBuffer, byteOffset);
}

void DrawProceduralIndexedIndirectNow(int32_t topology, uint32_t indexBuffer, uint32_t argumentBuffer, uint32_t byteOffset)
{
    if (CheckLastSetPass("DrawProceduralIndexedIndirectNow"))
        DrawProceduralIndexedIndirect(topology, indexBuffer, argumentBuffer, byteOffset);
}
