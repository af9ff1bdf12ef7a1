/*
 * Fills the per-camera draw record of a renderer and later drops the references that record holds.
 * FillCommonNode comes first, because it resets fields and copies the render data that the probe
 * fill then reads and changes. Sheet and material arrays live in scratch pages, while the sheets
 * and material data they point to are reference counted, one reference per entry, until
 * ReleaseRenderNodeReferences. Materials have two routes: one may load and acquire, the other just
 * looks up what is loaded, and AreMaterialsReadyForThreadedUse tells whether the second will do.
 * The last functions map a sub-mesh back to its sheet.
 */
#include <algorithm>

#include "core/log/Log.h"
#include "core/memory/ScratchPagePool.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "objects/transforms/Transform.h"
#include "rendering/renderers/BaseRenderer.h"
#include "rendering/renderers/RenderNodeHooks.h"

void* AllocateFromPageBuffer(ScratchPageBuffer& buffer, size_t requested)
{
    // Pages are measured in 32 bits; counted as a refused page, so the writer drops its node.
    if (requested > UINT32_MAX)
    {
        LogFormat(kLogError, "A render node asked for %zu bytes of scratch, more than a page can hold", requested);
        ++buffer.refusedPages;
        return nullptr;
    }
    const uint32_t bytes = static_cast<uint32_t>(requested);
    // Comparing with the space left avoids adding to usedBytes, which could wrap for a huge
    // request.
    if (buffer.currentPage == nullptr || bytes > buffer.pageSize - buffer.usedBytes)
        ScratchPageBufferAcquirePage(buffer, std::max(bytes, ScratchPageBuffer::kFirstPageSize));
    if (buffer.currentPage == nullptr)
        return nullptr;
    // Sizes are not rounded up, so a block's size decides the alignment of the next one. The
    // memory is not cleared here; the caller has to write it before anything reads it.
    void* memory = static_cast<uint8_t*>(buffer.currentPage) + buffer.usedBytes;
    buffer.usedBytes += bytes;
    return memory;
}

// Sheets, materials and the light-probe kind are left to their own fills. Those overwrite the
// pointers without releasing, so a reused node must have dropped its references before.
void BaseRenderer::FillCommonNode(uint32_t nodeFlags, RenderNode& node)
{
    node.reserved0 = 0;
    node.reserved1 = 0;
    node.meshIndex = 0;
    node.lodMask = 0;
    node.nodeOptions = 0;
    node.lightProbeProxyVolumeIndex = 0xFFFF;
    node.canvasOrder = 0;
    node.reflectionProbeIndex = 0xFFFF;
    node.lateLatchIndex = RenderNode::kNoLateLatch;
    node.renderData = m_RenderData;
    // Bits 0-23 are split over two fields that GetNodeFlags joins again: 0xABCDEF becomes 0xCDEF
    // and 0xAB. Higher bits are dropped.
    node.nodeFlagsLow = static_cast<uint16_t>(nodeFlags);
    node.nodeFlagsHigh = static_cast<uint8_t>(nodeFlags >> 16);
    node.layer = GetLayer();
    node.renderer = this;
}

namespace
{
    uint32_t SheetHashWord(const ShaderPropertySheet* sheet)
    {
        // The shift frees bit 0 to mark an array and costs the hash its top bit: 0x80000003
        // becomes 6, which reads back as 3.
        return sheet != nullptr ? static_cast<uint32_t>(sheet->GetContentHash()) << 1 : 0u;
    }
    uint32_t SheetExtra(const ShaderPropertySheet* sheet)
    {
        return sheet != nullptr ? static_cast<uint32_t>(sheet->GetLayoutHash()) : 0u;
    }
}

void BaseRenderer::FillNodeProperties(ShaderPropertySheet* const* sheets, int32_t count, ScratchPageBuffer* pageBuffer, RenderNode& node)
{
    // Zero or one sheet needs no scratch memory, so the page buffer is not touched on this path.
    if (count <= 1)
    {
        ShaderPropertySheet* sheet = count == 1 ? sheets[0] : nullptr;
        if (sheet != nullptr)
            sheet->Retain();
        node.propertySheets = sheet;
        node.propertyHashWord = SheetHashWord(sheet);
        node.propertyExtra = SheetExtra(sheet);
        return;
    }
    auto* entries = static_cast<RenderNodePropertySheet*>(
        AllocateFromPageBuffer(*pageBuffer, static_cast<size_t>(count) * sizeof(RenderNodePropertySheet)));
    if (entries == nullptr)
    {
        // No page: the node keeps no sheets, and its writer drops it.
        node.propertySheets = nullptr;
        node.propertyHashWord = 0;
        node.propertyExtra = 0;
        return;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        ShaderPropertySheet* sheet = sheets[i];
        if (sheet != nullptr)
            sheet->Retain();
        entries[i] = RenderNodePropertySheet{ sheet, SheetHashWord(sheet), SheetExtra(sheet) };
    }
    node.propertySheets = entries;
    // A single sheet's word is even, so 1 cannot be mistaken for a hash.
    node.propertyHashWord = 1u;
    // An array's entry count, so that discarding the node can release it.
    node.propertyExtra = static_cast<uint32_t>(count);
}

void BaseRenderer::ClearNodeProbeUsage(RenderNode& node)
{
    // The flags cleared are those of the node's own copy; the renderer keeps its settings for the
    // next fill.
    node.renderData.flags &= ~(RendererFlags::kReflectionProbeUsage.Mask() | RendererFlags::kLightProbeUsage.Mask());
    // The same value FillNodeProbes stores for a proxy volume index of -1.
    node.lightProbeProxyVolumeIndex = 0xFFFFFFFFu;
    node.reflectionProbeIndex = 0xFFFF;
}

// Must run while the scratch pages are still valid, since the arrays are read from them; their
// memory is not freed here. Null entries are skipped. Clearing the pointers and the hash word
// makes a second call do nothing.
void ReleaseRenderNodeReferences(RenderNode& node)
{
    if (node.HasPropertySheetArray())
    {
        auto* entries = static_cast<RenderNodePropertySheet*>(node.propertySheets);
        for (uint32_t i = 0; i < node.propertyExtra; ++i)
        {
            if (entries[i].sheet != nullptr)
                entries[i].sheet->Release();
        }
    }
    else if (node.propertySheets != nullptr)
        static_cast<ShaderPropertySheet*>(node.propertySheets)->Release();
    node.propertySheets = nullptr;
    // Clears the array bit as well; left set, another call would walk propertyExtra entries from a
    // null pointer.
    node.propertyHashWord = 0;
    for (int32_t i = 0; node.materials != nullptr && i < node.materialCount; ++i)
    {
        if (node.materials[i].sharedData != nullptr)
            node.materials[i].sharedData->Release();
    }
    node.materials = nullptr;
}

namespace
{
    template<typename T>
    T* ResolveLoaded(int32_t instanceID)
    {
        Object* object = Object::ResolveInstanceID(instanceID, true);
        // The type is checked before the cast, so an id of another kind of object gives null.
        return object != nullptr && object->Is<T>() ? static_cast<T*>(object) : nullptr;
    }

    RenderNodeMaterial* AllocateNodeMaterials(ScratchPageBuffer* pageBuffer, RenderNode& node, int32_t count)
    {
        // Callers must write each of the count entries, because the release loop reads them. A
        // null result means no materials or no page, and the callers' loops then do not run.
        node.materialCount = count;
        if (count < 1)
        {
            node.materials = nullptr;
            return nullptr;
        }
        node.materials = static_cast<RenderNodeMaterial*>(
            AllocateFromPageBuffer(*pageBuffer, static_cast<size_t>(count) * sizeof(RenderNodeMaterial)));
        if (node.materials == nullptr)
            node.materialCount = 0; // no page: the writer drops the node
        return node.materials;
    }

    // `data` carries the reference the node keeps; null takes the default material's.
    RenderNodeMaterial NodeMaterialOf(const Material* material, SharedMaterialData* data)
    {
        // Reached for an empty slot, an unresolved material or one without data. Both callers take
        // the data from the material, so data that is not null implies a material for the queue
        // read at the end.
        if (data == nullptr)
        {
            RenderNodeHooks& hooks = GetRenderNodeHooks();
            if (hooks.defaultMaterialData == nullptr)
                ReportEmptyRenderNodeHook(RenderNodeHookSlot::defaultMaterialData);
            else
                data = hooks.defaultMaterialData();
            // The hook's data arrives without a reference for the node, so one is taken to balance
            // the later release. Without a hook the entry stays null, which the release skips.
            if (data != nullptr)
                data->Retain();
            return RenderNodeMaterial{ data, -1 };
        }
        return RenderNodeMaterial{ data, material->GetCustomRenderQueue() };
    }

    SharedMaterialData* RetainedData(const Material* material)
    {
        SharedMaterialData* data = material != nullptr ? material->GetSharedMaterialData() : nullptr;
        if (data != nullptr)
            data->Retain();
        return data;
    }

    // Data that is not ready may hold a texture id handed to another texture
    // since, in its sheet or in the SRP batcher's table, which draws bind as it
    // is. Acquiring drops the id and refreshes the table.
    SharedMaterialData* RetainedCurrentData(Material* material)
    {
        // The acquired data is passed on without a Retain, as it is taken to carry the node's
        // reference already.
        if (material != nullptr && material->GetSharedMaterialData() != nullptr && !material->IsSharedMaterialDataReady())
            return material->AcquireSharedMaterialData();
        return RetainedData(material);
    }
}

// This route may load a material and acquire its data, so it is not meant for jobs. Entry i
// belongs to material slot i.
void BaseRenderer::FillNodeMaterials(ScratchPageBuffer* pageBuffer, RenderNode& node) const
{
    const int32_t count = GetMaterialCount();
    RenderNodeMaterial* materials = AllocateNodeMaterials(pageBuffer, node, count);
    for (int32_t i = 0; materials != nullptr && i < count; ++i)
    {
        // Id 0 is an empty slot: no lookup, which would try to load it.
        const int32_t id = GetMaterialID(i);
        Material* material = id != 0 ? dynamic_instanceID_cast<Material>(id) : nullptr;
        materials[i] = NodeMaterialOf(material, RetainedCurrentData(material));
    }
}

bool BaseRenderer::AreMaterialsReadyForThreadedUse() const
{
    const int32_t count = GetMaterialCount();
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t id = GetMaterialID(i);
        // An empty slot takes the default material's data and does not hold the renderer back.
        if (id == 0)
            continue;
        const Material* material = ResolveLoaded<Material>(id);
        // What is not ready needs acquiring, which a job must not do.
        if (material == nullptr || !material->IsSharedMaterialDataReady())
            return false;
    }
    return true;
}

// Takes the data as it stands, with no acquiring, so AreMaterialsReadyForThreadedUse should have
// returned true before. A material that does not resolve gets the default data.
void BaseRenderer::FillNodeMaterialsThreaded(ScratchPageBuffer* pageBuffer, RenderNode& node) const
{
    const int32_t count = GetMaterialCount();
    RenderNodeMaterial* materials = AllocateNodeMaterials(pageBuffer, node, count);
    for (int32_t i = 0; materials != nullptr && i < count; ++i)
    {
        const int32_t id = GetMaterialID(i);
        const Material* material = id != 0 ? ResolveLoaded<Material>(id) : nullptr;
        materials[i] = NodeMaterialOf(material, RetainedData(material));
    }
}

// Reads the node's lodMask and edits its copied flags, so it must follow FillCommonNode, which
// resets both, and whatever sets the mask.
void BaseRenderer::FillNodeProbes(int32_t anchorID, int32_t& tetrahedronHint, int32_t proxyVolumeIndex, const void* context,
                                  RenderNode& node) const
{
    Transform* anchor = anchorID != 0 ? ResolveLoaded<Transform>(anchorID) : nullptr;
    RenderNodeHooks& hooks = GetRenderNodeHooks();
    if (hooks.computeReflectionProbes != nullptr)
        hooks.computeReflectionProbes(anchor, node);
    else
        ReportEmptyRenderNodeHook(RenderNodeHookSlot::computeReflectionProbes);
    node.lightProbeProxyVolumeIndex = static_cast<uint32_t>(proxyVolumeIndex);

    uint32_t usage = RendererFlags::kLightProbeUsage.Get(m_RenderData.flags);
    // Usage 2 needs a proxy volume; without one the node falls back to 1. The renderer's own flags
    // keep 2, so a later fill with a volume uses it.
    if (usage == 2 && proxyVolumeIndex == -1)
    {
        usage = 1;
        node.renderData.flags = RendererFlags::kLightProbeUsage.Set(node.renderData.flags, usage);
    }
    int32_t decision = 0;
    if (hooks.lightingDecision != nullptr)
        decision = hooks.lightingDecision(usage, m_RenderData.lightmapIndex, m_RenderData.dynamicLightmapIndex, node.lodMask, context);
    else
        ReportEmptyRenderNodeHook(RenderNodeHookSlot::lightingDecision);
    node.lightProbeKind = static_cast<uint8_t>(decision);
    // Kinds 0, 1 and 5 need no interpolation. The sample is reset so that a reused node keeps no
    // old coefficients, but the caller's hint is stored in place of the default -1.
    if (decision == 0 || decision == 1 || decision == 5 || usage == 0 || usage > 2 || hooks.interpolateLightProbes == nullptr)
    {
        node.lightProbeSample = RenderNodeLightProbeSample();
        node.lightProbeSample.tetrahedronHint = tetrahedronHint;
        return;
    }
    // Without an anchor, probes are sampled at the centre of the renderer's world bounds.
    const Vector3f position = anchor != nullptr ? anchor->GetPosition() : m_RenderData.worldAABB.m_Center;
    hooks.interpolateLightProbes(position, tetrahedronHint, node.lightProbeSample, context);
}

namespace
{
    // The sheet array entry of the sub-mesh's material slot; null outside the node's blocks.
    const RenderNodePropertySheet* SubMeshSheetEntry(const RenderNode& node, int32_t subMesh)
    {
        // With a first sub-mesh of 4, sub-mesh 6 is slot 2. Callers check for an array first,
        // because for a single sheet propertyExtra is a layout hash and not a count.
        const int32_t slot = subMesh - node.renderData.staticBatchFirstSubMesh;
        if (slot < 0 || uint32_t(slot) >= node.propertyExtra)
            return nullptr;
        return &static_cast<const RenderNodePropertySheet*>(node.propertySheets)[slot];
    }
}

uint16_t MaterialSlotSubMeshIndex(const RenderNode& node, int32_t slot)
{
    // First sub-mesh 65530 and slot 10 give 65535, where a plain cast of 65540 would give 4.
    return uint16_t(std::min<int32_t>(node.renderData.staticBatchFirstSubMesh + slot, UINT16_MAX));
}

const ShaderPropertySheet* GetSubMeshPropertySheet(const RenderNode& node, int32_t subMesh)
{
    // A single sheet applies to whichever sub-mesh is asked for, with no range check.
    if (!node.HasPropertySheetArray())
        return static_cast<const ShaderPropertySheet*>(node.propertySheets);
    const RenderNodePropertySheet* entry = SubMeshSheetEntry(node, subMesh);
    return entry != nullptr ? entry->sheet : nullptr;
}

uint32_t GetSubMeshPropertyBlockHash(const RenderNode& node, int32_t subMesh)
{
    // The shift drops the array mark and gives back the hash; a node without a sheet holds 0 and
    // returns 0.
    if (!node.HasPropertySheetArray())
        return node.propertyHashWord >> 1;
    const RenderNodePropertySheet* entry = SubMeshSheetEntry(node, subMesh);
    return entry != nullptr ? entry->hashWord >> 1 : 0;
}
