/*
 * Finds an allocator for each labelled request and later the allocator that must take the block
 * back. Until m_Active is set, and again once the main thread has exited, requests go to the
 * bootstrap allocator; in between, the label table and its fallback links decide. Because a
 * refused request moves on to the next label, a block may belong to an allocator other than the
 * one its label names. Freeing therefore follows the same links with an ownership test and ends in
 * a search by address.
 */
#include "core/memory/MemoryManager.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/memory/BaseAllocator.h"
#include "core/memory/EndedAllocators.h"
#include "core/memory/IphoneNewLabelAllocator.h"
#include "core/memory/StaticArena.h"
#include "core/memory/TLSAllocator.h"
#include "core/memory/VirtualAllocator.h"
#include "core/log/Console.h"
#include "core/threads/Thread.h"

namespace
{
constexpr int32_t kInvalidLabel = static_cast<int32_t>(MemLabelIdentifier::InvalidLabel);

int32_t IdOf(MemLabelId label)
{
    return static_cast<int32_t>(label);
}

bool IsBuiltin(int32_t id)
{
    return id >= 0 && id < kMemLabelBuiltinCount;
}

bool IsCustom(int32_t id)
{
    return id >= kMemLabelBuiltinCount && id < kMemLabelBuiltinCount + kMemLabelCustomCount;
}

// Alignments are raised to at least 16 (0 counts as 1), and one between two
// powers of two to the next: the allocators align by masking with
// alignment - 1, and the system heap refuses any other alignment.
size_t AlignmentSlack(size_t alignment)
{
    // Alignments 0 and 8 both give slack 15, so 16. Alignment 40 gives 39 | 15 = 47, and the
    // rounding below turns 48 into 64, so slack 63. Callers get the alignment back as slack + 1.
    const size_t slack = ((alignment == 0 ? 1 : alignment) - 1) | 15;
    // Beyond the largest power of two: a slack no size fits beside.
    return slack > SIZE_MAX / 2 ? SIZE_MAX : std::bit_ceil(slack + 1) - 1;
}

// The slack and a further 65537 bytes must fit beside the size, so additions within that margin
// cannot wrap around. With slack 15 the largest size accepted is SIZE_MAX - 65552; a slack of
// SIZE_MAX fails for every size.
bool SizeOverflows(size_t size, size_t slack)
{
    size_t total;
    return __builtin_add_overflow(size, slack, &total) || __builtin_add_overflow(total, size_t{65537}, &total);
}

}

MemoryManager* MemoryManager::s_Instance;

void EnsureMemoryManager()
{
    // Never destroyed, like the manager: threads that start while the process exits still lock it.
    static Mutex& creationMutex = *StaticArenaNew<Mutex>();
    std::lock_guard<Mutex> lock(creationMutex);
    // GetMemoryManager tests the pointer without the lock, so two threads can both arrive here;
    // the second finds the instance and leaves.
    if (MemoryManager::s_Instance != nullptr)
        return;
    MemoryManager* manager = StaticArenaNew<MemoryManager>();
    MemoryManager::s_Instance = manager;
    manager->m_BootstrapAllocator = StaticArenaNew<IphoneNewLabelAllocator>("IOS new_delete");
    manager->PointAllLabelsAt(manager->m_BootstrapAllocator);
}

MemoryManager::MemoryManager()
{
    // A custom slot holds either an allocator's address or a small number. Slot 0 starts with 1,
    // slot 1 with 2, up to kMemLabelCustomCount in the last. GetCustomAllocator takes only values
    // above that count for addresses, so a number stored in a slot must not exceed it.
    for (int32_t slot = 0; slot < kMemLabelCustomCount; ++slot)
        m_CustomSlots[slot] = static_cast<uintptr_t>(slot + 1);
    for (LabelEntry& entry : m_Labels)
        entry = {nullptr, MemLabelIdentifier::InvalidLabel, MemLabelIdentifier::InvalidLabel, MemLabelIdentifier::InvalidLabel};
    m_PageAllocator = StaticArenaNew<VirtualAllocator>();
}

// Clears the transfer and fallback labels too, so that no old link leads a request to an allocator
// that is about to be destroyed.
void MemoryManager::PointAllLabelsAt(BaseAllocator* allocator)
{
    for (LabelEntry& entry : m_Labels)
        entry = {allocator, MemLabelIdentifier::InvalidLabel, MemLabelIdentifier::InvalidLabel, MemLabelIdentifier::InvalidLabel};
}

// Position matters: in debug mode GetAllocator takes entry 0 for built-in labels, and
// FindAllocatorOfPointer stops at the first entry that claims a pointer. The table does not grow;
// a 17th allocator stops the process.
void MemoryManager::RegisterAllocator(BaseAllocator* allocator)
{
    if (m_RegisteredCount >= kMaxRegisteredAllocators)
        __builtin_trap();
    m_Allocators[m_RegisteredCount++] = allocator;
}

// The label indexes the table directly, here and in SetFallbacks, so it must be a built-in one.
void MemoryManager::SetLabel(MemLabelId label, BaseAllocator* allocator)
{
    m_Labels[IdOf(label)].allocator = allocator;
}

void MemoryManager::SetFallbacks(MemLabelId label, MemLabelId mainThreadFallback, MemLabelId otherThreadFallback)
{
    m_Labels[IdOf(label)].mainThreadFallback = mainThreadFallback;
    m_Labels[IdOf(label)].otherThreadFallback = otherThreadFallback;
}

BaseAllocator* MemoryManager::GetCustomAllocator(int32_t slot) const
{
    std::lock_guard<Mutex> lock(m_CustomLock);
    const uintptr_t value = m_CustomSlots[slot];
    return value > static_cast<uintptr_t>(kMemLabelCustomCount) ? reinterpret_cast<BaseAllocator*>(value) : nullptr;
}

MemLabelId MemoryManager::GetFallbackLabel(MemLabelId label) const
{
    const int32_t id = IdOf(label);
    if (!IsBuiltin(id))
        return label;
    const MemLabelId fallback = m_Labels[id].mainThreadFallback;
    return IdOf(fallback) == kInvalidLabel ? label : fallback;
}

// The answer depends on the calling thread, unlike that of GetFallbackLabel: after set-up
// TempAlloc leads to TempJob4Frame on the main thread and to TempJobAsync on others. InvalidLabel
// means the chain ends.
MemLabelId MemoryManager::FallbackOf(MemLabelId label) const
{
    const int32_t id = IdOf(label);
    if (IsBuiltin(id))
    {
        const LabelEntry& entry = m_Labels[id];
        return IsMainThread() ? entry.mainThreadFallback : entry.otherThreadFallback;
    }
    if (IsCustom(id))
        return m_CustomFallbacks[id - kMemLabelBuiltinCount];
    return MemLabelIdentifier::InvalidLabel;
}

MemLabelId MemoryManager::GetTransferLabel(MemLabelId label) const
{
    const int32_t id = IdOf(label);
    if (!IsBuiltin(id) || IdOf(m_Labels[id].transferLabel) == kInvalidLabel)
        return label;
    return m_Labels[id].transferLabel;
}

void* MemoryManager::AllocateThroughFallbacks(size_t size, size_t alignment, MemLabelId label, AllocateOptions options,
                                              const char* file, int32_t line)
{
    if (size == 0)
        size = 1;
    const size_t slack = AlignmentSlack(alignment);
    // This test comes before the alignment is rebuilt, because a slack of SIZE_MAX plus 1 would
    // wrap to alignment 0.
    if (SizeOverflows(size, slack))
    {
        ReportAllocationSizeOverflow(options);
        return nullptr;
    }
    alignment = slack + 1;
    // Outside the active phase the label is ignored, and the bootstrap allocator's answer, null
    // included, goes straight back without a report.
    if (!m_Active)
        return m_BootstrapAllocator->Allocate(size, alignment);

    // Each turn asks one label's allocator and moves to the fallback when it refuses or a custom
    // slot is empty. A temporary label leaves the loop at once and InvalidLabel ends it, so links
    // among the other labels must not form a circle.
    for (MemLabelId current = label;;)
    {
        if (IsTemporary(current))
            return AllocateTemporary(size, alignment, current, options, file, line);
        BaseAllocator* allocator = GetAllocator(current);
        if (void* block = allocator != nullptr ? allocator->Allocate(size, alignment) : nullptr)
            return block;
        const MemLabelId fallback = FallbackOf(current);
        if (IdOf(fallback) == kInvalidLabel)
        {
            if (!HasOption(options, AllocateOptions::ReturnNullIfOutOfMemory))
                ReportOutOfMemory(size, alignment, current, file, line);
            return nullptr;
        }
        current = fallback;
    }
}

// Retraces the allocation: if the first label's allocator was full and its fallback served the
// request, the first one disowns the block here and the fallback takes it. A block from before
// set-up may match nothing on the chain and is then looked up by address.
void MemoryManager::DeallocateThroughFallbacks(void* pointer, MemLabelId label, const char* file, int32_t line)
{
    if (m_Active)
    {
        for (MemLabelId current = label;;)
        {
            if (IsTemporary(current))
                return DeallocateTemporary(pointer, current, file, line);
            BaseAllocator* allocator = GetAllocator(current);
            if (allocator != nullptr && allocator->DeallocateIfOwned(pointer))
                return;
            current = FallbackOf(current);
            if (IdOf(current) == kInvalidLabel)
                break;
        }
    }
    DeallocateByAddress(pointer);
}

void MemoryManager::DeallocateByAddress(void* pointer)
{
    if (BaseAllocator* owner = FindAllocatorOfPointer(pointer))
        owner->Deallocate(pointer);
    else if (m_Active)
        free(pointer);
}

void* MemoryManager::Reallocate(void* pointer, size_t size, size_t alignment, MemLabelId label, AllocateOptions options,
                                const char* file, int32_t line)
{
    if (pointer == nullptr)
        return Allocate(size, alignment, label, options, file, line);
    if (size == 0)
    {
        Deallocate(pointer, label, file, line);
        return nullptr;
    }
    const size_t slack = AlignmentSlack(alignment);
    // On overflow the old block stays untouched and still belongs to the caller.
    if (SizeOverflows(size, slack))
    {
        ReportAllocationSizeOverflow(options);
        return nullptr;
    }
    alignment = slack + 1;
    if (m_Active)
    {
        // Only the owner resizes in place; ALLOC_DEFAULT may stand behind a
        // temporary label and cannot refuse a pointer it does not own.
        BaseAllocator* allocator = FirstAllocatorOf(label);
        if (allocator != nullptr && allocator->Owns(pointer))
        {
            // Null is not yet a failure: the move below may find room through the label's
            // fallbacks.
            if (void* block = allocator->Reallocate(pointer, size, alignment))
                return block;
        }
    }
    return ReallocateAcrossAllocators(pointer, size, alignment, label, options, file, line);
}

void* MemoryManager::ReallocateAcrossAllocators(void* pointer, size_t size, size_t alignment, MemLabelId label,
                                                AllocateOptions options, const char* file, int32_t line)
{
    // The new block is obtained first, so that on failure the old one is still whole and still the
    // caller's. A move therefore needs room for both blocks at once.
    void* block = Allocate(size, alignment, label, options, file, line);
    if (block == nullptr)
        return nullptr;
    // Once the manager has ended every label names the bootstrap allocator,
    // which without the sanitizer cannot refuse a block of another heap: the
    // lookup asks the allocators that track their blocks before it.
    BaseAllocator* owner = m_Active ? GetAllocator(label) : nullptr;
    if (owner == nullptr || !owner->Owns(pointer))
        owner = FindAllocatorOfPointer(pointer);
    const size_t oldSize = owner != nullptr ? owner->BlockSize(pointer) : 0;
    // With an old size of 100, growing to 200 copies 100 bytes and shrinking to 50 copies 50.
    // Bytes beyond the old size are not initialised.
    memcpy(block, pointer, oldSize < size ? oldSize : size);
    Deallocate(pointer, label, file, line);
    return block;
}

BaseAllocator* MemoryManager::FindAllocatorOfPointer(const void* pointer) const
{
    // The region entry of the address can carry an allocator id in its masked bits, which names
    // the owner without an ownership test. Addresses without a known id go on to the searches
    // below, whose order decides when several allocators would claim the same pointer.
    const uint32_t entry = m_PageAllocator->GetRegionEntry(pointer);
    if (BaseAllocator* tagged = m_PageAllocator->GetAllocatorFromId(entry & VirtualAllocator::kIdentifierMask))
        return tagged;
    // Before any allocator over the system heap, which without the sanitizer
    // takes blocks of the ended heap allocators for its own.
    if (BaseAllocator* ended = FindEndedAllocatorOf(pointer))
        return ended;
    for (int32_t index = 0; index < m_RegisteredCount; ++index)
    {
        BaseAllocator* allocator = m_Allocators[index];
        if (allocator->IsActiveOnCurrentThread() && allocator->Owns(pointer))
            return allocator;
    }
    if (m_BootstrapAllocator->Owns(pointer))
        return m_BootstrapAllocator;
    for (int32_t slot = 0; slot < kMemLabelCustomCount; ++slot)
    {
        BaseAllocator* allocator = GetCustomAllocator(slot);
        if (allocator != nullptr && allocator->Owns(pointer))
            return allocator;
    }
    // The temp allocator is registered too, but the loop above passes over it when it is not
    // active on this thread; here it is asked without that condition.
    if (m_TempAllocator != nullptr && m_TempAllocator->Owns(pointer))
        return m_TempAllocator;
    return nullptr;
}

BaseAllocator* MemoryManager::GetAllocatorByIndex(int index)
{
    // With 8 registered allocators, index 10 means custom slot 2. Registering another allocator
    // shifts the slot indexes, so they should not be stored.
    if (index < m_RegisteredCount)
        return m_Allocators[index];
    const int slot = index - m_RegisteredCount;
    return slot < kMemLabelCustomCount ? GetCustomAllocator(slot) : nullptr;
}

// The bootstrap allocator is added by itself because it is not in the registry.
size_t MemoryManager::SumOverAllocators(size_t (BaseAllocator::*statistic)() const)
{
    size_t total = (m_BootstrapAllocator->*statistic)();
    for (int32_t index = 0; index < m_RegisteredCount; ++index)
        total += (m_Allocators[index]->*statistic)();
    for (int32_t slot = 0; slot < kMemLabelCustomCount; ++slot)
        if (BaseAllocator* allocator = GetCustomAllocator(slot))
            total += (allocator->*statistic)();
    return total;
}

size_t MemoryManager::GetTotalAllocatedMemory()
{
    return SumOverAllocators(&BaseAllocator::AllocatedBytes);
}

size_t MemoryManager::GetTotalReservedMemory()
{
    return SumOverAllocators(&BaseAllocator::ReservedBytes);
}

void MemoryManager::FrameMaintenance(bool final)
{
    for (int32_t index = 0; index < m_RegisteredCount; ++index)
        m_Allocators[index]->FrameMaintenance(final);
}

void MemoryManager::TempFrameMaintenance()
{
    if (m_TempAllocator != nullptr)
        m_TempAllocator->FrameMaintenance(false);
}

void MemoryManager::PrintStatistics()
{
    PrintToConsole("Memory Statistics:\n");
    for (int index = 0; index < GetAllocatorIndexCount(); ++index)
        if (BaseAllocator* allocator = GetAllocatorByIndex(index))
            allocator->PrintStatistics(0);
}

void MemoryManager::OnThreadExit()
{
    // Each exiting thread gives up its state first. On the main thread this must precede the
    // teardown, which empties the registry.
    for (int32_t index = 0; index < m_RegisteredCount; ++index)
        m_Allocators[index]->ReleaseCurrentThread();
    if (!IsMainThread())
        return;

    // The manager ends and serves everything from the bootstrap allocator again.
    // Clearing `initialized` lets a later engine start in this process set up anew.
    BaseAllocator* bookkeeping = GetAllocator(MemLabelIdentifier::Manager);
    // The allocator behind label Manager is read before this point, since PointAllLabelsAt
    // replaces it. Clearing m_Active before any destructor runs sends new requests to the
    // bootstrap allocator rather than to one about to go.
    m_TempAllocator = nullptr;
    m_Active = false;
    m_DebugAllocatorMode = false;
    m_Initialized = false;
    PointAllLabelsAt(m_BootstrapAllocator);

    ForgetEmptyEndedAllocators();
    // Allocators keep their lists in label Manager memory and free it as they
    // are destroyed: the allocator behind that label goes last, and each one
    // stays findable by address until its own turn. One that still holds
    // blocks is kept instead, for the late frees of static objects.
    while (m_RegisteredCount > 0)
    {
        // Takes the second entry while the bookkeeping allocator is first. From default, gfx and
        // newDelete, with default as bookkeeping, the order is gfx, newDelete, default.
        int32_t index = 0;
        if (m_Allocators[0] == bookkeeping && m_RegisteredCount > 1)
            index = 1;
        BaseAllocator* allocator = m_Allocators[index];
        // The gap is closed before the destructor runs, so a registry lookup made meanwhile cannot
        // reach the dying allocator. With 3 entries and index 1, one pointer moves.
        memmove(&m_Allocators[index], &m_Allocators[index + 1], sizeof(m_Allocators[0]) * static_cast<size_t>(m_RegisteredCount - index - 1));
        m_Allocators[--m_RegisteredCount] = nullptr;
        if (allocator->AllocationCount() != 0)
            KeepEndedAllocator(allocator);
        else
            allocator->~BaseAllocator();
    }
}

void MemoryManager::BlockPageOperations()
{
    m_PageAllocator->BlockPageOperations();
}

void MemoryManager::UnblockPageOperations()
{
    m_PageAllocator->UnblockPageOperations();
}
