/*
 * Gathers module descriptors and callbacks in one lazily created registry and runs the
 * registration sequence until its flag records that it is done.
 */
#include "core/utilities/ModuleRegistry.h"

#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/StaticInstance.h"

namespace
{
    StaticInstance<ModuleRegistry> g_ModuleRegistry(MemLabelIdentifier::Manager, 16, 0, StaticInstanceStartup::CreateOnFirstUse);
}

void ModuleRegistry::RegisterModule(const ModuleDescriptor& descriptor, void (*initialize)(), void (*cleanup)())
{
    // Only the address is kept, so the descriptor has to outlive the registry.
    descriptors.push_back(&descriptor);
    if (initialize != nullptr)
        initializeCallbacks.Register(initialize);
    if (cleanup != nullptr)
        cleanupCallbacks.Register(cleanup);
}

ModuleRegistry& GetModuleRegistry()
{
    return g_ModuleRegistry.Get();
}

void EnsureModulesRegistered(ModuleRegistry& registry)
{
    EnsureModulesRegistered(registry, &RegisterScriptingModule, &RegisterAllModules);
}

void EnsureModulesRegistered(ModuleRegistry& registry, ModuleRegistrationFunction registerScriptingModule,
                             ModuleRegistrationFunction registerAllModules)
{
    if (registry.modulesRegistered)
        return;
    registerScriptingModule(registry);
    registerAllModules(registry);
    ExecuteInitializeCallbacks();
    registry.registrationCallbacks.Invoke(registry);
    // Set last and without a lock: a step above that called back into this function would still
    // read false and start the sequence again.
    registry.modulesRegistered = true;
}

// A weak default: a normal definition linked in elsewhere takes its place without a conflict.
__attribute__((weak)) void RegisterScriptingModule(ModuleRegistry&)
{
}

__attribute__((weak)) void RegisterAllModules(ModuleRegistry&)
{
}
