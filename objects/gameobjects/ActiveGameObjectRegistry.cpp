/*
 * Files GameObjects into linked lists, one per tag, behind a single global registry that Create
 * allocates and Destroy frees. Link appends an object's own list node to its tag's list, making
 * that list on first use, and the lookups read the same lists back. Tag 0 bypasses the map and has
 * a member list of its own.
 */
#include "objects/gameobjects/ActiveGameObjectRegistry.h"

#include "core/memory/MemoryManager.h"
#include "core/utilities/OpenHashTable.h"
#include "objects/gameobjects/GameObject.h"

namespace
{
    constexpr MemLabelId kLabel = MemLabelId::BaseObject;
    ActiveGameObjectRegistry* g_Registry = nullptr;

    Transform* VisitList(ListHead& list, ActiveGameObjectRegistry::Visitor visit, const void* context)
    {
        // The loop ends at null or back at the head itself. node->next is read after the visit, so
        // a visitor must not unlink the node it is given.
        for (ListNode* node = list.first(); node != nullptr && node != &list; node = node->next)
        {
            if (Transform* found = visit(*static_cast<GameObject*>(node->owner), context))
                return found;
        }
        return nullptr;
    }
}

ActiveGameObjectRegistry::ActiveGameObjectRegistry()
    : m_ByTag(VISTREL_NEW(Int32PointerHashMap, kLabel)(kLabel))
{
}

ActiveGameObjectRegistry::~ActiveGameObjectRegistry()
{
    // The map holds bare pointers, so the lists have to go before the map that leads to them.
    for (auto& slot : *m_ByTag)
        VISTREL_DELETE(static_cast<ListHead*>(slot.value), kLabel);
    VISTREL_DELETE(m_ByTag, kLabel);
}

void ActiveGameObjectRegistry::Create() { g_Registry = VISTREL_NEW(ActiveGameObjectRegistry, kLabel)(); }

void ActiveGameObjectRegistry::Destroy()
{
    VISTREL_DELETE(g_Registry, kLabel);
    g_Registry = nullptr;
}

void ActiveGameObjectRegistry::Link(GameObject& gameObject, uint32_t tag)
{
    if (tag == 0)
    {
        m_Untagged.PushBack(gameObject.activeListNode());
        return;
    }
    // Taken by reference, so storing the new list fills the map entry itself; a second object with
    // tag 5 finds that list and lands behind the first.
    void*& list = m_ByTag->find_or_add(static_cast<int32_t>(tag));
    if (list == nullptr)
        list = VISTREL_NEW(ListHead, kLabel)();
    static_cast<ListHead*>(list)->PushBack(gameObject.activeListNode());
}

ListHead* ActiveGameObjectRegistry::FindList(uint32_t tag)
{
    if (tag == 0)
        return &m_Untagged;
    auto it = m_ByTag->find(static_cast<int32_t>(tag));
    return it != m_ByTag->end() ? static_cast<ListHead*>(it->value) : nullptr;
}

GameObject* ActiveGameObjectRegistry::FindFirstWithTag(uint32_t tag)
{
    ListHead* list = FindList(tag);
    ListNode* first = list != nullptr ? list->first() : nullptr;
    return first != nullptr ? static_cast<GameObject*>(first->owner) : nullptr;
}

Transform* ActiveGameObjectRegistry::FindTransform(Visitor visit, const void* context)
{
    for (auto& slot : *m_ByTag)
    {
        if (Transform* found = VisitList(*static_cast<ListHead*>(slot.value), visit, context))
            return found;
    }
    return VisitList(m_Untagged, visit, context);
}

ActiveGameObjectRegistry* GetActiveGameObjectRegistry() { return g_Registry; }
