#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/DynamicArray.h"

class Object;
struct TypeInfo;

// Where the queue reads each class's load group and each script's execution
// order: the scripting layer's type order table installs itself here. Without
// it every class falls back by kind and scripts keep their adding order.
struct AwakeOrderSource
{
    // The class's load group, or kNoLoadGroup when the class has none.
    int32_t (*loadGroup)(const TypeInfo& type) = nullptr;
    int32_t (*executionOrder)(int32_t instanceID, const TypeInfo& type) = nullptr;
    static constexpr int32_t kNoLoadGroup = -1;
};
// Returns the source it replaces.
AwakeOrderSource SetAwakeOrderSource(const AwakeOrderSource& source);

// Objects that were loaded, cloned or activated wait here for their AwakeFromLoad,
// then wake group by group, so that what others depend on is set up first. The
// group is the load group of the object's class in the type order table; a class
// without one falls back by kind: assets and managers, then GameObjects, Transforms,
// other components, and behaviours last. Within a group the order of adding stays,
// except that a queue of freshly loaded objects orders its script group by
// execution order (equal orders: larger instance id first).
class LoadedObjectAwakeQueue
{
public:
    static constexpr int32_t kLoadGroupCount = 21;
    static constexpr int32_t kScriptLoadGroup = 20;

    enum class ScriptOrder
    {
        kAddOrder,
        kExecutionOrder
    };

    explicit LoadedObjectAwakeQueue(MemLabelId label = MemLabelId::TempAlloc, ScriptOrder scriptOrder = ScriptOrder::kAddOrder);

    void Reserve(size_t count) { m_Items.reserve(count); }
    void Add(Object& object);
    // Moves the other queue's objects behind these, in their order.
    void Append(LoadedObjectAwakeQueue& other);
    bool Empty() const { return m_Items.empty(); }
    size_t Size() const { return m_Items.size(); }

    // Calls AwakeFromLoad(mode) on every queued object and empties the queue; an
    // object destroyed by an earlier wake-up is skipped, and so is one outside the
    // id map once any object was destroyed since it was queued. Objects queued while they
    // awake wait for the next call. With `checkConsistency` (objects read from a
    // file) each one first repairs what it read (CheckConsistency).
    void AwakeAll(int32_t mode, bool checkConsistency = false);

private:
    struct Item
    {
        Object* object;
        int32_t instanceID;
        int32_t loadGroup;
        int32_t executionOrder;
    };

    static constexpr uint64_t kNotKnownAlive = ~uint64_t{0};
    void NoteAdding(uint64_t unregistered);

    dynamic_array<Item> m_Items;
    ScriptOrder m_ScriptOrder;
    // Object::GetUnregisteredCount while every queued object was added, or
    // kNotKnownAlive when objects were unregistered between the adds.
    uint64_t m_AliveAt = kNotKnownAlive;
};
