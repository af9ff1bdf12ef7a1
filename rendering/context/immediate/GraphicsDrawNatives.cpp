/*
 * Turns Graphics draw calls into heap-allocated one-frame renderers that are put on the frame's
 * lists; nothing is drawn here. The calls share one path: create a renderer, fill it from the
 * arguments, then pass it to Queue, which attaches the property block, adds it to the frame and
 * supplies the bool result. The Draw calls read their shared state from QueuedDrawSettings, the
 * Render calls from RenderParams. Some non-indexed variants only forward to an indexed or common
 * function with index buffer 0, so a change there reaches both.
 */
#include "rendering/context/immediate/GraphicsDrawNatives.h"

#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"
#include "rendering/context/immediate/IntermediateNodeDraws.h"
#include "rendering/renderers/intermediate/InstancedIntermediateRenderers.h"
#include "rendering/renderers/intermediate/MeshIntermediateRenderer.h"
#include "rendering/renderers/intermediate/ProceduralIntermediateRenderer.h"
#include "rendering/renderers/intermediate/QueuedDrawSettings.h"
#include "rendering/renderers/intermediate/RenderParams.h"

namespace
{
// The renderer is set up; its properties go in before it is listed.
bool Queue(IntermediateRendererBase* renderer, ShaderPropertySheet* properties, int32_t cameraID)
{
    // Most callers skip their setup on a null renderer but still come here, so this test is what
    // turns a missing renderer into a false result.
    if (renderer == nullptr)
        return false;
    renderer->SetPropertyBlock(properties);
    // The renderer is handed over here: no caller in these functions touches or deletes it
    // afterwards, whether the result is true or false.
    return renderer->AddToFrame(cameraID);
}

// This overload and the next unpack the property block and camera id from their own parameter
// type, so both families of calls end in the same queueing step.
bool Queue(IntermediateRendererBase* renderer, const QueuedDrawSettings& settings)
{
    return Queue(renderer, settings.properties, settings.cameraID);
}

bool Queue(IntermediateRendererBase* renderer, const RenderParams& params) { return Queue(renderer, params.properties, params.cameraID); }
} // namespace

bool GraphicsDrawMesh(Mesh* mesh, int32_t subMesh, const Matrix4x4f& matrix, const QueuedDrawSettings& settings, int32_t probeAnchorID)
{
    // The mesh stays a pointer all the way into SetMesh because null is accepted here; the other
    // mesh calls take a reference.
    MeshIntermediateRenderer* renderer = new MeshIntermediateRenderer();
    if (renderer == nullptr)
        return false;
    renderer->SetMesh(matrix, mesh, settings.materialID, settings.layer, settings.castShadows, settings.receiveShadows, subMesh);
    // Probe usage and proxy volume come from the shared settings, the anchor from its own
    // argument. Both have to be set before Queue, since the function gives up the renderer there.
    renderer->SetProbeSettings(settings.lightProbeUsage, settings.proxyVolumeID, probeAnchorID);
    return Queue(renderer, settings);
}

// The bounds come from the caller, as there is no mesh to take them from; the same holds for the
// other procedural draws that take settings.
bool GraphicsDrawProcedural(const QueuedDrawSettings& settings, const AABB& bounds, int32_t topology, int32_t vertexCount, int32_t instanceCount)
{
    ProceduralIntermediateRenderer* renderer = new ProceduralIntermediateRenderer();
    if (renderer != nullptr)
        renderer->Setup(settings.materialID, bounds, topology, vertexCount, instanceCount, settings.layer, settings.castShadows,
                        settings.receiveShadows);
    return Queue(renderer, settings);
}

bool GraphicsDrawProceduralIndexed(const QueuedDrawSettings& settings, const AABB& bounds, int32_t topology, uint32_t indexBuffer,
                                   int32_t indexCount, int32_t instanceCount)
{
    ProceduralIntermediateRenderer* renderer = new ProceduralIntermediateRenderer();
    // The literal 0 after indexCount stands where GraphicsRenderPrimitivesIndexed passes its
    // startIndex; this call offers no such parameter.
    if (renderer != nullptr)
        renderer->SetupIndexed(settings.materialID, bounds, topology, indexBuffer, indexCount, 0, instanceCount, settings.layer,
                               settings.castShadows, settings.receiveShadows);
    return Queue(renderer, settings);
}

bool GraphicsDrawProceduralIndirect(const QueuedDrawSettings& settings, const AABB& bounds, int32_t topology, uint32_t argumentBuffer,
                                    uint32_t argumentOffset)
{
    // Index buffer 0 means no index buffer. The counts are not known here: only the argument
    // buffer and an offset into it are passed on.
    return GraphicsDrawProceduralIndexedIndirect(settings, bounds, topology, 0, argumentBuffer, argumentOffset);
}

// Serves indexed and non-indexed draws alike, so indexBuffer may be 0 and must not be rejected
// here.
bool GraphicsDrawProceduralIndexedIndirect(const QueuedDrawSettings& settings, const AABB& bounds, int32_t topology, uint32_t indexBuffer,
                                           uint32_t argumentBuffer, uint32_t argumentOffset)
{
    ProceduralIndirectIntermediateRenderer* renderer = new ProceduralIndirectIntermediateRenderer();
    if (renderer != nullptr)
        renderer->Setup(settings.materialID, bounds, topology, indexBuffer, argumentBuffer, argumentOffset, settings.layer, settings.castShadows,
                        settings.receiveShadows);
    return Queue(renderer, settings);
}

// The previous matrix is a pointer, so a caller can leave it out with null; it goes to SetMesh
// unchanged.
bool GraphicsRenderMesh(const RenderParams& params, Mesh& mesh, int32_t subMesh, const Matrix4x4f& objectToWorld,
                        const Matrix4x4f* previousObjectToWorld)
{
    MeshIntermediateRenderer* renderer = new MeshIntermediateRenderer();
    if (renderer != nullptr)
        renderer->SetMesh(params, mesh, subMesh, objectToWorld, previousObjectToWorld);
    return Queue(renderer, params);
}

bool GraphicsRenderPrimitives(const RenderParams& params, int32_t topology, int32_t vertexCount, int32_t instanceCount)
{
    // The vertex count travels in the index count's place: 36 vertices and 2 instances become
    // index buffer 0, count 36, start 0, instances 2.
    return GraphicsRenderPrimitivesIndexed(params, topology, 0, vertexCount, 0, instanceCount);
}

// With indexBuffer 0 this is the non-indexed draw as well, and indexCount then holds a vertex
// count.
bool GraphicsRenderPrimitivesIndexed(const RenderParams& params, int32_t topology, uint32_t indexBuffer, int32_t indexCount, int32_t startIndex,
                                     int32_t instanceCount)
{
    ProceduralIntermediateRenderer* renderer = new ProceduralIntermediateRenderer();
    if (renderer != nullptr)
        renderer->Setup(params, topology, indexBuffer, indexCount, startIndex, instanceCount);
    return Queue(renderer, params);
}

namespace
{
// Common body of the two indirect primitive calls. The caller's name is passed along only for the
// range check, so that its message can tell which call was refused.
bool QueueIndirectPrimitives(const char* caller, const RenderParams& params, int32_t topology, uint32_t indexBuffer, uint32_t commandBuffer,
                             int32_t commandCount, int32_t startCommand)
{
    // Whether the commands are indexed is derived from the buffer id: 0 checks them as
    // non-indexed, any other id as indexed. The check comes before the allocation, so a refused
    // call leaves no renderer behind.
    if (!IndirectCommandsFit(caller, commandBuffer, indexBuffer != 0, commandCount, startCommand))
        return false;
    ProceduralIndirectIntermediateRenderer* renderer = new ProceduralIndirectIntermediateRenderer();
    if (renderer != nullptr)
        renderer->Setup(params, topology, indexBuffer, commandBuffer, commandCount, startCommand);
    return Queue(renderer, params);
}
} // namespace

bool GraphicsRenderPrimitivesIndirect(const RenderParams& params, int32_t topology, uint32_t commandBuffer, int32_t commandCount,
                                      int32_t startCommand)
{
    return QueueIndirectPrimitives("RenderPrimitivesIndirect", params, topology, 0, commandBuffer, commandCount, startCommand);
}

bool GraphicsRenderPrimitivesIndexedIndirect(const RenderParams& params, int32_t topology, uint32_t indexBuffer, uint32_t commandBuffer,
                                             int32_t commandCount, int32_t startCommand)
{
    return QueueIndirectPrimitives("RenderPrimitivesIndexedIndirect", params, topology, indexBuffer, commandBuffer, commandCount, startCommand);
}

// The matrices and their count go to the renderer as given; unlike the procedural form below, a
// negative count is not clamped here.
bool GraphicsDrawMeshInstanced(Mesh& mesh, int32_t subMesh, const Matrix4x4f* matrices, int32_t count, const QueuedDrawSettings& settings)
{
    InstancedMeshIntermediateRenderer* renderer = new InstancedMeshIntermediateRenderer();
    if (renderer != nullptr)
        renderer->Setup(mesh, subMesh, matrices, count, settings);
    return Queue(renderer, settings);
}

bool GraphicsDrawMeshInstancedProcedural(Mesh& mesh, int32_t subMesh, const AABB& bounds, int32_t count, const QueuedDrawSettings& settings)
{
    InstancedProceduralMeshIntermediateRenderer* renderer = new InstancedProceduralMeshIntermediateRenderer();
    // The count is clamped before the unsigned cast: -3 becomes 0, where a bare cast would give
    // 4294967293 instances.
    if (renderer != nullptr)
        renderer->Setup(mesh, subMesh, bounds, uint32_t(count > 0 ? count : 0), settings);
    return Queue(renderer, settings);
}

bool GraphicsDrawMeshInstancedIndirect(Mesh& mesh, int32_t subMesh, const AABB& bounds, uint32_t argumentBuffer, uint32_t argumentOffset,
                                       const QueuedDrawSettings& settings)
{
    // Tested before the renderer is created, so a call without an argument buffer returns with
    // nothing to clean up.
    if (argumentBuffer == 0)
        return false;
    IndirectMeshIntermediateRenderer* renderer = new IndirectMeshIntermediateRenderer();
    if (renderer != nullptr)
        renderer->Setup(mesh, subMesh, bounds, argumentBuffer, argumentOffset, settings);
    return Queue(renderer, settings);
}

// The records are untyped; the layout passed beside them has to describe the same array, since
// nothing here can check that they match.
bool GraphicsRenderMeshInstanced(const RenderParams& params, Mesh& mesh, int32_t subMesh, const void* records,
                                 const RenderInstancedDataLayout& layout, int32_t count)
{
    InstancedMeshIntermediateRenderer* renderer = new InstancedMeshIntermediateRenderer();
    if (renderer != nullptr)
        renderer->Setup(params, mesh, subMesh, records, layout, count);
    return Queue(renderer, params);
}

bool GraphicsRenderMeshIndirect(const RenderParams& params, Mesh& mesh, uint32_t commandBuffer, int32_t commandCount, int32_t startCommand)
{
    // Mesh commands are indexed ones.
    if (!IndirectCommandsFit("RenderMeshIndirect", commandBuffer, true, commandCount, startCommand))
        return false;
    // Reached only after the range check has accepted the signed count and start, which are cast
    // to unsigned just below. There is no sub-mesh argument, unlike in the other mesh calls.
    IndirectMeshIntermediateRenderer* renderer = new IndirectMeshIntermediateRenderer();
    if (renderer != nullptr)
        renderer->Setup(params, mesh, commandBuffer, uint32_t(commandCount), uint32_t(startCommand));
    return Queue(renderer, params);
}

bool GraphicsRenderMeshPrimitives(const RenderParams& params, Mesh& mesh, int32_t subMesh, int32_t instanceCount)
{
    InstancedProceduralMeshIntermediateRenderer* renderer = new InstancedProceduralMeshIntermediateRenderer();
    // The same clamp as in GraphicsDrawMeshInstancedProcedural: zero or a negative count is passed
    // on as 0.
    if (renderer != nullptr)
        renderer->Setup(params, mesh, subMesh, uint32_t(instanceCount > 0 ? instanceCount : 0));
    return Queue(renderer, params);
}
