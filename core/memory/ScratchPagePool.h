#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/memory/MemLabelId.h"

// Hands out pages from any thread, records them and frees them all at once.
class ScratchPagePool
{
public:
    static constexpr uint32_t kMaxPages = 8192;

    // Running out of pages traps by default; a pool whose users can drop their
    // work instead logs the error and hands out null.
    enum class Exhaustion
    {
        kTrap,
        kReturnNull,
    };

    ScratchPagePool(const char* name, MemLabelId label, Exhaustion exhaustion = Exhaustion::kTrap);
    ~ScratchPagePool();
    ScratchPagePool(const ScratchPagePool&) = delete;
    ScratchPagePool& operator=(const ScratchPagePool&) = delete;

    void* AcquirePage(size_t size);
    // Frees every page; not to be called while other threads acquire.
    void Reset();

    uint32_t GetPageCount() const;

private:
    MemLabelId m_Label;
    const char* m_Name;
    Exhaustion m_Exhaustion;
    // Only the first GetPageCount() entries are ever read: left unfilled, a pool
    // costs nothing to make (it is made per camera and frame).
    void* m_Pages[kMaxPages];
    std::atomic<uint32_t> m_PageCount{0};
};

// Cursor that fills one page of a pool at a time; the owner writes into the
// page and advances `usedBytes`.
struct ScratchPageBuffer
{
    static constexpr uint32_t kFirstPageSize = 32768;

    void* currentPage = nullptr;
    uint32_t usedBytes = 0;
    uint32_t pageSize = 0;
    ScratchPagePool* pool = nullptr;
    // Page requests the pool refused; a writer compares it to drop what it could not finish.
    uint32_t refusedPages = 0;

    void Initialize(ScratchPagePool& owner);
    void Clear();
};

// Takes a fresh page of `size` bytes and starts filling it; a refused page leaves the buffer without one.
void ScratchPageBufferAcquirePage(ScratchPageBuffer& buffer, uint32_t size);
