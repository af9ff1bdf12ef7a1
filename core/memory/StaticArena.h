#pragma once

#include <cstddef>
#include <new>
#include <utility>

// Zero-initialised static storage with a bump pointer: the memory manager and
// its built-in allocators are carved from it so that creating them never
// allocates. Nothing is returned; running past the end stops the process.
void* StaticArenaCarve(size_t size, size_t alignment);

template<typename T, typename... Arguments>
T* StaticArenaNew(Arguments&&... arguments)
{
    return new (StaticArenaCarve(sizeof(T), alignof(T))) T(std::forward<Arguments>(arguments)...);
}
