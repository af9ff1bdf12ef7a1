#pragma once

#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/DynamicArray.h"
#include "core/utilities/CallbackArray.h"

// The list of engine modules with their initialise, clean-up and registration
// callbacks, filled once on first use during engine initialisation.

struct TypeInfo;

struct ModuleClassPair
{
    const TypeInfo* first;
    const TypeInfo* second;
};

struct ModuleDescriptor
{
    const ModuleClassPair* pairs;
    uint64_t count;
};

class ModuleRegistry
{
public:
    // Appends the descriptor and registers the callbacks a module has (either may be null).
    void RegisterModule(const ModuleDescriptor& descriptor, void (*initialize)(), void (*cleanup)());

    CallbackArray<> initializeCallbacks;
    CallbackArray<> cleanupCallbacks;
    CallbackArray<ModuleRegistry&> registrationCallbacks;
    dynamic_array<const ModuleDescriptor*> descriptors{ MemLabelIdentifier::DynamicArray };
    bool modulesRegistered = false;
};

using ModuleRegistrationFunction = void (*)(ModuleRegistry& registry);

// Created on first use; destroyed by the start-up clean-up pass.
ModuleRegistry& GetModuleRegistry();

// First use: the scripting module's registration alone, then every module's
// (the scripting module's again among them), then the start-up records that
// have not run, then the registration callbacks. Later calls do nothing.
void EnsureModulesRegistered(ModuleRegistry& registry);
// The same with the two registration steps given by the caller.
void EnsureModulesRegistered(ModuleRegistry& registry, ModuleRegistrationFunction registerScriptingModule,
                             ModuleRegistrationFunction registerAllModules);

// Provided by the scripting bridge and by the module list; the defaults here
// register nothing, so the core links and runs without them.
void RegisterScriptingModule(ModuleRegistry& registry);
void RegisterAllModules(ModuleRegistry& registry);
