#pragma once

#include <cstdint>
#include <map>

#include "objects/types/LinkedList.h"

class Behaviour;

// Behaviours that want a per-frame call, grouped by execution order. Joining
// goes through a pending list, so a behaviour that joins during an update is
// first called in the next one; leaving is unlinking the node.
class BaseBehaviourManager
{
public:
    using Hook = void (Behaviour::*)();

    BaseBehaviourManager() = default;
    virtual ~BaseBehaviourManager();
    BaseBehaviourManager(const BaseBehaviourManager&) = delete;
    BaseBehaviourManager& operator=(const BaseBehaviourManager&) = delete;

    virtual void Update() = 0;

    void JoinPending(ListNode& node, int32_t executionOrder);
    void MergePendingLists();
    void RunHookForAll(Hook hook);

private:
    struct OrderLists
    {
        ListHead* main;
        ListHead* pending;
    };
    std::map<int32_t, OrderLists> m_Lists;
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
