#include "lighting/gi/EnlightenSceneMapping.h"

#include <algorithm>

namespace
{
template<class T>
bool IsValidIndex(const dynamic_array<T>& array, int64_t index)
{
    return index >= 0 && index < static_cast<int64_t>(array.size());
}

template<class T>
void AppendAll(dynamic_array<T>& destination, const dynamic_array<T>& source)
{
    destination.reserve(destination.size() + source.size());
    for (const T& element : source)
        destination.push_back(element);
}

// A source's reference into its own table of `count` entries, moved to where that
// table now starts. One naming no entry of its own scene stays naming none (-1):
// moved as it is, it would name another scene's entry, and cutting that scene out
// would take the entry with it.
void RebaseStoredIndex(int32_t& index, size_t count, size_t base)
{
    if (index >= 0 && static_cast<size_t>(index) < count)
        MoveStoredIndex(index, static_cast<int64_t>(base));
    else
        index = -1;
}

// Keeps the references of the entries from the bases on (one scene's, its tables
// starting there) within that scene's tables, moved to where they now start.
void KeepReferencesWithinTheirScene(EnlightenSceneMapping& mapping, size_t rendererBase, size_t systemBase, size_t atlasBase,
                                    size_t gridBase)
{
    const size_t renderers = mapping.m_Renderers.size() - rendererBase, systems = mapping.m_Systems.size() - systemBase;
    const size_t atlases = mapping.m_SystemAtlases.size() - atlasBase;
    for (size_t i = rendererBase; i < mapping.m_Renderers.size(); ++i)
        RebaseStoredIndex(mapping.m_Renderers[i].systemId, systems, systemBase);
    for (size_t i = systemBase; i < mapping.m_Systems.size(); ++i)
    {
        // The renderer run too ends within the scene's own renderers.
        EnlightenSystemInformation& system = mapping.m_Systems[i];
        if (system.rendererIndex < renderers)
        {
            system.rendererSize = uint32_t(std::min<size_t>(system.rendererSize, renderers - system.rendererIndex));
            system.rendererIndex += uint32_t(rendererBase);
        }
        else
        {
            system.rendererIndex = 0xFFFFFFFFu;
            system.rendererSize = 0;
        }
        RebaseStoredIndex(system.atlasIndex, atlases, atlasBase);
    }
    for (size_t i = atlasBase; i < mapping.m_SystemAtlases.size(); ++i)
        RebaseStoredIndex(mapping.m_SystemAtlases[i].firstSystemId, systems, systemBase);
    for (size_t i = gridBase; i < mapping.m_TerrainChunks.size(); ++i)
        RebaseStoredIndex(mapping.m_TerrainChunks[i].firstSystemId, systems, systemBase);
}

template<class T>
void EraseRun(dynamic_array<T>& array, size_t first, size_t count)
{
    first = std::min(first, array.size());
    count = std::min(count, array.size() - first);
    array.erase(array.begin() + first, array.begin() + first + count);
}
}

const EnlightenRendererInformation* EnlightenSceneMapping::FindRendererInformation(int32_t rendererID) const
{
    auto found = std::lower_bound(m_RendererLookup.begin(), m_RendererLookup.end(), rendererID,
                                  [](const std::pair<int32_t, int32_t>& entry, int32_t id) { return entry.first < id; });
    if (found == m_RendererLookup.end() || found->first != rendererID)
        return nullptr;
    return &m_Renderers[found->second];
}

Hash128 EnlightenSceneMapping::GetInputSystemHashForRenderer(int32_t rendererID) const
{
    const EnlightenRendererInformation* information = FindRendererInformation(rendererID);
    if (information == nullptr || !IsValidIndex(m_Systems, information->systemId))
        return Hash128();
    return m_Systems[information->systemId].inputSystemHash;
}

const EnlightenRendererInformation* EnlightenSceneMapping::GetSystemFirstRenderer(int32_t systemIndex) const
{
    if (!IsValidIndex(m_Systems, systemIndex) || !IsValidIndex(m_Renderers, m_Systems[systemIndex].rendererIndex))
        return nullptr;
    return &m_Renderers[m_Systems[systemIndex].rendererIndex];
}

uint32_t EnlightenSceneMapping::GetSystemRendererCount(int32_t systemIndex) const
{
    // Readers take the run from the first renderer on: a stored size past the table is cut at its end.
    if (!IsValidIndex(m_Systems, systemIndex))
        return 0;
    const EnlightenSystemInformation& system = m_Systems[systemIndex];
    if (system.rendererIndex >= m_Renderers.size())
        return 0;
    return uint32_t(std::min<size_t>(system.rendererSize, m_Renderers.size() - system.rendererIndex));
}

int32_t EnlightenSceneMapping::FindSystemIndexByInputHash(const Hash128& hash) const
{
    for (size_t i = 0; i < m_Systems.size(); ++i)
    {
        if (m_Systems[i].inputSystemHash == hash)
            return static_cast<int32_t>(i);
    }
    return -1;
}

const EnlightenSystemInformation* EnlightenSceneMapping::FindSystemByInputHash(const Hash128& hash) const
{
    const int32_t index = FindSystemIndexByInputHash(hash);
    return index < 0 ? nullptr : &m_Systems[index];
}

const EnlightenSystemAtlasInformation* EnlightenSceneMapping::GetSystemAtlas(const EnlightenSystemInformation* system) const
{
    if (system == nullptr || !IsValidIndex(m_SystemAtlases, system->atlasIndex))
        return nullptr;
    return &m_SystemAtlases[system->atlasIndex];
}

const EnlightenSystemAtlasInformation* EnlightenSceneMapping::FindSystemAtlasByInputHash(const Hash128& hash) const
{
    return GetSystemAtlas(FindSystemByInputHash(hash));
}

void EnlightenSceneMapping::CollectRadiositySystemHashes(dynamic_array<Hash128>& out) const
{
    out.resize(m_Systems.size());
    for (size_t i = 0; i < m_Systems.size(); ++i)
        out[i] = m_Systems[i].radiositySystemHash;
}

void EnlightenSceneMapping::CollectProbeSetHashes(dynamic_array<Hash128>& out) const
{
    out.assign(m_Probesets.begin(), m_Probesets.end());
}

bool EnlightenSceneMapping::FindTerrainChunksByInputHash(const Hash128& hash, int32_t& numChunksInX, int32_t& numChunksInY) const
{
    for (const EnlightenTerrainChunksInformation& grid : m_TerrainChunks)
    {
        if (IsValidIndex(m_Systems, grid.firstSystemId) && m_Systems[grid.firstSystemId].inputSystemHash == hash)
        {
            numChunksInX = grid.numChunksInX;
            numChunksInY = grid.numChunksInY;
            return true;
        }
    }
    return false;
}

bool EnlightenSceneMapping::FindTerrainChunksByRenderer(int32_t rendererID, int32_t& firstSystem, int32_t* numChunksInX,
                                                        int32_t* numChunksInY) const
{
    for (const EnlightenTerrainChunksInformation& grid : m_TerrainChunks)
    {
        const EnlightenRendererInformation* first = GetSystemFirstRenderer(grid.firstSystemId);
        if (first == nullptr || first->renderer != rendererID)
            continue;
        firstSystem = grid.firstSystemId;
        if (numChunksInX != nullptr)
            *numChunksInX = grid.numChunksInX;
        if (numChunksInY != nullptr)
            *numChunksInY = grid.numChunksInY;
        return true;
    }
    return false;
}

bool EnlightenSceneMapping::GetTerrainChunkScaleOffset(int32_t rendererID, const Hash128& inputSystemHash, Vector4f& scaleOffset) const
{
    // The systems with the hash, in order, gathered once: stored grids may each run
    // over every system, and walking each grid's run cost grids times systems.
    dynamic_array<int64_t> withHash(MemLabelId::TempAlloc);
    bool gathered = false;
    for (const EnlightenTerrainChunksInformation& grid : m_TerrainChunks)
    {
        const EnlightenRendererInformation* first = GetSystemFirstRenderer(grid.firstSystemId);
        const int64_t chunkCount = int64_t(grid.numChunksInX) * grid.numChunksInY;
        if (first == nullptr || first->renderer != rendererID || chunkCount < 1 || grid.numChunksInX < 1)
            continue;
        if (!gathered)
        {
            for (size_t i = 0; i < m_Systems.size(); ++i)
            {
                if (m_Systems[i].inputSystemHash == inputSystemHash)
                    withHash.push_back(int64_t(i));
            }
            gathered = true;
        }
        // The grid's first chunk with the hash; a run past the systems that has none ends the search.
        const int64_t begin = grid.firstSystemId, end = begin + chunkCount;
        const auto found = std::lower_bound(withHash.begin(), withHash.end(), begin);
        if (found == withHash.end() || *found >= end)
        {
            if (end > int64_t(m_Systems.size()))
                return false;
            continue;
        }
        const int64_t j = *found - begin;
        const float nx = float(grid.numChunksInX), ny = float(grid.numChunksInY);
        scaleOffset = Vector4f(1.0f / nx, 1.0f / ny, float(j % grid.numChunksInX) / nx, float(j / grid.numChunksInX) / ny);
        return true;
    }
    return false;
}

int32_t EnlightenSceneMapping::FindSceneRange(int32_t sceneHandle) const
{
    return FindSceneRangeIndex(m_SceneRanges, sceneHandle);
}

void EnlightenSceneMapping::ResetSceneRanges(int32_t sceneHandle)
{
    // The whole mapping becomes one scene's: scenes merged behind it later must not
    // be named by its references past its own tables.
    KeepReferencesWithinTheirScene(*this, 0, 0, 0, 0);
    m_SceneRanges.clear();
    if (!m_Systems.empty() || !m_Probesets.empty())
        m_SceneRanges.push_back({ sceneHandle, 0, int32_t(m_Systems.size()), 0, int32_t(m_Probesets.size()) });
}

void EnlightenSceneMapping::MergeFrom(int32_t sceneHandle, const EnlightenSceneMapping& source)
{
    const size_t rendererBase = m_Renderers.size(), systemBase = m_Systems.size();
    const size_t atlasBase = m_SystemAtlases.size(), gridBase = m_TerrainChunks.size();
    m_SceneRanges.push_back({ sceneHandle, int32_t(systemBase), int32_t(source.m_Systems.size()), int32_t(m_Probesets.size()),
                              int32_t(source.m_Probesets.size()) });
    AppendAll(m_Renderers, source.m_Renderers);
    AppendAll(m_Systems, source.m_Systems);
    AppendAll(m_SystemAtlases, source.m_SystemAtlases);
    AppendAll(m_TerrainChunks, source.m_TerrainChunks);
    AppendAll(m_Probesets, source.m_Probesets);

    KeepReferencesWithinTheirScene(*this, rendererBase, systemBase, atlasBase, gridBase);
    RebuildRendererLookup();
}

LightmapIndexShift EnlightenSceneMapping::RemoveScene(int32_t rangeIndex, MergedTablePlace* erasedAtlases)
{
    if (erasedAtlases != nullptr)
        *erasedAtlases = { 0, 0 };
    if (!IsValidIndex(m_SceneRanges, rangeIndex))
        return kNoLightmapIndexShift;
    const SceneRange range = m_SceneRanges[rangeIndex];
    m_SceneRanges.erase(m_SceneRanges.begin() + rangeIndex);
    const bool wasLast = rangeIndex == int32_t(m_SceneRanges.size());

    // Stored data is outside input: clip the range to the tables it names.
    const int32_t firstSystem = std::clamp(range.first, 0, int32_t(m_Systems.size()));
    const int32_t systemCount = std::clamp(range.count, 0, int32_t(m_Systems.size()) - firstSystem);
    LightmapIndexShift shift = kNoLightmapIndexShift;
    if (systemCount > 0)
    {
        // The renderers of the systems that name any: a system naming none must
        // neither hide the others' renderers nor stop the ones behind from moving.
        size_t rendererStart = m_Renderers.size(), rendererEnd = 0;
        for (int32_t i = firstSystem; i < firstSystem + systemCount; ++i)
        {
            const EnlightenSystemInformation& system = m_Systems[i];
            if (system.rendererIndex >= m_Renderers.size())
                continue;
            rendererStart = std::min<size_t>(rendererStart, system.rendererIndex);
            rendererEnd = std::max<size_t>(rendererEnd, std::min<size_t>(size_t(system.rendererIndex) + system.rendererSize, m_Renderers.size()));
        }
        rendererEnd = std::max(rendererEnd, rendererStart);
        // A stored atlas index outside the table names no atlas: it must not
        // stretch the run over atlases of other scenes.
        const int32_t atlasCount = int32_t(m_SystemAtlases.size());
        int32_t atlasStart = atlasCount;
        int32_t atlasLast = -1;
        for (int32_t i = firstSystem; i < firstSystem + systemCount; ++i)
        {
            const int32_t atlas = m_Systems[i].atlasIndex;
            if (atlas < 0 || atlas >= atlasCount)
                continue;
            atlasStart = std::min(atlasStart, atlas);
            atlasLast = std::max(atlasLast, atlas);
        }
        const int32_t atlasEnd = std::max(atlasLast + 1, atlasStart);
        const int32_t atlasRun = atlasEnd - atlasStart;

        // The scene's renderers go: those of its systems' runs and those naming one of
        // its systems (a run may miss them). Left, they stayed for good and outranked
        // the same renderers when the scene was loaded again. The others move by the
        // system they name, not by place.
        const int32_t systemEnd = firstSystem + systemCount;
        size_t keptRenderers = 0;
        for (size_t i = 0; i < m_Renderers.size(); ++i)
        {
            EnlightenRendererInformation renderer = m_Renderers[i];
            if ((i >= rendererStart && i < rendererEnd) || (renderer.systemId >= firstSystem && renderer.systemId < systemEnd))
                continue;
            if (renderer.systemId >= systemEnd)
                renderer.systemId -= systemCount;
            m_Renderers[keptRenderers++] = renderer;
        }
        const int32_t rendererRun = int32_t(m_Renderers.size() - keptRenderers);
        m_Renderers.erase(m_Renderers.begin() + keptRenderers, m_Renderers.end());
        EraseRun(m_Systems, firstSystem, systemCount);
        EraseRun(m_SystemAtlases, atlasStart, atlasRun);
        if (erasedAtlases != nullptr)
            *erasedAtlases = { uint32_t(atlasStart), uint32_t(atlasRun) };
        for (size_t i = firstSystem; i < m_Systems.size(); ++i)
        {
            m_Systems[i].rendererIndex -= uint32_t(rendererRun);
            MoveStoredIndex(m_Systems[i].atlasIndex, -atlasRun);
        }
        // Atlases move by the system they name, not by place: one of the scene's that
        // its systems missed stays, and must not come to name another scene's system.
        for (EnlightenSystemAtlasInformation& atlas : m_SystemAtlases)
        {
            if (atlas.firstSystemId >= systemEnd)
                atlas.firstSystemId -= systemCount;
            else if (atlas.firstSystemId >= firstSystem)
                atlas.firstSystemId = -1;
        }
        // One pass that keeps the other grids in order: stored data may list any
        // number of grids on the cut systems, and erasing them one by one moved
        // every grid behind each of them.
        size_t keptGrids = 0;
        for (size_t i = 0; i < m_TerrainChunks.size(); ++i)
        {
            EnlightenTerrainChunksInformation grid = m_TerrainChunks[i];
            if (grid.firstSystemId >= firstSystem && grid.firstSystemId < firstSystem + systemCount)
                continue;
            if (grid.firstSystemId >= firstSystem + systemCount)
                grid.firstSystemId -= systemCount;
            m_TerrainChunks[keptGrids++] = grid;
        }
        m_TerrainChunks.erase(m_TerrainChunks.begin() + keptGrids, m_TerrainChunks.end());
        if (!wasLast)
            shift = MakeLightmapIndexShift(-atlasRun, uint32_t(atlasEnd));
    }

    const int32_t firstProbeSet = std::clamp(range.secondFirst, 0, int32_t(m_Probesets.size()));
    const int32_t probeSetCount = std::clamp(range.secondCount, 0, int32_t(m_Probesets.size()) - firstProbeSet);
    EraseRun(m_Probesets, firstProbeSet, probeSetCount);
    for (size_t i = rangeIndex; i < m_SceneRanges.size(); ++i)
    {
        if (m_SceneRanges[i].count >= 1)
            MoveStoredIndex(m_SceneRanges[i].first, -systemCount);
        if (m_SceneRanges[i].secondCount >= 1)
            MoveStoredIndex(m_SceneRanges[i].secondFirst, -probeSetCount);
    }
    RebuildRendererLookup();
    return shift;
}

void EnlightenSceneMapping::RebuildRendererLookup()
{
    m_RendererLookup.clear();
    m_RendererLookup.reserve(m_Renderers.size());
    for (size_t i = 0; i < m_Renderers.size(); ++i)
        m_RendererLookup.push_back({ m_Renderers[i].renderer, int32_t(i) });
    // Stable, so the first entry of a renderer wins.
    std::stable_sort(m_RendererLookup.begin(), m_RendererLookup.end(),
                     [](const std::pair<int32_t, int32_t>& a, const std::pair<int32_t, int32_t>& b) { return a.first < b.first; });
    auto last = std::unique(m_RendererLookup.begin(), m_RendererLookup.end(),
                            [](const std::pair<int32_t, int32_t>& a, const std::pair<int32_t, int32_t>& b) { return a.first == b.first; });
    m_RendererLookup.erase(last, m_RendererLookup.end());
}

Vector4f GetDynamicLightmapScaleOffset(const RealtimeLightmapUVRectangle* rectangle, const EnlightenRendererInformation& information)
{
    const Vector4f& st = information.dynamicLightmapSTInSystem;
    if (rectangle == nullptr)
        return st;
    const Vector2f& s = rectangle->size;
    const Vector2f& o = rectangle->origin;
    return Vector4f(st.x / s.x, st.y / s.y, st.z - (o.x / s.x) * st.x, st.w - (o.y / s.y) * st.y);
}
