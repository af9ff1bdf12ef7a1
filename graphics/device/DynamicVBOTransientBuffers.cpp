// Transient buffers of the dynamic VBO: owned buffers handed out for one
// frame. Pooled devices keep them in free lists per kind and hand one out
// again once the GPU no longer reads it, renewing its region of chunk memory.

#include <mutex>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"

namespace
{
// Targets beyond plain vertex and index data (bits 4 to 8 and 10) never come from the pools.
constexpr uint32_t kUnpooledTargetBits = 0x1F0u | 0x400u;

TransientBufferSource s_Source;

void DestroyTransientHandle(GfxDevice& device, DynamicBufferHandle& handle)
{
    VISTREL_DELETE(handle.region, MemLabelId::GfxDevice);
    if (handle.buffer != nullptr)
        device.ReleaseBuffer(handle.buffer);
    handle = {};
}
}  // namespace

void SetTransientBufferSource(const TransientBufferSource& source)
{
    s_Source = source;
}

DynamicBufferHandle DynamicVBO::AllocateTransientBuffer(uint32_t type, uint64_t size, uint32_t alignment)
{
    DynamicBufferHandle handle;
    handle.owned = 1;
    handle.type = type;
    if (!UsesPooledTransientBuffers() || (type & kUnpooledTargetBits) != 0)
    {
        if (s_Source.take == nullptr || s_Source.giveBack == nullptr)
        {
            LogFormat(kLogError, "AllocateTransientBuffer: no render buffer manager to take a temporary buffer of type %u from\n", type);
            return {};
        }
        handle.buffer = s_Source.take(size, type, alignment);
        if (handle.buffer == nullptr)
            return {};
        m_TransientBorrowed.push_back(handle.buffer);
        return handle;
    }

    dynamic_array<DynamicBufferHandle>& freeList = type == kDynamicBufferIndex ? m_TransientIndexFree : m_TransientVertexFree;
    for (size_t i = 0; i < freeList.size(); ++i)
    {
        if (freeList[i].buffer->IsInUseByGpu())
            continue;
        handle.buffer = freeList[i].buffer;
        handle.region = freeList[i].region;
        freeList.erase(freeList.begin() + i);
        break;
    }
    if (handle.buffer == nullptr)
    {
        handle.buffer = m_Device.CreateDynamicChunkBuffer(&handle.region, size, alignment, type, kGfxBufferUpdateDynamic);
        if (handle.buffer == nullptr)
            return {};
    }
    if (handle.region != nullptr)
    {
        if (!handle.region->AcquireChunk(*handle.buffer, size))
        {
            DestroyTransientHandle(m_Device, handle);
            return {};
        }
        handle.mappedAddress = reinterpret_cast<uintptr_t>(handle.region->GetChunkAddress());
    }
    m_TransientInUse.push_back(handle);
    return handle;
}

void DynamicVBO::RecycleTransientBuffers()
{
    const uint64_t ended = m_Frame.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<Mutex> lock(m_ThreadsMutex);
        ReleaseRetiredBuffers(ended);
    }
    for (DynamicBufferHandle& handle : m_TransientInUse)
    {
        // Only pooled buffers are in use here: the others are never handed out.
        handle.mappedAddress = 0;
        (handle.type == kDynamicBufferVertex ? m_TransientVertexFree : m_TransientIndexFree).push_back(handle);
    }
    m_TransientInUse.clear();
    // A source cleared since the frame began (its manager gone) cannot take them back.
    for (GfxBuffer* buffer : m_TransientBorrowed)
        if (s_Source.giveBack != nullptr)
            s_Source.giveBack(buffer);
        else
            m_Device.ReleaseBuffer(buffer);
    m_TransientBorrowed.clear();
}

void DynamicVBO::DestroyTransientBufferPools()
{
    RecycleTransientBuffers();
    for (dynamic_array<DynamicBufferHandle>* list : {&m_TransientVertexFree, &m_TransientIndexFree})
    {
        for (DynamicBufferHandle& handle : *list)
            DestroyTransientHandle(m_Device, handle);
        list->clear();
    }
    ReleaseAllBuffers();
}
