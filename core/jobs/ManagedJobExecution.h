#pragma once
#include <cstdint>

class PackedJobStructLayout;

// While a managed job runs, its thread's job thread index value carries bit
// 29 (run through the managed runtime) or bit 30 (compiled entry point). A
// thread without a slot borrows one for the duration of the job.
constexpr uint32_t kJobThreadIndexManagedFlag = 1u << 29;
constexpr uint32_t kJobThreadIndexCompiledFlag = 1u << 30;

class ManagedJobScope
{
public:
    explicit ManagedJobScope(bool compiled);
    ~ManagedJobScope();
    ManagedJobScope(const ManagedJobScope&) = delete;
    ManagedJobScope& operator=(const ManagedJobScope&) = delete;

    bool HasSlot() const { return m_Slot >= 0; }
    // The slot index, or -1 when every slot is taken.
    int32_t slot() const { return m_Slot; }

private:
    uint32_t m_SavedValue;
    int32_t m_Slot;
    bool m_Borrowed;
};

bool IsExecutingManagedJob();

// The list a deferred container points to through its tagged buffer word.
struct DeferredListData
{
    void* buffer;
    int32_t length;
};

// Containers start with {buffer pointer, 32-bit length}. Before a job index
// runs: thread-index fields get slot + 1, and empty deferred containers take
// the buffer and length of their list.
void PrepareJobStruct(const PackedJobStructLayout& layout, uint8_t* jobStruct, int32_t slot);

// After the last index: frees the buffers of containers marked for
// deallocation by their allocator value (3 temporary job, 4 native array).
void DeallocateJobStructContainers(const PackedJobStructLayout& layout, uint8_t* jobStruct);
