// The device's compute operations: programs, their resources and dispatches.
// Callers check group counts (each from 1 to 65,535); the device does not.

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxResourceTable.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalComputeProgram.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/metal/MetalScratchBufferArea.h"
#include "graphics/metal/MetalTextureBindings.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLResource.h"

namespace
{
// Largest thread group count of one dimension a dispatch may name.
constexpr uint32_t kMaxComputeGroupCount = 65535;

// A handle is a 64-bit key.
uint64_t KeyOf(ConstantBufferHandle* buffer)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer));
}

MTLSize ThreadGroupSize(const ComputeProgramMetal& program)
{
    return MTLSizeMake(NSUInteger(program.threadGroupSize[0]), NSUInteger(program.threadGroupSize[1]), NSUInteger(program.threadGroupSize[2]));
}

// The slot word of a buffer binding: the counter slot of the program rides above bit 16.
uint32_t BufferSlotWord(const ComputeProgramMetal& program, uint32_t slot)
{
    if ((slot >> 16) != 0 || slot >= sizeof(program.counterSlots))
        return slot;
    return slot | uint32_t(program.counterSlots[slot]) << 16;
}
}  // namespace

GfxComputeProgram GfxDeviceMetal::CreateComputeProgram(const ComputeProgramData& data)
{
    if (m_MetalDevice == nullptr)
        return nullptr;
    return CreateComputeProgramMetal(*m_MetalDevice, GetDrawState().computePipelines, data.blob, data.size, data.name);
}

void GfxDeviceMetal::DestroyComputeProgram(GfxComputeProgram& program)
{
    if (program == nullptr)
        return;
    if (m_ComputeProgram == program)
        m_ComputeProgram = nullptr;
    DestroyComputeProgramMetal(GetDrawState().computePipelines, static_cast<ComputeProgramMetal*>(program));
    program = nullptr;
}

MTLComputeCommandEncoder* GfxDeviceMetal::EnsureComputeEncoder()
{
    // The tessellation kernels' encoder commits ahead of the frame's work:
    // a dispatch ordered with that work needs an encoder of the frame's own.
    if (m_Context.IsComputeEncoderAsync())
        m_Context.EndComputeEncoder();
    if (MTLComputeCommandEncoder* open = m_Context.GetOpenComputeEncoder())
        return open;
    // A clear asked for before the dispatch runs before it, as a pass of its own.
    if (GetParallelRenderEncoder() != nullptr || m_Context.GetRenderEncoder() != nullptr || m_Context.IsPassPending() ||
        m_Context.HasPendingClears())
        EndCurrentRenderPass(kMetalCommitNoWait);
    MTLComputeCommandEncoder* encoder = m_Context.GetComputeEncoder();
    m_Context.GetBindingState().ResetBufferBindings(kMetalStageCompute, kMetalStageFragment);
    // A new encoder has no pipeline state yet.
    m_ComputeProgram = nullptr;
    return encoder;
}

void GfxDeviceMetal::SetComputeProgram(GfxComputeProgram program)
{
    if (program == nullptr)
        return;
    MTLComputeCommandEncoder* encoder = EnsureComputeEncoder();
    if (encoder == nullptr || program == m_ComputeProgram)
        return;
    m_ComputeProgram = program;
    encoder->setComputePipelineState(static_cast<ComputeProgramMetal*>(program)->pipeline);
}

void GfxDeviceMetal::SetComputeConstantBuffers(int32_t count, ConstantBufferHandle* const* buffers, const uint32_t* sizes, const uint32_t* offsets,
                                               const int32_t* bindPoints, const void* data)
{
    constexpr int32_t kSkipEntry = -1;
    MetalBindingState& state = m_Context.GetBindingState();
    bool reset = false;
    bool registered = false;
    for (int32_t i = 0; i < count; ++i)
    {
        if (bindPoints[i] == kSkipEntry)
            continue;
        // Constants past the last slot have nowhere to be bound.
        if (bindPoints[i] >= kMetalBufferSlotCount)
        {
            LogFormat(kLogError, "Metal: compute constants at buffer slot %d lie past the last slot; they are not bound\n", bindPoints[i]);
            continue;
        }
        if (!reset)
            state.ResetConstantBufferBindings();
        reset = true;
        if (bindPoints[i] >= 0)
        {
            state.AddConstantBuffer(KeyOf(buffers[i]), sizes[i], false, kMetalStageCompute, bindPoints[i]);
            registered = true;
        }
    }
    // A set of only buffers bound by id still binds them.
    if (!reset)
        return;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (int32_t i = 0; i < count; ++i)
    {
        if (bindPoints[i] == kSkipEntry || bindPoints[i] >= kMetalBufferSlotCount)
            continue;
        if (bindPoints[i] >= 0)
        {
            if (bytes != nullptr)
                state.WriteConstants(state.FindConstantBuffer(KeyOf(buffers[i])), 0, bytes + offsets[i], sizes[i]);
            continue;
        }
        // Here the handle carries a buffer id; the compute shader has held its
        // range against the kernel's block.
        const int32_t slot = int32_t(uint32_t(bindPoints[i]) & 0x7FFFFFFFu);
        BufferMetal* buffer = static_cast<BufferMetal*>(GetGfxBufferTable().Get(GfxBufferID(KeyOf(buffers[i]))));
        BufferMetal::Version* version = buffer != nullptr ? buffer->GetCurrentVersion() : nullptr;
        if (slot >= kMetalBufferSlotCount)
            continue;
        // Refused constants, or an id naming no live buffer, leave the slot
        // empty: the dispatch must not read an earlier dispatch's.
        if (version != nullptr && ConstantRangeFits(version->storage, *buffer, offsets[i], sizes[i], 0))
            state.SetBuffer(kMetalStageCompute, slot, version->storage.buffer, version->storage.offset + offsets[i], false);
        else
            state.SetBuffer(kMetalStageCompute, slot, nullptr, 0, false);
    }
    if (registered)
        state.CommitConstantBuffers();
    state.FlushBufferBindings(false, kMetalStageCompute, kMetalStageCompute);
}

void GfxDeviceMetal::SetComputeResources(const ComputeResourceBindings& bindings)
{
    m_ComputeBuffers.clear();
    for (int32_t i = 0; i < bindings.bufferCount; ++i)
        m_ComputeBuffers.push_back({bindings.buffers[i].buffer, bindings.buffers[i].slot, false});
    for (int32_t i = 0; i < bindings.randomWriteCount; ++i)
        if ((bindings.randomWrites[i].slot & kComputeRandomWriteTextureSlot) == 0)
            m_ComputeBuffers.push_back({bindings.randomWrites[i].buffer, bindings.randomWrites[i].slot, true});
    // Without a program there was no encoder to bind them on.
    m_ComputeWritesBound = m_ComputeProgram != nullptr;
    if (m_ComputeProgram == nullptr)
        return;
    const ComputeProgramMetal& program = *static_cast<const ComputeProgramMetal*>(m_ComputeProgram);
    MetalBindingState& state = m_Context.GetBindingState();
    if (MetalTextureBindings* textures = GetTextureBindings())
    {
        for (int32_t i = 0; i < bindings.textureCount; ++i)
            if (bindings.textures[i].texture != 0)
                textures->SetTexture(kMetalStageCompute, bindings.textures[i].slot, bindings.textures[i].samplerSlot, -1,
                                     bindings.textures[i].texture, GetVersionCounter());
        for (int32_t i = 0; i < bindings.randomWriteCount; ++i)
        {
            const ComputeRandomWriteBinding& write = bindings.randomWrites[i];
            if ((write.slot & kComputeRandomWriteTextureSlot) != 0 && write.texture != 0)
                textures->SetTexture(kMetalStageCompute, int32_t(write.slot & ~kComputeRandomWriteTextureSlot), -1, write.mip, write.texture,
                                     GetVersionCounter());
        }
        if (MTLComputeCommandEncoder* encoder = m_Context.GetOpenComputeEncoder())
            textures->ApplyComputeBindings(*encoder, kMetalStageCompute);
    }
    for (const ComputeBufferById& binding : m_ComputeBuffers)
        state.BindBufferById(kMetalStageCompute, binding.buffer, BufferSlotWord(program, binding.slot), binding.written);
    state.FlushBufferBindings(false, kMetalStageCompute, kMetalStageCompute);
}

void GfxDeviceMetal::DispatchComputeProgram(GfxComputeProgram program, uint32_t x, uint32_t y, uint32_t z)
{
    if (program == nullptr)
        return;
    MTLComputeCommandEncoder* encoder = ComputeEncoderForDispatch(program);
    if (encoder == nullptr)
        return;
    encoder->dispatchThreadgroups(MTLSizeMake(x, y, z), ThreadGroupSize(*static_cast<ComputeProgramMetal*>(program)));
}

MTLComputeCommandEncoder* GfxDeviceMetal::ComputeEncoderForDispatch(GfxComputeProgram program)
{
    // A new encoder of the frame's own, after the tessellation kernels' one or
    // none (the program's ended in a render pass), starts with no bindings:
    // what was bound since the last one ended is bound again there.
    MetalBufferSlots bound;
    const bool opensEncoder = m_Context.GetOpenComputeEncoder() == nullptr || m_Context.IsComputeEncoderAsync();
    if (opensEncoder)
        m_Context.GetBindingState().SaveBufferSlots(kMetalStageCompute, bound);
    MTLComputeCommandEncoder* encoder = EnsureComputeEncoder();
    if (encoder == nullptr || !m_ComputeWritesBound)
        LoseComputeWrites(*static_cast<const ComputeProgramMetal*>(program));
    if (encoder == nullptr)
        return nullptr;
    SetComputeProgram(program);
    if (opensEncoder)
        RebindComputeResources(*encoder, program, bound);
    return encoder;
}

void GfxDeviceMetal::LoseComputeWrites(const ComputeProgramMetal& program)
{
    for (const ComputeBufferById& binding : m_ComputeBuffers)
    {
        if (!binding.written && (BufferSlotWord(program, binding.slot) >> 16) == 0)
            continue;
        const GfxBufferID id = binding.buffer;
        BufferMetal* buffer = static_cast<BufferMetal*>(GetGfxBufferTable().Get(id));
        BufferMetal::Version* version = buffer != nullptr ? buffer->GetCurrentVersion() : nullptr;
        if (version == nullptr)
            continue;
        LogMessageOnce("Metal: a compute dispatch could not be encoded with its resources; the bytes it was to write are lost\n", kLogError,
                       int32_t(id));
        buffer->NoteLostGpuWrite(*version);
    }
}

void GfxDeviceMetal::DispatchComputeProgramIndirect(GfxComputeProgram program, GfxBufferID arguments, uint32_t offset)
{
    BufferMetal* buffer = static_cast<BufferMetal*>(GetGfxBufferTable().Get(arguments));
    if (program == nullptr || buffer == nullptr)
        return;
    const ComputeProgramMetal& compute = *static_cast<ComputeProgramMetal*>(program);
    // Three group counts from the offset on, within the buffer's bytes of its
    // current version (not the padding of its storage), whether the GPU reads
    // them or the CPU does.
    const MetalScratchBufferArea* area = CurrentBufferArea(buffer);
    if (area == nullptr)
        return;
    // Metal reads the counts at a multiple of 4 bytes only; the CPU read is held to the same.
    if (offset % 4 != 0)
    {
        LogFormat(kLogError, "DispatchIndirect: the arguments at offset %u are not at a multiple of 4 bytes; the dispatch is skipped\n",
                  offset);
        return;
    }
    if (uint64_t(offset) + 12 > BufferBytes(*area, *buffer))
    {
        LogFormat(kLogError, "DispatchIndirect: the arguments at offset %u lie past the end of the buffer; the dispatch is skipped\n", offset);
        return;
    }
    if (GetGraphicsCaps().hasIndirectArguments)
    {
        MTLComputeCommandEncoder* encoder = ComputeEncoderForDispatch(program);
        if (encoder == nullptr)
            return;
        encoder->dispatchThreadgroupsWithIndirectBuffer(area->buffer.get(), area->offset + offset, ThreadGroupSize(compute));
        return;
    }
    // Reading the counts back can end the encoder the resources were bound
    // on (private storage is copied out by the GPU): the dispatch binds them again.
    MetalBindingState& state = m_Context.GetBindingState();
    MetalBufferSlots bound;
    const bool encoderOpen = m_Context.GetOpenComputeEncoder() != nullptr;
    if (encoderOpen)
        state.SaveBufferSlots(kMetalStageCompute, bound);
    uint32_t groups[3] = {};
    buffer->GetData(groups, sizeof(groups), offset);
    const bool encoderEnded = encoderOpen && m_Context.GetOpenComputeEncoder() == nullptr;
    // The counts come from GPU data: as on the GPU path, a count of 0 dispatches nothing, and counts past the
    // device's limit are not handed to it.
    if (groups[0] == 0 || groups[1] == 0 || groups[2] == 0)
        return;
    if (groups[0] > kMaxComputeGroupCount || groups[1] > kMaxComputeGroupCount || groups[2] > kMaxComputeGroupCount)
    {
        LogFormat(kLogError, "DispatchIndirect: thread group counts %u x %u x %u exceed %u; the dispatch is skipped\n", groups[0], groups[1],
                  groups[2], kMaxComputeGroupCount);
        return;
    }
    MTLComputeCommandEncoder* encoder = ComputeEncoderForDispatch(program);
    if (encoder == nullptr)
        return;
    if (encoderEnded)
        RebindComputeResources(*encoder, program, bound);
    encoder->dispatchThreadgroups(MTLSizeMake(groups[0], groups[1], groups[2]), ThreadGroupSize(compute));
}

void GfxDeviceMetal::RebindComputeResources(MTLComputeCommandEncoder& encoder, GfxComputeProgram program, const MetalBufferSlots& slots)
{
    MetalBindingState& state = m_Context.GetBindingState();
    // The GPU writes (write buffers, counters) now go out with this encoder's
    // command buffer: readers wait for it, and its failure loses their bytes.
    // Writes that never reached an encoder stay lost; buffers of an older
    // resource set, or replaced at their slots since, are not this dispatch's.
    const ComputeProgramMetal& compute = *static_cast<const ComputeProgramMetal*>(program);
    for (const ComputeBufferById& binding : m_ComputeBuffers)
    {
        BufferMetal* buffer = static_cast<BufferMetal*>(GetGfxBufferTable().Get(binding.buffer));
        BufferMetal::Version* version = buffer != nullptr ? buffer->GetCurrentVersion() : nullptr;
        const uint32_t slot = binding.slot & 0xFFFF;
        // Chunks of one Metal buffer share it: the offset tells them apart.
        if (m_ComputeWritesBound && version != nullptr && slot < kMetalBufferSlotCount && slots.buffers[slot] == version->storage.buffer &&
            slots.offsets[slot] == version->storage.offset)
            state.BindBufferById(kMetalStageCompute, binding.buffer, BufferSlotWord(compute, binding.slot), binding.written);
    }
    // Last: what was bound at a slot after the resource set (a counter's slot too) stays.
    state.RestoreBufferSlots(kMetalStageCompute, slots);
    state.FlushBufferBindings(false, kMetalStageCompute, kMetalStageCompute);
    if (MetalTextureBindings* textures = GetTextureBindings())
        textures->ApplyComputeBindings(encoder, kMetalStageCompute);
}
