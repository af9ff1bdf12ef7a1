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
    friend class BaseBehaviourManager;
    BehaviourSlots* m_Slots = nullptr;
    uint32_t m_Index = 0;
    // Only while passes of one order nest: the depth of the inner pass that
    // is to call it, and when it was last called, which orders the next pass.
    int32_t m_HeldByPass = 0;
    uint64_t m_LastCall = 0;
};
