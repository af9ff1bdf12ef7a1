/*
 * Finds the script holder of an object through an attribute on its runtime type: the attribute's
 * value points to a getter, which is then called on the object.
 */
#include "objects/types/ManagedRefAttribute.h"

#include "objects/types/Object.h"
#include "objects/types/TypeAttributes.h"

namespace
{
    constexpr TypeInfo MakeAttributeType(const char* name)
    {
        TypeInfo type = kUnregisteredTypeInfo;
        type.className = name;
        return type;
    }
}

// Used only for its address.
const TypeInfo kSerializableManagedRefAttribute = MakeAttributeType("SerializableManagedRef");

SerializableManagedRef* GetSerializableManagedRef(Object& object)
{
    // The value is the address of a cell, not the function itself, hence the second dereference at
    // the call.
    const auto* getter =
        static_cast<const ManagedRefGetter*>(FindTypeAttribute(object.GetRuntimeType(), kSerializableManagedRefAttribute));
    return getter != nullptr ? (*getter)(object) : nullptr;
}

const SerializableManagedRef* GetSerializableManagedRef(const Object& object)
{
    // The getter takes a mutable object; the result becomes const again on return.
    return GetSerializableManagedRef(const_cast<Object&>(object));
}
