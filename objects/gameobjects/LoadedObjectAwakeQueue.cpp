/*
 * Sorts queued objects by class into five buckets, then wakes them bucket by bucket; before each
 * wake-up the entry's instance id is looked up again.
 */
#include "objects/gameobjects/LoadedObjectAwakeQueue.h"

#include "objects/gameobjects/Behaviour.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/Transform.h"

static_assert(LoadedObjectAwakeQueue::kBucketCount == 5, "one label argument per bucket");

LoadedObjectAwakeQueue::LoadedObjectAwakeQueue(MemLabelId label)
    : m_Buckets{ dynamic_array<Entry>(label), dynamic_array<Entry>(label), dynamic_array<Entry>(label),
                 dynamic_array<Entry>(label), dynamic_array<Entry>(label) }
{
}

void LoadedObjectAwakeQueue::Reserve(size_t count)
{
    for (dynamic_array<Entry>& bucket : m_Buckets)
        bucket.reserve(count);
}

LoadedObjectAwakeQueue::Bucket LoadedObjectAwakeQueue::BucketOf(const Object& object)
{
    // A Transform is a Component too, so the narrower classes are asked before Component, which
    // would otherwise claim it.
    if (object.Is<GameObject>())
        return kGameObjects;
    if (object.Is<Transform>())
        return kTransforms;
    if (object.Is<Behaviour>())
        return kBehaviours;
    if (object.Is<Zeroza::Component>())
        return kComponents;
    return kOtherObjects;
}

void LoadedObjectAwakeQueue::Add(Object& object)
{
    m_Buckets[BucketOf(object)].push_back({ &object, object.GetInstanceID() });
}

void LoadedObjectAwakeQueue::AwakeAll(int32_t mode)
{
    for (const dynamic_array<Entry>& bucket : m_Buckets)
    {
        for (const Entry& entry : bucket)
        {
            // An earlier wake-up may have freed this object, so its id must still lead to the same
            // pointer before it is used; id 0 skips the lookup.
            if (entry.instanceID == 0 || Object::LookupInstanceIDShared(entry.instanceID, true) == entry.object)
                entry.object->AwakeFromLoad(mode);
        }
    }
}
