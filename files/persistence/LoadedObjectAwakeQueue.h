#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"

class Object;

// Objects read from files wait here until the whole load is done, then are
// awoken bucket by bucket in the order of their class's load group (the type
// order table); the script group is ordered by execution order.
class LoadedObjectAwakeQueue
{
public:
    static constexpr int32_t kLoadGroupCount = 22;
    static constexpr int32_t kScriptLoadGroup = 20;

    void Add(Object& object);
    bool Empty() const { return m_Items.empty(); }
    size_t Size() const { return m_Items.size(); }

    // Calls AwakeFromLoad(mode) on every queued object and empties the queue.
    // Objects may queue more loads while they awake: those run in a new queue.
    void AwakeAll(int32_t mode);

private:
    struct Item
    {
        Object* object;
        int32_t instanceID;
        int32_t loadGroup;
        int32_t executionOrder;
    };

    dynamic_array<Item> m_Items;
};
