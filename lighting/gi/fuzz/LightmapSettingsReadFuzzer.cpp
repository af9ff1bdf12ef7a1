// Arbitrary bytes read as stored lighting settings: bit 1 of the first byte
// picks LightmapSettings (0) or LightingSettings (1), bit 0 the read (even:
// streamed, odd: type-checked). A LightmapSettings read is then rebuilt, its
// mapping looked up everywhere it names, and its lightmaps and mapping merged
// into and cut out of another scene's settings, as an additive load and its
// unload do, and taken as the scene loaded on its own with another merged behind
// it and cut out again. Whatever the bytes, every lookup must stay inside the
// arrays, and each scene's references must name its own entries or none.
#include <cstdint>

#include "files/fuzz/FuzzSample.h"
#include "lighting/gi/LightingSettings.h"
#include "lighting/gi/LightmapSettings.h"
#include "objects/fuzz/ObjectReadFuzzing.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
template<class T>
T& NewObject()
{
    return *static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::Default, kCreateObjectDefault));
}

void LookUpEverything(EnlightenSceneMapping& mapping)
{
    Vector4f scaleOffset;
    int32_t chunksX = 0, chunksY = 0, firstSystem = 0;
    for (const EnlightenRendererInformation& renderer : mapping.m_Renderers)
    {
        mapping.FindRendererInformation(renderer.renderer);
        mapping.GetInputSystemHashForRenderer(renderer.renderer);
        mapping.FindTerrainChunksByRenderer(renderer.renderer, firstSystem, &chunksX, &chunksY);
        mapping.GetTerrainChunkScaleOffset(renderer.renderer, renderer.instanceHash, scaleOffset);
    }
    for (size_t i = 0; i < mapping.m_Systems.size(); ++i)
    {
        const EnlightenSystemInformation& system = mapping.m_Systems[i];
        // The system's renderers as a reader takes them, as one run.
        const EnlightenRendererInformation* first = mapping.GetSystemFirstRenderer(int32_t(i));
        const uint32_t count = mapping.GetSystemRendererCount(int32_t(i));
        for (uint32_t r = 0; first != nullptr && r < count; ++r)
            mapping.FindRendererInformation(first[r].renderer);
        mapping.GetSystemAtlas(&system);
        mapping.FindSystemAtlasByInputHash(system.inputSystemHash);
        mapping.FindSystemByInputHash(system.inputSystemHash);
        mapping.FindTerrainChunksByInputHash(system.inputSystemHash, chunksX, chunksY);
    }
    dynamic_array<Hash128> hashes(MemLabelId::TempAlloc);
    mapping.CollectRadiositySystemHashes(hashes);
    mapping.CollectProbeSetHashes(hashes);
}

// The merged scene's references name its own entries (behind scene 1's one system,
// one atlas and no renderers) or none: never scene 1's.
void ExpectOwnEntriesOnly(const EnlightenSceneMapping& merged)
{
    for (const EnlightenRendererInformation& renderer : merged.m_Renderers)
    {
        if (renderer.systemId == 0)
            __builtin_trap();
    }
    for (size_t i = 1; i < merged.m_Systems.size(); ++i)
    {
        const EnlightenSystemInformation& system = merged.m_Systems[i];
        if (system.atlasIndex == 0 || (system.rendererIndex < merged.m_Renderers.size() &&
                                       size_t(system.rendererIndex) + system.rendererSize > merged.m_Renderers.size()))
            __builtin_trap();
    }
    for (size_t i = 1; i < merged.m_SystemAtlases.size(); ++i)
    {
        if (merged.m_SystemAtlases[i].firstSystemId == 0)
            __builtin_trap();
    }
    for (const EnlightenTerrainChunksInformation& grid : merged.m_TerrainChunks)
    {
        if (grid.firstSystemId == 0)
            __builtin_trap();
    }
}

// The read settings as an additively loaded scene (handle 2) onto a scene
// with two lightmaps and one system (handle 1), then unloaded again.
void MergeAndCut(LightmapSettings& loaded)
{
    LightmapSettings& current = NewObject<LightmapSettings>();
    dynamic_array<LightmapData> own;
    own.push_back({ 0, 0, 0 });
    own.push_back({ 0, 0, 0 });
    current.SetLightmaps(own);
    current.GetEnlightenSceneMapping().m_Systems.push_back({ 0, 0, 0, 0, 0, Hash128(), Hash128() });
    current.GetEnlightenSceneMapping().m_SystemAtlases.push_back({ 64, Hash128(), 0 });
    current.RegisterSingleScene(1);

    current.AppendLightmaps(2, loaded.GetLightmaps());
    EnlightenSceneMapping& loadedMapping = loaded.GetEnlightenSceneMapping();
    if (loadedMapping.m_SceneRanges.empty())
        loadedMapping.ResetSceneRanges(2);
    EnlightenSceneMapping& merged = current.GetEnlightenSceneMapping();
    merged.MergeFrom(2, loadedMapping);
    ExpectOwnEntriesOnly(merged);
    LookUpEverything(merged);

    const int32_t range = merged.FindSceneRange(1);
    if (range != -1)
        merged.RemoveScene(range);
    current.RemoveLightmapsOfScene(1);
    LookUpEverything(merged);
    loaded.CopyLightmapDataFrom(current);
    Object::DestroyAndUnregister(&current);
}
// The read mapping as the scene loaded on its own (handle 1), with a scene of one
// renderer, system and atlas merged behind it (handle 2) and the first cut out
// again: the first scene's references never name the scene behind, and the scene
// behind keeps its renderer and atlas through the cut, the atlas still naming its system.
void MergeBehindAndCutFirst(const EnlightenSceneMapping& read)
{
    EnlightenSceneMapping merged = read;
    merged.ResetSceneRanges(1);
    const size_t renderers = merged.m_Renderers.size(), systems = merged.m_Systems.size(), atlases = merged.m_SystemAtlases.size();
    EnlightenSceneMapping behind;
    behind.m_Renderers.push_back({ 7, Vector4f(1, 1, 0, 0), 0, Hash128() });
    behind.m_Systems.push_back({ 0, 1, 0, 0, 0, Hash128(), Hash128() });
    behind.m_SystemAtlases.push_back({ 64, Hash128(), 0 });
    behind.ResetSceneRanges(2);
    merged.MergeFrom(2, behind);
    for (size_t i = 0; i < renderers; ++i)
    {
        if (size_t(merged.m_Renderers[i].systemId) == systems)
            __builtin_trap();
    }
    for (size_t i = 0; i < systems; ++i)
    {
        const EnlightenSystemInformation& system = merged.m_Systems[i];
        if (size_t(system.atlasIndex) == atlases ||
            (system.rendererIndex <= renderers && size_t(system.rendererIndex) + system.rendererSize > renderers))
            __builtin_trap();
    }
    for (size_t i = 0; i < atlases; ++i)
    {
        if (size_t(merged.m_SystemAtlases[i].firstSystemId) == systems)
            __builtin_trap();
    }
    for (const EnlightenTerrainChunksInformation& grid : merged.m_TerrainChunks)
    {
        if (size_t(grid.firstSystemId) == systems)
            __builtin_trap();
    }
    LookUpEverything(merged);

    const int32_t range = merged.FindSceneRange(1);
    if (range != -1)
        merged.RemoveScene(range);
    if (merged.m_Systems.empty())
        __builtin_trap();
    const EnlightenSystemInformation& kept = merged.m_Systems.back();
    const EnlightenRendererInformation* first = merged.GetSystemFirstRenderer(int32_t(merged.m_Systems.size() - 1));
    if (first == nullptr || first->renderer != 7 || merged.GetSystemAtlas(&kept) != &merged.m_SystemAtlases.back() ||
        merged.m_SystemAtlases.back().firstSystemId != int32_t(merged.m_Systems.size() - 1))
        __builtin_trap();
    LookUpEverything(merged);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    StartObjectModel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if ((data[0] & 2) != 0)
    {
        LightingSettings& settings = NewObject<LightingSettings>();
        ReadObjectFromFuzzInput(settings, data, size);
        settings.AwakeFromLoad(0);
        Object::DestroyAndUnregister(&settings);
        return 0;
    }
    LightmapSettings& settings = NewObject<LightmapSettings>();
    ReadObjectFromFuzzInput(settings, data, size);
    settings.AwakeFromLoad(0);
    settings.CheckConsistency();
    settings.ResolveLightingSettings();
    settings.GetLightProbes();
    for (int32_t i = -1; i <= settings.GetRenderData().bakedCount; ++i)
        settings.GetRenderData().GetBakedLightmap(i);
    LookUpEverything(settings.GetEnlightenSceneMapping());
    MergeBehindAndCutFirst(settings.GetEnlightenSceneMapping());
    MergeAndCut(settings);
    Object::DestroyAndUnregister(&settings);
    return 0;
}
