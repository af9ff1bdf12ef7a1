/*
 * Sets up one-frame renderers that have no mesh and turns them into render nodes. A Setup call
 * first initialises the base with the identity matrix and the caller's bounds, then clears the
 * probe usages, and last stores a draw record in m_Draw. FillRenderNode hands that record, its
 * size and a draw callback to FillDrawRecordNode, so Setup has to come before the fill. The direct
 * and the indirect kind differ in record type and callback, and each has a pool of its own.
 */
#include "rendering/renderers/intermediate/ProceduralIntermediateRenderer.h"

#include "core/math/Matrix4x4f.h"
#include "rendering/renderers/intermediate/IntermediateRendererPool.h"
#include "rendering/renderers/intermediate/RenderParams.h"

namespace
{
Matrix4x4f Identity()
{
    Matrix4x4f identity;
    identity.SetIdentity();
    return identity;
}

// Clears the two probe fields and leaves the other flag bits alone. It runs after the base is
// initialised, so that no probe usage stored there survives.
void ClearProbeUsages(IntermediateRendererBase& renderer)
{
    renderer.GetRenderDataForWrite().flags &= ~(RendererFlags::kReflectionProbeUsage.Mask() | RendererFlags::kLightProbeUsage.Mask());
}

// Procedural geometry is placed by its shader: the identity matrix, the bounds as given, no probes.
void InitializeProcedural(IntermediateRendererBase& renderer, int32_t materialID, const AABB& bounds, int32_t layer, uint32_t castShadows,
                          bool receiveShadows)
{
    renderer.Initialize(Identity(), bounds, materialID, layer, castShadows, receiveShadows);
    ClearProbeUsages(renderer);
}

void InitializeProcedural(IntermediateRendererBase& renderer, const RenderParams& params)
{
    // The same box goes in twice: under the identity matrix the local and the world bounds are
    // equal.
    renderer.InitializeFromParams(params, Identity(), nullptr, params.worldBounds, params.worldBounds);
    ClearProbeUsages(renderer);
}

} // namespace

DEFINE_INTERMEDIATE_RENDERER_POOL(ProceduralIntermediateRenderer, 16384)
DEFINE_INTERMEDIATE_RENDERER_POOL(ProceduralIndirectIntermediateRenderer, 4096)

void ProceduralIntermediateRenderer::Setup(int32_t materialID, const AABB& bounds, int32_t topology, int32_t vertexCount, int32_t instanceCount,
                                           int32_t layer, uint32_t castShadows, bool receiveShadows)
{
    // A draw without indices is the indexed one with index buffer 0 and start index 0; the vertex
    // count travels in the record's count field.
    SetupIndexed(materialID, bounds, topology, 0, vertexCount, 0, instanceCount, layer, castShadows, receiveShadows);
}

void ProceduralIntermediateRenderer::SetupIndexed(int32_t materialID, const AABB& bounds, int32_t topology, uint32_t indexBuffer,
                                                  int32_t indexCount, int32_t startIndex, int32_t instanceCount, int32_t layer,
                                                  uint32_t castShadows, bool receiveShadows)
{
    InitializeProcedural(*this, materialID, bounds, layer, castShadows, receiveShadows);
    m_Draw = ProceduralNodeData { topology, indexBuffer, indexCount, startIndex, instanceCount };
}

void ProceduralIntermediateRenderer::Setup(const RenderParams& params, int32_t topology, uint32_t indexBuffer, int32_t count, int32_t startIndex,
                                           int32_t instanceCount)
{
    InitializeProcedural(*this, params);
    // Has to follow InitializeProcedural, which clears the light-probe usage. The reflection-probe
    // usage stays cleared.
    SetLightProbeUsage(params.lightProbeUsage, params.lightProbeProxyVolumeID);
    m_Draw = ProceduralNodeData { topology, indexBuffer, count, startIndex, instanceCount };
}

int32_t ProceduralIntermediateRenderer::FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request)
{
    // `nodes` is the start of the array; the request's index picks the slot to fill.
    return FillDrawRecordNode(nodes[request.nodeIndex], request, &m_Draw, sizeof(m_Draw), &DrawProceduralRenderNode);
}

void ProceduralIndirectIntermediateRenderer::Setup(int32_t materialID, const AABB& bounds, int32_t topology, uint32_t indexBuffer,
                                                   uint32_t argumentBuffer, uint32_t argumentOffset, int32_t layer, uint32_t castShadows,
                                                   bool receiveShadows)
{
    InitializeProcedural(*this, materialID, bounds, layer, castShadows, receiveShadows);
    // The older call issues one command, numbered 0, and its byte offset is stored as given.
    m_Draw = ProceduralIndirectNodeData { topology, indexBuffer, argumentBuffer, 1, 0, argumentOffset };
}

void ProceduralIndirectIntermediateRenderer::Setup(const RenderParams& params, int32_t topology, uint32_t indexBuffer, uint32_t commandBuffer,
                                                   int32_t commandCount, int32_t startCommand)
{
    InitializeProcedural(*this, params);
    SetLightProbeUsage(params.lightProbeUsage, params.lightProbeProxyVolumeID);
    // The device reads the first command's arguments where the shader's first command id points;
    // the natives refused commands outside the buffer, so the offset fits its 32 bits.
    const uint32_t stride = indexBuffer != 0 ? kIndirectIndexedCommandBytes : kIndirectCommandBytes;
    // The start is kept both as a command number and as a byte offset: command 2 lies two strides
    // into the buffer. The stride depends on the index buffer because the two command layouts have
    // different sizes.
    m_Draw = ProceduralIndirectNodeData { topology, indexBuffer, commandBuffer, commandCount, startCommand, uint32_t(startCommand) * stride };
}

int32_t ProceduralIndirectIntermediateRenderer::FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request)
{
    return FillDrawRecordNode(nodes[request.nodeIndex], request, &m_Draw, sizeof(m_Draw), &DrawProceduralIndirectRenderNode);
}
