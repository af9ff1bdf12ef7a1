// The buffer's storage: the command stream, its reference lists, copies and clearing.
#include "rendering/context/commands/RenderingCommandBuffer.h"

#include <algorithm>
#include <cstring>

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/textures/GPUFenceManager.h"
#include "rendering/context/commands/CommandKinds.h"

namespace
{
constexpr size_t kInitialCapacity = 256;
constexpr size_t kGrowthStep = 8192;
// Payload offsets are aligned relative to the start of the stream, so the block itself must be at
// least as aligned for payload pointers to be usable as structs.
constexpr size_t kStreamAlignment = 64;

size_t AlignUp(size_t value, size_t alignment)
{
    // Works for powers of two only: 35 aligned to 4 gives (35 + 3) & ~3 = 36, and 36 stays 36.
    return (value + alignment - 1) & ~(alignment - 1);
}

// The bytes that follow a payload of the kinds that carry data of their own.
size_t TrailingBytes(int32_t kind, const uint8_t* payload)
{
    switch (kind)
    {
        case kCommandSetGraphicsBufferData:
            return size_t(reinterpret_cast<const SetGraphicsBufferDataPayload*>(payload)->byteCount);
        case kCommandSetGlobalFloatArray:
        case kCommandSetGlobalVectorArray:
        case kCommandSetGlobalMatrixArray:
        {
            const size_t element = kind == kCommandSetGlobalFloatArray ? 4 : kind == kCommandSetGlobalVectorArray ? 16 : 64;
            // Clamped because a negative count would turn into a huge size_t. Three elements take
            // 12 bytes as floats, 48 as vectors and 192 as matrices.
            return size_t(std::max(reinterpret_cast<const NamedArrayPayload*>(payload)->count, 0)) * element;
        }
        default:
            return 0;
    }
}
}

// Repeats Append's arithmetic, so after the last appended record next equals the stream size. That
// size is not known here; the caller has to stop once position reaches it.
CommandRecord ReadCommandRecord(const uint8_t* stream, size_t position, size_t& next)
{
    const size_t kindAt = AlignUp(position, 4);
    CommandRecord record;
    std::memcpy(&record.kind, stream + kindAt, sizeof(int32_t));
    const CommandKindInfo& info = GetCommandKindInfo(record.kind);
    const size_t payloadAt = AlignUp(kindAt + sizeof(int32_t), info.alignment);
    record.payload = stream + payloadAt;
    next = payloadAt + info.payloadSize;
    if (record.kind >= 0 && record.kind < kCommandKindCount)
        next += TrailingBytes(record.kind, record.payload);
    return record;
}

RenderingCommandBuffer* RenderingCommandBuffer::Create()
{
    return VISTREL_NEW(RenderingCommandBuffer, MemLabelId::Renderer)(MemLabelId::Renderer);
}

RenderingCommandBuffer* RenderingCommandBuffer::CreateCopy(const RenderingCommandBuffer& source)
{
    return VISTREL_NEW(RenderingCommandBuffer, source.m_Label)(source.m_Label, source);
}

RenderingCommandBuffer::RenderingCommandBuffer(MemLabelId label)
    : ThreadSharedObject(label), m_Label(label), m_PropertySheets(label), m_DrawReferences(label), m_ViewProjectionChanges(label),
      m_Textures(label), m_Materials(label), m_RenderTargets(label), m_Name("Unnamed command buffer", MemLabelId::String),
      m_Fences(MemLabelId::DynamicArray)
{
    Reserve(kInitialCapacity);
}

RenderingCommandBuffer::RenderingCommandBuffer(MemLabelId label, const RenderingCommandBuffer& source)
    : ThreadSharedObject(label), m_Label(label), m_PropertySheets(source.m_PropertySheets), m_DrawReferences(source.m_DrawReferences),
      m_ViewProjectionChanges(source.m_ViewProjectionChanges), m_Textures(source.m_Textures), m_Materials(source.m_Materials),
      m_RenderTargets(source.m_RenderTargets), m_Name(source.m_Name), m_Fences(source.m_Fences),
      m_ExecutionFlags(source.m_ExecutionFlags)
{
    m_StreamCapacity = source.m_StreamCapacity;
    m_Stream = static_cast<uint8_t*>(VISTREL_MALLOC_ALIGNED(m_Label, m_StreamCapacity, kStreamAlignment));
    m_StreamSize = source.m_StreamSize;
    if (m_StreamSize != 0)
        std::memcpy(m_Stream, source.m_Stream, m_StreamSize);
    std::memcpy(m_RenderPassRestrictions, source.m_RenderPassRestrictions, sizeof(m_RenderPassRestrictions));
    // The pointers were copied with the lists, so each needs a reference of its own; Clear on
    // either buffer releases one per entry.
    for (ShaderPropertySheet* sheet : m_PropertySheets)
        sheet->Retain();
    for (GPUFenceRecord* fence : m_Fences)
        RetainGPUFence(*fence);
}

RenderingCommandBuffer::~RenderingCommandBuffer()
{
    Clear();
    VISTREL_FREE(m_Label, m_Stream);
}

void RenderingCommandBuffer::Clear()
{
    // Only the size is reset; the allocation and its capacity stay for the next recording.
    m_StreamSize = 0;
    m_DrawReferences.clear();
    m_ViewProjectionChanges.clear();
    for (ShaderPropertySheet* sheet : m_PropertySheets)
        sheet->Release();
    m_PropertySheets.clear();
    m_Textures.clear();
    m_Materials.clear();
    m_RenderTargets.clear();
    m_ExecutionFlags = 0;
    for (GPUFenceRecord* fence : m_Fences)
        ReleaseGPUFence(*fence);
    m_Fences.clear();
    std::memset(m_RenderPassRestrictions, 0, sizeof(m_RenderPassRestrictions));
}

void RenderingCommandBuffer::SetName(core::string_ref name)
{
    m_Name = name;
}

bool RenderingCommandBuffer::SetExecutionFlags(int32_t flags)
{
    // Flags have to come before the first record. Clear empties the stream but also zeroes them,
    // so they are set anew for each recording.
    if (m_StreamSize != 0)
        return false;
    m_ExecutionFlags = flags;
    return true;
}

void RenderingCommandBuffer::Reserve(size_t end)
{
    if (end <= m_StreamCapacity)
        return;
    // The first call allocates exactly what is asked. Later ones add at least 8192 bytes: at
    // capacity 256 and size 200, an end of 300 gives 8448, and an end of 20200 gives 256 + 20000 =
    // 20256. As the size never exceeds the capacity, the result covers end.
    const size_t capacity = m_Stream == nullptr ? end : m_StreamCapacity + std::max(kGrowthStep, end - m_StreamSize);
    m_Stream = static_cast<uint8_t*>(m_Stream == nullptr ? VISTREL_MALLOC_ALIGNED(m_Label, capacity, kStreamAlignment)
                                                        : VISTREL_REALLOC_ALIGNED(m_Label, m_Stream, capacity, kStreamAlignment));
    m_StreamCapacity = capacity;
}

// Returns the zeroed payload for the caller to fill. The pointer lasts only until the next append,
// since Reserve may move the stream, and the trailing bytes are left unset.
void* RenderingCommandBuffer::Append(int32_t kind, size_t trailingBytes)
{
    const CommandKindInfo& info = GetCommandKindInfo(kind);
    const size_t kindAt = AlignUp(m_StreamSize, 4);
    // With an alignment of 8, a kind at 36 has its payload at 40 with no gap, while a kind at 32
    // leaves 4 bytes unused before it.
    const size_t payloadAt = AlignUp(kindAt + sizeof(int32_t), info.alignment);
    const size_t end = payloadAt + info.payloadSize + trailingBytes;
    Reserve(end);
    std::memcpy(m_Stream + kindAt, &kind, sizeof(int32_t));
    uint8_t* payload = m_Stream + payloadAt;
    std::memset(payload, 0, info.payloadSize);
    m_StreamSize = end;
    // One bit per kind, read back by IsRestrictedInRenderPass: kind 18 is byte 2, bit 2, and kind
    // 28 is byte 3, bit 4.
    if (kind == kCommandSetGraphicsBufferData || kind == kCommandDispatchCompute || kind == kCommandSetRenderTarget ||
        kind == kCommandSetRTBuffers || kind == kCommandBlit)
        m_RenderPassRestrictions[kind / 8] |= uint8_t(1u << (kind % 8));
    return payload;
}

void RenderingCommandBuffer::AppendRawRecord(int32_t kind, const void* payload, size_t size)
{
    // The payload is placed right after the kind, without the kind table's alignment, and neither
    // the restriction bits nor the reference lists are touched.
    const size_t kindAt = AlignUp(m_StreamSize, 4);
    Reserve(kindAt + sizeof(int32_t) + size);
    std::memcpy(m_Stream + kindAt, &kind, sizeof(int32_t));
    if (size != 0)
        std::memcpy(m_Stream + kindAt + sizeof(int32_t), payload, size);
    m_StreamSize = kindAt + sizeof(int32_t) + size;
}
