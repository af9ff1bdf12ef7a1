#include "objects/transforms/TransformHierarchyChangeDispatch.h"

#include <algorithm>

#include "core/log/Log.h"
#include "core/strings/DynamicArray.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformChangeDispatch.h"
#include "objects/transforms/TransformHierarchy.h"

int32_t TransformHierarchyChangeDispatch::RegisterSystem(const char* name, uint32_t changeKinds, SystemHandler* handler)
{
    int32_t system = 0;
    while (system < kMaxSystems && (m_UsedSystems >> system & 1) != 0)
        ++system;
    if (system == kMaxSystems)
    {
        LogFormat(kLogError, "TransformHierarchyChangeDispatch only supports up to 31 systems");
        return -1;
    }
    m_UsedSystems |= 1u << system;
    m_ChangeKinds[system] = changeKinds;
    m_Handlers[system] = handler;
    m_Names[system] = name;
    return system;
}

void TransformHierarchyChangeDispatch::UnregisterSystem(int32_t& system)
{
    if (system < 0 || system >= kMaxSystems)
        return;
    m_UsedSystems &= ~(1u << system);
    m_ChangeKinds[system] = 0;
    m_Handlers[system] = nullptr;
    m_Names[system] = nullptr;
    // A later system in this slot must not inherit the old subscriptions.
    for (TransformHierarchy* hierarchy : GetTransformChangeDispatch().GetHierarchies())
        hierarchy->ClearHierarchySystemInterestEverywhere(static_cast<uint32_t>(system));
    system = -1;
}

void TransformHierarchyChangeDispatch::DispatchChange(TransformHierarchy& hierarchy, uint32_t first, uint32_t end,
                                                      TransformHierarchyChangeKind kind) const
{
    // A handler that destroys the root or moves it under another frees the
    // hierarchy: the root, looked up by id, tells whether it is still there.
    // One not registered cannot tell and is trusted.
    Transform* root = hierarchy.GetTransform(0);
    const int32_t rootID = root != nullptr && FindLiveObject(root->GetInstanceID()) == root ? root->GetInstanceID() : 0;
    const auto hierarchyGone = [&] {
        return rootID != 0 && (FindLiveObject(rootID) != root || !root->HasHierarchy() || root->GetTransformAccess().hierarchy != &hierarchy);
    };
    dynamic_array<TransformAccess> changed(MemLabelIdentifier::TempAlloc);
    for (int32_t system = 0; system < kMaxSystems; ++system)
    {
        // Asked at each system's turn: an earlier handler may have freed this
        // slot or given it to a system that wants other kinds.
        if ((m_UsedSystems >> system & 1) == 0 || (m_ChangeKinds[system] & kind) == 0)
            continue;
        changed.clear();
        // An earlier handler may have moved nodes out: the tail past the count is stale.
        const uint32_t stillThere = std::min(end, hierarchy.GetCount());
        for (uint32_t index = first; index < stillThere; ++index)
        {
            if ((hierarchy.GetHierarchyInterestMask(index) >> system & 1) != 0)
                changed.push_back(TransformAccess{ &hierarchy, index });
        }
        if (changed.empty())
            continue;
        m_Handlers[system](changed.data(), static_cast<uint32_t>(changed.size()));
        if (hierarchyGone())
            return;
    }
}

void TransformHierarchyChangeDispatch::DispatchTransformChange(Transform& transform, TransformHierarchyChangeKind kind) const
{
    for (int32_t system = 0; system < kMaxSystems; ++system)
    {
        if ((m_UsedSystems >> system & 1) == 0 || (m_ChangeKinds[system] & kind) == 0 || !transform.HasHierarchy())
            continue;
        const TransformAccess access = transform.GetTransformAccess();
        if ((access.hierarchy->GetHierarchyInterestMask(access.index) >> system & 1) != 0)
            m_Handlers[system](&access, 1);
    }
}

TransformHierarchyChangeDispatch& GetTransformHierarchyChangeDispatch()
{
    static TransformHierarchyChangeDispatch dispatch;
    return dispatch;
}

void SetTransformHierarchySystemInterest(TransformHierarchy& hierarchy, uint32_t index, int32_t system, bool interested)
{
    if (system >= 0 && system < TransformHierarchyChangeDispatch::kMaxSystems)
        hierarchy.SetHierarchySystemInterest(index, static_cast<uint32_t>(system), interested);
}
