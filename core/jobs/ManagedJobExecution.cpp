/*
 * Surrounds the run of a managed job. ManagedJobScope gives the thread a slot and marks it as
 * running a job, PrepareJobStruct patches the struct with that slot and with list contents, and
 * DeallocateJobStructContainers frees marked buffers after the last index. The last two walk the
 * offset lists of a finished PackedJobStructLayout.
 */
#include "core/jobs/ManagedJobExecution.h"

#include <algorithm>
#include <cstring>

#include "core/jobs/JobStructAnalysis.h"
#include "core/jobs/JobThreadIndex.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"

namespace
{
    enum ContainerAllocator : int32_t
    {
        kAllocatorTempJob = 3,
        kAllocatorPersistent = 4,
        kAllocatorAudioKernel = 5,
    };

    // Keeps the bits below 28, so the slot comes out right whichever flags are set above it.
    constexpr uint32_t kSlotMask = kJobThreadIndexFlag - 1;
    constexpr uintptr_t kDeferredTag = 1;
    constexpr int32_t kContainerLengthOffset = sizeof(void*);

    // Copying bytes makes no assumption about the alignment or declared type of a field known only
    // by its offset.
    template<typename T>
    T Read(const uint8_t* at)
    {
        T value;
        std::memcpy(&value, at, sizeof(T));
        return value;
    }

    template<typename T>
    void Write(uint8_t* at, T value)
    {
        std::memcpy(at, &value, sizeof(T));
    }
}

// With slot 5 the value 0x10000005 becomes 0x30000005 for a managed run and 0x50000005 for a
// compiled one. A nested scope finds a nonzero value and borrows nothing, so only the scope that
// took the slot gives it back.
ManagedJobScope::ManagedJobScope(bool compiled) : m_SavedValue(GetJobThreadIndexValue()), m_Borrowed(false)
{
    if (m_SavedValue == 0)
    {
        AcquireJobThreadIndex();
        m_Borrowed = GetJobThreadIndexValue() != 0;
    }
    const uint32_t value = GetJobThreadIndexValue();
    m_Slot = value != 0 ? static_cast<int32_t>(value & kSlotMask) : -1;
    if (value != 0)
        SetJobThreadIndexValue(value | (compiled ? kJobThreadIndexCompiledFlag : kJobThreadIndexManagedFlag));
}

ManagedJobScope::~ManagedJobScope()
{
    if (m_Borrowed)
    {
        // ReleaseJobThreadIndex removes only bit 28 before indexing, so both run flags must be
        // gone by then.
        SetJobThreadIndexValue(GetJobThreadIndexValue() & ~(kJobThreadIndexManagedFlag | kJobThreadIndexCompiledFlag));
        ReleaseJobThreadIndex();
    }
    else
    {
        // Brings back the flags an enclosing scope had set, or 0 for a thread that found no free
        // slot.
        SetJobThreadIndexValue(m_SavedValue);
    }
}

bool IsExecutingManagedJob()
{
    return (GetJobThreadIndexValue() & (kJobThreadIndexManagedFlag | kJobThreadIndexCompiledFlag)) != 0;
}

void PrepareJobStruct(const PackedJobStructLayout& layout, uint8_t* jobStruct, int32_t slot)
{
    // Slots 0 to 127 are written as 1 to 128, so 0 is left for a job running without a slot (-1 +
    // 1).
    for (const int32_t* offset = layout.begin(kJobFieldThreadIndex); offset != layout.end(kJobFieldThreadIndex); ++offset)
        Write<int32_t>(jobStruct + *offset, slot + 1);

    for (const int32_t* offset = layout.begin(kJobFieldDeferredList); offset != layout.end(kJobFieldDeferredList); ++offset)
    {
        uint8_t* container = jobStruct + *offset;
        const uintptr_t bufferWord = Read<uintptr_t>(container);
        // Only a zero length together with a set low bit marks a container still waiting for its
        // list. Others, including ones that already hold data, are left untouched.
        if (Read<int32_t>(container + kContainerLengthOffset) != 0 || (bufferWord & kDeferredTag) == 0)
            continue;
        const auto* list = reinterpret_cast<const DeferredListData*>(bufferWord & ~kDeferredTag);
        // A list never allocated reads as an empty one.
        Write<void*>(container, list != nullptr ? list->buffer : nullptr);
        Write<int32_t>(container + kContainerLengthOffset, list != nullptr ? list->length : 0);
    }
}

void DeallocateJobStructContainers(const PackedJobStructLayout& layout, uint8_t* jobStruct)
{
    const int32_t* buffers = layout.begin(kJobFieldDeallocateBuffer);
    const int32_t* labels = layout.begin(kJobFieldDeallocateLabel);
    // Entry i of one list belongs to entry i of the other; taking the shorter count never reads a
    // buffer offset without its label offset.
    const uint32_t pairs = std::min(layout.count(kJobFieldDeallocateBuffer), layout.count(kJobFieldDeallocateLabel));
    for (uint32_t i = 0; i < pairs; ++i)
    {
        void* buffer = Read<void*>(jobStruct + buffers[i]);
        switch (Read<int32_t>(jobStruct + labels[i]))
        {
            case kAllocatorTempJob:
                VISTREL_FREE(MemLabelIdentifier::TempJobAlloc, buffer);
                break;
            case kAllocatorPersistent:
                VISTREL_FREE(MemLabelIdentifier::NativeArray, buffer);
                break;
            case kAllocatorAudioKernel:
                // The audio graph's kernel memory interface never exists in this player.
                LogFormat(kLogError, "Sonoweave module is no longer loaded");
                break;
            // A container with any other allocator value keeps its buffer.
            default:
                break;
        }
    }
}
