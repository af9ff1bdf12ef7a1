#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "core/memory/AllocateOptions.h"
#include "core/memory/MemLabelId.h"
#include "core/threads/Mutex.h"

class BaseAllocator;
class TLSAllocator;

// Turns labels into allocators, follows the temporary labels' fallback chains,
// finds the owner of a pointer and reports out-of-memory conditions. Created by
// the first allocation of the process inside a static arena; serves everything
// from the bootstrap allocator until LateStaticInitialize installs the engine's
// allocators.
class MemoryManager
{
public:
    class VirtualAllocator;

    struct LabelEntry
    {
        BaseAllocator* allocator;
        MemLabelId transferLabel;
        MemLabelId mainThreadFallback;
        MemLabelId otherThreadFallback;
    };

    static constexpr int kMaxRegisteredAllocators = 16;

    MemoryManager();
    MemoryManager(const MemoryManager&) = delete;
    MemoryManager& operator=(const MemoryManager&) = delete;

    // Installs the engine's allocators once "boot.config" and the command line are known.
    static void LateStaticInitialize();

    void* Allocate(size_t size, size_t alignment, MemLabelId label, AllocateOptions options, const char* file, int32_t line);
    void Deallocate(void* pointer, MemLabelId label, const char* file, int32_t line);
    void* Reallocate(void* pointer, size_t size, size_t alignment, MemLabelId label, AllocateOptions options, const char* file, int32_t line);

    BaseAllocator* GetAllocator(MemLabelId label) const
    {
        const int32_t id = static_cast<int32_t>(label);
        if (static_cast<uint32_t>(id) < static_cast<uint32_t>(kMemLabelBuiltinCount))
            return m_DebugAllocatorMode ? m_Allocators[0] : m_Labels[id].allocator;
        const uint32_t slot = static_cast<uint32_t>(id - kMemLabelBuiltinCount);
        return slot < static_cast<uint32_t>(kMemLabelCustomCount) ? GetCustomAllocator(static_cast<int32_t>(slot)) : nullptr;
    }
    BaseAllocator* FindAllocatorOfPointer(const void* pointer) const;
    void DeallocateByAddress(void* pointer);
    void* ReallocateAcrossAllocators(void* pointer, size_t size, size_t alignment, MemLabelId label, AllocateOptions options,
                                     const char* file, int32_t line);
    // The label for a block that must outlive the thread's temporary scope.
    MemLabelId GetTransferLabel(MemLabelId label) const;
    // The label a built-in label falls back to (the main thread's entry); the
    // label itself when it has none or is not built in.
    MemLabelId GetFallbackLabel(MemLabelId label) const;

    size_t GetTotalAllocatedMemory();
    size_t GetTotalReservedMemory();
    void FrameMaintenance(bool final);
    void TempFrameMaintenance();
    void PrintStatistics();
    void OnThreadExit();
    void BlockPageOperations();
    void UnblockPageOperations();

    // Registry entries first, then custom slots; null for an empty slot.
    BaseAllocator* GetAllocatorByIndex(int index);
    int GetAllocatorIndexCount() const { return m_RegisteredCount + m_CustomCount; }

    VirtualAllocator& GetVirtualAllocator() { return *m_PageAllocator; }
    TLSAllocator* GetTempAllocator() const { return m_TempAllocator; }
    BaseAllocator* GetBootstrapAllocator() const { return m_BootstrapAllocator; }
    bool IsInitialized() const { return m_Initialized; }
    bool IsActive() const { return m_Active; }
    bool IsDebugAllocatorMode() const { return m_DebugAllocatorMode; }
    const LabelEntry& GetLabelEntry(MemLabelId label) const { return m_Labels[static_cast<int32_t>(label)]; }

    // Fatal reports (an error followed by a trap); they return only under a debugger.
    static void ReportOutOfMemory(size_t size, size_t alignment, MemLabelId label, const char* file, int32_t line);
    static void ReportAllocationSizeOverflow(AllocateOptions options);

private:
    friend MemoryManager& GetMemoryManager();
    friend void EnsureMemoryManager();
    friend void SetupTempAllocators(MemoryManager& manager);
    friend void SetupLabelAllocators(MemoryManager& manager);
    friend void CreateDebugAllocators(MemoryManager& manager);
    friend void CreateDefaultAllocators(MemoryManager& manager);

    // The full paths, out of line so that the common case stays small.
    __attribute__((noinline)) void* AllocateThroughFallbacks(size_t size, size_t alignment, MemLabelId label, AllocateOptions options,
                                                             const char* file, int32_t line);
    __attribute__((noinline)) void DeallocateThroughFallbacks(void* pointer, MemLabelId label, const char* file, int32_t line);
    void RegisterAllocator(BaseAllocator* allocator);
    void SetLabel(MemLabelId label, BaseAllocator* allocator);
    void SetFallbacks(MemLabelId label, MemLabelId mainThreadFallback, MemLabelId otherThreadFallback);
    void PointAllLabelsAt(BaseAllocator* allocator);
    MemLabelId FallbackOf(MemLabelId label) const;
    // The temporary labels (and their marker 0) never walk a fallback chain:
    // a refusal goes once to the fallback label.
    static bool IsTemporary(MemLabelId label)
    {
        return static_cast<uint32_t>(label) <= static_cast<uint32_t>(MemLabelIdentifier::TempJobAsync);
    }
    // The allocator a label asks first (TempAlloc: the calling thread's stack).
    BaseAllocator* FirstAllocatorOf(MemLabelId label) const;
    // A temporary label's allocator asked once, then its fallback label.
    void* AllocateTemporary(size_t size, size_t alignment, MemLabelId label, AllocateOptions options, const char* file, int32_t line);
    void DeallocateTemporary(void* pointer, MemLabelId label, const char* file, int32_t line);
    BaseAllocator* GetCustomAllocator(int32_t slot) const;
    size_t SumOverAllocators(size_t (BaseAllocator::*statistic)() const);

    int32_t m_RegisteredCount = 0;
    BaseAllocator* m_Allocators[kMaxRegisteredAllocators] = {};
    bool m_Initialized = false;
    bool m_Active = false;
    bool m_DebugAllocatorMode = false;
    TLSAllocator* m_TempAllocator = nullptr;
    BaseAllocator* m_BootstrapAllocator = nullptr;
    int32_t m_CustomCount = 0;
    mutable Mutex m_CustomLock;
    uintptr_t m_CustomSlots[kMemLabelCustomCount];
    MemLabelId m_CustomFallbacks[kMemLabelCustomCount] = {};
    int32_t m_CustomFreeHead = 0;
    LabelEntry m_Labels[kMemLabelBuiltinCount];
    VirtualAllocator* m_PageAllocator;

    static MemoryManager* s_Instance;
};

// Creates the memory manager once (normally done by the first allocation).
void EnsureMemoryManager();

// The process-wide manager, created on first use. Inline: every allocation asks.
inline MemoryManager& GetMemoryManager()
{
    if (__builtin_expect(MemoryManager::s_Instance == nullptr, 0))
        EnsureMemoryManager();
    return *MemoryManager::s_Instance;
}

// The labelled allocation entry points of the engine. Each creates the memory
// manager on first use. Alignments below 16 are raised to 16 and size 0
// allocates 1 byte; `file` and `line` only feed reports. Running out of memory
// stops the process unless the options ask for a silent null.

void* MemAllocate(size_t size, size_t alignment, MemLabelId label, AllocateOptions options, const char* file, int32_t line);
void* MemAllocateLabeled(size_t size, MemLabelId label, size_t alignment, const char* file, int32_t line);
void* MemAllocateLabeledPtr(size_t size, MemLabelId label, size_t alignment, const char* file, int32_t line);
// count * size bytes, zero-filled.
void* MemAllocateZeroed(size_t count, size_t size, size_t alignment, MemLabelId label, AllocateOptions options, const char* file, int32_t line);
// Null `pointer` allocates; `newSize` 0 frees and returns null.
void* MemReallocate(void* pointer, size_t newSize, size_t alignment, MemLabelId label, AllocateOptions options, const char* file, int32_t line);
void MemFree(void* pointer, MemLabelId label, const char* file, int32_t line);
void MemFreeLabeled(void* pointer, MemLabelId label, size_t alignment, const char* file, int32_t line) noexcept;

// True when a block under `owner` may be handed to `receiver` without a copy:
// the pointer is null, the labels are equal or both resolve to the same allocator.
bool MemLabelsShareAllocator(const void* pointer, MemLabelId owner, MemLabelId receiver);

// Releases the calling thread's allocator state; on the main thread, ends the manager.
void MemoryManagerOnThreadExit();

// Allocation with the caller's source position.
#define VISTREL_MALLOC(label, size) \
    MemAllocate((size), 16, (label), AllocateOptions::None, __FILE__, __LINE__)
#define VISTREL_MALLOC_ALIGNED(label, size, alignment) \
    MemAllocate((size), (alignment), (label), AllocateOptions::None, __FILE__, __LINE__)
#define VISTREL_MALLOC_NULL_IF_OUT_OF_MEMORY(label, size, alignment) \
    MemAllocate((size), (alignment), (label), AllocateOptions::ReturnNullIfOutOfMemory, __FILE__, __LINE__)
#define VISTREL_CALLOC(label, count, size) \
    MemAllocateZeroed((count), (size), 16, (label), AllocateOptions::None, __FILE__, __LINE__)
#define VISTREL_REALLOC(label, pointer, size) \
    MemReallocate((pointer), (size), 16, (label), AllocateOptions::None, __FILE__, __LINE__)
#define VISTREL_REALLOC_ALIGNED(label, pointer, size, alignment) \
    MemReallocate((pointer), (size), (alignment), (label), AllocateOptions::None, __FILE__, __LINE__)
#define VISTREL_FREE(label, pointer) MemFree((pointer), (label), __FILE__, __LINE__)

// Objects on a label: VISTREL_NEW(Type, label)(constructor arguments...);
// VISTREL_DELETE(pointer, label) runs the destructor and frees with the label.
#define VISTREL_NEW(Type, label) new (VISTREL_MALLOC_ALIGNED((label), sizeof(Type), alignof(Type))) Type
#define VISTREL_DELETE(pointer, label) MemDeleteObject((pointer), (label), __FILE__, __LINE__)

template<typename T>
void MemDeleteObject(T* object, MemLabelId label, const char* file, int32_t line)
{
    if (object == nullptr)
        return;
    object->~T();
    MemFree(const_cast<void*>(static_cast<const volatile void*>(object)), label, file, line);
}
