// The scripting bridge sits below the serialization of managed fields and
// reaches it through slots that this file fills at start-up: the fields of a
// scripted object's instance in each pass, its class's transfer program, the
// transfer kinds registered once the assemblies are open, and the managed
// objects that stored object references stand for.

#include "core/utilities/InitializeAndCleanup.h"
#include "scripting/calls/MonoManager.h"
#include "scripting/scripts/ManagedFieldsHooks.h"
#include "scripting/scripts/ManagedMonoBehaviourRef.h"
#include "serialization/ClassSerializationCache.h"
#include "serialization/ManagedFieldTransfer.h"
#include "serialization/TransferKind.h"
#include "serialization/TransferPassTraits.h"

namespace
{
void* TransferProgramOf(ScriptingClassPtr klass) { return GetClassSerializationCache(klass); }

void InstallScriptingBridgeHooks(void*)
{
    ManagedFieldsHooks& hooks = GetManagedFieldsHooks();
    hooks.transferProgramOf = TransferProgramOf;
#define INSTALL_FIELDS_TRANSFER(Pass) std::get<ManagedFieldsTransfer<Pass>>(hooks.transfers) = &TransferManagedObject<Pass>;
    INSTANTIATE_FOR_TRANSFER_PASSES(INSTALL_FIELDS_TRANSFER)
#undef INSTALL_FIELDS_TRANSFER
    MonoManager::SetAssembliesOpenedHook(RegisterBuiltinTransferKinds);
    SetInstanceIDToScriptingObjectHook(&InstanceIDToScriptingObject);
}

void RemoveScriptingBridgeHooks(void*)
{
    GetManagedFieldsHooks() = ManagedFieldsHooks();
    MonoManager::SetAssembliesOpenedHook(nullptr);
    SetInstanceIDToScriptingObjectHook(nullptr);
}

AutoInitializeAndCleanup gScriptingBridgeHooks(InstallScriptingBridgeHooks, RemoveScriptingBridgeHooks, 0);
}
