#pragma once

#include <cstdint>

class Behaviour;
struct BehaviourSlots;

// A behaviour's place in one manager's per-frame calls. Leaving empties its
// slot at once, wherever a pass stands; the slot is reclaimed by a later pass.
class BehaviourListNode
{
public:
    BehaviourListNode() = default;
    ~BehaviourListNode() { Unlink(); }
    BehaviourListNode(const BehaviourListNode&) = delete;
    BehaviourListNode& operator=(const BehaviourListNode&) = delete;

    bool IsInList() const { return m_Slots != nullptr; }
    void Unlink();

    Behaviour* owner = nullptr;

private:
    friend struct BehaviourSlots;
    BehaviourSlots* m_Slots = nullptr;
    uint32_t m_Index = 0;
};
