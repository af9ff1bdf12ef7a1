/*
 * Transfers one managed object by running its class's cached command list for the current pass,
 * with a single ManagedTransferState carried through all steps. The object's own fields go first,
 * then the objects held by reference; a read ends by filling the reference fields and running the
 * deferred callbacks. Small helpers map between instance ids and managed objects, one direction
 * through an installable hook.
 */
#include "serialization/ManagedFieldTransfer.h"

#include "objects/types/Object.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "serialization/ClassSerializationCache.h"
#include "serialization/ManagedObjectTransfer.h"
#include "serialization/ManagedTransferState.h"
#include "serialization/TransferCommand.h"
#include "serialization/TransferPassTraits.h"

namespace
{
InstanceIDToScriptingObjectFunction gInstanceIDToScriptingObject = nullptr;
}

void SetInstanceIDToScriptingObjectHook(InstanceIDToScriptingObjectFunction hook)
{
    gInstanceIDToScriptingObject = hook;
}

ScriptingObjectPtr InstanceIDToScriptingObjectThroughHook(int32_t instanceID, uint32_t transferFlags)
{
    // Until a hook is installed, every id yields null.
    return gInstanceIDToScriptingObject != nullptr ? gInstanceIDToScriptingObject(instanceID, transferFlags) : nullptr;
}

int32_t ScriptingObjectToInstanceID(ScriptingObjectPtr object)
{
    const auto* native = static_cast<const Object*>(GetCachedPtrFromScriptingWrapper(object));
    return native != nullptr ? native->GetInstanceID() : 0;
}

template<class TransferFunction>
void RunClassCommands(ScriptingObjectPtr object, ScriptingClassPtr klass, TransferFunction& transfer, ManagedTransferState& state)
{
    const TransferCommandList* commands = GetCachedCommandList(klass, TransferKindOf(transfer));
    // A class with no command list for this pass transfers no fields, and the caller carries on.
    if (commands == nullptr)
        return;
    TransferArguments arguments;
    arguments.boxed = true;
    arguments.data = object;
    arguments.klass = klass;
    arguments.commands = {commands->begin(), commands->end()};
    arguments.transfer = &transfer;
    arguments.state = &state;
    RunTransferCommands(arguments.commands, arguments);
}

template<class TransferFunction>
void TransferManagedObject(ScriptingObjectPtr object, ScriptingClassPtr klass, TransferFunction& transfer)
{
    if (klass == nullptr || (object == nullptr && !kIsTypeTreePass<TransferFunction>))
        return;
    ManagedTransferState state(transfer.GetFlags(), transfer.GetPPtrFileResolver(), transfer.GetUserData());
    if constexpr (kIsReadPass<TransferFunction>)
    {
        // The allowance follows the size of the data: a range from 100 to 356 passes 256.
        const CachedReader& reader = transfer.GetCachedReader();
        state.AllowMemoryFor(reader.GetRangeEnd() - reader.GetRangeStart());
    }
    RunClassCommands(object, klass, transfer, state);
    if (ClassHasManagedReferences(klass))
        TransferReferencedObjects(transfer, state);
    if constexpr (kIsReadPass<TransferFunction>)
    {
        // After a read error the list counts as incomplete, so ids without an entry are skipped,
        // not reported. This must precede the callbacks, which would otherwise see reference
        // fields not yet set.
        state.References().ResolveManagedReferences(!transfer.HasError());
        state.InvokeDeferredSerializationCallbacks(object);
    }
}

#define INSTANTIATE_MANAGED_OBJECT_TRANSFER(Pass)                                                                       \
    template void RunClassCommands<Pass>(ScriptingObjectPtr, ScriptingClassPtr, Pass&, ManagedTransferState&); \
    template void TransferManagedObject<Pass>(ScriptingObjectPtr, ScriptingClassPtr, Pass&);
// The template bodies live in this source file, so other files can link only against the passes
// instantiated here.
INSTANTIATE_FOR_TRANSFER_PASSES(INSTANTIATE_MANAGED_OBJECT_TRANSFER)
