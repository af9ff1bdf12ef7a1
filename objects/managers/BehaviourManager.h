#pragma once

#include <cstdint>
#include <map>

#include "core/strings/DynamicArray.h"
#include "objects/managers/BehaviourListNode.h"

// One execution order's behaviours in join order, packed so that a pass walks
// an array rather than chasing pointers through the behaviours themselves.
struct BehaviourSlots
{
    struct Entry
    {
        Behaviour* behaviour;
        BehaviourListNode* node;
    };

    BehaviourSlots() : entries(MemLabelId::Default) {}
    ~BehaviourSlots();
    BehaviourSlots(const BehaviourSlots&) = delete;
    BehaviourSlots& operator=(const BehaviourSlots&) = delete;

    void Append(BehaviourListNode& node);
    void Remove(uint32_t index);
    // Moves every entry of `other` to the end, in order, leaving `other` empty.
    void TakeAll(BehaviourSlots& other);
    // Closes the slots of behaviours that left, keeping the order.
    void Compact();

    dynamic_array<Entry> entries;
    uint32_t emptySlots = 0;
};

// Behaviours that want a per-frame call, grouped by execution order. Joining
// goes through a pending list, so a behaviour that joins during an update is
// first called in the next one; leaving is unlinking the node.
class BaseBehaviourManager
{
public:
    using Hook = void (Behaviour::*)();

    BaseBehaviourManager() = default;
    virtual ~BaseBehaviourManager() = default;
    BaseBehaviourManager(const BaseBehaviourManager&) = delete;
    BaseBehaviourManager& operator=(const BaseBehaviourManager&) = delete;

    virtual void Update() = 0;

    void JoinPending(BehaviourListNode& node, int32_t executionOrder);
    void MergePendingLists();
    void RunHookForAll(Hook hook);

private:
    struct OrderLists
    {
        BehaviourSlots main;
        BehaviourSlots pending;
        // Passes walking this order now; the slots the first of them has yet to call.
        int32_t walkers = 0;
        size_t heldBegin = 0;
        size_t heldEnd = 0;
        // A nested pass walked this order: its next pass goes by the last calls.
        bool interleaved = false;
    };
    void RunOrder(OrderLists& lists, Hook hook);
    void RunNestedOrder(OrderLists& lists, Hook hook);
    void OrderByLastCall(OrderLists& lists);

    std::map<int32_t, OrderLists> m_Lists;
    // Passes running on this manager: slots only move when none is.
    int32_t m_PassDepth = 0;
    uint64_t m_CallCount = 0;
};

class BehaviourManager : public BaseBehaviourManager
{
public:
    void Update() override;
};

class FixedBehaviourManager : public BaseBehaviourManager
{
public:
    void Update() override;
};

class LateBehaviourManager : public BaseBehaviourManager
{
public:
    void Update() override;
};

BehaviourManager* GetBehaviourManager();
FixedBehaviourManager* GetFixedBehaviourManager();
LateBehaviourManager* GetLateBehaviourManager();

void CreateBehaviourManagers();
void DestroyBehaviourManagers();
