#pragma once

// Calls a start-up or frame hook slot when a subsystem has filled it.
inline void RunHook(void (*hook)())
{
    if (hook != nullptr)
        hook();
}
