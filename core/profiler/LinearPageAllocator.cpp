/*
 * Serves requests by advancing a position through the last page of a linked list, adding a page
 * when one does not fit. Memory goes back in bulk: Reset keeps only the first page and rewinds it,
 * and FreeAll, which the destructor calls, releases that one too. Pointers handed out earlier must
 * not be used after either.
 */
#include "core/profiler/LinearPageAllocator.h"

#include <cstdint>

#include "core/memory/MemoryManager.h"

struct LinearPageAllocator::Page
{
    Page* previous;
    Page* next;
    char* block;
    size_t position;
    size_t size;
};

LinearPageAllocator::~LinearPageAllocator()
{
    FreeAll();
}

LinearPageAllocator::Page* LinearPageAllocator::AddPage(size_t size, size_t alignment)
{
    Page* page = VISTREL_NEW(Page, MemLabelIdentifier::PoolAlloc)();
    page->block = static_cast<char*>(VISTREL_MALLOC_ALIGNED(m_Label, size, alignment > 16 ? alignment : 16));
    page->position = 0;
    page->size = size;
    page->next = nullptr;
    page->previous = m_Last;
    if (m_Last != nullptr)
        m_Last->next = page;
    else
        m_First = page;
    m_Last = page;
    ++m_PageCount;
    return page;
}

void* LinearPageAllocator::Allocate(size_t size, size_t alignment)
{
    Page* page = m_Last != nullptr ? m_Last : AddPage(m_PageSize, 16);
    uintptr_t start = reinterpret_cast<uintptr_t>(page->block) + page->position;
    // Rounds the address up, which needs a power-of-two alignment: with 16, 0x24 becomes 0x30.
    start = (start + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
    size_t offset = start - reinterpret_cast<uintptr_t>(page->block);
    // Padding alone can pass the page's end, so that is tested first; otherwise the unsigned
    // subtraction would wrap. Space left in the old page stays unused until Reset.
    if (offset > page->size || page->size - offset < size)
    {
        // The request starts the new page, so the page itself carries its alignment.
        page = AddPage(size > m_PageSize ? size : m_PageSize, alignment);
        offset = 0;
    }
    page->position = offset + size;
    return page->block + offset;
}

void LinearPageAllocator::Reset()
{
    if (m_First == nullptr)
        return;
    Page* keep = m_First;
    for (Page* page = keep->next; page != nullptr;)
    {
        // Read before the page holding it is deleted.
        Page* next = page->next;
        VISTREL_FREE(m_Label, page->block);
        VISTREL_DELETE(page, MemLabelIdentifier::PoolAlloc);
        page = next;
    }
    keep->next = nullptr;
    keep->position = 0;
    m_Last = keep;
    m_PageCount = 1;
}

void LinearPageAllocator::FreeAll()
{
    Reset();
    if (m_First != nullptr)
    {
        VISTREL_FREE(m_Label, m_First->block);
        VISTREL_DELETE(m_First, MemLabelIdentifier::PoolAlloc);
    }
    m_First = nullptr;
    m_Last = nullptr;
    m_PageCount = 0;
}
