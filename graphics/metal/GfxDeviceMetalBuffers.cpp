// The Metal device's buffer operations: each works on the buffer's current
// version (see BufferMetal).

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxResourceTable.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/GfxDeviceMetal.h"

namespace
{
BufferMetal* FindBuffer(GfxBufferID id) { return static_cast<BufferMetal*>(GetGfxBufferTable().Get(id)); }
}  // namespace

GfxBuffer* GfxDeviceMetal::CreateBuffer(const GfxBufferDesc& desc) { return VISTREL_NEW(BufferMetal, m_MemLabel)(*this, desc); }

void GfxDeviceMetal::UpdateBuffer(GfxBuffer* buffer, const void* data, int32_t mode)
{
    (void)mode;
    BufferMetal* metal = static_cast<BufferMetal*>(buffer);
    if (data != nullptr || metal->IsVersioned())
        metal->CreateStorage(data, false);
}

void GfxDeviceMetalBase::SetBufferData(GfxBuffer* buffer, const void* data, size_t size)
{
    static_cast<BufferMetal*>(buffer)->SetData(data, size, 0);
}

// Mode 1 lets the data be read later, but the copy is made now either way.
void GfxDeviceMetalBase::UpdateBufferRange(GfxBuffer* buffer, const void* data, size_t size, size_t offset, int32_t mode)
{
    (void)mode;
    if (!IsWritableBufferRange(buffer, data, size, offset))
        return;
    static_cast<BufferMetal*>(buffer)->SetData(data, size, offset);
}

void* GfxDeviceMetalBase::BeginBufferWriteRange(GfxBuffer* buffer, size_t offset, size_t size)
{
    return static_cast<BufferMetal*>(buffer)->BeginCurrentWrite(offset, size);
}

void GfxDeviceMetalBase::EndBufferWrite(GfxBuffer* buffer, size_t bytesWritten)
{
    static_cast<BufferMetal*>(buffer)->EndCurrentWrite(bytesWritten);
}

void GfxDeviceMetal::ReleaseBuffer(GfxBuffer* buffer) { VISTREL_DELETE(buffer, m_MemLabel); }

void* GfxDeviceMetalBase::BeginBufferWriteThreadable(GfxBuffer* buffer, size_t offset, size_t size)
{
    return BeginBufferWriteRange(buffer, offset, size);
}

bool GfxDeviceMetalBase::EndBufferWriteThreadable(GfxBuffer* buffer, size_t bytesWritten)
{
    EndBufferWrite(buffer, bytesWritten);
    return true;
}

void GfxDeviceMetal::SetBufferName(GfxBuffer* buffer, const char* name) { static_cast<BufferMetal*>(buffer)->SetName(name); }

void GfxDeviceMetal::UpdateBufferById(GfxBufferID id, const void* data, size_t offset, size_t size)
{
    if (BufferMetal* buffer = FindBuffer(id))
    {
        buffer->SetData(data, size, offset);
        // Work recorded before this write must not see it.
        AdvanceVersionCounter();
    }
}

void GfxDeviceMetal::GetBufferDataById(GfxBufferID id, void* destination, size_t size, size_t offset)
{
    if (BufferMetal* buffer = FindBuffer(id))
        buffer->GetData(destination, size, offset);
}

void GfxDeviceMetal::SetBufferCounterValue(GfxBufferID id, uint32_t value)
{
    BufferMetal* buffer = FindBuffer(id);
    if (buffer == nullptr || !buffer->HasCounter())
        return;
    EndCurrentRenderPass(kMetalCommitNoWait);
    buffer->SetCounterValue(value);
}

void GfxDeviceMetal::CopyBufferCounterValue(GfxBufferID source, GfxBufferID destination, uint32_t offset)
{
    EndCurrentRenderPass(kMetalCommitNoWait);
    BufferMetal* from = FindBuffer(source);
    BufferMetal* to = FindBuffer(destination);
    if (from != nullptr && to != nullptr)
        from->CopyCounterValue(*to, offset);
}
