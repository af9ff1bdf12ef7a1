#include "graphics/textures/GPUFenceManager.h"

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDevice.h"

namespace
{
GPUFenceManager* s_Manager = nullptr;

GPUFenceRecord* NewRecord()
{
    return VISTREL_NEW(GPUFenceRecord, MemLabelId::GfxDevice)();
}

void DeleteRecord(GPUFenceRecord* record)
{
    VISTREL_DELETE(record, MemLabelId::GfxDevice);
}

GPUFenceRecord* AsRecord(LockFreeStackNode* node)
{
    return reinterpret_cast<GPUFenceRecord*>(node);
}

bool DropReference(GPUFenceRecord& record)
{
    return record.referenceCount.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// A fence the device never inserted has nothing to pass yet.
bool HasPassed(GfxDevice& device, const GPUFenceRecord& record)
{
    return record.inserted.load(std::memory_order_acquire) && device.HasGPUFencePassed(record.deviceFence.load(std::memory_order_relaxed));
}
} // namespace

GPUFenceManager::GPUFenceManager()
{
    for (LockFreeStack*& pool : m_Pools)
        pool = CreateLockFreeStack();
    for (LockFreeStack*& pending : m_Pending)
        pending = CreateLockFreeStack();
    for (int32_t type = 0; type < kFenceTypeCount; ++type)
        for (int32_t i = 0; i < kPrefilledRecords; ++i)
        {
            GPUFenceRecord* record = NewRecord();
            record->fenceType = type;
            LockFreeStackPush(m_Pools[type], &record->link);
        }
}

GPUFenceManager::~GPUFenceManager()
{
    for (LockFreeStack* pool : m_Pools)
    {
        for (LockFreeStackNode* node = LockFreeStackPopAll(pool); node != nullptr;)
        {
            LockFreeStackNode* next = node->next;
            DeleteRecord(AsRecord(node));
            node = next;
        }
        DestroyLockFreeStack(pool);
    }
    // A pending record a command buffer still holds stays alive until that
    // buffer lets go of it.
    for (LockFreeStack* pending : m_Pending)
    {
        for (LockFreeStackNode* node = LockFreeStackPopAll(pending); node != nullptr;)
        {
            LockFreeStackNode* next = node->next;
            if (DropReference(*AsRecord(node)))
                DeleteRecord(AsRecord(node));
            node = next;
        }
        DestroyLockFreeStack(pending);
    }
}

void GPUFenceManager::Create()
{
    if (s_Manager == nullptr)
        s_Manager = VISTREL_NEW(GPUFenceManager, MemLabelId::GfxDevice)();
}

void GPUFenceManager::Destroy()
{
    VISTREL_DELETE(s_Manager, MemLabelId::GfxDevice);
    s_Manager = nullptr;
}

GPUFenceManager* GPUFenceManager::Get()
{
    return s_Manager;
}

GPUFenceRecord* GPUFenceManager::CreateFence(int32_t fenceType)
{
    if (fenceType < 0 || fenceType >= kFenceTypeCount)
        return nullptr;
    LockFreeStackNode* node = LockFreeStackPop(m_Pools[fenceType]);
    GPUFenceRecord* record = node != nullptr ? AsRecord(node) : NewRecord();
    if (record->fenceType == GPUFenceRecord::kUntyped)
        record->fenceType = fenceType;
    record->referenceCount.fetch_add(1, std::memory_order_relaxed);
    LockFreeStackPush(m_Pending[m_CurrentPending.load(std::memory_order_acquire)], &record->link);
    return record;
}

void GPUFenceManager::ReleaseFence(GPUFenceRecord& record)
{
    if (!DropReference(record))
        return;
    // Our device fences are frame numbers: nothing of the device to release.
    record.inserted.store(false, std::memory_order_relaxed);
    record.deviceFence.store(0, std::memory_order_relaxed);
    LockFreeStackPush(m_Pools[record.fenceType], &record.link);
}

void GPUFenceManager::ProcessPendingFences(GfxDevice& device)
{
    const int32_t current = m_CurrentPending.load(std::memory_order_acquire);
    LockFreeStack* other = m_Pending[1 - current];
    for (LockFreeStackNode* node = LockFreeStackPopAll(m_Pending[current]); node != nullptr;)
    {
        LockFreeStackNode* next = node->next;
        GPUFenceRecord& record = *AsRecord(node);
        if (HasPassed(device, record))
        {
            record.version.fetch_add(1, std::memory_order_acq_rel);
            ReleaseFence(record);
        }
        else
            LockFreeStackPush(other, node);
        node = next;
    }
    m_CurrentPending.store(1 - current, std::memory_order_release);
}

GPUFenceRecord* CreateGPUFence(int32_t fenceType)
{
    GPUFenceManager* manager = GPUFenceManager::Get();
    return manager != nullptr ? manager->CreateFence(fenceType) : nullptr;
}

void RetainGPUFence(GPUFenceRecord& record)
{
    record.referenceCount.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseGPUFence(GPUFenceRecord& record)
{
    if (GPUFenceManager* manager = GPUFenceManager::Get())
        manager->ReleaseFence(record);
    else if (DropReference(record))
        DeleteRecord(&record);
}

void InsertGPUFence(GfxDevice& device, GPUFenceRecord& record)
{
    GfxGpuFence fence = record.deviceFence.load(std::memory_order_relaxed);
    device.InsertGPUFence(fence);
    record.deviceFence.store(fence, std::memory_order_relaxed);
    record.inserted.store(true, std::memory_order_release);
}

void WaitOnGPUFence(GfxDevice& device, GPUFenceRecord& record)
{
    device.WaitOnGPUFence(record.deviceFence.load(std::memory_order_relaxed));
}

void ProcessPendingGPUFences(GfxDevice& device)
{
    if (GPUFenceManager* manager = GPUFenceManager::Get())
        manager->ProcessPendingFences(device);
}
