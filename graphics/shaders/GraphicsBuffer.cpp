/*
 * Wraps a device buffer and keeps every wrapper in a linked list with a live count. A wrapper
 * either creates its own buffer and ID, shares a mesh's buffer set through a reference, or points
 * at a device buffer owned elsewhere; the destructor picks the matching clean-up. Writing, counter
 * and naming calls pass through to the device and do nothing when there is no device buffer. The
 * free functions at the end turn type bits into target bits and check an upload range given in
 * elements.
 */
#include "graphics/shaders/GraphicsBuffer.h"

#include <cstdarg>
#include <cstdio>

#include "core/memory/MemoryManager.h"
#include "core/strings/FormatToString.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/meshes/MeshBufferSet.h"

namespace
{
// Buffers are made and destroyed on the main thread.
GraphicsBuffer* s_FirstLive = nullptr;
// Counts wrappers, not device buffers: one whose device buffer was not created is included.
size_t s_LiveCount = 0;

bool NeedsCompute(uint32_t target) { return (target & kGraphicsBufferComputeTargets) != 0; }
bool HasCompute() { return (GetGraphicsCaps().shaderCaps & kShaderRequireCompute) != 0; }

// Returns 0 so a failed check can set the message and return in one statement.
uint64_t ArgumentError(core::string& error, const char* format, ...) __attribute__((format(printf, 2, 3)));
uint64_t ArgumentError(core::string& error, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    error = FormatToStringV(format, args);
    va_end(args);
    return 0;
}
} // namespace

GraphicsBuffer::GraphicsBuffer()
{
    m_Owner = this;
    Link();
}

// The delegated constructor runs first, so the object is in the live list before its device buffer
// is made.
GraphicsBuffer::GraphicsBuffer(uint64_t count, uint64_t stride, uint32_t target, uint32_t usage) : GraphicsBuffer()
{
    m_Count = count;
    m_Stride = stride;
    m_Target = target;
    m_Usage = usage;
    CreateDeviceBuffer();
}

void GraphicsBuffer::Link()
{
    // New objects go to the front, so m_Previous stays null and marks the head for the destructor.
    m_Next = s_FirstLive;
    if (s_FirstLive != nullptr)
        s_FirstLive->m_Previous = this;
    s_FirstLive = this;
    ++s_LiveCount;
}

size_t GraphicsBuffer::GetLiveCount() { return s_LiveCount; }

void GraphicsBuffer::AdoptDeviceBuffer(GfxBuffer* buffer)
{
    const GfxBufferDesc& desc = buffer->GetDesc();
    m_Stride = desc.stride;
    // Whole elements only: 100 bytes at stride 12 count as 8, and a stride of 0 gives 0 instead of
    // a division by zero.
    m_Count = desc.stride != 0 ? desc.size / desc.stride : 0;
    m_BufferID = desc.bufferID;
    m_Target = desc.target;
    m_Usage = uint32_t(desc.usage);
    m_DeviceBuffer = buffer;
}

// A negative stream selects the index buffer. No reference is added here although the destructor
// releases one, so the caller must hand one over. With no buffer set or a stream out of range, the
// wrapper is still returned, but it is not valid.
GraphicsBuffer* GraphicsBuffer::WrapMeshBuffer(MeshBufferSet* buffers, int32_t stream)
{
    GfxBuffer* buffer = nullptr;
    if (buffers != nullptr)
        buffer = stream < 0 ? buffers->m_IndexBuffer : stream < int32_t(kMaxVertexDataStreams) ? buffers->m_VertexBuffers[stream] : nullptr;
    auto* wrapper = VISTREL_NEW(GraphicsBuffer, MemLabelId::Geometry)();
    wrapper->m_SharedBuffers = buffers;
    if (buffer != nullptr)
        wrapper->AdoptDeviceBuffer(buffer);
    return wrapper;
}

GraphicsBuffer* GraphicsBuffer::WrapDeviceBuffer(GfxBuffer* buffer)
{
    auto* wrapper = VISTREL_NEW(GraphicsBuffer, MemLabelId::Geometry)();
    // Set even for a null buffer, so the destructor releases neither a device buffer nor an ID.
    wrapper->m_NotOwned = true;
    if (buffer != nullptr)
        wrapper->AdoptDeviceBuffer(buffer);
    return wrapper;
}

void GraphicsBuffer::Destroy(GraphicsBuffer* buffer)
{
    VISTREL_DELETE(buffer, MemLabelId::Geometry);
}

GraphicsBuffer::~GraphicsBuffer()
{
    if (m_SharedBuffers != nullptr)
        m_SharedBuffers->Release();
    else if (!m_NotOwned)
    {
        // The buffer goes before its ID, so the ID is not free for another buffer while this one
        // still carries it.
        if (m_DeviceBuffer != nullptr)
            GetGfxDevice()->ReleaseBuffer(m_DeviceBuffer);
        ReleaseGfxBufferID(m_BufferID);
    }
    if (m_Previous != nullptr)
        m_Previous->m_Next = m_Next;
    else
        s_FirstLive = m_Next;
    if (m_Next != nullptr)
        m_Next->m_Previous = m_Previous;
    --s_LiveCount;
}

void GraphicsBuffer::CreateDeviceBuffer()
{
    // Without compute support the object keeps no device buffer and no ID, and later data calls do
    // nothing.
    if (NeedsCompute(m_Target) && !HasCompute())
        return;
    // An ID already held is kept.
    if (m_BufferID == 0)
        m_BufferID = AllocateGfxBufferID();
    GfxBufferDesc desc;
    desc.size = m_Count * m_Stride;
    desc.stride = uint32_t(m_Stride);
    desc.target = m_Target;
    desc.usage = int32_t(m_Usage);
    desc.bufferID = m_BufferID;
    GfxDevice& device = *GetGfxDevice();
    m_DeviceBuffer = device.CreateBuffer(desc);
    if (m_DeviceBuffer != nullptr)
        device.UpdateBuffer(m_DeviceBuffer, nullptr, kGfxBufferUpdateImmutable);
}

// With the mesh and this wrapper each holding a reference the count is 2 and the buffer is valid;
// at 1 only the wrapper's own is left.
bool GraphicsBuffer::IsValid() const
{
    if (m_DeviceBuffer == nullptr || (NeedsCompute(m_Target) && !HasCompute()))
        return false;
    // A mesh's buffers are gone once the mesh let its own reference go.
    return m_SharedBuffers == nullptr || m_SharedBuffers->GetReferenceCount() != 1;
}

// The range is passed on unchecked, so it must already fit the buffer; CheckBufferSetDataArguments
// tests one given in elements.
void GraphicsBuffer::SetData(const void* bytes, size_t byteCount, size_t byteOffset)
{
    if (bytes == nullptr || byteCount == 0 || m_DeviceBuffer == nullptr || m_BufferID == 0)
        return;
    GetGfxDevice()->UpdateBufferRange(m_DeviceBuffer, bytes, byteCount, byteOffset, kGfxBufferUpdateImmutable);
}

void GraphicsBuffer::SetCounterValue(uint32_t value)
{
    // Targets made only of lower bits are ignored: 16 and 32 together give 48, while 64 with 16
    // gives 80 and passes.
    if (m_DeviceBuffer != nullptr && m_BufferID != 0 && m_Target >= 64)
        GetGfxDevice()->SetBufferCounterValue(m_BufferID, value);
}

// Null means there is nothing to write to, so callers must test the pointer.
void* GraphicsBuffer::BeginWrite(size_t byteOffset, size_t byteCount)
{
    return m_DeviceBuffer != nullptr ? GetGfxDevice()->BeginBufferWriteRange(m_DeviceBuffer, byteOffset, byteCount) : nullptr;
}

void GraphicsBuffer::EndWrite(size_t bytesWritten)
{
    if (m_DeviceBuffer != nullptr)
        GetGfxDevice()->EndBufferWrite(m_DeviceBuffer, bytesWritten);
}

void GraphicsBuffer::SetName(const char* name)
{
    if (m_DeviceBuffer != nullptr)
        GetGfxDevice()->SetBufferName(m_DeviceBuffer, name);
}

uint32_t ComputeBufferTypeToTarget(uint32_t type)
{
    static constexpr uint32_t kMap[][2] = {{1, 32}, {2, 64}, {4, 128}, {8, 512}, {16, 16}, {256, 256}};
    uint32_t target = 0;
    for (const auto& [typeBit, targetBit] : kMap)
        if ((type & typeBit) != 0)
            target |= targetBit;
    // Runs after the loop because it depends on the whole set: type 2 gives 64 and becomes 80,
    // type 0 becomes 16, and type 3 gives 96 and stays, as 32 is in it.
    if ((target & (32 | 256 | 512)) == 0)
        target |= 16;
    return target;
}

// Returns the byte length to upload, or 0 with a message in error. The checks build on each other:
// stride and element size must be non-zero before they divide.
uint64_t CheckBufferSetDataArguments(const GraphicsBuffer& buffer, uint64_t startElement, uint64_t elementCount, uint64_t sourceElementSize,
                                     const char* caller, core::string& error)
{
    const uint64_t stride = buffer.GetStride();
    if (stride == 0)
        return ArgumentError(error, "%s: Buffer stride is 0", caller);
    // Sizes fit when one divides the other: 4 and 12 pass either way round, 16 and 12 do not.
    const uint64_t larger = sourceElementSize > stride ? sourceElementSize : stride;
    const uint64_t smaller = sourceElementSize > stride ? stride : sourceElementSize;
    if (sourceElementSize == 0 || larger % smaller != 0)
        return ArgumentError(error, "%s: One of C# data stride (%zi bytes) and Buffer stride (%zi bytes) should be multiple of other.", caller,
                             size_t(sourceElementSize), size_t(stride));
    uint64_t offset = 0, length = 0, end = 0;
    // Evaluation stops at the first overflow, so the values after it keep their starting 0 in the
    // message.
    const bool overflow = __builtin_mul_overflow(sourceElementSize, startElement, &offset) ||
                          __builtin_mul_overflow(sourceElementSize, elementCount, &length) || __builtin_add_overflow(offset, length, &end);
    // With 4-byte elements and stride 16, start 2 gives offset 8 and fails, start 4 gives 16 and
    // passes. An overflowed offset is meaningless, so it is left to the size check.
    if (!overflow && offset % stride != 0)
        return ArgumentError(error, "%s: Buffer offset (%zi bytes) is not integer multiple of Buffer stride (%zi bytes).", caller, size_t(offset),
                             size_t(stride));
    const uint64_t capacity = buffer.GetCount() * stride;
    // A range past 64 bits is outside every buffer.
    if (overflow || end > capacity)
        return ArgumentError(error, "%s: Accessing %zi bytes at offset %zi for Buffer of size %zi bytes is not possible.", caller, size_t(length),
                             size_t(offset), size_t(capacity));
    // Three 4-byte elements make 12 bytes, which is refused at stride 16 even when they lie inside
    // the buffer.
    if (length % stride != 0)
        return ArgumentError(error, "%s: Data size (%zi bytes) is not integer multiple of Buffer stride (%zi bytes).", caller, size_t(length),
                             size_t(stride));
    // An element count of 0 also ends here with 0 and leaves error untouched, so the result alone
    // does not show a failure.
    return length;
}
