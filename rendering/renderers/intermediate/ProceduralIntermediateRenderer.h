#pragma once
// Procedural geometry drawn for one frame by a script draw call: no mesh, the
// identity matrix, the caller's bounds, and a draw record (direct or with
// indirect arguments) that the node's draw callback issues.

#include <cstdint>

#include "rendering/context/immediate/IntermediateNodeDraws.h"
#include "rendering/renderers/intermediate/IntermediateRendererBase.h"

class ProceduralIntermediateRenderer final : public IntermediateRendererBase
{
public:
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);
    static void ReleasePool();

    void Setup(int32_t materialID, const AABB& bounds, int32_t topology, int32_t vertexCount, int32_t instanceCount, int32_t layer,
               uint32_t castShadows, bool receiveShadows);
    // `indexBuffer` is a device buffer id.
    void SetupIndexed(int32_t materialID, const AABB& bounds, int32_t topology, uint32_t indexBuffer, int32_t indexCount, int32_t startIndex,
                      int32_t instanceCount, int32_t layer, uint32_t castShadows, bool receiveShadows);
    // The newer calls: the parameters' world bounds; index buffer 0 draws without indices.
    void Setup(const RenderParams& params, int32_t topology, uint32_t indexBuffer, int32_t count, int32_t startIndex, int32_t instanceCount);
    const ProceduralNodeData& GetDraw() const { return m_Draw; }

    int32_t FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request) override;

private:
    ProceduralNodeData m_Draw;
};

class ProceduralIndirectIntermediateRenderer final : public IntermediateRendererBase
{
public:
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);
    static void ReleasePool();

    // One command at `argumentOffset` of the argument buffer (a device buffer id); index buffer 0 draws without indices.
    void Setup(int32_t materialID, const AABB& bounds, int32_t topology, uint32_t indexBuffer, uint32_t argumentBuffer, uint32_t argumentOffset,
               int32_t layer, uint32_t castShadows, bool receiveShadows);
    // The newer calls: `commandCount` commands of `commandBuffer` from `startCommand` on, read from that command's arguments.
    void Setup(const RenderParams& params, int32_t topology, uint32_t indexBuffer, uint32_t commandBuffer, int32_t commandCount,
               int32_t startCommand);
    const ProceduralIndirectNodeData& GetDraw() const { return m_Draw; }

    int32_t FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request) override;

private:
    ProceduralIndirectNodeData m_Draw;
};
