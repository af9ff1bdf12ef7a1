#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "core/memory/AllocateOptions.h"
#include "core/memory/MemLabelId.h"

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

// Creates the memory manager once (normally done by the first allocation).
void EnsureMemoryManager();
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
