#pragma once

// Transfers the serialized fields of a managed object (a script component's
// instance, a ScriptableObject's, any [Serializable] object) in one pass of
// the engine's serialization: streamed write and read, type-checked read of
// data written by an older class, type-tree generation and reference remapping.
//
// The fields land under the current node, after whatever the caller transferred
// itself; objects held by [SerializeReference] fields follow in a "references"
// node when the class has such fields.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

// The managed object of an engine object reference read from data (null when
// none). The script component's module installs it; its further arguments are
// the transfer's flags.
using InstanceIDToScriptingObjectFunction = ScriptingObjectPtr (*)(int32_t instanceID, uint32_t transferFlags);
void SetInstanceIDToScriptingObjectHook(InstanceIDToScriptingObjectFunction hook);
ScriptingObjectPtr InstanceIDToScriptingObjectThroughHook(int32_t instanceID, uint32_t transferFlags);

// The instance id of the engine object behind a managed engine object (0 for null or a destroyed object).
int32_t ScriptingObjectToInstanceID(ScriptingObjectPtr object);

// Element type trees that streamed array reads have built to check stored
// counts against the data left: the work such reads cost, for measuring it.
uint64_t ElementTypeTreesBuilt();

// `object` is an instance of `klass`; it may be null only while a type tree is generated.
// Reading calls OnAfterDeserialize of every object read once all its references are set;
// writing calls OnBeforeSerialize first.
template<class TransferFunction>
void TransferManagedObject(ScriptingObjectPtr object, ScriptingClassPtr klass, TransferFunction& transfer);
