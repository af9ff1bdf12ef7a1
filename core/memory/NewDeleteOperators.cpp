#include <new>

#include "core/memory/MemoryManager.h"

// Every global new and delete goes through the memory manager with label
// NewDelete. None of them throws: running out of memory is reported (fatal).
// In AddressSanitizer builds the sanitizer runtime, loaded first, defines these
// operators too and its definitions win: new and delete then go straight to the
// sanitizer's heap, which checks them.

namespace
{
void* NewDeleteAllocate(std::size_t size, const char* file)
{
    return GetMemoryManager().Allocate(size, 16, MemLabelIdentifier::NewDelete, AllocateOptions::None, file, 0);
}

void NewDeleteFree(void* pointer)
{
    GetMemoryManager().Deallocate(pointer, MemLabelIdentifier::NewDelete, "", 0);
}
}

void* operator new(std::size_t size)
{
    return NewDeleteAllocate(size == 0 ? 4 : size, "Overloaded New");
}

void* operator new[](std::size_t size)
{
    return NewDeleteAllocate(size == 0 ? 4 : size, "Overloaded New[]");
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return NewDeleteAllocate(size, "Overloaded New");
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return NewDeleteAllocate(size, "Overloaded New[]");
}

void operator delete(void* pointer) noexcept
{
    NewDeleteFree(pointer);
}

void operator delete[](void* pointer) noexcept
{
    NewDeleteFree(pointer);
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    NewDeleteFree(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
    NewDeleteFree(pointer);
}

// Sized forms: the size is not needed to free.
void operator delete(void* pointer, std::size_t) noexcept
{
    NewDeleteFree(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept
{
    NewDeleteFree(pointer);
}
