#pragma once

#include <cstdint>

#include "objects/types/LinkedList.h"

class GameObject;
class Transform;
template<typename Keys> class OpenHashTable;
namespace openhash { struct Int32Keys; }

// Every GameObject that is active in the hierarchy, in one list per tag, in
// order of activation.
class ActiveGameObjectRegistry
{
public:
    ActiveGameObjectRegistry();
    ~ActiveGameObjectRegistry();
    ActiveGameObjectRegistry(const ActiveGameObjectRegistry&) = delete;
    ActiveGameObjectRegistry& operator=(const ActiveGameObjectRegistry&) = delete;

    static void Create();
    static void Destroy();

    // Appends the GameObject to its tag's list (the untagged list for tag 0).
    void Link(GameObject& gameObject, uint32_t tag);
    GameObject* FindFirstWithTag(uint32_t tag);
    ListHead* FindList(uint32_t tag);
    // Offers every listed GameObject to `visit` (the tag lists in map order, then
    // the untagged list, each in activation order) until it answers non-null.
    using Visitor = Transform* (*)(GameObject& gameObject, const void* context);
    Transform* FindTransform(Visitor visit, const void* context);
    ListHead& untagged() { return m_Untagged; }

private:
    OpenHashTable<openhash::Int32Keys>* m_ByTag;
    ListHead m_Untagged;
};

ActiveGameObjectRegistry* GetActiveGameObjectRegistry();
