#include "serialization/ManagedFieldTransfer.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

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

namespace
{
template<class TransferFunction>
void TransferClassFields(ScriptingObjectPtr object, ScriptingClassPtr klass, TransferFunction& transfer, ManagedTransferState& state)
{
    RunClassCommands(object, klass, transfer, state);
    if (ClassHasManagedReferences(klass))
        TransferReferencedObjects(transfer, state);
}

// A managed field may share its name with one the caller stored before the
// managed fields (a component's "m_Name"), which a lookup by name finds first.
// Of the stored children of such a name, the last ones are the managed fields'
// (one per field of that name): the fields are read with the earlier ones renamed.
bool ReadFieldsPastEarlierNamesakes(ScriptingObjectPtr object, ScriptingClassPtr klass, SafeBinaryRead& transfer,
                                    ManagedTransferState& state)
{
    const TransferCommandList* commands = GetCachedCommandList(klass, TransferKindOf(transfer));
    if (commands == nullptr)
        return false;
    struct Namesakes
    {
        int32_t fields = 0;
        dynamic_array<int> stored{MemLabelId::TempAlloc};
    };
    std::unordered_map<std::string_view, Namesakes> byName;
    for (const TransferCommand* command = commands->begin(); command < commands->end(); command += 1 + command->nestedCount)
        ++byName[command->name].fields;
    for (TypeTreeCursor child = transfer.CurrentCursor().FirstChild(); child.IsValid(); child = child.Next())
    {
        auto found = byName.find(child.Name());
        // The stored objects' list is no field: a field of its name is handled where the list is read.
        if (found != byName.end() && std::strcmp(child.Type(), "ManagedReferencesRegistry") != 0)
            found->second.stored.push_back(child.Index());
    }
    dynamic_array<int> renamed(MemLabelId::TempAlloc);
    for (const auto& [name, namesakes] : byName)
    {
        for (size_t i = 0; i + namesakes.fields < namesakes.stored.size(); ++i)
            renamed.push_back(namesakes.stored[i]);
    }
    return !renamed.empty() && ReadWithChildrenRenamed(transfer, state, renamed, [&](SafeBinaryRead& reader) {
        TransferClassFields(object, klass, reader, state);
    });
}
}

template<class TransferFunction>
void TransferManagedObject(ScriptingObjectPtr object, ScriptingClassPtr klass, TransferFunction& transfer)
{
    if (klass == nullptr || (object == nullptr && !kIsTypeTreePass<TransferFunction>))
        return;
    ManagedTransferState state(transfer.GetFlags(), transfer.GetPPtrFileResolver(), transfer.GetUserData());
    bool read = false;
    if constexpr (kIsSafeReadPass<TransferFunction>)
        read = ReadFieldsPastEarlierNamesakes(object, klass, transfer, state);
    if (!read)
        TransferClassFields(object, klass, transfer, state);
    if constexpr (kIsReadPass<TransferFunction>)
    {
        state.References().ResolveManagedReferences(!transfer.HasError());
        state.InvokeDeferredSerializationCallbacks(object);
    }
}

#define INSTANTIATE_MANAGED_OBJECT_TRANSFER(Pass)                                                                       \
    template void RunClassCommands<Pass>(ScriptingObjectPtr, ScriptingClassPtr, Pass&, ManagedTransferState&); \
    template void TransferManagedObject<Pass>(ScriptingObjectPtr, ScriptingClassPtr, Pass&);
INSTANTIATE_FOR_TRANSFER_PASSES(INSTANTIATE_MANAGED_OBJECT_TRANSFER)
