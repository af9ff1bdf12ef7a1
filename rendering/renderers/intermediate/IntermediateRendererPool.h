#pragma once
// The block pool of one intermediate-renderer kind: made on first use, its
// pages freed at shutdown once no renderer is left.

#include <cstddef>
#include <cstdint>

class BlockPool;

class IntermediateRendererPool
{
public:
    IntermediateRendererPool(int32_t blockSize, int32_t pageSize);
    ~IntermediateRendererPool();
    IntermediateRendererPool(const IntermediateRendererPool&) = delete;
    IntermediateRendererPool& operator=(const IntermediateRendererPool&) = delete;

    // Null (logged by the pool) when no block can be had.
    void* Allocate(size_t size);
    void Deallocate(void* block);
    void Release();

private:
    BlockPool* m_Pool = nullptr;
    int32_t m_BlockSize;
    int32_t m_PageSize;
};

// Gives `Class` (which declares them) its own pool of blocks of its size and
// its operator new (null when no block can be had), operator delete and ReleasePool.
#define DEFINE_INTERMEDIATE_RENDERER_POOL(Class, pageSize)                                                 \
    namespace                                                                                              \
    {                                                                                                      \
    IntermediateRendererPool& Class##Pool()                                                                \
    {                                                                                                      \
        static IntermediateRendererPool pool(static_cast<int32_t>(sizeof(Class)), pageSize);               \
        return pool;                                                                                       \
    }                                                                                                      \
    }                                                                                                      \
    void* Class::operator new(size_t size) noexcept { return Class##Pool().Allocate(size); }               \
    void Class::operator delete(void* block) { Class##Pool().Deallocate(block); }                          \
    void Class::ReleasePool() { Class##Pool().Release(); }
