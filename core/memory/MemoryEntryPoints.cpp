#include <cstring>

#include "core/memory/BaseAllocator.h"
#include "core/memory/MemoryManager.h"
#include "core/memory/TLSAllocator.h"

// The common case of every allocation and free sits here, beside the entry
// points, so that each entry point is one call into the label's allocator
// (for a temporary label: the calling thread's stack or the job allocator).
namespace
{
// Blocks up to this size on a label that is neither temporary nor debug-routed
// go straight to the label's allocator.
constexpr size_t kDirectSizeLimit = size_t{1} << 30;
constexpr int32_t kFirstDirectLabel = static_cast<int32_t>(MemLabelIdentifier::TempJobAsync) + 1;

bool IsDirectLabel(MemLabelId label)
{
    return static_cast<uint32_t>(static_cast<int32_t>(label) - kFirstDirectLabel) < static_cast<uint32_t>(kMemLabelBuiltinCount - kFirstDirectLabel);
}
}

// Beside the entry points, which inline it.
BaseAllocator* MemoryManager::FirstAllocatorOf(MemLabelId label) const
{
    return label == MemLabelIdentifier::TempAlloc ? m_TempAllocator : GetAllocator(label);
}

// A refusal goes straight to the fallback label: asking the same allocator
// again would count its overflow twice.
void* MemoryManager::AllocateTemporary(size_t size, size_t alignment, MemLabelId label, AllocateOptions options, const char* file, int32_t line)
{
    BaseAllocator* allocator = FirstAllocatorOf(label);
    if (void* block = allocator != nullptr ? allocator->Allocate(size, alignment) : nullptr)
        return block;
    return Allocate(size, alignment, FallbackOf(label), options, file, line);
}

// Blocks of another thread's stack or of a full job allocator went to the fallback label.
void MemoryManager::DeallocateTemporary(void* pointer, MemLabelId label, const char* file, int32_t line)
{
    BaseAllocator* allocator = FirstAllocatorOf(label);
    if (allocator == nullptr || !allocator->DeallocateIfOwned(pointer))
        Deallocate(pointer, FallbackOf(label), file, line);
}

void* MemoryManager::Allocate(size_t size, size_t alignment, MemLabelId label, AllocateOptions options, const char* file, int32_t line)
{
    // Most blocks: a label with an allocator of its own, the default alignment,
    // a size that cannot overflow; failures take the full path.
    if (__builtin_expect(m_Active && !m_DebugAllocatorMode && alignment <= 16 && size - 1 < kDirectSizeLimit, 1))
    {
        if (IsDirectLabel(label))
        {
            if (void* block = m_Labels[static_cast<int32_t>(label)].allocator->Allocate(size, 16))
                return block;
        }
        else if (IsTemporary(label))
            return AllocateTemporary(size, 16, label, options, file, line);
    }
    return AllocateThroughFallbacks(size, alignment, label, options, file, line);
}

void MemoryManager::Deallocate(void* pointer, MemLabelId label, const char* file, int32_t line)
{
    if (pointer == nullptr)
        return;
    if (__builtin_expect(m_Active && !m_DebugAllocatorMode, 1))
    {
        if (IsDirectLabel(label))
        {
            if (m_Labels[static_cast<int32_t>(label)].allocator->DeallocateIfOwned(pointer))
                return;
        }
        else if (IsTemporary(label))
            return DeallocateTemporary(pointer, label, file, line);
    }
    DeallocateThroughFallbacks(pointer, label, file, line);
}

void* MemAllocate(size_t size, size_t alignment, MemLabelId label, AllocateOptions options, const char* file, int32_t line)
{
    return GetMemoryManager().Allocate(size, alignment, label, options, file, line);
}

void* MemAllocateLabeled(size_t size, MemLabelId label, size_t alignment, const char* file, int32_t line)
{
    return GetMemoryManager().Allocate(size, alignment, label, AllocateOptions::None, file, line);
}

void* MemAllocateLabeledPtr(size_t size, MemLabelId label, size_t alignment, const char* file, int32_t line)
{
    return GetMemoryManager().Allocate(size, alignment, label, AllocateOptions::None, file, line);
}

void* MemAllocateZeroed(size_t count, size_t size, size_t alignment, MemLabelId label, AllocateOptions options, const char* file, int32_t line)
{
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total))
    {
        MemoryManager::ReportAllocationSizeOverflow(options);
        return nullptr;
    }
    void* block = GetMemoryManager().Allocate(total, alignment, label, options, file, line);
    if (block != nullptr)
        memset(block, 0, total);
    return block;
}

void* MemReallocate(void* pointer, size_t newSize, size_t alignment, MemLabelId label, AllocateOptions options, const char* file, int32_t line)
{
    return GetMemoryManager().Reallocate(pointer, newSize, alignment, label, options, file, line);
}

void MemFree(void* pointer, MemLabelId label, const char* file, int32_t line)
{
    GetMemoryManager().Deallocate(pointer, label, file, line);
}

void MemFreeLabeled(void* pointer, MemLabelId label, size_t, const char* file, int32_t line) noexcept
{
    GetMemoryManager().Deallocate(pointer, label, file, line);
}

bool MemLabelsShareAllocator(const void* pointer, MemLabelId owner, MemLabelId receiver)
{
    if (pointer == nullptr || owner == receiver)
        return true;
    const MemoryManager& manager = GetMemoryManager();
    return manager.GetAllocator(owner) == manager.GetAllocator(receiver);
}

void MemoryManagerOnThreadExit()
{
    GetMemoryManager().OnThreadExit();
}
