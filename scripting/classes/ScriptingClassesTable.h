#pragma once

// Lazily built per-module tables of managed class and method handles. A table is
// built on first use of its accessor, freed by every clean-up pass of the
// scripting classes and built again by the next set-up pass.

#include <cstddef>
#include <cstdint>

#include "core/utilities/CallbackArray.h"

enum ScriptingClassesSlotLookup : uint8_t
{
    kRequiredClass,
    kOptionalClass,
    kRequiredMethod,
    kOptionalMethod,
};

struct ScriptingClassesSlot
{
    ScriptingClassesSlotLookup lookup;
    const char* nameSpace;
    // A nested class as "Outer/Inner"; a generic class by its metadata name.
    const char* className;
    const char* methodName = nullptr;
};

// One module's table: slot descriptors in slot order and the published block.
struct ScriptingClassesTableInfo
{
    const char* assembly;
    const ScriptingClassesSlot* slots;
    size_t slotCount;
    void** block;
};

// Publishes the block before filling, so readers during the fill see nulls.
void BuildScriptingClassesTable(ScriptingClassesTableInfo& table);
void FreeScriptingClassesTable(ScriptingClassesTableInfo& table);

CallbackArray<>& ScriptingClassesSetupCallbacks();
CallbackArray<>& ScriptingClassesCleanupCallbacks();
// Each callback is registered once.
void RegisterScriptingClassesTable(void (*builder)(), void (*freer)());

// The two passes the scripting manager runs around opening the assemblies.
void CleanupScriptingClasses();
void SetupScriptingClasses();
