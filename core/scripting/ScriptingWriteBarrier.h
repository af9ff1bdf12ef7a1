#pragma once

// Every store of a managed reference into native memory goes through the
// collector's write barrier.

#include "core/scripting/ScriptingTypes.h"

// Stores a managed reference into native memory the collector must know of.
void ScriptingWriteBarrier(void* slot, ScriptingObjectPtr value);
// A reference the runtime returned, stored into a local slot through the barrier.
template<typename T>
T ScriptingBarrieredLocal(T value)
{
    T slot = nullptr;
    ScriptingWriteBarrier(&slot, reinterpret_cast<ScriptingObjectPtr>(value));
    return slot;
}
