#pragma once

// The shared steps of transferring one managed object's fields, used for the
// outermost object and for each object of the "references" list.

#include <functional>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/DynamicArray.h"

class ManagedTransferState;
class SafeBinaryRead;

// Runs the class's commands of the pass over `object` (null while generating a type tree).
template<class TransferFunction>
void RunClassCommands(ScriptingObjectPtr object, ScriptingClassPtr klass, TransferFunction& transfer, ManagedTransferState& state);

// After the outermost object's fields: the "references" node with the objects
// of its [SerializeReference] fields (written, read and registered, or visited).
template<class TransferFunction>
void TransferReferencedObjects(TransferFunction& transfer, ManagedTransferState& state);

// Names take no bytes: a copy of the stored layout in which some of the root's
// children go by another name lays every value out where it is, and a lookup by
// name then finds a child that an earlier namesake hid. Runs `read` over a second
// type-checked reader of the object with such a copy, the children whose indices
// are in `renamed` renamed; its failure fails `transfer`. False, with nothing
// read, unless `transfer` stands on the object's root and has not failed.
bool ReadWithChildrenRenamed(SafeBinaryRead& transfer, ManagedTransferState& state, const dynamic_array<int>& renamed,
                             const std::function<void(SafeBinaryRead&)>& read);
