/*
 * Stores references through the collector's field barrier, passing no owning object.
 */
#include "core/scripting/ScriptingWriteBarrier.h"

#include "sdk/runtime/Gc.h"

void ScriptingWriteBarrier(void* slot, ScriptingObjectPtr value)
{
    brelt_gc_wbarrier_set_field(nullptr, slot, value);
}
