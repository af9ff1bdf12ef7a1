/*
 * Hands out aligned pages by claiming a slot in a fixed table with one atomic increment, so
 * acquiring needs no lock. A buffer holds one page at a time and asks its pool for the next, while
 * the pool keeps each pointer until Reset. Acquiring must have stopped before Reset or the
 * destructor runs.
 */
#include "core/memory/ScratchPagePool.h"

#include "core/memory/MemoryManager.h"
#include "core/log/Log.h"
#include "core/strings/FormatToString.h"

namespace
{
constexpr int64_t kMaxPoolBytes = 268435456;
}

ScratchPagePool::ScratchPagePool(const char* name, MemLabelId label, Exhaustion exhaustion)
    : m_Label(label), m_Name(name), m_Exhaustion(exhaustion)
{
}

ScratchPagePool::~ScratchPagePool()
{
    Reset();
}

void* ScratchPagePool::AcquirePage(size_t size)
{
    // The increment gives each caller its own slot. Refused calls raise the counter too, so it can
    // pass kMaxPages.
    const uint32_t index = m_PageCount.fetch_add(1, std::memory_order_relaxed);
    if (index >= kMaxPages)
    {
        const int32_t mode = m_Exhaustion == Exhaustion::kTrap ? kLogError | kLogFatal : kLogError;
        LogFormat(mode, "%s Page Allocator out of memory. Maximum allowed memory: %s", m_Name, FormatMemorySize(kMaxPoolBytes).c_str());
        return nullptr;
    }
    void* page = VISTREL_MALLOC_ALIGNED(m_Label, size, 64);
    m_Pages[index] = page;
    return page;
}

void ScratchPagePool::Reset()
{
    const uint32_t count = GetPageCount();
    for (uint32_t index = 0; index < count; ++index)
    {
        VISTREL_FREE(m_Label, m_Pages[index]);
        m_Pages[index] = nullptr;
    }
    m_PageCount.store(0, std::memory_order_relaxed);
}

uint32_t ScratchPagePool::GetPageCount() const
{
    const uint32_t count = m_PageCount.load(std::memory_order_relaxed);
    // With 8192 slots and 8195 requests the counter reads 8195, and this returns 8192.
    return count < kMaxPages ? count : kMaxPages;
}

void ScratchPageBuffer::Initialize(ScratchPagePool& owner)
{
    pool = &owner;
    ScratchPageBufferAcquirePage(*this, kFirstPageSize);
}

void ScratchPageBuffer::Clear()
{
    *this = ScratchPageBuffer();
}

void ScratchPageBufferAcquirePage(ScratchPageBuffer& buffer, uint32_t size)
{
    buffer.currentPage = buffer.pool->AcquirePage(size);
    // Size 0 tells the writer there is no room.
    buffer.pageSize = buffer.currentPage != nullptr ? size : 0;
    buffer.usedBytes = 0;
    if (buffer.currentPage == nullptr)
        ++buffer.refusedPages;
}
