#pragma once

#include "objects/types/TypeInfo.h"

class Object;
class SerializableManagedRef;

// The class attribute of scripted classes. Its value is a cell holding the
// function that gives an object's holder of its script and managed instance.
using ManagedRefGetter = SerializableManagedRef* (*)(Object& object);
extern const TypeInfo kSerializableManagedRefAttribute;

// The holder of a scripted object; null for classes without the attribute.
SerializableManagedRef* GetSerializableManagedRef(Object& object);
const SerializableManagedRef* GetSerializableManagedRef(const Object& object);
