#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/DynamicArray.h"

class Object;

// Objects waiting for their AwakeFromLoad after they were loaded, cloned or
// activated. They wake bucket by bucket so that what others depend on is set
// up first: assets and managers, then GameObjects, Transforms, other
// components and behaviours (scripts) last; a bucket keeps the order of adding.
class LoadedObjectAwakeQueue
{
public:
    explicit LoadedObjectAwakeQueue(MemLabelId label);

    // Room for `count` entries in every bucket.
    void Reserve(size_t count);
    void Add(Object& object);
    // An object destroyed by an earlier wake-up is skipped.
    void AwakeAll(int32_t mode);

    enum Bucket
    {
        kOtherObjects,
        kGameObjects,
        kTransforms,
        kComponents,
        kBehaviours,
        kBucketCount
    };

private:
    struct Entry
    {
        Object* object;
        int32_t instanceID;
    };

    static Bucket BucketOf(const Object& object);

    dynamic_array<Entry> m_Buckets[kBucketCount];
};
