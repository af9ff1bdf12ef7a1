#pragma once

#include <atomic>
#include <cstdint>

#include "core/jobs/CappedSemaphore.h"

struct JobNode;
struct LockFreeStack;

// Recycles job arrays in power-of-two size classes: class k holds arrays of
// 2^k nodes. A class doubles its number of arrays each time it runs dry.
class JobNodePool
{
public:
    static constexpr uint32_t kClassCount = 30;

    explicit JobNodePool(uint32_t maxJobsPerGroup);
    ~JobNodePool();
    JobNodePool(const JobNodePool&) = delete;
    JobNodePool& operator=(const JobNodePool&) = delete;

    // Class ceil(log2(count)), class 0 for count <= 1.
    static uint32_t ClassOf(uint32_t count);

    JobNode* Allocate(uint32_t count);
    void Free(JobNode* array, uint32_t count);
    // Returns single-node arrays of class 0 linked through their first word.
    void FreeSingles(JobNode* first, JobNode* last);

    uint64_t GetAllocatedArrayCount(uint32_t sizeClass) const;

private:
    struct Chunk;
    struct alignas(64) SizeClass
    {
        LockFreeStack* freeArrays = nullptr;
        Chunk* chunks = nullptr;
        uint32_t arrayLength = 0;
        std::atomic<uint64_t> allocatedArrays{0};
        CappedSemaphore growthLock{1, 1};
    };

    void Grow(SizeClass& sizeClass);

    uint32_t m_ClassCount;
    SizeClass m_Classes[kClassCount];
};
