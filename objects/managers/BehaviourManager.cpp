#include "objects/managers/BehaviourManager.h"

#include "core/memory/MemoryManager.h"
#include "core/memory/ThreadTempAllocatorScope.h"
#include "objects/gameobjects/Behaviour.h"

namespace
{
    constexpr MemLabelId kLabel = MemLabelId::Default;

    BehaviourManager* g_BehaviourManager = nullptr;
    FixedBehaviourManager* g_FixedBehaviourManager = nullptr;
    LateBehaviourManager* g_LateBehaviourManager = nullptr;

    template<typename T>
    void DestroyManager(T*& manager)
    {
        VISTREL_DELETE(manager, kLabel);
        manager = nullptr;
    }
}

void BehaviourListNode::Unlink()
{
    if (m_Slots == nullptr)
        return;
    m_Slots->Remove(m_Index);
    m_Slots = nullptr;
}

BehaviourSlots::~BehaviourSlots()
{
    for (Entry& entry : entries)
        if (entry.node != nullptr)
            entry.node->m_Slots = nullptr;
}

void BehaviourSlots::Append(BehaviourListNode& node)
{
    node.m_Slots = this;
    node.m_Index = static_cast<uint32_t>(entries.size());
    entries.push_back(Entry{ node.owner, &node });
}

void BehaviourSlots::Remove(uint32_t index)
{
    entries[index] = Entry{ nullptr, nullptr };
    ++emptySlots;
}

void BehaviourSlots::TakeAll(BehaviourSlots& other)
{
    for (const Entry& entry : other.entries)
        if (entry.node != nullptr)
            Append(*entry.node);
    other.entries.clear();
    other.emptySlots = 0;
}

void BehaviourSlots::Compact()
{
    if (emptySlots == 0)
        return;
    size_t kept = 0;
    for (const Entry& entry : entries)
    {
        if (entry.node == nullptr)
            continue;
        entry.node->m_Index = static_cast<uint32_t>(kept);
        entries[kept++] = entry;
    }
    entries.resize(kept);
    emptySlots = 0;
}

void BaseBehaviourManager::JoinPending(BehaviourListNode& node, int32_t executionOrder)
{
    node.Unlink();
    m_Lists[executionOrder].pending.Append(node);
}

void BaseBehaviourManager::MergePendingLists()
{
    for (auto& [order, lists] : m_Lists)
    {
        if (m_PassDepth == 0)
            lists.main.Compact();
        lists.main.TakeAll(lists.pending);
    }
}

void BaseBehaviourManager::RunHookForAll(Hook hook)
{
    // How many entries ahead a pass asks for the behaviour's memory.
    constexpr size_t kPrefetchDistance = 4;
    ThreadTempAllocatorScope scope;
    PushThreadTempAllocatorScope(scope, true);
    MergePendingLists();
    // Each behaviour present when its order's turn comes is called once: one
    // that leaves empties its slot and is not met again; one that joins waits in
    // the pending list for the next pass. Slots do not move during a pass, and a
    // nested pass's merge only appends, so indices stay valid.
    ++m_PassDepth;
    for (auto& [order, lists] : m_Lists)
    {
        BehaviourSlots& slots = lists.main;
        for (size_t index = 0; index < slots.entries.size(); ++index)
        {
            if (index + kPrefetchDistance < slots.entries.size())
                __builtin_prefetch(slots.entries[index + kPrefetchDistance].behaviour);
            if (Behaviour* behaviour = slots.entries[index].behaviour)
                (behaviour->*hook)();
        }
    }
    --m_PassDepth;
    PopThreadTempAllocatorScope(scope);
}

void BehaviourManager::Update() { RunHookForAll(&Behaviour::NotifyScriptHook0); }
void FixedBehaviourManager::Update() { RunHookForAll(&Behaviour::NotifyScriptHook2); }
void LateBehaviourManager::Update() { RunHookForAll(&Behaviour::NotifyScriptHook1); }

BehaviourManager* GetBehaviourManager() { return g_BehaviourManager; }
FixedBehaviourManager* GetFixedBehaviourManager() { return g_FixedBehaviourManager; }
LateBehaviourManager* GetLateBehaviourManager() { return g_LateBehaviourManager; }

void CreateBehaviourManagers()
{
    g_BehaviourManager = VISTREL_NEW(BehaviourManager, kLabel)();
    g_FixedBehaviourManager = VISTREL_NEW(FixedBehaviourManager, kLabel)();
    g_LateBehaviourManager = VISTREL_NEW(LateBehaviourManager, kLabel)();
}

void DestroyBehaviourManagers()
{
    DestroyManager(g_BehaviourManager);
    DestroyManager(g_FixedBehaviourManager);
    DestroyManager(g_LateBehaviourManager);
}
