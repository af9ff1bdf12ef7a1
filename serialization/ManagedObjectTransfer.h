#pragma once

// The shared steps of transferring one managed object's fields, used for the
// outermost object and for each object of the "references" list.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

class ManagedTransferState;

// Runs the class's commands of the pass over `object` (null while generating a type tree).
template<class TransferFunction>
void RunClassCommands(ScriptingObjectPtr object, ScriptingClassPtr klass, TransferFunction& transfer, ManagedTransferState& state);

// After the outermost object's fields: the "references" node with the objects
// of its [SerializeReference] fields (written, read and registered, or visited).
template<class TransferFunction>
void TransferReferencedObjects(TransferFunction& transfer, ManagedTransferState& state);

// The memory a read by name makes for one object of the class: the object and
// the objects of its class fields (not its arrays, which draw for themselves).
uint64_t ReadObjectMemory(ScriptingClassPtr klass);
