#include "scripting/classes/ScriptingClassesTable.h"

#include <cstring>

#include "core/memory/MemoryManager.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/classes/ScriptingClassProxyRegistry.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"

namespace
{
void* LookUpSlot(const char* assembly, const ScriptingClassesSlot& slot)
{
    switch (slot.lookup)
    {
        case kRequiredClass:
            return ScriptingFindClassRequired(assembly, slot.nameSpace, slot.className);
        case kOptionalClass:
            return ScriptingFindClassOptional(assembly, slot.nameSpace, slot.className);
        case kRequiredMethod:
            return ScriptingFindMethodRequired(assembly, slot.nameSpace, slot.className, slot.methodName);
        case kOptionalMethod:
            return ScriptingFindMethodOptional(assembly, slot.nameSpace, slot.className, slot.methodName);
    }
    return nullptr;
}
}

void BuildScriptingClassesTable(ScriptingClassesTableInfo& table)
{
    const size_t bytes = table.slotCount * sizeof(void*);
    // A table built again (a set-up pass without the clean-up) refills its block:
    // a new one would lose the old, which readers may also still hold.
    void** block = table.block != nullptr
                       ? table.block
                       : static_cast<void**>(MemAllocateLabeled(bytes, MemLabelId::ScriptManager, 8, __FILE__, __LINE__));
    std::memset(block, 0, bytes);
    table.block = block;
    for (size_t i = 0; i < table.slotCount; ++i)
        block[i] = LookUpSlot(table.assembly, table.slots[i]);
}

void FreeScriptingClassesTable(ScriptingClassesTableInfo& table)
{
    MemFreeLabeled(table.block, MemLabelId::ScriptManager, 8, __FILE__, __LINE__);
    table.block = nullptr;
}

CallbackArray<>& ScriptingClassesSetupCallbacks()
{
    static CallbackArray<> callbacks;
    return callbacks;
}

CallbackArray<>& ScriptingClassesCleanupCallbacks()
{
    static CallbackArray<> callbacks;
    return callbacks;
}

void RegisterScriptingClassesTable(void (*builder)(), void (*freer)())
{
    if (!ScriptingClassesSetupCallbacks().IsRegistered(builder))
        ScriptingClassesSetupCallbacks().Register(builder);
    if (!ScriptingClassesCleanupCallbacks().IsRegistered(freer))
        ScriptingClassesCleanupCallbacks().Register(freer);
}

void CleanupScriptingClasses()
{
    if (ScriptingClassProxyRegistry* registry = GetScriptingClassProxyRegistry())
        registry->RunCleaners();
    ScriptingClassesCleanupCallbacks().Invoke();
    GetMonoManagerCommonClasses() = SystemClassesRecord{};
}

void SetupScriptingClasses()
{
    ScriptingClassesSetupCallbacks().Invoke();
    SystemClassesRecord& record = GetMonoManagerCommonClasses();
    ScriptingClassPtr object = GetCoreScriptingClasses()->object;
    record.engineCoreImage = object != nullptr ? ScriptingClassGetImage(object) : nullptr;
    FillSystemClasses(record);
    if (ScriptingClassProxyRegistry* registry = GetScriptingClassProxyRegistry())
        registry->RunGetters();
}
