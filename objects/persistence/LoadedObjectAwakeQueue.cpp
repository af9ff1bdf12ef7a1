#include "objects/persistence/LoadedObjectAwakeQueue.h"

#include <algorithm>

#include "core/utilities/FirstThrow.h"
#include "objects/gameobjects/Behaviour.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/transforms/Transform.h"
#include "objects/types/Object.h"

namespace
{
AwakeOrderSource gOrderSource;

// An object outside the id map (id 0) cannot be looked up: once anything was
// destroyed since it was queued, it may be the one freed.
bool IsStillAlive(int32_t instanceID, const Object* object)
{
    return instanceID != 0 && FindLiveObject(instanceID) == object;
}

int32_t FallbackLoadGroup(const Object& object)
{
    if (object.Is<Behaviour>())
        return LoadedObjectAwakeQueue::kScriptLoadGroup;
    if (object.Is<Zeroza::Component>())
        return object.Is<Transform>() ? LoadedObjectAwakeQueue::kScriptLoadGroup - 2 : LoadedObjectAwakeQueue::kScriptLoadGroup - 1;
    if (object.Is<GameObject>())
        return LoadedObjectAwakeQueue::kScriptLoadGroup - 3;
    return LoadedObjectAwakeQueue::kScriptLoadGroup - 4;
}
} // namespace

AwakeOrderSource SetAwakeOrderSource(const AwakeOrderSource& source)
{
    const AwakeOrderSource previous = gOrderSource;
    gOrderSource = source;
    return previous;
}

LoadedObjectAwakeQueue::LoadedObjectAwakeQueue(MemLabelId label, ScriptOrder scriptOrder)
    : m_Items(label)
    , m_ScriptOrder(scriptOrder)
{
}

void LoadedObjectAwakeQueue::Add(Object& object)
{
    int32_t loadGroup = gOrderSource.loadGroup != nullptr ? gOrderSource.loadGroup(object.GetRuntimeType()) : AwakeOrderSource::kNoLoadGroup;
    loadGroup = loadGroup == AwakeOrderSource::kNoLoadGroup ? FallbackLoadGroup(object) : std::clamp(loadGroup, 0, kLoadGroupCount - 1);
    NoteAdding(Object::GetUnregisteredCount());
    m_Items.push_back({&object, object.GetInstanceID(), loadGroup, 0});
}

void LoadedObjectAwakeQueue::NoteAdding(uint64_t unregistered)
{
    if (m_Items.empty())
        m_AliveAt = unregistered;
    else if (m_AliveAt != unregistered)
        m_AliveAt = kNotKnownAlive;
}

void LoadedObjectAwakeQueue::Append(LoadedObjectAwakeQueue& other)
{
    if (other.m_Items.empty())
        return;
    NoteAdding(other.m_AliveAt);
    m_Items.reserve(m_Items.size() + other.m_Items.size());
    for (const Item& item : other.m_Items)
        m_Items.push_back(item);
    other.m_Items.clear();
}

void LoadedObjectAwakeQueue::AwakeAll(int32_t mode, bool checkConsistency)
{
    dynamic_array<Item> queued(std::move(m_Items));
    m_Items.clear();
    const uint64_t aliveAt = m_AliveAt;
    // Objects are queued live; while nothing was unregistered since, they still are.
    const auto stillAlive = [aliveAt](const Item& item) {
        return (aliveAt != kNotKnownAlive && Object::GetUnregisteredCount() == aliveAt) || IsStillAlive(item.instanceID, item.object);
    };
    const bool byExecutionOrder = m_ScriptOrder == ScriptOrder::kExecutionOrder;
    if (byExecutionOrder && gOrderSource.executionOrder != nullptr)
    {
        // Asked only now: a loaded script knows its script once its data was read.
        for (Item& item : queued)
        {
            if (item.loadGroup == kScriptLoadGroup && stillAlive(item))
                item.executionOrder = gOrderSource.executionOrder(item.instanceID, item.object->GetRuntimeType());
        }
    }
    // Group by group, each in load order (one pass: a level queues thousands).
    size_t groupStart[kLoadGroupCount + 1] = {};
    for (const Item& item : queued)
        ++groupStart[item.loadGroup + 1];
    for (int32_t group = 0; group < kLoadGroupCount; ++group)
        groupStart[group + 1] += groupStart[group];
    dynamic_array<Item> items(MemLabelId::TempAlloc);
    items.resize_uninitialized(queued.size());
    size_t next[kLoadGroupCount];
    std::copy(groupStart, groupStart + kLoadGroupCount, next);
    for (const Item& item : queued)
        items[next[item.loadGroup]++] = item;
    if (byExecutionOrder)
    {
        std::stable_sort(items.begin() + groupStart[kScriptLoadGroup], items.begin() + groupStart[kScriptLoadGroup + 1],
                         [](const Item& a, const Item& b) {
                             if (a.executionOrder != b.executionOrder)
                                 return a.executionOrder < b.executionOrder;
                             return a.instanceID > b.instanceID;
                         });
    }
    const uint32_t previous = SetObjectCallbackRestrictionFlags(GetObjectCallbackRestrictionFlags() | kObjectCallbackRestrictedDuringAwake);
    // One awake that throws leaves the rest to wake, and the restriction is
    // lifted before the caller gets the first throw.
    FirstThrow thrown;
    for (const Item& item : items)
    {
        // An earlier awake may have destroyed it.
        if (!stillAlive(item))
            continue;
        thrown.Run([&] {
            if (checkConsistency)
                item.object->CheckConsistency();
            item.object->AwakeFromLoad(mode);
        });
    }
    SetObjectCallbackRestrictionFlags(previous);
    thrown.Rethrow();
}
