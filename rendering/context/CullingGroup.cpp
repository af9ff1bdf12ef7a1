/*
 * Keeps the registry of live culling groups, their per-sphere state bytes and the rules for when a
 * group may be freed. A group enters the registry on construction and remembers its slot, so
 * destruction can fill that slot with the last group without a search. The setters size the state
 * arrays and store the sorted distances; a cull pass writes the states that QueryIndices reads.
 * Disposal and the reporting calls share a depth counter: while it is above zero, groups are only
 * marked, and the outermost EndReporting destroys them.
 */
#include "rendering/context/CullingGroup.h"

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "rendering/context/CullingGroupPassAccess.h"

namespace
{
    dynamic_array<CullingGroup*>* s_ActiveGroups = nullptr;
    // Number of reports now running; a callback that starts another cull raises it above 1.
    int32_t s_ReportingDepth = 0;

    void CreateActiveCullingGroups(void*)
    {
        s_ActiveGroups = VISTREL_NEW(dynamic_array<CullingGroup*>, MemLabelId::Culling)(MemLabelId::DynamicArray);
    }

    void DestroyActiveCullingGroups(void*)
    {
        VISTREL_DELETE(s_ActiveGroups, MemLabelId::Culling);
        s_ActiveGroups = nullptr;
    }

    AutoInitializeAndCleanup g_ActiveCullingGroupsRecord(CreateActiveCullingGroups, DestroyActiveCullingGroups, 0);

    void DestroyCullingGroup(CullingGroup* group)
    {
        VISTREL_DELETE(group, MemLabelId::Culling);
    }
}

CullingGroup::CullingGroup(ScriptingObjectPtr managed)
    : m_CurrentStates(MemLabelId::DynamicArray), m_PreviousStates(MemLabelId::DynamicArray), m_Distances(MemLabelId::DynamicArray)
{
    if (s_ActiveGroups != nullptr)
    {
        m_RegistryIndex = int32_t(s_ActiveGroups->size());
        s_ActiveGroups->push_back(this);
    }
    if (managed != nullptr)
        m_Managed.AcquireStrong(managed);
}

CullingGroup::~CullingGroup()
{
    if (m_RegistryIndex >= 0 && s_ActiveGroups != nullptr)
    {
        // The last group takes over the freed slot and its index: removing slot 1 of 4 moves slot
        // 3 there and leaves 3 entries. When this group is itself the last, the writes change
        // nothing before the pop.
        CullingGroup* last = s_ActiveGroups->back();
        (*s_ActiveGroups)[size_t(m_RegistryIndex)] = last;
        last->m_RegistryIndex = m_RegistryIndex;
        s_ActiveGroups->pop_back();
        m_RegistryIndex = -1;
    }
    m_SphereArray.Release();
    m_Managed.Release();
}

void CullingGroup::SetBoundingSpheres(ScriptingObjectPtr array, BoundingSphere* spheres, int32_t length)
{
    // The same pointer keeps the present handle; only a new one changes which managed array is
    // held.
    if (spheres != m_Spheres)
    {
        m_Spheres = spheres;
        m_SphereArray.Release();
        if (array != nullptr)
            m_SphereArray.AcquireStrong(array);
    }
    m_SphereArrayLength = spheres != nullptr ? length : 0;
    SetBoundingSphereCount(m_SphereArrayLength);
}

void CullingGroup::SetBoundingSphereCount(int32_t count)
{
    // As unsigned, a negative count becomes huge and is refused by the same test: -1 compares as
    // 4294967295.
    if (uint32_t(count) > uint32_t(m_SphereArrayLength))
    {
        LogFormat(kLogScriptingWarning, "Bounding sphere count must be less or equal to the bounding sphere array.");
        return;
    }
    m_CurrentStates.resize_initialized(size_t(count), 0);
    m_PreviousStates.resize_initialized(size_t(count), 0);
    m_SphereCount = count;
}

void CullingGroup::SetBoundingDistances(const float* distances, int32_t count)
{
    const int32_t n = distances != nullptr ? std::max(count, 0) : 0;
    if (n > kMaxCullingGroupDistances)
    {
        LogFormat(kLogError, "CullingGroup only supports a maximum of %i bounding distances.", kMaxCullingGroupDistances);
        return;
    }
    // A NaN has no place in the order: every comparison with it is false.
    for (int32_t i = 0; i < n; ++i)
    {
        // Equal neighbours pass; a falling value or a NaN is refused, and the old distances stay
        // since nothing has been stored yet.
        if (std::isnan(distances[i]) || (i > 0 && distances[i] < distances[i - 1]))
        {
            LogFormat(kLogError, "CullingGroup bounding distances must be sorted in ascending order.");
            return;
        }
    }
    m_Distances.resize_uninitialized(size_t(n), true);
    for (int32_t i = 0; i < n; ++i)
        std::fill_n(m_Distances[size_t(i)].lanes, 4, distances[i]);
    m_LastDistanceInfinite = n > 0 && distances[n - 1] >= INFINITY;
}

int32_t CullingGroup::QueryIndices(bool visible, int32_t distanceIndex, int32_t options, int32_t* result, int32_t resultLength,
                                   int32_t firstIndex) const
{
    if (firstIndex < 0)
        return 0;
    // A result buffer limits the spheres looked at, not just the matches, so writes cannot run
    // past it: firstIndex 10 with length 4 examines spheres 10 to 13. Without a buffer the scan
    // runs to the last sphere. The 64-bit sum cannot overflow.
    int64_t end = m_SphereCount;
    if (result != nullptr && int64_t(firstIndex) + resultLength < end)
        end = int64_t(firstIndex) + std::max(resultLength, 0);
    int32_t matches = 0;
    for (int64_t s = firstIndex; s < end; ++s)
    {
        const uint8_t state = m_CurrentStates[size_t(s)];
        const bool visibilityMatches = (options & kCullingQueryIgnoreVisibility) != 0 || ((state & kCullingGroupVisible) != 0) == visible;
        const bool bandMatches = (options & kCullingQueryIgnoreDistance) != 0 || (state & kCullingGroupBandMask) == distanceIndex;
        if (visibilityMatches && bandMatches)
        {
            if (result != nullptr)
                result[matches] = int32_t(s);
            ++matches;
        }
    }
    return matches;
}

dynamic_array<CullingGroup*>* GetActiveCullingGroups()
{
    return s_ActiveGroups;
}

CullingGroup* CreateCullingGroup(ScriptingObjectPtr managed)
{
    return VISTREL_NEW(CullingGroup, MemLabelId::Culling)(managed);
}

void DisposeCullingGroup(CullingGroup* group)
{
    if (group == nullptr || group->m_DisposePending)
        return;
    // A callback may dispose the very group being reported, so freeing waits until reporting ends.
    if (s_ReportingDepth > 0)
        group->m_DisposePending = true;
    else
        DestroyCullingGroup(group);
}

void CullingGroupPassAccess::BeginReporting()
{
    ++s_ReportingDepth;
}

void CullingGroupPassAccess::EndReporting()
{
    if (--s_ReportingDepth > 0 || s_ActiveGroups == nullptr)
        return;
    // Destruction moves the last group into the freed slot: walk from the end.
    for (size_t i = s_ActiveGroups->size(); i-- > 0;)
    {
        if ((*s_ActiveGroups)[i]->m_DisposePending)
            DestroyCullingGroup((*s_ActiveGroups)[i]);
    }
}
