/*
 * Keeps the scene's lightmap lists and turns them into the shared block that renderers read. The
 * baked list is the source: a change to it ends in RebuildRenderData, which resolves instance ids
 * to texture ids and replaces the baked table. Writes to the block go through MakeRenderDataUnique
 * first, so a block handed out by AcquireRenderData doesn't change under its holder. Scene ranges
 * record which run of the list belongs to which scene, and appending or removing a scene updates
 * list, ranges and block together.
 */
#include "lighting/gi/LightmapSettings.h"

#include <algorithm>

#include "core/log/Log.h"
#include "graphics/device/TextureIDAllocator.h"
#include "graphics/device/TextureIDReuseCount.h"
#include "graphics/textures/BuiltinTextures.h"
#include "graphics/textures/Texture.h"
#include "graphics/textures/TextureHDRDecode.h"
#include "lighting/gi/GISystemTextures.h"
#include "lighting/gi/LightingSettings.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"

VISTREL_IMPLEMENT_CLASS(LightmapSettings, 157, {});

namespace
{
Texture* ResolveTexture(int32_t instanceID)
{
    return instanceID != 0 ? dynamic_instanceID_cast<Texture>(instanceID) : nullptr;
}

// A lightmap reference that does not resolve to a texture draws black.
TextureID TextureIDOrBlack(int32_t instanceID)
{
    Texture* texture = ResolveTexture(instanceID);
    return texture != nullptr ? texture->GetTextureID() : GetBlackTextureID();
}
}

LightmapSettings::LightmapSettings(MemLabelId label)
    : Super(label), m_RenderData(CreateLightmapRenderData(MemLabelIdentifier::Default)), m_LightProbes(0),
      m_Lightmaps(MemLabelIdentifier::DynamicArray), m_LightmapSceneRanges(MemLabelIdentifier::DynamicArray), m_LightingSettings(0)
{
}

LightmapSettings::~LightmapSettings()
{
    // Drops only this object's reference: a block that someone acquired outlives the settings
    // until its holder releases it.
    ReleaseLightmapRenderData(m_RenderData);
}

void LightmapSettings::AwakeFromLoad(int32_t mode)
{
    Super::AwakeFromLoad(mode);
    RebuildRenderData();
}

void LightmapSettings::CheckConsistency()
{
    if (m_LightingSettings == 0)
        return;
    // Only the scene's own reference is checked, not the default that ResolveLightingSettings
    // falls back to.
    if (Object* settings = dynamic_instanceID_cast<LightingSettings>(m_LightingSettings))
        settings->CheckConsistency();
}

void LightmapSettings::Reset()
{
    MakeRenderDataUnique();
    ResetGISettings(m_RenderData->giSettings);
}

LightingSettings* LightmapSettings::ResolveLightingSettings() const
{
    LightingSettings* settings = m_LightingSettings != 0 ? dynamic_instanceID_cast<LightingSettings>(m_LightingSettings) : nullptr;
    return settings != nullptr ? settings : GetDefaultLightingSettings();
}

Object* LightmapSettings::GetLightProbes() const
{
    return m_LightProbes != 0 ? Object::IDToPointer(m_LightProbes) : nullptr;
}

void LightmapSettings::SetLightProbes(Object* lightProbes)
{
    m_LightProbes = lightProbes != nullptr ? lightProbes->GetInstanceID() : 0;
}

void LightmapSettings::SetLightmaps(const dynamic_array<LightmapData>& lightmaps)
{
    m_Lightmaps = lightmaps;
    RebuildRenderData();
}

void LightmapSettings::SetLightmapsMode(int32_t mode)
{
    MakeRenderDataUnique();
    m_RenderData->m_LightmapsMode = mode;
}

Vector4f LightmapSettings::GetRealtimeLightmapDecodeValues()
{
    return Vector4f(IsIrradianceRGB9E5() ? 1.0f : 5.0f, GetActiveColorSpace() == 0 ? 1.0f / 2.2f : 1.0f, 0.0f, 0.0f);
}

// The caller must give the block back through ReleaseLightmapRenderData. Until then the count is
// at least 2, so the next write here moves the settings to a copy.
LightmapRenderData* LightmapSettings::AcquireRenderData()
{
    RetainLightmapRenderData(*m_RenderData);
    return m_RenderData;
}

// Use the reference at once and don't store it. If the block is acquired afterwards, a later write
// replaces it, and the stored reference would then change a holder's snapshot or point into freed
// memory.
GISettings& LightmapSettings::GetGISettingsForWrite()
{
    MakeRenderDataUnique();
    return m_RenderData->giSettings;
}

void LightmapSettings::SetRealtimeLightmapTextures(const LightmapEntry* entries, int32_t count)
{
    MakeRenderDataUnique();
    AssignLightmapTextures(m_RenderData->realtimeTextures, m_RenderData->realtimeCount, entries, count);
}

void LightmapSettings::MakeRenderDataUnique()
{
    // A count of 1 means that only this object holds the block, so it can be written in place. The
    // acquire pairs with the release decrement of a holder on another thread, whose reads are then
    // over before the write.
    if (m_RenderData->referenceCount.load(std::memory_order_acquire) == 1)
        return;
    LightmapRenderData* copy = CopyLightmapRenderData(*m_RenderData);
    // Released only after the copy is made: if the other holders have let go meanwhile, this frees
    // the source block.
    ReleaseLightmapRenderData(m_RenderData);
    m_RenderData = copy;
}

void LightmapSettings::RebuildRenderData()
{
    MakeRenderDataUnique();
    // Taken before the ids are looked up, so that RebuildIfLightmapIdsReused treats a later reuse
    // as newer than this table.
    m_BakedIdsCurrentAt = GetTextureIDReuseCount();
    dynamic_array<LightmapEntry> table(MemLabelIdentifier::TempAlloc);
    table.resize(m_Lightmaps.size());
    bool hasShadowMask = false;
    for (size_t i = 0; i < m_Lightmaps.size(); ++i)
    {
        table[i].color = TextureIDOrBlack(m_Lightmaps[i].m_Lightmap);
        table[i].directional = TextureIDOrBlack(m_Lightmaps[i].m_DirLightmap);
        table[i].shadowMask = TextureIDOrBlack(m_Lightmaps[i].m_ShadowMask);
        // Looks at the texture itself, not at the id stored above, because a missing mask has the
        // black texture's id there.
        hasShadowMask |= ResolveTexture(m_Lightmaps[i].m_ShadowMask) != nullptr;
    }
    AssignLightmapTextures(m_RenderData->bakedTextures, m_RenderData->bakedCount, table.data(), int32_t(table.size()));
    m_RenderData->hasShadowMask = hasShadowMask;

    int32_t usage = 0;
    bool linear = false;
    // One set of decode values serves the whole table and comes from the first lightmap. If that
    // is missing or doesn't resolve, usage 0 and a false linear flag are used.
    const Texture* first = m_Lightmaps.empty() ? nullptr : ResolveTexture(m_Lightmaps[0].m_Lightmap);
    if (first != nullptr)
    {
        usage = first->GetUsageMode();
        linear = GetActiveColorSpace() == 1 && first->GetStoredColorSpace() != 0;
    }
    m_RenderData->decodeValues = GetTextureHDRDecodeValues(usage, linear);
}

void LightmapSettings::RebuildIfLightmapIdsReused()
{
    const uint64_t now = GetTextureIDReuseCount();
    if (now == m_BakedIdsCurrentAt)
        return;
    const TextureIDAllocator& ids = GetTextureIDAllocator();
    const LightmapRenderData& data = *m_RenderData;
    for (int32_t i = 0; i < data.bakedCount; ++i)
    {
        const LightmapEntry& entry = data.bakedTextures[i];
        for (TextureID id : { entry.color, entry.directional, entry.shadowMask })
        {
            if (ids.WasReusedSince(id, m_BakedIdsCurrentAt))
            {
                RebuildRenderData();
                return;
            }
        }
    }
    // None of the table's ids was reused, so the next check can start from this count. On the
    // other path RebuildRenderData has already stored it.
    m_BakedIdsCurrentAt = now;
}

int32_t LightmapSettings::FindSceneRange(int32_t sceneHandle) const
{
    return FindSceneRangeIndex(m_LightmapSceneRanges, sceneHandle);
}

// The limit is 65533: a list of 65530 takes 3 more but refuses 4, and a refusal changes nothing.
// Empty input succeeds without recording a range, so removing that scene later finds none and
// shifts nothing.
bool LightmapSettings::AppendLightmaps(int32_t sceneHandle, const dynamic_array<LightmapData>& lightmaps)
{
    const size_t count = lightmaps.size();
    if (count < 1)
        return true;
    if (m_Lightmaps.size() + count > size_t(kMaxLightmapCount))
    {
        LogFormat(kLogError, "Can't append %i lightmaps, since that would exceed the %i lightmaps limit. ", int(count), kMaxLightmapCount);
        return false;
    }
    const int32_t first = int32_t(m_Lightmaps.size());
    m_Lightmaps.reserve(m_Lightmaps.size() + count);
    for (const LightmapData& lightmap : lightmaps)
        m_Lightmaps.push_back(lightmap);
    // Ranges are added in the order of their lightmaps; RemoveLightmapsOfScene relies on this when
    // it moves only the ranges behind the one it cuts.
    m_LightmapSceneRanges.push_back({ sceneHandle, first, int32_t(count), 0, 0 });
    RebuildRenderData();
    return true;
}

// Cuts the scene's run out of the list and returns how indices behind it must move. With ranges A
// (first 0, count 2), B (2, 3) and C (5, 1), removing B erases lightmaps 2 to 4, sets C's first to
// 2 and returns a shift made of -3 and 5, the first old index behind the cut.
LightmapIndexShift LightmapSettings::RemoveLightmapsOfScene(int32_t sceneHandle, MergedTablePlace* erased)
{
    if (erased != nullptr)
        *erased = { 0, 0 };
    const int32_t rangeIndex = FindSceneRange(sceneHandle);
    if (rangeIndex < 0)
        return kNoLightmapIndexShift;
    const SceneRange range = m_LightmapSceneRanges[rangeIndex];
    // Clamped so that a range reaching outside the list can't erase past its end: with 3
    // lightmaps, first 4 becomes 3 and the count 0.
    const size_t first = std::min<size_t>(size_t(std::max(range.first, 0)), m_Lightmaps.size());
    const size_t count = std::min<size_t>(size_t(std::max(range.count, 0)), m_Lightmaps.size() - first);
    m_Lightmaps.erase(m_Lightmaps.begin() + first, m_Lightmaps.begin() + first + count);
    if (erased != nullptr)
        *erased = { uint32_t(first), uint32_t(count) };
    m_LightmapSceneRanges.erase(m_LightmapSceneRanges.begin() + rangeIndex);
    for (size_t i = rangeIndex; i < m_LightmapSceneRanges.size(); ++i)
        m_LightmapSceneRanges[i].first -= int32_t(count);
    RebuildRenderData();
    // The range is already erased, so equality means it was the last one and no scene's lightmaps
    // lie behind it.
    if (rangeIndex == int32_t(m_LightmapSceneRanges.size()))
        return kNoLightmapIndexShift;
    return MakeLightmapIndexShift(-int32_t(count), uint32_t(first + count));
}

void LightmapSettings::RegisterSingleScene(int32_t sceneHandle)
{
    m_EnlightenSceneMapping.ResetSceneRanges(sceneHandle);
    if (m_Lightmaps.empty())
        return;
    m_LightmapSceneRanges.clear();
    m_LightmapSceneRanges.push_back({ sceneHandle, 0, int32_t(m_Lightmaps.size()), 0, 0 });
}

void LightmapSettings::CopyLightmapDataFrom(const LightmapSettings& other)
{
    // Besides saving work, this protects the realtime table: copied onto itself, it would be freed
    // before it is read.
    if (&other == this)
        return;
    m_Lightmaps = other.m_Lightmaps;
    m_LightmapSceneRanges = other.m_LightmapSceneRanges;
    m_EnlightenSceneMapping = other.m_EnlightenSceneMapping;
    RebuildRenderData();
    // RebuildRenderData fills only the baked table, so the realtime one is copied separately. The
    // lightmaps mode, GI settings, light probes and lighting settings stay this object's own.
    SetRealtimeLightmapTextures(other.m_RenderData->realtimeTextures, other.m_RenderData->realtimeCount);
}

LightmapSettings& GetLightmapSettings()
{
    // Dereferences the manager slot unchecked, so callers that may run before the managers are
    // loaded need GetLightmapSettingsIfExists.
    return *static_cast<LightmapSettings*>(GetManagerFromContext(ManagerContext::kLightmapSettings));
}

LightmapSettings* GetLightmapSettingsIfExists()
{
    return static_cast<LightmapSettings*>(GetManagerPtrFromContext(ManagerContext::kLightmapSettings));
}

LightingSettings* GetLightingSettingsOrDefault()
{
    LightmapSettings* current = GetLightmapSettingsIfExists();
    return current != nullptr ? current->ResolveLightingSettings() : GetDefaultLightingSettings();
}

GISettings* GetGISettings()
{
    // Needs current settings to exist, and copies the block whenever someone else holds it, even
    // if the caller only reads.
    return &GetLightmapSettings().GetGISettingsForWrite();
}
