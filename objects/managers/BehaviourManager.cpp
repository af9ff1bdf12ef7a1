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

BaseBehaviourManager::~BaseBehaviourManager()
{
    for (auto& [order, lists] : m_Lists)
    {
        delete lists.main;
        delete lists.pending;
    }
}

void BaseBehaviourManager::JoinPending(ListNode& node, int32_t executionOrder)
{
    auto [it, inserted] = m_Lists.try_emplace(executionOrder, OrderLists{ nullptr, nullptr });
    if (inserted)
        it->second = { new ListHead, new ListHead };
    it->second.pending->PushBack(node);
}

void BaseBehaviourManager::MergePendingLists()
{
    for (auto& [order, lists] : m_Lists)
        lists.main->Splice(*lists.pending);
}

void BaseBehaviourManager::RunHookForAll(Hook hook)
{
    ThreadTempAllocatorScope scope;
    PushThreadTempAllocatorScope(scope, true);
    MergePendingLists();
    // Each node present when its order's turn comes is called once, walking the
    // list in place: a behaviour that leaves (unlinks itself, wherever it is)
    // moves the pass's cursor on if it stood there, and is not met again; one
    // that joins waits in the pending list for the next pass.
    for (auto& [order, lists] : m_Lists)
    {
        const ListHead& main = *lists.main;
        ListCursorScope cursor(*lists.main);
        while (ListNode* node = cursor.Advance(main))
            (static_cast<Behaviour*>(node->owner)->*hook)();
    }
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
