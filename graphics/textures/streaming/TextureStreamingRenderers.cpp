// The renderers the streaming manager tracks: their records, the batch refreshed each
// frame, and the texture references rebuilt from what a renderer shows.
#include <algorithm>

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/shaders/Material.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/streaming/TextureStreamingData.h"
#include "graphics/textures/streaming/TextureStreamingExclusiveAccess.h"
#include "graphics/textures/streaming/TextureStreamingManager.h"

namespace
{
// Five hooks must be installed before renderers can be tracked. asRenderer is left out of the test
// because MaterialTexturesChanged checks it itself, so a missing one blocks neither adding nor
// refreshing.
bool RendererHooksFilled()
{
    const TextureStreamingRendererHooks& hooks = GetTextureStreamingRendererHooks();
    if (hooks.isActiveAndEnabled != nullptr && hooks.getPlacement != nullptr && hooks.collectTextureUses != nullptr &&
        hooks.getStreamingIndex != nullptr && hooks.setStreamingIndex != nullptr)
        return true;
    LogMessageOnce("Texture streaming: renderers cannot be queried, their textures keep the largest reduction", kLogScriptingWarning, 0);
    return false;
}
} // namespace

TextureStreamingRendererHooks& GetTextureStreamingRendererHooks()
{
    static TextureStreamingRendererHooks hooks;
    return hooks;
}

// The renderer carries its own index, and the table entry there has to point back at it. A stale,
// foreign or out-of-range index therefore reads as untracked (-1) instead of reaching another
// renderer's record.
int32_t TextureStreamingManager::RendererIndexOf(const Renderer& renderer) const
{
    const TextureStreamingRendererHooks& hooks = GetTextureStreamingRendererHooks();
    const int32_t index = hooks.getStreamingIndex != nullptr ? hooks.getStreamingIndex(renderer) : -1;
    if (index < 0 || static_cast<size_t>(index) >= m_StreamingRenderers.size() || m_StreamingRenderers[index] != &renderer)
        return -1;
    return index;
}

// Swaps in a compacted copy and drops the manager's reference to the old set. A job that was given
// its own reference in PrepareJob can go on reading the old set.
void TextureStreamingManager::CompactReferences()
{
    // The set is only read here, so one the job still holds needs no private copy first.
    WriteSpinLockScope exclusive(m_DataLock);
    TextureStreamingData* compact = m_Data->Compacted();
    m_Data->Release();
    m_Data = compact;
}

void TextureStreamingManager::AddRenderer(Renderer& renderer)
{
    if (!m_TexturesGathered || !RendererHooksFilled())
        return;
    // Compaction replaces m_Data, so it has to come before access takes its reference to the set;
    // done later, access.data would still name the old one.
    if (m_Data->FreeReferenceShare() > 0.2f)
        CompactReferences();
    ExclusiveAccess access(*this);
    int32_t index = RendererIndexOf(renderer);
    if (index < 0)
    {
        // Records and m_StreamingRenderers run in parallel: with 5 renderers tracked, the new one
        // gets index 5 in both and stores it for RendererIndexOf.
        index = static_cast<int32_t>(access.data.renderers.size());
        ReserveStreamingTable(access.data.renderers, access.data.renderers.size() + 1);
        access.data.renderers.push_back(StreamingRendererRecord());
        m_StreamingRenderers.push_back(&renderer);
        GetTextureStreamingRendererHooks().setStreamingIndex(renderer, index);
    }
    RefreshRendererRecord(renderer, access.data.renderers[index], false);
}

// Removes by moving the last entry into the gap, so indices stay dense but not stable. Removing
// index 1 of 4 puts entry 3 at index 1. Returns false for an untracked renderer.
bool TextureStreamingManager::RemoveRenderer(Renderer& renderer)
{
    const int32_t index = RendererIndexOf(renderer);
    if (index < 0)
        return false;
    {
        ExclusiveAccess access(*this);
        StreamingRendererRecord& record = access.data.renderers[index];
        // The range has to be given back before the record is overwritten, since the record is
        // what says where it lies.
        access.data.ReleaseReferences(record.firstReference, record.ReferenceCount());
        record = access.data.renderers.back();
        access.data.renderers.pop_back();
    }
    Renderer* moved = m_StreamingRenderers.back();
    m_StreamingRenderers[index] = moved;
    m_StreamingRenderers.pop_back();
    // If the removed renderer was itself the last entry, nothing moved and there is no index to
    // correct.
    if (moved != &renderer)
        GetTextureStreamingRendererHooks().setStreamingIndex(*moved, index);
    GetTextureStreamingRendererHooks().setStreamingIndex(renderer, -1);
    return true;
}

void TextureStreamingManager::RendererMaterialsChanged(Renderer& renderer)
{
    const int32_t index = m_TexturesGathered ? RendererIndexOf(renderer) : -1;
    if (index < 0)
        return;
    ExclusiveAccess access(*this);
    StreamingRendererRecord& record = access.data.renderers[index];
    access.data.ReleaseReferences(record.firstReference, record.ReferenceCount());
    // The range is already given back, so the record must forget it; otherwise the next rebuild
    // would release the same entries again.
    record.firstReference = -1;
    record.countAndFlags &= ~kStreamingRefCountMask;
    RefreshRendererRecord(renderer, record, true);
}

// Follows only a material that names an owner renderer; owner 0 ends the call. The renderer found
// is treated as if its own materials had changed.
void TextureStreamingManager::MaterialTexturesChanged(const Material& material)
{
    const int32_t owner = material.GetOwnerRenderer();
    const auto asRenderer = GetTextureStreamingRendererHooks().asRenderer;
    if (!m_TexturesGathered || owner == 0 || asRenderer == nullptr)
        return;
    if (Renderer* renderer = asRenderer(Object::LoadByInstanceID(owner)))
        RendererMaterialsChanged(*renderer);
}

// Tracks the change between inactive and active. A renderer that becomes active is marked for a
// texture rebuild; one that stays active is newly marked only when force is set. An inactive one
// just loses the valid flag, so its next activation brings the rebuild, even if a forced refresh
// came in between.
void TextureStreamingManager::RefreshRendererRecord(Renderer& renderer, StreamingRendererRecord& record, bool force)
{
    const bool valid = GetTextureStreamingRendererHooks().isActiveAndEnabled(renderer);
    if (!valid)
    {
        record.countAndFlags &= ~kStreamingRendererValid;
        return;
    }
    if ((record.countAndFlags & kStreamingRendererValid) == 0 || force)
        record.countAndFlags |= kStreamingRebuildTextures;
    record.countAndFlags |= kStreamingRendererValid;
}

// Batches are consecutive index ranges: with 100 per batch and 250 renderers, batch 2 covers 200
// to 249. A batch past the end covers nothing.
void TextureStreamingManager::RefreshRendererBatch(int32_t batch)
{
    if (m_StreamingRenderers.empty() || !RendererHooksFilled())
        return;
    const int32_t perBatch = m_Results->renderersPerBatch;
    const int32_t first = batch * perBatch;
    const int32_t last = std::min<int32_t>(first + perBatch, static_cast<int32_t>(m_StreamingRenderers.size()));
    dynamic_array<int32_t> marked(MemLabelId::TempAlloc);
    {
        ExclusiveAccess access(*this);
        for (int32_t r = first; r < last; ++r)
        {
            Renderer& renderer = *m_StreamingRenderers[r];
            StreamingRendererRecord& record = access.data.renderers[r];
            RefreshRendererRecord(renderer, record, false);
            if ((record.countAndFlags & kStreamingRebuildTextures) != 0)
                marked.push_back(r);
            GetTextureStreamingRendererHooks().getPlacement(renderer, record.boundsCenter, record.boundsExtents, record.scaleFactor);
        }
    }
    // Rebuilds wait until the scope above has closed because RebuildRendererTextures opens its own
    // exclusive access.
    for (int32_t r : marked)
        RebuildRendererTextures(r);
}

void TextureStreamingManager::RebuildRendererTextures(int32_t index)
{
    dynamic_array<StreamingTextureUse> uses(MemLabelId::TempAlloc);
    GetTextureStreamingRendererHooks().collectTextureUses(*m_StreamingRenderers[index], uses);
    dynamic_array<StreamingTextureRef> references(MemLabelId::TempAlloc);
    bool allFound = true;
    for (const StreamingTextureUse& use : uses)
    {
        if (use.textureID == 0)
            continue;
        Object* object = Object::IDToPointer(use.textureID);
        if (object == nullptr)
        {
            allFound = false;
            continue;
        }
        if (!object->Is<Texture2D>())
            continue;
        const int32_t record = RecordIndexOf(*static_cast<Texture2D*>(object));
        if (record < 0)
            continue;
        // The metric is divided by the number of repeats: a uvMetric of 12 with 2 x 3 tiling gives
        // 2. A product below 1e-6, as with zero tiling, divides by 1 instead.
        const float area = use.tilingX * use.tilingY;
        references.push_back(StreamingTextureRef {record, use.uvMetric / (area < 1e-6f ? 1.0f : area)});
    }
    ExclusiveAccess access(*this);
    StreamingRendererRecord& record = access.data.renderers[index];
    // After RendererMaterialsChanged the record holds first -1 and count 0, so ReleaseReferences
    // is also called with an empty range here.
    access.data.ReleaseReferences(record.firstReference, record.ReferenceCount());
    const uint32_t count = static_cast<uint32_t>(references.size());
    record.firstReference = access.data.AllocateReferences(count);
    for (uint32_t i = 0; i < count; ++i)
        access.data.references[record.firstReference + i] = references[i];
    record.countAndFlags = (record.countAndFlags & ~(kStreamingRefCountMask | kStreamingRebuildTextures)) | count;
    if (allFound)
        record.countAndFlags |= kStreamingAllTexturesFound;
}
