#pragma once

#include <atomic>
#include <cstdint>

#include "core/memory/MemLabelId.h"

void FreeThreadSharedObject(void* memory, MemLabelId label);

// Thread-safe reference counting for shared engine objects: the release that
// drops the last reference destroys the object and frees it with its label.
template<typename T>
class ThreadSharedObject
{
public:
    explicit ThreadSharedObject(MemLabelId label) : m_Label(label) {}
    ThreadSharedObject(const ThreadSharedObject&) = delete;
    ThreadSharedObject& operator=(const ThreadSharedObject&) = delete;

    void Retain() { m_ReferenceCount.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (m_ReferenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        T* self = static_cast<T*>(this);
        const MemLabelId label = m_Label;
        self->~T();
        FreeThreadSharedObject(self, label);
    }
    // Acquire: a holder that finds itself the last one then writes what released holders read.
    int32_t GetReferenceCount() const { return m_ReferenceCount.load(std::memory_order_acquire); }
    MemLabelId GetMemoryLabel() const { return m_Label; }

protected:
    ~ThreadSharedObject() = default;

private:
    MemLabelId m_Label;
    std::atomic<int32_t> m_ReferenceCount{1};
};
