#pragma once
// Tests that look internal calls up without starting the runtime hand the
// declared calls over themselves, once per process.

#include "scripting/runtime/InternalCallRegistration.h"

inline void RegisterInternalCallsOnce()
{
    static const bool registered = (RegisterAllInternalCalls(), true);
    (void)registered;
}
