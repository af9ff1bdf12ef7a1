/*
 * Turns an object into a runtime handle, caching the object itself only for the strong kind; other
 * handles are resolved through the runtime.
 */
#include "core/scripting/ManagedGCHandle.h"

#include "core/scripting/ScriptingWriteBarrier.h"

void ManagedGCHandle::Acquire(ScriptingObjectPtr object, int32_t handleKind)
{
    kind = handleKind;
    if (object == nullptr)
    {
        // The kind is kept even without a handle, so Resolve on a strong null returns the null
        // cache.
        handle = kNoHandle;
        ScriptingWriteBarrier(&cachedObject, nullptr);
        return;
    }
    if (handleKind == kGCHandleWeak)
    {
        handle = brelt_gchandle_new_weakref(object, false);
        ScriptingWriteBarrier(&cachedObject, nullptr);
    }
    else
    {
        // Pinning fixes the object's address, which the cached pointer relies on.
        handle = brelt_gchandle_new(object, true);
        ScriptingWriteBarrier(&cachedObject, object);
    }
}

ScriptingObjectPtr ManagedGCHandle::ResolveHeld() const
{
    if (handle == kNoHandle)
        return nullptr;
    return ResolveTarget(handle);
}

ScriptingObjectPtr ManagedGCHandle::ResolveTarget(uint64_t handle)
{
    ScriptingObjectPtr target = nullptr;
    ScriptingWriteBarrier(&target, brelt_gchandle_get_target(static_cast<uint32_t>(handle)));
    return target;
}

void ManagedGCHandle::Release()
{
    FreeHandle();
    // With the kind reset, Resolve takes the ResolveHeld path and returns null, so the leftover
    // cachedObject is not read.
    kind = kGCHandleNone;
    handle = kNoHandle;
}

void ManagedGCHandle::FreeHandle()
{
    if (handle != kNoHandle)
        brelt_gchandle_free(static_cast<uint32_t>(handle));
}

ScriptingObjectPtr LoadScriptingObject(ScriptingObjectPtr const* slot)
{
    ScriptingObjectPtr value = nullptr;
    ScriptingWriteBarrier(&value, *slot);
    return value;
}
