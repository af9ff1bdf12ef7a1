#pragma once

// Handles of managed entities as native code holds them: one runtime pointer
// each, null meaning none, passed by value.

#include "sdk/runtime/Embedding.h"

using ScriptingClassPtr = rt::Class*;
using ScriptingMethodPtr = rt::Method*;
using ScriptingFieldPtr = rt::Field*;
using ScriptingTypePtr = rt::Type*;
using ScriptingImagePtr = rt::Image*;
using ScriptingDomainPtr = rt::Domain*;
using ScriptingAttributeInfoPtr = rt::CustomAttrInfo*;
using ScriptingObjectPtr = System::Object*;
using ScriptingArrayPtr = System::Array*;
using ScriptingStringPtr = System::String*;

struct DeferredExceptionRecord;

// An exception created by native code: the managed object, or in deferred mode
// (inside a compiled job) a native record. A creator fills exactly one half.
struct ScriptingExceptionPtr
{
    ScriptingObjectPtr managed = nullptr;
    DeferredExceptionRecord* native = nullptr;

    bool IsEmpty() const { return managed == nullptr && native == nullptr; }
};
