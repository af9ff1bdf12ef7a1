#pragma once

// The state shared by every command while one outermost object's managed
// fields are transferred: the [SerializeReference] registry, the
// OnAfterDeserialize calls waiting for the end, and what nested transfers of
// referenced objects need of the outer pass.

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/scripting/ScriptingTypes.h"
#include "sdk/runtime/RootedAllocator.h"
#include "serialization/ManagedReferenceContext.h"

class PPtrFileResolver;
struct TransferCommand;

class ManagedTransferState
{
public:
    ManagedTransferState(uint32_t transferFlags, PPtrFileResolver* resolver, void* userData)
        : m_Flags(transferFlags), m_Resolver(resolver), m_UserData(userData)
    {
    }
    ManagedTransferState(const ManagedTransferState&) = delete;
    ManagedTransferState& operator=(const ManagedTransferState&) = delete;

    uint32_t GetFlags() const { return m_Flags; }
    PPtrFileResolver* GetPPtrFileResolver() const { return m_Resolver; }
    void* GetUserData() const { return m_UserData; }

    ManagedReferenceContext& References() { return m_References; }

    // Reading problems of this transfer (a field stored with another shape) are
    // reported once per field of a class, so a long array does not flood the log;
    // fields of other classes may share the name.
    bool FirstReportFor(ScriptingClassPtr klass, const char* fieldName);

    // The least stored size of one element of an array field's command, kept
    // once worked out: the commands of one transfer stay in place, and the
    // size depends only on them and the flags.
    bool FindLeastElementSize(const TransferCommand* command, uint64_t& size) const;
    void KeepLeastElementSize(const TransferCommand* command, uint64_t size) { m_LeastElementSizes[command] = size; }

    // Memory the read may spend on arrays made for stored counts, in all. The
    // data bounds a count by the elements' stored size, not by what unstored
    // fields make each take in memory, so the memory is bounded by the object's
    // stored bytes (or the least of them) too; arrays and the objects of
    // [SerializeReference] fields draw on one allowance however they nest.
    static constexpr uint64_t kMemoryPerStoredByte = 256;
    static constexpr uint64_t kLeastStoredBytes = 1024;
    void AllowMemoryFor(uint64_t storedBytes);
    // False when `bytes` more would pass the allowance.
    bool TakeMemory(uint64_t bytes);

    // Queues a call of `method` on `target` for when the transfer is complete.
    void DeferSerializationCallback(ScriptingObjectPtr target, ScriptingMethodPtr method);
    // Calls the queued methods newest first: those of other objects, then those
    // of `root`; an exception is logged and the rest still run. Empties the queue.
    void InvokeDeferredSerializationCallbacks(ScriptingObjectPtr root);

private:
    uint32_t m_Flags;
    PPtrFileResolver* m_Resolver;
    void* m_UserData;
    ManagedReferenceContext m_References;
    rt::RootedVector<ScriptingObjectPtr> m_CallbackTargets;
    std::vector<ScriptingMethodPtr> m_CallbackMethods;
    std::vector<std::pair<ScriptingClassPtr, const char*>> m_Reported;
    std::unordered_map<const TransferCommand*, uint64_t> m_LeastElementSizes;
    uint64_t m_MemoryLeft = kMemoryPerStoredByte * kLeastStoredBytes;
};

// Calls a parameterless method, logging an exception it throws.
void InvokeSerializationCallback(ScriptingObjectPtr target, ScriptingMethodPtr method);
