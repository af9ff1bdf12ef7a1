#pragma once

#include <cstdint>
#include <utility>

#include "core/math/Vector3f.h"
#include "core/strings/DynamicArray.h"
#include "core/utilities/Hash128.h"
#include "files/serialization/SerializeTraits.h"
#include "lighting/gi/SceneRange.h"

struct EnlightenRendererInformation
{
    DECLARE_SERIALIZE(EnlightenRendererInformation)
    int32_t renderer = 0;
    // Scale (x, y) and offset (z, w) of the renderer's realtime lightmap in its system's output.
    Vector4f dynamicLightmapSTInSystem;
    int32_t systemId = 0;
    Hash128 instanceHash;
};

struct EnlightenSystemInformation
{
    DECLARE_SERIALIZE(EnlightenSystemInformation)
    uint32_t rendererIndex = 0;
    uint32_t rendererSize = 0;
    int32_t atlasIndex = 0;
    int32_t atlasOffsetX = 0;
    int32_t atlasOffsetY = 0;
    Hash128 inputSystemHash;
    Hash128 radiositySystemHash;
};

struct EnlightenSystemAtlasInformation
{
    DECLARE_SERIALIZE(EnlightenSystemAtlasInformation)
    int32_t atlasSize = 0;
    Hash128 atlasHash;
    int32_t firstSystemId = 0;
};

// A terrain's chunk systems: numChunksInX * numChunksInY consecutive systems
// from firstSystemId, row by row.
struct EnlightenTerrainChunksInformation
{
    DECLARE_SERIALIZE(EnlightenTerrainChunksInformation)
    int32_t firstSystemId = 0;
    int32_t numChunksInX = 0;
    int32_t numChunksInY = 0;
};

// How a scene's renderers, realtime GI systems, probe sets, atlases and
// terrain chunk grids relate. Every cross reference is an array index, so
// merging scenes and cutting one out are index arithmetic.
class EnlightenSceneMapping
{
public:
    DECLARE_SERIALIZE(EnlightenSceneMapping)

    const EnlightenRendererInformation* FindRendererInformation(int32_t rendererID) const;
    Hash128 GetInputSystemHashForRenderer(int32_t rendererID) const;
    const EnlightenRendererInformation* GetSystemFirstRenderer(int32_t systemIndex) const;
    // How many renderers from GetSystemFirstRenderer on are the system's, within the table.
    uint32_t GetSystemRendererCount(int32_t systemIndex) const;
    int32_t FindSystemIndexByInputHash(const Hash128& hash) const;
    const EnlightenSystemInformation* FindSystemByInputHash(const Hash128& hash) const;
    const EnlightenSystemAtlasInformation* GetSystemAtlas(const EnlightenSystemInformation* system) const;
    const EnlightenSystemAtlasInformation* FindSystemAtlasByInputHash(const Hash128& hash) const;
    void CollectRadiositySystemHashes(dynamic_array<Hash128>& out) const;
    void CollectProbeSetHashes(dynamic_array<Hash128>& out) const;
    bool FindTerrainChunksByInputHash(const Hash128& hash, int32_t& numChunksInX, int32_t& numChunksInY) const;
    bool FindTerrainChunksByRenderer(int32_t rendererID, int32_t& firstSystem, int32_t* numChunksInX, int32_t* numChunksInY) const;
    bool GetTerrainChunkScaleOffset(int32_t rendererID, const Hash128& inputSystemHash, Vector4f& scaleOffset) const;
    int32_t FindSceneRange(int32_t sceneHandle) const;

    // One range for the whole mapping, when it has any system or probe set.
    void ResetSceneRanges(int32_t sceneHandle);
    // Appends the source's tables behind this mapping's, re-basing their indices.
    void MergeFrom(int32_t sceneHandle, const EnlightenSceneMapping& source);
    // Cuts out the scene range at `rangeIndex`; returns the shift of the
    // realtime atlas indices behind it. `erasedAtlases`, when given, gets the
    // run of atlases cut out.
    LightmapIndexShift RemoveScene(int32_t rangeIndex, MergedTablePlace* erasedAtlases = nullptr);
    void RebuildRendererLookup();

    dynamic_array<EnlightenRendererInformation> m_Renderers;
    dynamic_array<EnlightenSystemInformation> m_Systems;
    dynamic_array<Hash128> m_Probesets;
    dynamic_array<SceneRange> m_SceneRanges;
    dynamic_array<EnlightenSystemAtlasInformation> m_SystemAtlases;
    dynamic_array<EnlightenTerrainChunksInformation> m_TerrainChunks;

private:
    // (renderer instance id, index into m_Renderers), sorted by id, one per id.
    dynamic_array<std::pair<int32_t, int32_t>> m_RendererLookup;
};

// A mesh renderer's own rectangle in the realtime lightmap UVs.
struct RealtimeLightmapUVRectangle
{
    Vector2f size;
    Vector2f origin;
};

// The renderer's realtime lightmap scale and offset; `rectangle` is the
// renderer's own UV rectangle when it has one, else null.
Vector4f GetDynamicLightmapScaleOffset(const RealtimeLightmapUVRectangle* rectangle, const EnlightenRendererInformation& information);
