#include "lighting/probes/LightProbeStore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/log/Log.h"
#include "core/scripting/ScriptingManagerState.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/SpookyHash.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "lighting/gi/SceneRange.h"
#include "lighting/probes/CloseProbeSearch.h"
#include "lighting/probes/LightProbes.h"
#include "scripting/classes/CoreScriptingClasses.h"

namespace
{
LightProbeStore* gLightProbeStore = nullptr;

// With the assemblies closed there is no handler, and asking for the class
// table would build it from none of them, reporting every class as missing.
void CallManagedNeedsRetetrahedralization()
{
    if (IsScriptingManagerActive())
        InvokeLightProbesNeedsRetetrahedralization(nullptr);
}

void HashPiece(const void* data, size_t size, Hash128& running)
{
    SpookyHash128(data, size, running.u64[0], running.u64[1]);
}

// Far past any light a probe records, yet far enough below the float limit that
// blending, the shader constants (one is 3 times a value) and the shader's sums stay finite.
constexpr float kLargestUsableCoefficient = 1e30f;

// A record with a value that is no number, or so large that the shader constants
// made from it overflow, would be blended into every renderer near its probe and
// reach the shader: the combined data gets an empty one (no light, no occlusion) instead.
bool IsUsable(const SphericalHarmonicsL2& record)
{
    for (float v : record.sh)
    {
        // Written so that NaN fails it too.
        if (!(std::fabs(v) <= kLargestUsableCoefficient))
            return false;
    }
    return true;
}

// Readers add a probe's slots up per mask channel before blending: the same bound
// keeps those sums finite.
bool IsUsable(const LightProbeOcclusion& record)
{
    for (float v : record.m_Occlusion)
    {
        if (!(std::fabs(v) <= kLargestUsableCoefficient))
            return false;
    }
    return true;
}

template<class T>
T Usable(const T& record)
{
    return IsUsable(record) ? record : T{};
}

template<class T>
void AppendAll(dynamic_array<T>& to, const dynamic_array<T>& from)
{
    to.reserve(to.size() + from.size());
    for (const T& value : from)
        to.push_back(value);
}

// Appends the first `count` records of `from`, and `fill` where it has fewer.
template<class T>
void AppendInStep(dynamic_array<T>& to, const dynamic_array<T>& from, size_t count, const T& fill)
{
    const size_t copied = std::min(from.size(), count);
    to.reserve(to.size() + count);
    for (size_t i = 0; i < copied; ++i)
        to.push_back(Usable(from[i]));
    for (size_t i = copied; i < count; ++i)
        to.push_back(fill);
}

// Copies `source` over `target` from `offset`, never past `limit` records nor past the target's end.
template<class T>
void CopyOver(dynamic_array<T>& target, size_t offset, const dynamic_array<T>& source, size_t limit)
{
    if (offset >= target.size())
        return;
    const size_t count = std::min({ source.size(), limit, target.size() - offset });
    for (size_t i = 0; i < count; ++i)
        target[offset + i] = Usable(source[i]);
}
} // namespace

LightProbeStore::LightProbeStore() : needsRetetrahedralization(&CallManagedNeedsRetetrahedralization)
{
    m_SharedData = LightProbeSharedData::Create();
}

LightProbeStore::~LightProbeStore()
{
    if (m_SharedData != nullptr)
        m_SharedData->Release();
}

LightProbeSharedData* LightProbeStore::GetOrCreateSharedData()
{
    if (m_SharedData == nullptr)
        m_SharedData = LightProbeSharedData::Create();
    return m_SharedData;
}

LightProbeSharedData* LightProbeStore::AcquireSharedData()
{
    LightProbeSharedData* shared = GetOrCreateSharedData();
    shared->Retain();
    return shared;
}

void LightProbeStore::MakeSharedDataUnique()
{
    if (m_SharedData == nullptr || m_SharedData->refCount.load() == 1)
        return;
    LightProbeSharedData* copy = LightProbeSharedData::CreateCopy(*m_SharedData);
    m_SharedData->Release();
    m_SharedData = copy;
}

Hash128 LightProbeStore::ComputeContentHash(const LightProbes& probes)
{
    const LightProbeData& data = probes.GetData();
    Hash128 running;
    const uint64_t probeCount = data.m_Positions.size();
    HashPiece(&probeCount, sizeof(probeCount), running);
    for (const ProbeSetIndex& set : data.m_ProbeSets)
        HashPiece(set.m_Hash.bytes, sizeof(set.m_Hash.bytes), running);
    for (const ProbeSetIndexMapEntry& entry : data.m_NonTetrahedralizedProbeSetIndexMap)
        HashPiece(entry.first.bytes, sizeof(entry.first.bytes), running);
    return running;
}

const LightProbeStore::Entry* LightProbeStore::FindEntry(const Hash128& hash) const
{
    for (const Entry& entry : m_Entries)
    {
        if (entry.contentHash == hash)
            return &entry;
    }
    return nullptr;
}

void LightProbeStore::AddLightProbes(LightProbes* probes)
{
    if (probes == nullptr)
        return;
    const Hash128 hash = ComputeContentHash(*probes);
    bool revived = false;
    auto pending = std::find(m_PendingRemovals.begin(), m_PendingRemovals.end(), hash);
    if (pending != m_PendingRemovals.end())
    {
        m_PendingRemovals.erase(pending);
        revived = true;
    }
    auto users = m_ContentUsers.find(hash);
    if ((users != m_ContentUsers.end() && users->second >= 1) || revived)
    {
        const Entry* entry = FindEntry(hash);
        if (entry == nullptr)
            return;
        ++m_ContentUsers[hash];
        MakeSharedDataUnique();
        RefreshContent(*entry, *probes);
        return;
    }
    m_ContentUsers[hash] = 1;
    MakeSharedDataUnique();
    MergeContent(*probes, hash);
}

// Only the content's own merged range: a content merged without probe sets owns none.
void LightProbeStore::RefreshContent(const Entry& entry, const LightProbes& probes)
{
    if (entry.probeSetCount == 0)
        return;
    const size_t offset = static_cast<size_t>(entry.coefficientOffset);
    const size_t count = static_cast<size_t>(entry.coefficientCount);
    CopyOver(m_SharedData->coefficients, offset, probes.GetBakedCoefficients(), count);
    CopyOver(m_SharedData->occlusion, offset, probes.GetBakedLightOcclusion(), count);
}

void LightProbeStore::WarnOfCloseProbes(const LightProbes& probes) const
{
    const LightProbeSharedData& shared = *m_SharedData;
    const dynamic_array<Vector3f>& added = probes.GetData().m_Positions;
    const size_t combinedCount = shared.data.m_Positions.size();
    if (added.size() != probes.GetBakedCoefficients().size() || combinedCount == 0 ||
        combinedCount != shared.coefficients.size() || combinedCount != shared.occlusion.size() ||
        added.size() != probes.GetBakedLightOcclusion().size())
        return;
    size_t mergedIndex = 0, addedIndex = 0;
    if (!FindCloseProbePair(shared.data.m_Positions.data(), combinedCount, added.data(), added.size(), mergedIndex, addedIndex))
        return;
    const Vector3f& b = added[addedIndex];
    LogFormat(kLogScriptingWarning,
              "Two Light Probes near (%.4f, %.4f, %.4f) are too close together. Adjust their positions or remove a probe. "
              "When probes are too close together, this can cause nearby geometry to flicker.",
              b.x, b.y, b.z);
}

void LightProbeStore::MergeContent(LightProbes& probes, const Hash128& hash)
{
    LightProbeSharedData& shared = *m_SharedData;
    const LightProbeData& source = probes.GetData();
    WarnOfCloseProbes(probes);

    Entry& entry = m_Entries.emplace_back();
    entry.probeSetOffset = shared.data.m_ProbeSets.size();
    entry.probeSetCount = source.m_ProbeSets.size();
    entry.positionOffset = shared.data.m_Positions.size();
    entry.positionCount = source.m_Positions.size();
    entry.coefficientOffset = shared.coefficients.size();
    // Readers take a probe's records by its combined index, so a content adds one
    // record per probe whatever its arrays hold (a script may have set any number):
    // extra records are dropped and missing ones are empty, so the contents merged
    // after it keep their own.
    entry.coefficientCount = source.m_Positions.size();
    entry.contentHash = hash;
    if (source.m_ProbeSets.empty())
        return;

    const size_t probeCount = source.m_Positions.size();
    AppendInStep(shared.coefficients, probes.GetBakedCoefficients(), probeCount, SphericalHarmonicsL2{});
    // An earlier content stored without occlusion records gets default ones, so
    // these do not slide onto its probes.
    if (!probes.GetBakedLightOcclusion().empty())
    {
        if (shared.occlusion.size() < entry.coefficientOffset)
            shared.occlusion.resize_initialized(entry.coefficientOffset, LightProbeOcclusion());
        AppendInStep(shared.occlusion, probes.GetBakedLightOcclusion(), probeCount, LightProbeOcclusion());
    }
    AppendAll(shared.data.m_Positions, source.m_Positions);
    for (ProbeSetIndex set : source.m_ProbeSets)
    {
        MoveStoredIndex(set.m_Offset, static_cast<int64_t>(entry.positionOffset));
        shared.data.m_ProbeSets.push_back(set);
    }
    // Merged as two sorted runs: a stored map may hold its keys in any order, and
    // inserting them one by one moved the entries behind each. A key already
    // merged keeps its entry, and of the content's repeated keys the first counts.
    dynamic_array<ProbeSetIndexMapEntry>& map = shared.data.m_NonTetrahedralizedProbeSetIndexMap;
    const auto keyLess = [](const ProbeSetIndexMapEntry& a, const ProbeSetIndexMapEntry& b) { return Hash128Less(a.first, b.first); };
    dynamic_array<ProbeSetIndexMapEntry> added(MemLabelId::TempAlloc);
    added.reserve(source.m_NonTetrahedralizedProbeSetIndexMap.size());
    for (const ProbeSetIndexMapEntry& pair : source.m_NonTetrahedralizedProbeSetIndexMap)
    {
        added.push_back(pair);
        entry.nonTetrahedralizedSets.push_back(pair.first);
    }
    if (!added.empty())
    {
        std::stable_sort(added.begin(), added.end(), keyLess);
        dynamic_array<ProbeSetIndexMapEntry> combined(map.get_memory_label());
        combined.reserve(map.size() + added.size());
        size_t kept = 0;
        for (size_t i = 0; i < added.size(); ++i)
        {
            if (i > 0 && added[i].first == added[i - 1].first)
                continue;
            while (kept < map.size() && Hash128Less(map[kept].first, added[i].first))
                combined.push_back(map[kept++]);
            if (kept == map.size() || !(map[kept].first == added[i].first))
                combined.push_back(added[i]);
        }
        while (kept < map.size())
            combined.push_back(map[kept++]);
        map = std::move(combined);
    }
    // The cells index the combined probes from 0: they fit only the content merged
    // first, which need not be the first entry (an entry without probe sets merges nothing).
    if (entry.positionOffset == 0 && &source != &shared.data)
    {
        shared.data.m_Tetrahedralization.m_Tetrahedra = source.m_Tetrahedralization.m_Tetrahedra;
        shared.data.m_Tetrahedralization.m_HullRays = source.m_Tetrahedralization.m_HullRays;
    }
    m_ContentObjects[hash] = &probes;
    if (m_ContentObjects.size() >= 2 && needsRetetrahedralization != nullptr)
        needsRetetrahedralization();
}

void LightProbeStore::RemoveLightProbes(LightProbes* probes)
{
    if (probes == nullptr)
        return;
    const Hash128 hash = ComputeContentHash(*probes);
    auto users = m_ContentUsers.find(hash);
    // A content already waiting for removal is not held: removing it again must not
    // leave a debt that turns the next adds into a second merge of the same probes.
    if (users == m_ContentUsers.end() || users->second <= 0)
        return;
    if (users->second-- == 1)
    {
        m_PendingRemovals.push_back(hash);
        if (needsRetetrahedralization != nullptr)
            needsRetetrahedralization();
    }
}

void LightProbeStore::Clear()
{
    MakeSharedDataUnique();
    LightProbeSharedData& shared = *GetOrCreateSharedData();
    shared.coefficients.clear_dealloc();
    shared.occlusion.clear_dealloc();
    shared.data.Clear();
    // The data's own clear keeps the map: here it belongs to the contents dropped below.
    shared.data.m_NonTetrahedralizedProbeSetIndexMap.clear_dealloc();
    m_Entries.clear_dealloc();
    m_ContentUsers.clear();
    m_ContentObjects.clear();
    m_PendingRemovals.clear();
    m_RealtimeCoefficients = nullptr;
}

void LightProbeStore::SetLightProbes(LightProbes* probes)
{
    Clear();
    AddLightProbes(probes);
}

void LightProbeStore::SetBakedCoefficients(const SphericalHarmonicsL2* coefficients, size_t count)
{
    MakeSharedDataUnique();
    dynamic_array<SphericalHarmonicsL2>& combined = GetOrCreateSharedData()->coefficients;
    if (count != combined.size())
        LogFormat(kLogScriptingWarning, "Trying to set %i coefficients, but number of probes is %i.", static_cast<int>(count),
                  static_cast<int>(combined.size()));
    const size_t copied = std::min(count, combined.size());
    for (size_t i = 0; i < copied; ++i)
        combined[i] = Usable(coefficients[i]);
}

void LightProbeStore::SetRealtimeCoefficients(const dynamic_array<SphericalHarmonicsL2>* coefficients)
{
    // A detach is always taken: its owner frees the array next, and readers would reach freed memory.
    const size_t probeCount = m_SharedData != nullptr ? m_SharedData->data.m_Positions.size() : 0;
    if (coefficients != nullptr && coefficients->size() != probeCount)
        return;
    CallThreadGfxDeviceEndFrameCleanup();
    m_RealtimeCoefficients = coefficients;
    GetGlobalCallbacks().lightProbesOrRealtimeGIChanged.Invoke();
}

int32_t LightProbeStore::GetActiveProbeCount() const
{
    int64_t count = m_SharedData != nullptr ? static_cast<int64_t>(m_SharedData->data.m_Positions.size()) : 0;
    for (const Hash128& hash : m_PendingRemovals)
    {
        // A content merged without probe sets put no probes into the combined arrays.
        const Entry* entry = FindEntry(hash);
        if (entry != nullptr && entry->probeSetCount != 0)
            count -= static_cast<int64_t>(entry->positionCount);
    }
    return static_cast<int32_t>(count);
}

LightProbeStore* GetLightProbeStore()
{
    return gLightProbeStore;
}

void CreateLightProbeStore()
{
    if (gLightProbeStore == nullptr)
        gLightProbeStore = VISTREL_NEW(LightProbeStore, MemLabelId::Resource)();
}

void DestroyLightProbeStore()
{
    if (gLightProbeStore != nullptr)
        VISTREL_DELETE(gLightProbeStore, MemLabelId::Resource);
    gLightProbeStore = nullptr;
}
