/*
 * Add records each object with its instance ID and the sort keys known at that moment; AwakeAll
 * sorts the batch and awakens it. The stored ID lets a pointer be checked before use, since one
 * awake can destroy objects still waiting.
 */
#include "files/persistence/LoadedObjectAwakeQueue.h"

#include <algorithm>

#include "core/utilities/OpenHashTable.h"
#include "objects/types/Object.h"
#include "scripting/scripts/TypeOrderTable.h"

namespace
{
bool IsRegisteredAs(int32_t instanceID, const Object* object)
{
    // Only addresses are compared, so the object may already be gone.
    auto& map = GetInstanceIDToObjectMap();
    const auto found = map.find(instanceID);
    return found != map.end() && found->value == object;
}
}

void LoadedObjectAwakeQueue::Add(Object& object)
{
    const TypeOrderTable* table = GetTypeOrderTable();
    int32_t loadGroup = TypeOrderTable::kLoadGroupNotSet;
    int32_t executionOrder = 0;
    if (table != nullptr)
    {
        // A group from the table is held to 0 through 21: 25 becomes 21.
        loadGroup = std::clamp(table->GetLoadGroup(object.GetRuntimeType()), 0, kLoadGroupCount - 1);
        executionOrder = table->GetExecutionOrder(object.GetRuntimeType());
    }
    m_Items.push_back({&object, object.GetInstanceID(), loadGroup, executionOrder});
}

void LoadedObjectAwakeQueue::AwakeAll(int32_t mode)
{
    // Taken out first, so an Add during an awake can't disturb the loop below.
    dynamic_array<Item> items(std::move(m_Items));
    m_Items.clear();
    // Stable: within a group the load order stays, except for scripts.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.loadGroup != b.loadGroup)
            return a.loadGroup < b.loadGroup;
        if (a.loadGroup != kScriptLoadGroup)
            return false;
        if (a.executionOrder != b.executionOrder)
            return a.executionOrder < b.executionOrder;
        // Equal execution orders awaken the higher ID first: 12 before 10.
        return a.instanceID > b.instanceID;
    });
    const uint32_t previous = SetObjectCallbackRestrictionFlags(GetObjectCallbackRestrictionFlags() | kObjectCallbackRestrictedDuringAwake);
    for (const Item& item : items)
    {
        // An earlier awake may have destroyed it.
        if (IsRegisteredAs(item.instanceID, item.object))
            item.object->AwakeFromLoad(mode);
    }
    SetObjectCallbackRestrictionFlags(previous);
}
