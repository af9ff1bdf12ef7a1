#pragma once

// Internal records of the job queue: job nodes, groups and their state word.

#include <atomic>
#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/threads/ThreadSanitizerSupport.h"
#include "core/threads/LockFreeStack.h"

class JobQueue;
struct LockFreeQueueNode;

// Index word of a job node.
constexpr uint32_t kJobIndexMask = (1u << 29) - 1;
constexpr uint32_t kJobCallWithIndex = 1u << 29;
constexpr uint32_t kJobParallelFor = 1u << 30;
constexpr uint32_t kJobAfterAllDependency = 7u << 29;

// Bit 31 of a group's pending count: the group queue or a scheduler still holds it.
constexpr uint32_t kGroupHeld = 1u << 31;
constexpr uint32_t kGroupPendingMask = kGroupHeld - 1;

struct JobNode
{
    JobNode* next; // first word: the lock-free stack's link
    void* function;
    void* userData;
    uint32_t index;
    JobGroup* group;
};

// A node's link is the word a stale popper of the node pool's free stack may
// still read, so every write of it is atomic.
inline void SetJobNodeNext(JobNode* node, JobNode* next)
{
    __atomic_store_n(&node->next, next, __ATOMIC_RELAXED);
}

// Job nodes and wake-up nodes travel through the lock-free stacks by their first word.
inline LockFreeStackNode* AsStackNode(JobNode* node) { return reinterpret_cast<LockFreeStackNode*>(node); }
inline JobNode* AsJobNode(LockFreeStackNode* node) { return reinterpret_cast<JobNode*>(node); }

// {pointer, version} changed only by 128-bit compare-and-swap. The pointer is
// the job chain while the group is created, its waiters while it runs, null
// once it has completed. The version is even while idle, odd while running.
struct alignas(16) JobGroupState
{
    JobNode* pointer;
    uint64_t version;
};

// The fields a claimer reads before its compare-and-swap on the state decides
// whether it owns the chain.
struct JobGroupChainFields
{
    JobNode* lastJob;
    uint32_t jobCount;
    JobGroup* dependencyGroup;
    uint32_t dependencyVersion;
};

struct JobGroup
{
    JobGroupState state;
    std::atomic<uint32_t> pending;
    uint32_t jobCount;
    JobNode* jobs;
    JobNode* lastJob;
    JobFunc* completionFunction;
    void* completionUserData;
    LockFreeQueueNode* queueNode;
    JobFence* dependencyFences;
    uint32_t dependencyFenceCount;
    uint16_t dependencyFenceLabel;
    JobGroup* dependencyGroup;
    uint32_t dependencyVersion;
    uint8_t priority;
    uint8_t manual;
    // The queue whose workers run the group's jobs, whichever queue's job
    // completes what they wait for.
    JobQueue* queue;
    // The single-job array of the group's last use, kept for its next one:
    // most groups hold one job, and this spares the pool two operations each.
    JobNode* spareSingle;

    // The 16-byte swaps publish at the state's start, not at its version word.
    // A group recycled meanwhile may be rewritten while a claimer reads these;
    // its swap then fails and drops what it read, so both sides are atomic.
    JobGroupChainFields LoadChainFields() const
    {
        return {__atomic_load_n(&lastJob, __ATOMIC_RELAXED), __atomic_load_n(&jobCount, __ATOMIC_RELAXED),
                __atomic_load_n(&dependencyGroup, __ATOMIC_RELAXED), __atomic_load_n(&dependencyVersion, __ATOMIC_RELAXED)};
    }
    void StoreChainFields(const JobGroupChainFields& fields)
    {
        __atomic_store_n(&lastJob, fields.lastJob, __ATOMIC_RELAXED);
        __atomic_store_n(&jobCount, fields.jobCount, __ATOMIC_RELAXED);
        __atomic_store_n(&dependencyGroup, fields.dependencyGroup, __ATOMIC_RELAXED);
        __atomic_store_n(&dependencyVersion, fields.dependencyVersion, __ATOMIC_RELAXED);
    }

    uint64_t LoadVersion() const
    {
        const uint64_t version = __atomic_load_n(&state.version, __ATOMIC_ACQUIRE);
        ThreadSanitizerAcquire(&state);
        return version;
    }
    JobNode* LoadPointer() const { return __atomic_load_n(&state.pointer, __ATOMIC_ACQUIRE); }

    // Replaces {expectedPointer, expectedVersion} with {pointer, version} atomically.
    bool CompareAndSwapState(JobNode* expectedPointer, uint64_t expectedVersion, JobNode* pointer, uint64_t version)
    {
        const unsigned __int128 expected = Pack(expectedPointer, expectedVersion);
        const unsigned __int128 desired = Pack(pointer, version);
        return __sync_bool_compare_and_swap(reinterpret_cast<unsigned __int128*>(&state), expected, desired);
    }

    // Stores {null, version} and returns the pointer it replaced.
    JobNode* ExchangeState(uint64_t version)
    {
        for (;;)
        {
            JobNode* current = LoadPointer();
            const uint64_t currentVersion = LoadVersion();
            if (CompareAndSwapState(current, currentVersion, nullptr, version))
                return current;
        }
    }

    // A fence {this, F} is pending while the version is F - 2 (not started) or
    // F - 1 (running); compared in 32 bits as fences carry.
    bool IsFenceDone(uint32_t fenceVersion) const
    {
        const uint32_t version = static_cast<uint32_t>(LoadVersion());
        return version != fenceVersion - 2 && version != fenceVersion - 1;
    }

private:
    static unsigned __int128 Pack(JobNode* pointer, uint64_t version)
    {
        return static_cast<unsigned __int128>(reinterpret_cast<uintptr_t>(pointer)) |
               (static_cast<unsigned __int128>(version) << 64);
    }
};
