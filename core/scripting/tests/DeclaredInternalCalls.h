#pragma once
// Tests below the scripting runtime look internal calls up without its
// start-up: they hand every declared call to the runtime themselves, once per
// process.

#include "core/scripting/InternalCallDeclaration.h"
#include "sdk/runtime/Embedding.h"

inline void AddDeclaredInternalCallsOnce()
{
    static const bool added = [] {
        for (const ScriptingInternalCall* call = GetFirstDeclaredInternalCall(); call != nullptr; call = call->GetNext())
            brelt_add_internal_call(call->GetName(), call->GetFunction());
        return true;
    }();
    (void)added;
}
