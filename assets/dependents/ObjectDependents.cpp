#include "assets/dependents/ObjectDependents.h"

#include <vector>

#include "core/utilities/FirstThrow.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/LiveObjects.h"

// Which entries a delivery has told, by position: a removal moves the last
// entry, told or not, into the hole, so the marks move with it.
struct ObjectDependents::SendWalk
{
    std::vector<bool> told;
    SendWalk* outer;
    // Set by the list's destructor: a handler destroyed the list under the walk.
    bool listGone = false;

    bool Told(int32_t index) const { return static_cast<size_t>(index) < told.size() && told[index]; }
    void MarkTold(int32_t index)
    {
        if (static_cast<size_t>(index) >= told.size())
            told.resize(index + 1);
        told[index] = true;
    }
    void MoveLast(int32_t index, int32_t last)
    {
        const bool lastTold = Told(last);
        if (static_cast<size_t>(index) < told.size())
            told[index] = lastTold;
        if (told.size() > static_cast<size_t>(last))
            told.resize(last);
    }
};

DependentNode::~DependentNode()
{
    ObjectDependents::DetachNode(*this);
}

void ObjectDependents::Link(ObjectDependents& a, ObjectDependents& b)
{
    const int32_t indexInA = a.GetDependentCount();
    const int32_t indexInB = b.GetDependentCount() + (&a == &b ? 1 : 0);
    a.m_Entries.push_back({&b, indexInB});
    b.m_Entries.push_back({&a, indexInA});
}

void ObjectDependents::AttachNode(DependentNode& node)
{
    DetachNode(node);
    node.list = this;
    node.index = GetDependentCount();
    m_Entries.push_back({&node, -1});
}

void ObjectDependents::DetachNode(DependentNode& node)
{
    if (node.list == nullptr)
        return;
    node.list->RemoveEntry(node.index);
    node.list = nullptr;
    node.index = -1;
}

ObjectDependents::~ObjectDependents()
{
    Clear();
    for (SendWalk* walk = m_Walks; walk != nullptr; walk = walk->outer)
        walk->listGone = true;
}

void ObjectDependents::Clear()
{
    while (!m_Entries.empty())
    {
        const int32_t last = GetDependentCount() - 1;
        const Entry entry = m_Entries[last];
        if (entry.indexInOther < 0)
        {
            DetachNode(*static_cast<DependentNode*>(entry.other));
            continue;
        }
        auto* other = static_cast<ObjectDependents*>(entry.other);
        m_Entries.pop_back();
        other->RemoveEntry(entry.indexInOther);
    }
}

void ObjectDependents::RemoveEntry(int32_t index)
{
    const int32_t last = GetDependentCount() - 1;
    if (index < 0 || index > last)
        return;
    m_Entries[index] = m_Entries[last];
    m_Entries.pop_back();
    for (SendWalk* walk = m_Walks; walk != nullptr; walk = walk->outer)
        walk->MoveLast(index, last);
    if (index != last)
        SetIndexInOther(index);
}

void ObjectDependents::SetIndexInOther(int32_t index)
{
    const Entry& entry = m_Entries[index];
    if (entry.indexInOther < 0)
        static_cast<DependentNode*>(entry.other)->index = index;
    else
        static_cast<ObjectDependents*>(entry.other)->m_Entries[entry.indexInOther].indexInOther = index;
}

Object* ObjectDependents::GetDependentOwner(int32_t index) const
{
    const Entry& entry = m_Entries[index];
    return entry.indexInOther < 0 ? static_cast<DependentNode*>(entry.other)->owner
                                  : static_cast<ObjectDependents*>(entry.other)->m_Owner;
}

void ObjectDependents::SendMessage(const MessageIdentifier& message, const MessageData& data)
{
    // A handler may destroy the object this list belongs to. An owner already
    // unregistered (telling from its own clean-up) is no sign of that. Looked
    // up in memory only: a file-backed owner that went must not be read back.
    Object* const listOwner = m_Owner;
    const int32_t listOwnerID = listOwner != nullptr ? listOwner->GetInstanceID() : 0;
    const bool ownerRegistered = listOwnerID != 0 && FindLiveObject(listOwnerID) == listOwner;
    SendWalk walk{{}, m_Walks};
    m_Walks = &walk;
    // A handler that throws leaves the rest to be told, and the walk to leave
    // the list, before the first throw reaches the sender.
    FirstThrow thrown;
    for (int32_t i = GetDependentCount() - 1; i >= 0; --i)
    {
        if (i >= GetDependentCount())
        {
            i = GetDependentCount();
            continue;
        }
        if (walk.Told(i))
            continue;
        walk.MarkTold(i);
        if (Object* owner = GetDependentOwner(i))
        {
            thrown.Run([&] { SendMessageIfSupported(*owner, message, data); });
            if (walk.listGone)
            {
                thrown.Rethrow();
                return;
            }
            // Its owner went but the list lives on (its destruction deferred): it must not keep this walk.
            if (ownerRegistered && FindLiveObject(listOwnerID) != listOwner)
                break;
        }
    }
    m_Walks = walk.outer;
    thrown.Rethrow();
}

void ObjectDependents::SendMessage(const MessageIdentifier& message)
{
    SendMessage(message, MessageData());
}
