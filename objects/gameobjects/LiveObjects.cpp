#include "objects/gameobjects/LiveObjects.h"

#include "core/utilities/OpenHashTable.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/types/ObjectLock.h"

Object* FindLiveObject(int32_t id)
{
    // Other threads registering or destroying objects resize the table: the
    // main thread's read side alone would not keep its buckets.
    ObjectLockLookupScope lock;
    Int32PointerHashMap& map = GetInstanceIDToObjectMap();
    auto it = map.find(id);
    return it != map.end() ? static_cast<Object*>(it->value) : nullptr;
}

GameObject* FindLiveGameObject(int32_t id)
{
    Object* object = FindLiveObject(id);
    return object != nullptr && object->Is<GameObject>() ? static_cast<GameObject*>(object) : nullptr;
}
