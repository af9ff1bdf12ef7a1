/*
 * Recycles fence records between per-type pools and a pair of pending stacks. A created record
 * carries one reference for the pending stack; once the device reports its fence passed,
 * processing raises the version and drops that reference. The last release, from processing or
 * from a holder, returns the record to its pool. Versions are never reset, so a poller holding an
 * older number still sees its fence as passed after the record is reused.
 */
#include "graphics/textures/GPUFenceManager.h"

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDevice.h"

namespace
{
GPUFenceManager* s_Manager = nullptr;
// Managed fences point at their records without holding a reference, so no
// record is ever freed: a gone manager's records wait here for the next one.
LockFreeStack* s_Retired = nullptr;

GPUFenceRecord* NewRecord()
{
    return VISTREL_NEW(GPUFenceRecord, MemLabelId::GfxDevice)();
}

// Valid only while link is the first member of GPUFenceRecord, which makes both addresses equal.
GPUFenceRecord* AsRecord(LockFreeStackNode* node)
{
    return reinterpret_cast<GPUFenceRecord*>(node);
}

// fetch_sub returns the count before the drop, so 1 means this caller held the last reference and
// alone may recycle the record.
bool DropReference(GPUFenceRecord& record)
{
    return record.referenceCount.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// Our device fences are frame numbers: nothing of the device to release.
void ForgetDeviceFence(GPUFenceRecord& record)
{
    record.inserted.store(false, std::memory_order_relaxed);
    record.deviceFence.store(0, std::memory_order_relaxed);
}

// Needs s_Retired, which the first manager's destructor creates. The fence type is kept, as the
// next constructor picks the pool by it.
void Retire(GPUFenceRecord& record)
{
    ForgetDeviceFence(record);
    LockFreeStackPush(s_Retired, &record.link);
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
    int32_t pooled[kFenceTypeCount] = {};
    for (LockFreeStackNode* node = s_Retired != nullptr ? LockFreeStackPopAll(s_Retired) : nullptr; node != nullptr;)
    {
        // Read before the push, which relinks the node into another stack.
        LockFreeStackNode* next = node->next;
        GPUFenceRecord& record = *AsRecord(node);
        LockFreeStackPush(m_Pools[record.fenceType], node);
        ++pooled[record.fenceType];
        node = next;
    }
    // Tops each pool up to 32: with 10 retired records of a type 22 are made, with 40 none.
    for (int32_t type = 0; type < kFenceTypeCount; ++type)
        for (int32_t i = pooled[type]; i < kPrefilledRecords; ++i)
        {
            GPUFenceRecord* record = NewRecord();
            record->fenceType = type;
            LockFreeStackPush(m_Pools[type], &record->link);
        }
}

GPUFenceManager::~GPUFenceManager()
{
    // Created once and kept across managers, since records may be retired while no manager exists.
    if (s_Retired == nullptr)
        s_Retired = CreateLockFreeStack();
    for (LockFreeStack* pool : m_Pools)
    {
        for (LockFreeStackNode* node = LockFreeStackPopAll(pool); node != nullptr;)
        {
            LockFreeStackNode* next = node->next;
            LockFreeStackPush(s_Retired, node);
            node = next;
        }
        DestroyLockFreeStack(pool);
    }
    // Without the device nothing is left to wait for, so pending fences pass.
    // One a command buffer still holds is retired when that buffer lets go.
    for (LockFreeStack* pending : m_Pending)
    {
        for (LockFreeStackNode* node = LockFreeStackPopAll(pending); node != nullptr;)
        {
            LockFreeStackNode* next = node->next;
            GPUFenceRecord& record = *AsRecord(node);
            // Raised even if the fence was never inserted, so that pollers do not wait forever on
            // a lost device.
            record.version.fetch_add(1, std::memory_order_acq_rel);
            if (DropReference(record))
                Retire(record);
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
    // Only a new record is untyped. A pooled one keeps its type for life, because that type
    // indexes m_Pools on release.
    if (record->fenceType == GPUFenceRecord::kUntyped)
        record->fenceType = fenceType;
    // Taken before the push: once on the pending stack, the record can be processed and its
    // reference dropped.
    record->referenceCount.fetch_add(1, std::memory_order_relaxed);
    LockFreeStackPush(m_Pending[m_CurrentPending.load(std::memory_order_acquire)], &record->link);
    return record;
}

void GPUFenceManager::ReleaseFence(GPUFenceRecord& record)
{
    if (!DropReference(record))
        return;
    // Cleared before pooling, or the next user's fence could pass on the old device fence.
    ForgetDeviceFence(record);
    LockFreeStackPush(m_Pools[record.fenceType], &record.link);
}

void GPUFenceManager::ProcessPendingFences(GfxDevice& device)
{
    const int32_t current = m_CurrentPending.load(std::memory_order_acquire);
    LockFreeStack* other = m_Pending[1 - current];
    // Takes the whole stack at once; records pushed to it afterwards wait for a later call.
    for (LockFreeStackNode* node = LockFreeStackPopAll(m_Pending[current]); node != nullptr;)
    {
        LockFreeStackNode* next = node->next;
        GPUFenceRecord& record = *AsRecord(node);
        if (HasPassed(device, record))
        {
            // Raised before the release, which may put the record in the pool, where CreateFence
            // can hand it out again.
            record.version.fetch_add(1, std::memory_order_acq_rel);
            ReleaseFence(record);
        }
        else
            LockFreeStackPush(other, node);
        node = next;
    }
    // Makes the stack holding the unpassed records current, so the next call tests them again.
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
    // Without a manager there are no pools, so the last reference parks the record in s_Retired.
    if (GPUFenceManager* manager = GPUFenceManager::Get())
        manager->ReleaseFence(record);
    else if (DropReference(record))
        Retire(record);
}

void InsertGPUFence(GfxDevice& device, GPUFenceRecord& record)
{
    GfxGpuFence fence = record.deviceFence.load(std::memory_order_relaxed);
    device.InsertGPUFence(fence);
    record.deviceFence.store(fence, std::memory_order_relaxed);
    // Stored last with release order: HasPassed, on reading true with acquire, also sees the fence
    // number stored above.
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
