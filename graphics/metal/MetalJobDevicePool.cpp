#include "graphics/metal/MetalJobDevicePool.h"

#include "core/memory/MemoryManager.h"
#include "graphics/metal/GfxDeviceMetalBase.h"

MetalJobDevicePool::MetalJobDevicePool() : m_Idle(CreateLockFreeStack()) {}

MetalJobDevicePool::~MetalJobDevicePool()
{
    for (const std::unique_ptr<Entry>& entry : m_Entries)
        VISTREL_DELETE(entry->device, MemLabelId::GfxDevice);
    DestroyLockFreeStack(m_Idle);
}

MetalJobDevicePool::Entry* MetalJobDevicePool::Acquire()
{
    if (LockFreeStackNode* node = LockFreeStackPop(m_Idle))
        return reinterpret_cast<Entry*>(node);
    auto entry = std::make_unique<Entry>();
    entry->node.next = nullptr;
    entry->device = VISTREL_NEW(GfxDeviceMetalBase, MemLabelId::GfxDevice)(MemLabelId::GfxDevice);
    m_Entries.push_back(std::move(entry));
    return m_Entries.back().get();
}

void MetalJobDevicePool::Release(Entry* entry) { LockFreeStackPush(m_Idle, &entry->node); }
