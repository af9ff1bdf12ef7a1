/*
 * Hands out fixed-size blocks from a BlockPool that is created by the first Allocate and again by
 * the first one after a Release.
 */
#include "rendering/renderers/intermediate/IntermediateRendererPool.h"

#include "core/memory/MemoryManager.h"
#include "core/strings/BlockPool.h"

IntermediateRendererPool::IntermediateRendererPool(int32_t blockSize, int32_t pageSize) : m_BlockSize(blockSize), m_PageSize(pageSize) {}

IntermediateRendererPool::~IntermediateRendererPool() { Release(); }

void* IntermediateRendererPool::Allocate(size_t size)
{
    if (m_Pool == nullptr)
    {
        m_Pool = VISTREL_NEW(BlockPool, MemLabelIdentifier::PoolAlloc)();
        m_Pool->Init(MemLabelIdentifier::PoolAlloc, m_BlockSize, m_PageSize, 16);
    }
    return m_Pool->Allocate(size);
}

void IntermediateRendererPool::Deallocate(void* block)
{
    if (block != nullptr && m_Pool != nullptr)
        m_Pool->Deallocate(block);
}

void IntermediateRendererPool::Release()
{
    // Blocks still in use would dangle after this; the null pointer makes a later Deallocate do
    // nothing.
    VISTREL_DELETE(m_Pool, MemLabelIdentifier::PoolAlloc);
    m_Pool = nullptr;
}
