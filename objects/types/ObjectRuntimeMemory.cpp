/*
 * Forwards to the object's virtual size method, whose base version returns 0.
 */
#include "objects/types/ObjectRuntimeMemory.h"

#include "objects/types/Object.h"

int64_t GetObjectRuntimeMemorySize(const Object* object)
{
    return object != nullptr ? object->GetRuntimeMemorySize() : 0;
}
