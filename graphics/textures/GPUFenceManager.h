#pragma once
// The records behind managed GraphicsFence values: each counts how often its
// device fence has passed, so that managed code can poll it by version.

#include <atomic>
#include <cstdint>

#include "core/threads/LockFreeStack.h"

class GfxDevice;

struct alignas(16) GPUFenceRecord
{
    static constexpr int32_t kUntyped = 2;

    // First, so that the pools and pending stacks link records through it.
    LockFreeStackNode link{nullptr};
    int32_t fenceType = kUntyped;
    std::atomic<int32_t> referenceCount{0};
    std::atomic<int32_t> version{1};
    // Written when the device inserts the fence; never asked before that.
    std::atomic<bool> inserted{false};
    std::atomic<uint64_t> deviceFence{0};

    int32_t GetVersionNumber() const { return version.load(std::memory_order_acquire); }
};

// One per device: two pools of free records (one per fence type) and two
// pending stacks that frame points take turns draining. Records outlive it:
// managed code may still poll them, so the next manager pools them again.
class GPUFenceManager
{
public:
    static constexpr int32_t kFenceTypeCount = 2;
    static constexpr int32_t kPrefilledRecords = 32;

    static void Create();
    static void Destroy();
    // Null before the device exists and after it is gone.
    static GPUFenceManager* Get();

    // A record with one reference held by the pending stack; null for a fence
    // type other than 0 or 1.
    GPUFenceRecord* CreateFence(int32_t fenceType);
    // At the last reference the record returns to the pool of its type.
    void ReleaseFence(GPUFenceRecord& record);
    // Passed fences gain one version and drop the pending reference; the rest
    // move to the other stack, which becomes the current one.
    void ProcessPendingFences(GfxDevice& device);

    GPUFenceManager();
    ~GPUFenceManager();

private:
    LockFreeStack* m_Pools[kFenceTypeCount];
    LockFreeStack* m_Pending[2];
    std::atomic<int32_t> m_CurrentPending{0};
};

// Through the device's manager; null when there is none.
GPUFenceRecord* CreateGPUFence(int32_t fenceType);
void RetainGPUFence(GPUFenceRecord& record);
// Also safe after the manager is gone: the last reference then keeps the record
// for the next manager.
void ReleaseGPUFence(GPUFenceRecord& record);
// The device's own fence operations with the record's device fence.
void InsertGPUFence(GfxDevice& device, GPUFenceRecord& record);
void WaitOnGPUFence(GfxDevice& device, GPUFenceRecord& record);
// Nothing without a manager.
void ProcessPendingGPUFences(GfxDevice& device);
