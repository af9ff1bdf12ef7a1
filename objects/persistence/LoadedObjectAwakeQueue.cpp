#include "objects/persistence/LoadedObjectAwakeQueue.h"

#include <algorithm>

#include "core/utilities/OpenHashTable.h"
#include "objects/gameobjects/Behaviour.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/types/Object.h"
#include "scripting/scripts/TypeOrderTable.h"

namespace
{
// Objects created outside the id map (id 0) cannot have been replaced.
bool IsStillAlive(int32_t instanceID, const Object* object)
{
    if (instanceID == 0)
        return true;
    auto& map = GetInstanceIDToObjectMap();
    const auto found = map.find(instanceID);
    return found != map.end() && found->value == object;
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

LoadedObjectAwakeQueue::LoadedObjectAwakeQueue(MemLabelId label, ScriptOrder scriptOrder)
    : m_Items(label)
    , m_ScriptOrder(scriptOrder)
{
}

void LoadedObjectAwakeQueue::Add(Object& object)
{
    const TypeOrderTable* table = GetTypeOrderTable();
    int32_t loadGroup = table != nullptr ? table->GetLoadGroup(object.GetRuntimeType()) : TypeOrderTable::kLoadGroupNotSet;
    loadGroup = loadGroup == TypeOrderTable::kLoadGroupNotSet ? FallbackLoadGroup(object) : std::clamp(loadGroup, 0, kLoadGroupCount - 1);
    m_Items.push_back({&object, object.GetInstanceID(), loadGroup, 0});
}

void LoadedObjectAwakeQueue::AwakeAll(int32_t mode)
{
    dynamic_array<Item> items(std::move(m_Items));
    m_Items.clear();
    // Stable: within a group the load order stays, except for scripts.
    const bool byExecutionOrder = m_ScriptOrder == ScriptOrder::kExecutionOrder;
    if (byExecutionOrder)
    {
        // Asked only now: a loaded script knows its script once its data was read.
        const TypeOrderTable* table = GetTypeOrderTable();
        for (Item& item : items)
        {
            if (item.loadGroup == kScriptLoadGroup && IsStillAlive(item.instanceID, item.object))
                item.executionOrder = GetExecutionOrderWithType(table, item.instanceID, item.object->GetRuntimeType());
        }
    }
    std::stable_sort(items.begin(), items.end(), [byExecutionOrder](const Item& a, const Item& b) {
        if (a.loadGroup != b.loadGroup)
            return a.loadGroup < b.loadGroup;
        if (a.loadGroup != kScriptLoadGroup || !byExecutionOrder)
            return false;
        if (a.executionOrder != b.executionOrder)
            return a.executionOrder < b.executionOrder;
        return a.instanceID > b.instanceID;
    });
    const uint32_t previous = SetObjectCallbackRestrictionFlags(GetObjectCallbackRestrictionFlags() | kObjectCallbackRestrictedDuringAwake);
    for (const Item& item : items)
    {
        // An earlier awake may have destroyed it.
        if (IsStillAlive(item.instanceID, item.object))
            item.object->AwakeFromLoad(mode);
    }
    SetObjectCallbackRestrictionFlags(previous);
}
