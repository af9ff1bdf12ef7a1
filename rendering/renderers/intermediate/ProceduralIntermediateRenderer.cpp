#include "rendering/renderers/intermediate/ProceduralIntermediateRenderer.h"

#include <new>

#include "core/math/Matrix4x4f.h"
#include "rendering/renderers/intermediate/IntermediateRendererPool.h"
#include "rendering/renderers/intermediate/RenderParams.h"

namespace
{
IntermediateRendererPool& ProceduralPool()
{
    static IntermediateRendererPool pool(static_cast<int32_t>(sizeof(ProceduralIntermediateRenderer)), 16384);
    return pool;
}

IntermediateRendererPool& IndirectPool()
{
    static IntermediateRendererPool pool(static_cast<int32_t>(sizeof(ProceduralIndirectIntermediateRenderer)), 4096);
    return pool;
}

Matrix4x4f Identity()
{
    Matrix4x4f identity;
    identity.SetIdentity();
    return identity;
}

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
    renderer.InitializeFromParams(params, Identity(), nullptr, params.worldBounds, params.worldBounds);
    ClearProbeUsages(renderer);
}

// Whole 16-byte steps keep the page's next allocation aligned.
template <typename Data>
Data* CopyToPageBuffer(const Data& draw, ScratchPageBuffer& pages)
{
    return new (AllocateFromPageBuffer(pages, (sizeof(Data) + 15u) & ~15u)) Data(draw);
}
} // namespace

void* ProceduralIntermediateRenderer::operator new(size_t size) noexcept { return ProceduralPool().Allocate(size); }
void ProceduralIntermediateRenderer::operator delete(void* block) { ProceduralPool().Deallocate(block); }
void ProceduralIntermediateRenderer::ReleasePool() { ProceduralPool().Release(); }

void* ProceduralIndirectIntermediateRenderer::operator new(size_t size) noexcept { return IndirectPool().Allocate(size); }
void ProceduralIndirectIntermediateRenderer::operator delete(void* block) { IndirectPool().Deallocate(block); }
void ProceduralIndirectIntermediateRenderer::ReleasePool() { IndirectPool().Release(); }

void ProceduralIntermediateRenderer::Setup(int32_t materialID, const AABB& bounds, int32_t topology, int32_t vertexCount, int32_t instanceCount,
                                           int32_t layer, uint32_t castShadows, bool receiveShadows)
{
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
    SetLightProbeUsage(params.lightProbeUsage, params.lightProbeProxyVolumeID);
    m_Draw = ProceduralNodeData { topology, indexBuffer, count, startIndex, instanceCount };
}

int32_t ProceduralIntermediateRenderer::FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request)
{
    RenderNode& node = nodes[request.nodeIndex];
    FillIntermediateNode(node, request);
    FillIntermediateNodeProbes(node, request, RendererFlags::kLightProbeUsage.Mask());
    node.rendererData = CopyToPageBuffer(m_Draw, *request.pageBuffer);
    node.drawCallbacks[0] = &DrawProceduralRenderNode;
    node.drawCallbacks[1] = node.drawCallbacks[2] = nullptr;
    node.nodeOptions = 0;
    return static_cast<int32_t>(request.nodeIndex);
}

void ProceduralIndirectIntermediateRenderer::Setup(int32_t materialID, const AABB& bounds, int32_t topology, uint32_t indexBuffer,
                                                   uint32_t argumentBuffer, uint32_t argumentOffset, int32_t layer, uint32_t castShadows,
                                                   bool receiveShadows)
{
    InitializeProcedural(*this, materialID, bounds, layer, castShadows, receiveShadows);
    m_Draw = ProceduralIndirectNodeData { topology, indexBuffer, argumentBuffer, 1, 0, argumentOffset };
}

void ProceduralIndirectIntermediateRenderer::Setup(const RenderParams& params, int32_t topology, uint32_t indexBuffer, uint32_t commandBuffer,
                                                   int32_t commandCount, int32_t startCommand)
{
    InitializeProcedural(*this, params);
    SetLightProbeUsage(params.lightProbeUsage, params.lightProbeProxyVolumeID);
    m_Draw = ProceduralIndirectNodeData { topology, indexBuffer, commandBuffer, commandCount, startCommand, 0 };
}

int32_t ProceduralIndirectIntermediateRenderer::FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request)
{
    RenderNode& node = nodes[request.nodeIndex];
    FillIntermediateNode(node, request);
    FillIntermediateNodeProbes(node, request, RendererFlags::kLightProbeUsage.Mask());
    node.rendererData = CopyToPageBuffer(m_Draw, *request.pageBuffer);
    node.drawCallbacks[0] = &DrawProceduralIndirectRenderNode;
    node.drawCallbacks[1] = node.drawCallbacks[2] = nullptr;
    node.nodeOptions = 0;
    return static_cast<int32_t>(request.nodeIndex);
}
