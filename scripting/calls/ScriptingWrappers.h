#pragma once

// Reading the native engine object behind a managed engine object: its first
// field after the 16-byte object header.

#include "scripting/runtime/ScriptingTypes.h"

constexpr int kScriptingObjectHeaderSize = 16;

// Null for a null object and for a wrapper whose native object is gone.
inline void* GetCachedPtrFromScriptingWrapper(ScriptingObjectPtr object)
{
    return object != nullptr ? *reinterpret_cast<void**>(reinterpret_cast<char*>(object) + kScriptingObjectHeaderSize) : nullptr;
}
