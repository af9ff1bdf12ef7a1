/*
 * Tracks which buffers and constant data each shader stage should see and passes only the changes
 * to the Metal encoders. Constant buffers are grouped in pools: WriteConstants fills a pool's
 * current block, the commit methods turn blocks into slot bindings, and SetBuffer with FlushStage
 * brings the slots to the encoder. A pool's state tells whether its block needs a layout, may be
 * written in place, or may already be read by encoded work and must be copied before a write.
 * Registration comes first, then writes, then a commit, then the draw; the end of an encoder or a
 * frame resets what no longer holds.
 */
#include "graphics/metal/MetalBindingState.h"

#include <algorithm>
#include <cstring>

#include "graphics/device/GfxResourceTable.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalContext.h"
#include "graphics/metal/MetalScratchBuffer.h"
#include "graphics/shaders/FastPropertyName.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
// Works for any nonzero alignment, not just powers of two: 17 aligned to 16 gives 32.
uint32_t AlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The size sits in the high half and the name index in the low half, so two buffers of one name
// but different sizes are different buffers. Size 16 with index 7 gives 0x1000000007.
uint64_t MakeKey(const char* name, uint32_t size) { return uint64_t(size) << 32 | uint32_t(FastPropertyName(name).index); }

// In these two states encoded work may read the block, so a write has to go to a copy.
bool IsBoundOrInUse(uint32_t state) { return state == kPoolBound || state == kPoolInUse; }
}  // namespace

void DirtyRange::Add(int32_t slot)
{
    // A negative minimum means empty. Adding slots 5 and 2 gives the range 2 to 5, so the slots in
    // between are sent along. The flush pair covers what is pending, the other pair everything set
    // for the current encoder.
    flushMin = flushMin < 0 ? slot : std::min(flushMin, slot);
    flushMax = std::max(flushMax, slot);
    allMin = allMin < 0 ? slot : std::min(allMin, slot);
    allMax = std::max(allMax, slot);
}

// The sizes are part of the keys: a buffer with one of these names but another size is treated as
// an ordinary one.
SpecialConstantBufferKeys MakeSpecialConstantBufferKeys()
{
    SpecialConstantBufferKeys keys;
    keys.drawCallInfo = MakeKey("ZerozaDrawCallInfo", 16);
    keys.stereoGlobals = MakeKey("ZerozaStereoGlobals", 1088);
    keys.stereoEyeIndex = MakeKey("ZerozaStereoEyeIndex", 16);
    return keys;
}

MetalBindingState::MetalBindingState() = default;
MetalBindingState::~MetalBindingState() = default;

// Both pointers may be null: without a context flushes do nothing, and without scratch memory the
// pools stay empty.
void MetalBindingState::Setup(MetalContext* context, MetalScratchBuffer* scratch, const SpecialConstantBufferKeys& keys)
{
    m_Context = context;
    m_Scratch = scratch;
    m_Keys = keys;
}

// Constant buffers -----------------------------------------------------------

void MetalBindingState::ResetConstantBufferBindings()
{
    m_Bindings.clear();
    // Only the state is cleared. Area, writeOffset and blockSize remain, so the next layout
    // continues behind the last block and does not overwrite data of earlier draws.
    for (ConstantBufferPool& pool : m_Pools)
        pool.state = kPoolInactive;
    m_DrawCallInfoBinding = m_StereoGlobalsBinding = m_StereoEyeIndexBinding = -1;
    std::fill(std::begin(m_RequiredSlots), std::end(m_RequiredSlots), 0u);
}

void MetalBindingState::AddConstantBuffer(uint64_t key, uint32_t size, bool instancingKind, int32_t stage, int32_t bindIndex)
{
    // Stages that use the same key share one binding, and so one copy of the data, with a bind
    // index for each stage.
    const int32_t existing = FindConstantBuffer(key);
    if (existing >= 0)
    {
        m_Bindings[existing].bindIndex[stage] = bindIndex;
        return;
    }
    const int32_t index = GetBindingCount();
    uint32_t pool = kConstantPoolOrdinary;
    // The instancing kind wins over the special keys. Draw-call info and the stereo eye index
    // share a pool of their own that is committed per draw, while the stereo globals stay in the
    // ordinary pool and only have their index remembered.
    if (instancingKind)
        pool = kConstantPoolInstancing;
    else if (key == m_Keys.drawCallInfo)
    {
        pool = kConstantPoolDrawCallInfo;
        m_DrawCallInfoBinding = index;
    }
    else if (key == m_Keys.stereoEyeIndex)
    {
        pool = kConstantPoolDrawCallInfo;
        m_StereoEyeIndexBinding = index;
    }
    else if (key == m_Keys.stereoGlobals)
        m_StereoGlobalsBinding = index;

    ConstantBufferBinding binding;
    binding.key = key;
    binding.pool = pool;
    binding.size = size;
    binding.bindIndex[stage] = bindIndex;
    m_Bindings.push_back(binding);
    // The next layout moves the whole pool to new space without copying, so values written earlier
    // to its other buffers have to be written again.
    m_Pools[pool].state = kPoolNeedsLayout;
}

int32_t MetalBindingState::FindConstantBuffer(uint64_t key) const
{
    for (size_t i = 0; i < m_Bindings.size(); ++i)
        if (m_Bindings[i].key == key)
            return static_cast<int32_t>(i);
    return -1;
}

void MetalBindingState::ResizeConstantBuffer(uint64_t key, uint32_t size)
{
    const int32_t index = FindConstantBuffer(key);
    if (index < 0)
        return;
    ConstantBufferBinding& binding = m_Bindings[index];
    binding.size = size;
    // The size is half of the key, so it must change too: afterwards the buffer is found under its
    // new size and no longer under the old one.
    binding.key = uint64_t(size) << 32 | (binding.key & 0xFFFFFFFFu);
    m_Pools[binding.pool].state = kPoolNeedsLayout;
}

void MetalBindingState::SetBindingStageIndex(int32_t binding, int32_t stage, int32_t bindIndex)
{
    m_Bindings[binding].bindIndex[stage] = bindIndex;
}

void MetalBindingState::UnbindStageIndex(int32_t bindIndex, int32_t stage)
{
    // A binding that loses its index keeps its data and its place in the pool; it is just no
    // longer bound for this stage.
    for (ConstantBufferBinding& binding : m_Bindings)
        if (binding.bindIndex[stage] == bindIndex)
            binding.bindIndex[stage] = -1;
}

uint8_t* MetalBindingState::BindingTarget(const ConstantBufferBinding& binding, uint32_t offset) const
{
    const ConstantBufferPool& pool = m_Pools[binding.pool];
    uint8_t* data = pool.area.Data();
    // Three offsets add up: the block within the area, the buffer within the block and the value
    // within the buffer. Null means that the pool got no memory.
    return data != nullptr ? data + pool.writeOffset + binding.offset + offset : nullptr;
}

uint64_t MetalBindingState::BindingBufferOffset(const ConstantBufferBinding& binding) const
{
    const ConstantBufferPool& pool = m_Pools[binding.pool];
    // The GPU offset counts from the start of the whole Metal buffer, so the area's own offset is
    // added: 4096 + 512 + 256 gives 4864.
    return pool.area.offset + pool.writeOffset + binding.offset;
}

// Returns 1 when bytes were written and 0 when the write was refused, had no memory or would have
// changed nothing.
int32_t MetalBindingState::WriteConstants(int32_t binding, uint32_t offset, const void* source, uint32_t length)
{
    const ConstantBufferBinding& record = m_Bindings[binding];
    ConstantBufferPool& pool = m_Pools[record.pool];
    // A write past the buffer's end would land in the next buffer of the block.
    if (pool.state == kPoolInactive || uint64_t(offset) + length > record.size)
        return 0;
    // The layout decides the binding's offset, so it must run before the target address is worked
    // out.
    if (pool.state == kPoolNeedsLayout)
        LayoutPool(static_cast<int32_t>(record.pool));
    uint8_t* target = BindingTarget(record, offset);
    if (target == nullptr)
        return 0;
    if (IsBoundOrInUse(pool.state))
    {
        // Comparing small writes avoids copying the whole block for a value that did not change.
        // Longer writes skip the comparison and copy the block each time.
        if (length <= kConstantBlockAlignment && std::memcmp(target, source, length) == 0)
            return 0;
        CopyPoolBlockOnWrite(static_cast<int32_t>(record.pool));
        // The copy moved the block, perhaps to another chunk, so the old address still points at
        // the data in use.
        target = BindingTarget(record, offset);
    }
    std::memcpy(target, source, length);
    return 1;
}

void MetalBindingState::LayoutPool(int32_t poolIndex)
{
    ConstantBufferPool& pool = m_Pools[poolIndex];
    // Steps past the previous block while blockSize still holds its old length, which leaves that
    // block intact for draws already encoded.
    pool.writeOffset += pool.blockSize;
    pool.blockSize = 0;
    for (ConstantBufferBinding& binding : m_Bindings)
    {
        if (binding.pool != static_cast<uint32_t>(poolIndex))
            continue;
        // Each buffer starts on an aligned offset. If the alignment were 256, sizes 16 and 300
        // would get offsets 0 and 256 and a block of 768 bytes.
        binding.offset = pool.blockSize;
        pool.blockSize = AlignUp(binding.offset + binding.size, kConstantBlockAlignment);
    }
    // Needs the new blockSize, and may swap the chunk and set writeOffset back to 0.
    EnsurePoolSpace(poolIndex);
    pool.state = kPoolWritable;
}

void MetalBindingState::EnsurePoolSpace(int32_t poolIndex)
{
    ConstantBufferPool& pool = m_Pools[poolIndex];
    // An external area belongs to the caller that bound it, so the pool takes a chunk of its own
    // and does not write a new block there.
    if (pool.area.buffer == nullptr || pool.external || pool.area.size < uint64_t(pool.writeOffset) + pool.blockSize)
        AllocatePoolChunk(pool.blockSize, poolIndex);
}

void MetalBindingState::AllocatePoolChunk(uint32_t size, int32_t poolIndex)
{
    ConstantBufferPool& pool = m_Pools[poolIndex];
    // Cleared first, so a failed allocation leaves the pool with no area, not with the full one.
    pool.area = MetalScratchBufferArea();
    // The minimum of 1 gives even an empty block a whole chunk. The space left in the old chunk is
    // given up.
    if (m_Scratch != nullptr)
        m_Scratch->Allocate(AlignUp(std::max(size, 1u), kConstantPoolChunkSize), &pool.area, kConstantBlockAlignment);
    pool.writeOffset = 0;
    pool.external = false;
}

void MetalBindingState::CopyPoolBlockOnWrite(int32_t poolIndex)
{
    ConstantBufferPool& pool = m_Pools[poolIndex];
    // Keeps the old chunk alive while its block is copied.
    const MetalScratchBufferArea previous = pool.area;
    // Taken before writeOffset moves on, since it must point at the block in use.
    const uint8_t* block = previous.Data() != nullptr ? previous.Data() + pool.writeOffset : nullptr;
    pool.writeOffset += pool.blockSize;
    // May put the block at the start of a new chunk, which is why the destination is read only
    // afterwards.
    EnsurePoolSpace(poolIndex);
    uint8_t* destination = pool.area.Data();
    if (block != nullptr && destination != nullptr)
        std::memmove(destination + pool.writeOffset, block, pool.blockSize);
    // Later writes now go straight into the copy until the next commit binds it at its new offset.
    pool.state = kPoolWritable;
}

void MetalBindingState::BindBindingOfPool(const ConstantBufferBinding& binding)
{
    const ConstantBufferPool& pool = m_Pools[binding.pool];
    // Slots are only marked here, without asking for a flush; a stage with a negative index does
    // not use the buffer.
    for (int32_t stage = 0; stage < kMetalBufferStageCount; ++stage)
        if (binding.bindIndex[stage] >= 0)
            SetBuffer(stage, binding.bindIndex[stage], pool.area.buffer, BindingBufferOffset(binding), false);
}

void MetalBindingState::CommitConstantBuffers()
{
    // A pool nothing was written to since its buffers were registered still
    // needs its layout, or its buffers would share offset 0 in later blocks.
    for (int32_t pool = 0; pool < kConstantPoolDrawCallInfo; ++pool)
        if (m_Pools[pool].state == kPoolNeedsLayout)
            LayoutPool(pool);
    // A pool in the bound state is skipped because its slots are already set. One in use lost its
    // slots with the last encoder and is bound again with the same data.
    for (const ConstantBufferBinding& binding : m_Bindings)
    {
        const uint32_t state = m_Pools[binding.pool].state;
        if (state == kPoolWritable || state == kPoolInUse)
            BindBindingOfPool(binding);
    }
    // The states change only after all bindings were visited: several buffers share a pool, and
    // marking it bound at the first would skip the rest. The draw-call pool keeps its state for
    // CommitDrawCallInfoPool.
    for (int32_t pool = 0; pool < kConstantPoolDrawCallInfo; ++pool)
    {
        const uint32_t state = m_Pools[pool].state;
        if (state == kPoolNeedsLayout || state == kPoolWritable || state == kPoolInUse)
            m_Pools[pool].state = kPoolBound;
    }
}

void MetalBindingState::CommitDrawCallInfoPool()
{
    ConstantBufferPool& pool = m_Pools[kConstantPoolDrawCallInfo];
    if (pool.state == kPoolInactive)
        return;
    if (pool.state == kPoolNeedsLayout)
        LayoutPool(kConstantPoolDrawCallInfo);
    // Bound again at each call; SetBuffer ignores a buffer and offset that did not change.
    for (const ConstantBufferBinding& binding : m_Bindings)
        if (binding.pool == kConstantPoolDrawCallInfo)
            BindBindingOfPool(binding);
    pool.state = kPoolBound;
}

void MetalBindingState::WriteDrawCallInfo(uint32_t baseInstance, uint32_t instanceCount)
{
    if (m_DrawCallInfoBinding >= 0)
    {
        // An instance count of 0 or 1 is written as 1: base 5 with count 0 gives {5, 1, 0, 0}.
        // When the values match the last draw's, WriteConstants leaves the block where it is.
        const uint32_t info[4] = {baseInstance, instanceCount < 2 ? 1u : instanceCount, 0, 0};
        WriteConstants(m_DrawCallInfoBinding, 0, info, sizeof(info));
    }
    // Needed even without a draw-call buffer, because the stereo eye index lives in the same pool.
    CommitDrawCallInfoPool();
}

void MetalBindingState::BindVertexConstantBuffersToCompute(int32_t stage)
{
    // Puts the buffers of `stage` into the same slot numbers of the compute stage. Areas and
    // offsets are read as they stand, so the pools must have been laid out and committed before.
    for (const ConstantBufferBinding& binding : m_Bindings)
    {
        const ConstantBufferPool& pool = m_Pools[binding.pool];
        if (binding.bindIndex[stage] >= 0 && pool.state != kPoolInactive)
            SetBuffer(kMetalStageCompute, binding.bindIndex[stage], pool.area.buffer, BindingBufferOffset(binding), false);
    }
}

void MetalBindingState::BindExternalConstantBuffer(int32_t stage, int32_t bindIndex, int32_t poolIndex, uint32_t size,
                                                   const MetalScratchBufferArea& area, uint32_t offset)
{
    int32_t index = -1;
    // Looks for the binding that holds this slot already. One in another pool gives the slot up,
    // otherwise two buffers would compete for it at the next commit.
    for (size_t i = 0; i < m_Bindings.size() && index < 0; ++i)
    {
        ConstantBufferBinding& binding = m_Bindings[i];
        if (binding.bindIndex[stage] != bindIndex)
            continue;
        if (binding.pool == static_cast<uint32_t>(poolIndex))
            index = static_cast<int32_t>(i);
        else
            binding.bindIndex[stage] = -1;
    }
    if (index < 0)
    {
        ConstantBufferBinding binding;
        // The name half of the key stays 0, since the buffer comes with a slot and not with a
        // name.
        binding.key = uint64_t(size) << 32;
        binding.pool = static_cast<uint32_t>(poolIndex);
        binding.size = size;
        binding.bindIndex[stage] = bindIndex;
        m_Bindings.push_back(binding);
        index = GetBindingCount() - 1;
    }
    ConstantBufferPool& pool = m_Pools[poolIndex];
    // A pool has one area, so each binding in it now resolves against the given one. The writable
    // state makes the next commit bind it, and the external flag makes the next block go to the
    // pool's own memory.
    pool.area = area;
    pool.writeOffset = 0;
    pool.state = kPoolWritable;
    pool.external = true;
    m_Bindings[index].offset = offset;
}

// Copies the pools alone, not the bindings. The array must hold kConstantBufferPoolCount entries,
// and the restored offsets fit only if the same buffers are still registered.
void MetalBindingState::SaveConstantPools(ConstantBufferPool* pools) const { std::copy(std::begin(m_Pools), std::end(m_Pools), pools); }

void MetalBindingState::RestoreConstantPools(const ConstantBufferPool* pools)
{
    std::copy(pools, pools + kConstantBufferPoolCount, std::begin(m_Pools));
}

void MetalBindingState::EndOfFrameReset()
{
    // The request is rounded up to a whole chunk.
    AllocatePoolChunk(512, kConstantPoolOrdinary);
    // With a block size of 0 the first layout of the new frame adds nothing to writeOffset and
    // starts at the beginning of the chunk.
    m_Pools[kConstantPoolOrdinary].blockSize = 0;
    // Scratch chunks are handed out again once their frame completed: no pool
    // keeps writing into an area of an ended frame; the others take a new one on first use.
    for (int32_t pool = kConstantPoolOrdinary + 1; pool < kConstantBufferPoolCount; ++pool)
        m_Pools[pool] = ConstantBufferPool();
    ResetConstantBufferBindings();
}

// Buffer slots ---------------------------------------------------------------

void MetalBindingState::SetBuffer(int32_t stage, int32_t slot, const std::shared_ptr<MTLBuffer>& buffer, uint64_t offset, bool flushNow)
{
    // A new buffer marks both ranges, a new offset only the binding range; FlushStage tells from
    // this whether an offset update is enough. An identical pair marks nothing.
    if (m_SlotBuffers[stage][slot] != buffer)
    {
        m_SlotBuffers[stage][slot] = buffer;
        m_ObjectRange[stage].Add(slot);
        m_SlotOffsets[stage][slot] = offset;
        m_BindingRange[stage].Add(slot);
    }
    else if (m_SlotOffsets[stage][slot] != offset)
    {
        m_SlotOffsets[stage][slot] = offset;
        m_BindingRange[stage].Add(slot);
        // With no buffer change waiting, the offset goes out at once, as a single slot that can
        // take the cheaper offset-only call. Otherwise it waits and travels with the changed
        // buffer.
        if (m_ObjectRange[stage].IsFlushEmpty())
            FlushStage(stage, false);
    }
    if (flushNow)
        FlushStage(stage, false);
}

void MetalBindingState::FlushBufferBindings(bool all, int32_t firstStage, int32_t lastStage)
{
    for (int32_t stage = firstStage; stage <= std::min(lastStage, kMetalStageFragment); ++stage)
        FlushStage(stage, all);
}

void MetalBindingState::FlushStage(int32_t stage, bool all)
{
    const DirtyRange& range = m_BindingRange[stage];
    // A new encoder starts with no buffers set, so `all` sends the full range and not just the
    // pending part.
    const int32_t first = all ? range.allMin : range.flushMin;
    const int32_t last = all ? range.allMax : range.flushMax;
    if (first < 0 || m_Context == nullptr)
        return;
    // At most one of the two is set, so the branches below can test `compute` first and then
    // choose the render stage.
    MTLComputeCommandEncoder* compute = stage == kMetalStageCompute ? m_Context->GetOpenComputeEncoder() : nullptr;
    MTLRenderCommandEncoder* render = stage != kMetalStageCompute ? m_Context->GetRenderEncoder() : nullptr;
    // Without an encoder the slots stay dirty; opening one flushes them all.
    if (compute == nullptr && render == nullptr)
        return;

    const std::shared_ptr<MTLBuffer>* buffers = m_SlotBuffers[stage];
    const uint64_t* offsets = m_SlotOffsets[stage];
    const bool objectChanged = !m_ObjectRange[stage].IsFlushEmpty();
    // Metal accepts an offset alone only for a slot whose buffer the encoder already has, which
    // rules out a changed buffer and a full flush.
    if (first == last && !all && !objectChanged)
    {
        if (compute != nullptr)
            compute->setBufferOffset(offsets[first], first);
        else if (stage == kMetalStageVertex)
            render->setVertexBufferOffset(offsets[first], first);
        else
            render->setFragmentBufferOffset(offsets[first], first);
    }
    else if (first == last)
    {
        if (compute != nullptr)
            compute->setBuffer(buffers[first], offsets[first], first);
        else if (stage == kMetalStageVertex)
            render->setVertexBuffer(buffers[first], offsets[first], first);
        else
            render->setFragmentBuffer(buffers[first], offsets[first], first);
    }
    else
    {
        // The offset array is passed on without conversion, which needs both integer types to have
        // the same size.
        static_assert(sizeof(NSUInteger) == sizeof(uint64_t));
        const NSUInteger* rangeOffsets = reinterpret_cast<const NSUInteger*>(offsets);
        // Slots 2 to 5 give a start of 2 and a length of 4; unchanged slots in between are set
        // again to the values held here.
        const NSRange slots = NSMakeRange(first, last - first + 1);
        if (compute != nullptr)
            compute->setBuffers(buffers + first, rangeOffsets + first, slots);
        else if (stage == kMetalStageVertex)
            render->setVertexBuffers(buffers + first, rangeOffsets + first, slots);
        else
            render->setFragmentBuffers(buffers + first, rangeOffsets + first, slots);
    }
    m_ObjectRange[stage].ResetAll();
    // Only the pending part is cleared. The full range must survive, or a flush of everything into
    // the next encoder would miss these slots.
    m_BindingRange[stage].ResetFlush();
}

void MetalBindingState::ResetBufferBindings(int32_t firstStage, int32_t lastStage)
{
    for (int32_t stage = firstStage; stage <= std::min(lastStage, kMetalStageFragment); ++stage)
    {
        // Emptied slots make the next non-null buffer count as a change, even if it is the one
        // bound before, so it reaches the new encoder.
        for (int32_t slot = 0; slot < kMetalBufferSlotCount; ++slot)
        {
            m_SlotBuffers[stage][slot].reset();
            m_SlotOffsets[stage][slot] = 0;
        }
        m_ObjectRange[stage].ResetAll();
        m_BindingRange[stage].ResetAll();
    }
}

void MetalBindingState::SaveBufferSlots(int32_t stage, MetalBufferSlots& slots) const
{
    std::copy(std::begin(m_SlotBuffers[stage]), std::end(m_SlotBuffers[stage]), std::begin(slots.buffers));
    std::copy(std::begin(m_SlotOffsets[stage]), std::end(m_SlotOffsets[stage]), std::begin(slots.offsets));
}

void MetalBindingState::RestoreBufferSlots(int32_t stage, const MetalBufferSlots& slots)
{
    // Slots that were empty when saved are passed over and keep what they hold now.
    for (int32_t slot = 0; slot < kMetalBufferSlotCount; ++slot)
        if (slots.buffers[slot] != nullptr)
            SetBuffer(stage, slot, slots.buffers[slot], slots.offsets[slot], false);
}

void MetalBindingState::ResetBindingsAfterEncoder(int32_t firstStage, int32_t lastStage)
{
    ResetBufferBindings(firstStage, lastStage);
    // The data stays valid, but the slots are gone: in this state the next commit binds the pool
    // again, and the next write copies the block first.
    for (ConstantBufferPool& pool : m_Pools)
        if (pool.state == kPoolWritable || pool.state == kPoolBound)
            pool.state = kPoolInUse;
}

void MetalBindingState::BindBufferById(int32_t stage, uint32_t id, uint32_t slotWord, bool counterWritten)
{
    // The low half is the buffer's slot and the high half 1 + the counter's slot: 0x50003 means
    // buffer slot 3 and counter slot 4.
    const int32_t slot = static_cast<int32_t>(slotWord & 0xFFFF);
    const uint32_t counterSlot = slotWord >> 16;
    // The counter value is one higher than its slot, so it may equal the slot count while the slot
    // itself may not.
    if (slot >= kMetalBufferSlotCount || counterSlot > kMetalBufferSlotCount)
        return;
    BufferMetal* buffer = static_cast<BufferMetal*>(GetGfxBufferTable().Get(id));
    BufferMetal::Version* version = buffer != nullptr ? buffer->GetCurrentVersion() : nullptr;
    if (version == nullptr)
    {
        // A gone buffer's slot is emptied: the program must not read or write
        // the buffer bound there before. Id 0 names none (a hidden counter's own
        // entry, which the counter bound with its buffer fills).
        m_MissingBuffers[stage] |= 1u << slot;
        if (id != 0)
            SetBuffer(stage, slot, nullptr, 0, false);
        return;
    }
    SetBuffer(stage, slot, version->storage.buffer, version->storage.offset, false);
    if (counterSlot != 0)
    {
        MTLDevice* device = m_Context != nullptr && m_Context->GetDevice() != nullptr ? m_Context->GetDevice()->GetMetalDeviceObject() : nullptr;
        SetBuffer(stage, static_cast<int32_t>(counterSlot - 1), buffer->CounterOf(*version, device), 0, false);
    }
    // The GPU may write the counter: readers wait for its copy. Only a bind
    // that can write makes the work a writer whose failure loses the bytes.
    const bool writes = counterWritten || counterSlot != 0;
    const std::shared_ptr<MTLCommandBuffer> none;
    const std::shared_ptr<MTLCommandBuffer>& encoding = writes && m_Context != nullptr ? m_Context->GetEncodingCommandBuffer() : none;
    // A buffer with a counter is noted even for a bind that only reads, but then with a null
    // command buffer.
    if (writes || buffer->HasCounter())
        buffer->NoteGpuWrite(*version, encoding);
    if (counterSlot != 0)
        BufferMetal::NoteCounterWriter(*version, encoding);
}

int32_t MetalBindingState::FindMissingRequiredBuffer(int32_t firstStage, int32_t lastStage)
{
    for (int32_t stage = firstStage; stage <= std::min(lastStage, kMetalStageFragment); ++stage)
    {
        uint32_t& mask = m_RequiredSlots[stage];
        // Walks a copy of the mask, since the mask itself loses bits on the way; each step drops
        // the lowest set bit, and the loop condition keeps 0 away from the bit count.
        for (uint32_t pending = mask; pending != 0; pending &= pending - 1)
        {
            const int32_t slot = __builtin_ctz(pending);
            // Slots found filled leave the mask and are not checked again. With slots 1 and 3
            // required and only 1 filled, the mask goes from 0b1010 to 0b1000 and 3 is returned,
            // still marked for the next call.
            if (m_SlotBuffers[stage][slot] == nullptr)
                return slot;
            mask &= ~(1u << slot);
        }
    }
    return -1;
}
