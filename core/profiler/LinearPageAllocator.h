#pragma once

#include <cstddef>

#include "core/memory/MemLabelId.h"

// A bump allocator over a list of pages. Memory is never returned one block at
// a time: only Reset (all pages but the first) and destruction free pages. Not
// thread-safe; its owner serialises callers.
class LinearPageAllocator
{
public:
    LinearPageAllocator(size_t pageSize, MemLabelId label) : m_PageSize(pageSize), m_Label(label) {}
    ~LinearPageAllocator();
    LinearPageAllocator(const LinearPageAllocator&) = delete;
    LinearPageAllocator& operator=(const LinearPageAllocator&) = delete;

    // A request larger than the page size gets a page of exactly its size.
    void* Allocate(size_t size, size_t alignment);
    void Reset();
    void FreeAll();

    size_t pageCount() const { return m_PageCount; }

private:
    struct Page;
    Page* AddPage(size_t size, size_t alignment);

    Page* m_First = nullptr;
    Page* m_Last = nullptr;
    size_t m_PageCount = 0;
    size_t m_PageSize;
    MemLabelId m_Label;
};
