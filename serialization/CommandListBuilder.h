#pragma once

// Lays out the commands that transfer a managed class's serialized fields.
//
// A field is serialized when it is an instance field that is neither readonly
// nor [NonSerialized], is public or carries [SerializeField] or
// [SerializeReference], and its type is one the serializer knows: a primitive,
// a string, an enum over a type of up to 32 bits, a reference to an engine
// object, a [Serializable] class or struct, a one-dimensional array or List<T>
// of those, or - with [SerializeReference] - any other reference type.
// [Serializable] classes nest at most kMaxSerializationDepth deep; deeper
// fields are left out (this also ends classes that contain themselves).

#include <cstdint>

#include "serialization/TransferCommand.h"

struct ManagedSerializationClasses;

constexpr int32_t kMaxSerializationDepth = 10;

struct CommandListBuilderParameters
{
    ScriptingClassPtr klass = nullptr;
    ScriptingClassPtr rootClass = nullptr;
    const ManagedSerializationClasses* classes = nullptr;
    // Log the fields that cannot be serialized (once per class, not once per kind).
    bool reportErrors = false;
    TransferKindId kind;
    const TransferKindTable* table = nullptr;
};

// Fills `destination` (emptied first) with the class's commands in field order,
// base-class fields first, framed by the serialization-callback commands when
// the class implements ISerializationCallbackReceiver.
void BuildCommandList(const CommandListBuilderParameters& parameters, TransferCommandList& destination);

// Whether the element of a generic List<T> (the class of its `_items` array), else null.
ScriptingClassPtr GenericListElementClass(ScriptingClassPtr klass);
