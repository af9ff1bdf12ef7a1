#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>

#include "core/memory/MemLabelId.h"
#include "core/threads/ReadWriteSpinLock.h"
#include "core/utilities/InitializeAndCleanup.h"

// A lazily created process-wide object: created on first use (under a lock, so
// racing first users build exactly one) or at the latest by its start-up record,
// destroyed by the record's clean-up, and created afresh by a use after that.

struct StaticInstanceRecord
{
    using Construct = void* (*)(void* memory, MemLabelId label);
    using Destruct = void (*)(void* object);

    std::atomic<void*> instance{nullptr};
    MemLabelId label;
    size_t alignment;
    char objectName[32] = {};
    char areaName[32] = {};
    InitializeAndCleanupRecord startup{};
    // Taken for writing only.
    ReadWriteSpinLock lock;
    size_t size;
    Construct construct;
    Destruct destruct;
};

// Publishes a new object built by `construct` unless another thread did first.
void StaticInstanceCreateLocked(StaticInstanceRecord& record, size_t size, StaticInstanceRecord::Construct construct);
// Null names count as empty; longer names keep their first 31 bytes.
void StaticInstanceSetRootNames(StaticInstanceRecord& record, const char* objectName, const char* areaName);
// The clean-up step: destroys the object, frees it and clears the pointer.
void StaticInstanceDestroy(StaticInstanceRecord& record);

enum class StaticInstanceStartup
{
    CreateAtInitialize,
    CreateOnFirstUse,
};

template<typename T>
class StaticInstance
{
public:
    StaticInstance(MemLabelId label, size_t alignment, int32_t order,
                   StaticInstanceStartup startup = StaticInstanceStartup::CreateAtInitialize)
    {
        m_Record.label = label;
        m_Record.alignment = alignment;
        m_Record.size = sizeof(T);
        m_Record.construct = &ConstructT;
        m_Record.destruct = &DestructT;
        RegisterInitializeAndCleanupCallbacks(m_Record.startup,
            startup == StaticInstanceStartup::CreateAtInitialize ? &Create : nullptr, &Destroy, order, &m_Record);
    }
    ~StaticInstance() { UnregisterInitializeAndCleanupCallbacks(m_Record.startup); }
    StaticInstance(const StaticInstance&) = delete;
    StaticInstance& operator=(const StaticInstance&) = delete;

    T& Get()
    {
        void* object = m_Record.instance.load(std::memory_order_acquire);
        if (object == nullptr)
        {
            StaticInstanceCreateLocked(m_Record, sizeof(T), &ConstructT);
            object = m_Record.instance.load(std::memory_order_acquire);
        }
        return *static_cast<T*>(object);
    }
    // Null while the object does not exist; never creates it.
    T* TryGet() const { return static_cast<T*>(m_Record.instance.load(std::memory_order_acquire)); }
    T* operator->() { return &Get(); }

    StaticInstanceRecord& record() { return m_Record; }

private:
    static void* ConstructT(void* memory, MemLabelId label)
    {
        if constexpr (std::is_constructible_v<T, MemLabelId>)
            return new (memory) T(label);
        else
            return new (memory) T();
    }
    static void DestructT(void* object) { static_cast<T*>(object)->~T(); }
    static void Create(void* record)
    {
        StaticInstanceRecord& r = *static_cast<StaticInstanceRecord*>(record);
        StaticInstanceCreateLocked(r, r.size, r.construct);
    }
    static void Destroy(void* record) { StaticInstanceDestroy(*static_cast<StaticInstanceRecord*>(record)); }

    StaticInstanceRecord m_Record;
};
