/*
 * Chains static records into one intrusive list as their constructors run, without allocating.
 */
#include "core/scripting/InternalCallDeclaration.h"

namespace
{
// Filled during static initialisation, so plain zero-initialised pointers.
ScriptingInternalCall* gFirstInternalCall = nullptr;
ScriptingInternalCall** gInternalCallTail = &gFirstInternalCall;
}

ScriptingInternalCall::ScriptingInternalCall(const char* name, const void* function) : m_Name(name), m_Function(function)
{
    *gInternalCallTail = this;
    // The tail addresses the last null link, so the first record needs no special case.
    gInternalCallTail = &m_Next;
}

const ScriptingInternalCall* GetFirstDeclaredInternalCall()
{
    return gFirstInternalCall;
}
