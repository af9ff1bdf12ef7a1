/*
 * Holds the state shared by renderers: sorting data, lightmap slots and an optional,
 * reference-counted property sheet. The sheet may be shared with other holders, so code that
 * changes it first goes through MakeUniquePropertySheet, which leaves the slot with a sheet of its
 * own. The base class keeps one set of sorting data and ignores the index arguments.
 */
#include "rendering/renderers/BaseRenderer.h"

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "rendering/renderers/RendererWillRenderCallbacks.h"
#include "rendering/renderers/RendererLightingDefaults.h"

BaseRenderer::BaseRenderer(RendererType type)
{
    InitRendererLightingDefaults(m_RenderData, type);
}

BaseRenderer::~BaseRenderer()
{
    ReleaseCustomProperties();
}

void BaseRenderer::InvokeWillRenderCallbacks(const Matrix4x4f* /*view*/, const Matrix4x4f* /*projection*/, uint32_t flags)
{
    // Bit 0 of the flags suppresses the callbacks.
    if ((flags & 1u) != 0)
        return;
    // No lighting context is built: the lighting code that owns it is not in this player yet.
    BaseRenderer* self = this;
    // Callbacks are kept per renderer type and take an array, so this renderer is passed as an
    // array of one.
    GetRendererWillRenderCallbacks(GetRendererType()).Invoke(&self, 1, nullptr);
}

uint32_t BaseRenderer::GetSortingGroupID(int32_t /*index*/) const { return m_RenderData.sortingData.GetGroupID(); }
void BaseRenderer::SetSortingGroupID(uint32_t id, int32_t /*index*/) { m_RenderData.sortingData.SetGroupID(id); }
uint32_t BaseRenderer::GetSortingGroupOrder(int32_t /*index*/) const { return m_RenderData.sortingData.GetGroupOrder(); }
void BaseRenderer::SetSortingGroupOrder(uint32_t order, int32_t /*index*/) { m_RenderData.sortingData.SetGroupOrder(order); }
RendererSortingData BaseRenderer::GetSortingData(int32_t /*index*/) const { return m_RenderData.sortingData; }
void BaseRenderer::SetSortingData(const RendererSortingData& data, int32_t /*index*/) { m_RenderData.sortingData = data; }

int32_t BaseRenderer::GetLightmapIndex(int32_t type) const
{
    // Any type other than 0 selects the dynamic lightmap.
    const uint16_t index = type == 0 ? m_RenderData.lightmapIndex : m_RenderData.dynamicLightmapIndex;
    return index == RendererRenderData::kNoLightmap ? -1 : index;
}

void BaseRenderer::SetLightmapSTRaw(int32_t type, const Vector4f& scaleOffset)
{
    (type == 0 ? m_RenderData.lightmapST : m_RenderData.dynamicLightmapST) = scaleOffset;
}

void BaseRenderer::SetCustomProperties(ShaderPropertySheet* sheet)
{
    if (sheet == nullptr)
    {
        ReleaseCustomProperties();
        return;
    }
    if (m_CustomProperties != nullptr && m_CustomProperties->GetContentHash() == sheet->GetContentHash())
        return;
    // If the current sheet is shared, the slot gets a new one before the write, so the other
    // holders keep the old contents.
    MakeUniquePropertySheet(m_CustomProperties, MemLabelIdentifier::Renderer).CopyProperties(*sheet);
}

void BaseRenderer::ReleaseCustomProperties()
{
    if (m_CustomProperties == nullptr)
        return;
    m_CustomProperties->Release();
    // Clearing the pointer makes a second call do nothing, so the destructor cannot release a
    // sheet twice.
    m_CustomProperties = nullptr;
}

ShaderPropertySheet& MakeUniquePropertySheet(ShaderPropertySheet*& slot, MemLabelId label)
{
    if (slot == nullptr)
        slot = VISTREL_NEW(ShaderPropertySheet, label)(label);
    else if (slot->GetReferenceCount() != 1)
    {
        // Copy before releasing: the slot's reference keeps the source alive while it is read.
        ShaderPropertySheet* copy = VISTREL_NEW(ShaderPropertySheet, label)(label, *slot);
        slot->Release();
        slot = copy;
    }
    return *slot;
}

void DropReusedTextureIdsFrom(ShaderPropertySheet*& slot, MemLabelId label)
{
    if (slot == nullptr || slot->AreTextureIdsCurrent())
        return;
    ShaderPropertySheet& own = MakeUniquePropertySheet(slot, label);
    own.DropReusedTextureIds();
    // The hash must come after the ids are dropped, or it would describe the old contents.
    own.ComputeHash();
}
