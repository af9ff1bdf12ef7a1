/*
 * Runs script callbacks at once or from a queue, and keeps the limits and notes of one transfer:
 * the memory allowance, the problems already reported and the element sizes worked out. Queued
 * targets and methods sit in two parallel vectors, joined by index.
 */
#include "serialization/ManagedTransferState.h"

#include <algorithm>

#include "scripting/calls/ScriptingCallArgs.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/ScriptingApi.h"

void InvokeSerializationCallback(ScriptingObjectPtr target, ScriptingMethodPtr method)
{
    if (target == nullptr || method == nullptr)
        return;
    ScriptingCallArgs arguments;
    ScriptingExceptionPtr exception;
    ScriptingRuntimeInvoke(ScriptingObjectGetVirtualMethod(target, method), target, arguments, exception, false);
    if (!exception.IsEmpty())
        LogScriptingException(exception.managed, exception.native, 0, nullptr, 0);
}

bool ManagedTransferState::FindLeastElementSize(const TransferCommand* command, uint64_t& size) const
{
    const auto found = m_LeastElementSizes.find(command);
    if (found == m_LeastElementSizes.end())
        return false;
    size = found->second;
    return true;
}

void ManagedTransferState::AllowMemoryFor(uint64_t storedBytes)
{
    // Sets the allowance afresh instead of adding to what is left: 100 stored bytes count as 1024
    // and give 262144, while 4096 give 1048576.
    m_MemoryLeft = kMemoryPerStoredByte * std::max(storedBytes, kLeastStoredBytes);
}

bool ManagedTransferState::TakeMemory(uint64_t bytes)
{
    // Comparing first keeps the unsigned amount from wrapping, and a refusal takes nothing, so a
    // smaller request may still fit.
    if (bytes > m_MemoryLeft)
        return false;
    m_MemoryLeft -= bytes;
    return true;
}

bool ManagedTransferState::FirstReportFor(ScriptingClassPtr klass, const char* fieldName)
{
    // The name is compared by address, not by text.
    const std::pair<ScriptingClassPtr, const char*> field(klass, fieldName);
    if (std::find(m_Reported.begin(), m_Reported.end(), field) != m_Reported.end())
        return false;
    m_Reported.push_back(field);
    return true;
}

void ManagedTransferState::DeferSerializationCallback(ScriptingObjectPtr target, ScriptingMethodPtr method)
{
    m_CallbackTargets.push_back(target);
    m_CallbackMethods.push_back(method);
}

void ManagedTransferState::InvokeDeferredSerializationCallbacks(ScriptingObjectPtr root)
{
    // Both queues are swapped out before any call, so a callback that defers another cannot
    // disturb these loops; the new one waits for the next run.
    rt::RootedVector<ScriptingObjectPtr> targets;
    targets.swap(m_CallbackTargets);
    std::vector<ScriptingMethodPtr> methods;
    methods.swap(m_CallbackMethods);
    for (size_t i = targets.size(); i-- > 0;)
    {
        if (targets[i] != root)
            InvokeSerializationCallback(targets[i], methods[i]);
    }
    for (size_t i = targets.size(); i-- > 0;)
    {
        if (targets[i] == root)
            InvokeSerializationCallback(targets[i], methods[i]);
    }
}
