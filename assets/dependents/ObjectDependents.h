#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"

class Object;
class ObjectDependents;
struct MessageData;
class MessageIdentifier;

// A single dependent: an object attached to at most one dependents list.
struct DependentNode
{
    explicit DependentNode(Object* nodeOwner) : owner(nodeOwner) {}
    ~DependentNode();
    DependentNode(const DependentNode&) = delete;
    DependentNode& operator=(const DependentNode&) = delete;

    Object* owner;
    ObjectDependents* list = nullptr;
    int32_t index = -1;
};

// The objects that depend on an owner (motions, controllers and animators use
// it): two-way links with other lists and attached single nodes. Each entry
// names the other side and where the matching entry sits there (-1 for a node),
// so any link is removed in constant time.
class ObjectDependents
{
public:
    explicit ObjectDependents(Object* owner) : m_Owner(owner) {}
    ~ObjectDependents();
    ObjectDependents(const ObjectDependents&) = delete;
    ObjectDependents& operator=(const ObjectDependents&) = delete;

    // Each list gets an entry naming the other.
    static void Link(ObjectDependents& a, ObjectDependents& b);
    // Attaches the node here, detaching it from any earlier list first.
    void AttachNode(DependentNode& node);
    // The last entry of its list fills the hole; the node ends unattached.
    static void DetachNode(DependentNode& node);
    // Unlinks every dependent; the other sides drop their entries.
    void Clear();
    // Delivers the message to every dependent's owner, last entry first, each
    // at most once; when a handler removes entries, the walk goes on from the
    // new end; when one destroys the list's owner, the walk stops. A handler's
    // throw reaches the caller once the others were told.
    void SendMessage(const MessageIdentifier& message, const MessageData& data);
    // The same without data.
    void SendMessage(const MessageIdentifier& message);

    int32_t GetDependentCount() const { return static_cast<int32_t>(m_Entries.size()); }
    // The owner on the other side of entry `index`.
    Object* GetDependentOwner(int32_t index) const;
    Object* GetOwner() const { return m_Owner; }

private:
    struct Entry
    {
        void* other;           // ObjectDependents*, or DependentNode* when indexInOther is -1
        int32_t indexInOther;
    };

    // A message delivery under way on this list.
    struct SendWalk;

    // Removes entry `index` (the last fills it) and repoints the moved entry's other side.
    void RemoveEntry(int32_t index);
    void SetIndexInOther(int32_t index);

    Object* m_Owner;
    dynamic_array<Entry> m_Entries;
    // Innermost delivery under way, so removals keep track of who was told.
    SendWalk* m_Walks = nullptr;
};

// Asset bundles and the animation assets call the same structure a user list:
// one per owner, and nodes for an object that links to a single list.
using UserList = ObjectDependents;
using UserListNode = DependentNode;
