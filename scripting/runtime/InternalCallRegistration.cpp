#include "core/utilities/InitializeAndCleanup.h"
#include "scripting/runtime/ScriptingApi.h"

namespace
{
dynamic_array<InternalCallListener> gInternalCallListeners(MemLabelId::DynamicArray);

void FreeInternalCallListeners(void*)
{
    gInternalCallListeners.clear_dealloc();
}

AutoInitializeAndCleanup gInternalCallListenersRecord(nullptr, FreeInternalCallListeners, 1);
}

void RegisterInternalCallListener(InternalCallListener listener)
{
    gInternalCallListeners.push_back(listener);
}

void ScriptingAddInternalCall(const char* name, const void* function)
{
    for (InternalCallListener listener : gInternalCallListeners)
        listener(name, function);
    brelt_add_internal_call(name, function);
}
