#include "objects/managers/BehaviourManager.h"

#include <algorithm>

#include "core/memory/MemoryManager.h"
#include "core/memory/ThreadTempAllocatorScope.h"
#include "core/utilities/FirstThrow.h"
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
    node.m_HeldByPass = 0;
    node.m_LastCall = 0;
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
    ThreadTempAllocatorScope scope;
    PushThreadTempAllocatorScope(scope, true);
    MergePendingLists();
    // Each behaviour present when its order's turn comes is called once: one
    // that leaves empties its slot and is not met again; one that joins waits in
    // the pending list for the next pass. Slots do not move during a pass, and a
    // nested pass's merge only appends, so indices stay valid.
    // A hook that throws leaves the rest to be called and the pass to end as
    // any other: the caller gets the first throw after.
    FirstThrow thrown;
    ++m_PassDepth;
    // A plain reference, not a structured binding: clang before 16 (the fuzz
    // build's compiler) cannot capture a binding in the lambdas below.
    for (auto& entry : m_Lists)
    {
        auto& lists = entry.second;
        if (lists.walkers == 0)
            thrown.Run([&] { RunOrder(lists, hook); });
        else
            thrown.Run([&] { RunNestedOrder(lists, hook); });
    }
    --m_PassDepth;
    PopThreadTempAllocatorScope(scope);
    thrown.Rethrow();
}

void BaseBehaviourManager::RunOrder(OrderLists& lists, Hook hook)
{
    // How many entries ahead a pass asks for the behaviour's memory.
    constexpr size_t kPrefetchDistance = 4;
    BehaviourSlots& slots = lists.main;
    // What a nested pass appends is its own to call, not this pass's.
    const size_t end = slots.entries.size();
    FirstThrow thrown;
    ++lists.walkers;
    lists.heldBegin = 0;
    lists.heldEnd = end;
    for (size_t index = 0; index < end; ++index)
    {
        if (index + kPrefetchDistance < end)
            __builtin_prefetch(slots.entries[index + kPrefetchDistance].behaviour);
        const BehaviourSlots::Entry entry = slots.entries[index];
        if (entry.behaviour == nullptr)
            continue;
        lists.heldBegin = index + 1;
        if (lists.interleaved)
            entry.node->m_LastCall = ++m_CallCount;
        thrown.Run([&] { (entry.behaviour->*hook)(); });
    }
    lists.heldBegin = lists.heldEnd = 0;
    --lists.walkers;
    if (lists.interleaved)
        OrderByLastCall(lists);
    thrown.Rethrow();
}

// Called from a hook of a pass walking the same order: this pass calls what
// that one has already called and what joined since, never what it still holds.
void BaseBehaviourManager::RunNestedOrder(OrderLists& lists, Hook hook)
{
    BehaviourSlots& slots = lists.main;
    const size_t end = slots.entries.size();
    FirstThrow thrown;
    ++lists.walkers;
    lists.interleaved = true;
    dynamic_array<uint32_t> calls(MemLabelId::TempAlloc);
    for (size_t index = 0; index < end; ++index)
    {
        if (index >= lists.heldBegin && index < lists.heldEnd)
            continue;
        BehaviourListNode* node = slots.entries[index].node;
        if (node != nullptr && node->m_HeldByPass == 0)
        {
            node->m_HeldByPass = m_PassDepth;
            calls.push_back(static_cast<uint32_t>(index));
        }
    }
    // In the order of their last calls, as the list would hold them by now:
    // first what the outer pass met before any pass nested, last what joined since.
    const auto lastCall = [&](uint32_t index) {
        const uint64_t call = slots.entries[index].node->m_LastCall;
        return call != 0 ? call : index < lists.heldBegin ? 0 : UINT64_MAX;
    };
    std::stable_sort(calls.begin(), calls.end(), [&](uint32_t a, uint32_t b) { return lastCall(a) < lastCall(b); });
    for (uint32_t index : calls)
    {
        // Read again: a call may have emptied the slot, or had the behaviour leave and join again.
        const BehaviourSlots::Entry entry = slots.entries[index];
        if (entry.node == nullptr || entry.node->m_HeldByPass != m_PassDepth)
            continue;
        entry.node->m_HeldByPass = 0;
        entry.node->m_LastCall = ++m_CallCount;
        thrown.Run([&] { (entry.behaviour->*hook)(); });
    }
    --lists.walkers;
    if (lists.walkers == 0)
        OrderByLastCall(lists);
    thrown.Rethrow();
}

// Once no pass walks the order: the order of the last calls becomes the list order.
void BaseBehaviourManager::OrderByLastCall(OrderLists& lists)
{
    BehaviourSlots& slots = lists.main;
    slots.Compact();
    std::stable_sort(slots.entries.begin(), slots.entries.end(),
                     [](const BehaviourSlots::Entry& a, const BehaviourSlots::Entry& b) { return a.node->m_LastCall < b.node->m_LastCall; });
    for (size_t index = 0; index < slots.entries.size(); ++index)
    {
        slots.entries[index].node->m_Index = static_cast<uint32_t>(index);
        slots.entries[index].node->m_LastCall = 0;
    }
    lists.interleaved = false;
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
