#pragma once

// Keeps a managed object reachable from native memory. A strong handle pins its
// object, so the object is cached beside the handle and read without the runtime.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

enum GCHandleKind : int32_t
{
    kGCHandleNone = 0,
    kGCHandleWeak = 1,
    kGCHandleStrong = 2,
};

struct ManagedGCHandle
{
    static constexpr uint64_t kNoHandle = ~uint64_t(0);

    uint64_t handle = kNoHandle;
    int32_t kind = kGCHandleNone;
    ScriptingObjectPtr cachedObject = nullptr;

    // Does not free a handle already held: owners release first.
    void Acquire(ScriptingObjectPtr object, int32_t handleKind);
    void AcquireStrong(ScriptingObjectPtr object) { Acquire(object, kGCHandleStrong); }
    void AcquireWeak(ScriptingObjectPtr object) { Acquire(object, kGCHandleWeak); }
    // Inline for strong handles, which every script call resolves.
    ScriptingObjectPtr Resolve() const { return kind == kGCHandleStrong ? cachedObject : ResolveHeld(); }
    void Release();
    // Frees the runtime handle and changes nothing else (the holder is discarded).
    void FreeHandle();
    bool HasHandle() const { return handle != kNoHandle; }

    static ScriptingObjectPtr ResolveTarget(uint64_t handle);

private:
    ScriptingObjectPtr ResolveHeld() const;
};

// Reads a managed reference kept in a native slot.
ScriptingObjectPtr LoadScriptingObject(ScriptingObjectPtr const* slot);
