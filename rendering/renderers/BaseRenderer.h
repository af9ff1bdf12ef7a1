#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererRenderData.h"
#include "rendering/renderers/RendererTypes.h"

class Matrix4x4f;
class ShaderPropertySheet;
struct ScratchPageBuffer;

// What every renderer shows to culling and drawing: the render data block, an
// optional property sheet, and the fill of a render node.
class BaseRenderer
{
public:
    explicit BaseRenderer(RendererType type);
    virtual ~BaseRenderer();
    BaseRenderer(const BaseRenderer&) = delete;
    BaseRenderer& operator=(const BaseRenderer&) = delete;

    // Writes nodes[request.nodeIndex]; returns that index, or -1 for no node.
    virtual int32_t FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request) = 0;
    virtual void InvokeWillRenderCallbacks(const Matrix4x4f* view, const Matrix4x4f* projection, uint32_t flags);
    virtual int32_t GetLayer() const = 0;
    virtual int32_t GetMaterialCount() const = 0;
    virtual int32_t GetMaterialID(int32_t index) const = 0;
    virtual int32_t GetStaticBatchIndex() const { return 0; }
    virtual int32_t GetSortingEntryCount() const { return 1; }
    virtual uint32_t GetSortingGroupID(int32_t index) const;
    virtual void SetSortingGroupID(uint32_t id, int32_t index);
    virtual uint32_t GetSortingGroupOrder(int32_t index) const;
    virtual void SetSortingGroupOrder(uint32_t order, int32_t index);
    virtual RendererSortingData GetSortingData(int32_t index) const;
    virtual void SetSortingData(const RendererSortingData& data, int32_t index);

    // Culling jobs read the type while the main thread's visibility callbacks
    // rewrite other fields of the word: both go through relaxed atomic words.
    RendererType GetRendererType() const
    {
        return static_cast<RendererType>(RendererFlags::kType.Get(__atomic_load_n(&m_RenderData.flags, __ATOMIC_RELAXED)));
    }
    const RendererRenderData& GetRenderData() const { return m_RenderData; }
    RendererRenderData& GetRenderDataForWrite() { return m_RenderData; }
    uint32_t GetFlags() const { return m_RenderData.flags; }

    // Type 0 static, 1 dynamic; -1 when the renderer has none.
    int32_t GetLightmapIndex(int32_t type) const;
    void SetLightmapSTRaw(int32_t type, const Vector4f& scaleOffset);

    ShaderPropertySheet* GetCustomProperties() const { return m_CustomProperties; }
    // Copies the sheet's properties into the renderer's own sheet unless the
    // hashes match; null drops it.
    void SetCustomProperties(ShaderPropertySheet* sheet);
    void ReleaseCustomProperties();

    uint8_t GetForceRenderingOff() const { return m_ForceRenderingOff; }
    void SetForceRenderingOff(uint8_t value) { m_ForceRenderingOff = value; }

    // Steps of the fill operations.
    void FillCommonNode(uint32_t nodeFlags, RenderNode& node);
    static void FillNodeProperties(ShaderPropertySheet* const* sheets, int32_t count, ScratchPageBuffer* pageBuffer, RenderNode& node);
    void FillNodeProbes(int32_t anchorID, int32_t& tetrahedronHint, int32_t proxyVolumeIndex, const void* context, RenderNode& node) const;
    void FillNodeMaterials(ScratchPageBuffer* pageBuffer, RenderNode& node) const;
    // For job threads: never loads.
    bool AreMaterialsReadyForThreadedUse() const;
    void FillNodeMaterialsThreaded(ScratchPageBuffer* pageBuffer, RenderNode& node) const;
    static void ClearNodeProbeUsage(RenderNode& node);

protected:
    RendererRenderData m_RenderData;
    ShaderPropertySheet* m_CustomProperties = nullptr;
    uint8_t m_ForceRenderingOff = 0;
};

// Leaves `slot` holding a sheet that only its owner references: a sheet of its
// own is kept, a shared one copied, an empty slot gets a new empty sheet.
ShaderPropertySheet& MakeUniquePropertySheet(ShaderPropertySheet*& slot, MemLabelId label);
// A block copied when it was set keeps the ids of textures destroyed since;
// this unbinds those handed to other textures before a node (drawn as is)
// takes the block. A node of an earlier queue may still hold it: that one is
// left as is. The hash is renewed: nodes batch by it, and setting a block
// compares it. Main thread.
void DropReusedTextureIdsFrom(ShaderPropertySheet*& slot, MemLabelId label);

// `bytes` from the page buffer: a new page when the current one is short; null
// (a refused page) for what no page can hold.
void* AllocateFromPageBuffer(ScratchPageBuffer& buffer, size_t bytes);
