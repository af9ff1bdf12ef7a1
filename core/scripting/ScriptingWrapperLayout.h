#pragma once

// The managed wrapper of a native engine object keeps the native object's
// address as its first field after the 16-byte object header (null once the
// native object is gone). The object model clears it without the scripting
// bridge, so the layout sits here.

#include "core/scripting/ScriptingTypes.h"

constexpr int kScriptingObjectHeaderSize = 16;

// Null for a null object and for a wrapper whose native object is gone.
inline void* GetCachedPtrFromScriptingWrapper(ScriptingObjectPtr object)
{
    return object != nullptr ? *reinterpret_cast<void**>(reinterpret_cast<char*>(object) + kScriptingObjectHeaderSize) : nullptr;
}

inline void SetCachedPtrOnScriptingWrapper(ScriptingObjectPtr object, void* native)
{
    *reinterpret_cast<void**>(reinterpret_cast<char*>(object) + kScriptingObjectHeaderSize) = native;
}
