#include "scripting/runtime/InternalCallRegistration.h"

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

// Filled during static initialisation, so plain zero-initialised pointers.
ScriptingInternalCall* gFirstInternalCall = nullptr;
ScriptingInternalCall** gInternalCallTail = &gFirstInternalCall;
}

ScriptingInternalCall::ScriptingInternalCall(const char* name, const void* function) : m_Name(name), m_Function(function)
{
    *gInternalCallTail = this;
    gInternalCallTail = &m_Next;
}

void RegisterAllInternalCalls()
{
    for (ScriptingInternalCall* call = gFirstInternalCall; call != nullptr; call = call->m_Next)
        ScriptingAddInternalCall(call->m_Name, call->m_Function);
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
