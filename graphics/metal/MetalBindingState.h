#pragma once
// Everything the Metal device binds to an encoder besides pipeline,
// depth-stencil state and textures: the constant-buffer pools that shader
// constants are written into, the constant buffers the bound programs declare,
// and a cache of each stage's buffer slots that turns bind requests into as
// few encoder calls as possible.
//
// Stages: 0 compute, 1 vertex, 2 fragment; 31 buffer slots each.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/metal/MetalCounterBufferUpgrade.h"
#include "graphics/metal/MetalScratchBufferArea.h"

class MetalContext;
class MetalScratchBuffer;
class MTLBuffer;

constexpr int32_t kMetalStageCompute = 0;
constexpr int32_t kMetalStageVertex = 1;
constexpr int32_t kMetalStageFragment = 2;
constexpr int32_t kMetalBufferStageCount = 3;
constexpr int32_t kConstantBufferPoolCount = 8;
constexpr int32_t kConstantBufferStageCount = 7;

// Pool roles.
constexpr int32_t kConstantPoolOrdinary = 0;
constexpr int32_t kConstantPoolInstancing = 1;
constexpr int32_t kConstantPoolFirstExternal = 2;
constexpr int32_t kConstantPoolLastExternal = 6;
constexpr int32_t kConstantPoolDrawCallInfo = 7;

enum ConstantBufferPoolState : uint32_t
{
    kPoolInactive = 0,
    kPoolNeedsLayout = 1,
    kPoolWritable = 2,
    kPoolBound = 3,
    // Encoded GPU work reads the block: the next write copies it first.
    kPoolInUse = 4,
};

// Chunks the pools take from the scratch allocator are multiples of this.
constexpr uint32_t kConstantPoolChunkSize = 256 * 1024;
constexpr uint32_t kConstantBlockAlignment = 64;

struct ConstantBufferPool
{
    MetalScratchBufferArea area;
    // Start of the current block inside the area.
    uint32_t writeOffset = 0;
    uint32_t blockSize = 0;
    uint32_t state = kPoolInactive;
    // The area belongs to another buffer (batched draws).
    bool external = false;
};

struct ConstantBufferBinding
{
    // Size in the upper 32 bits, property-name id in the lower (or an external key).
    uint64_t key = 0;
    uint32_t pool = 0;
    uint32_t size = 0;
    // Offset inside the pool's block.
    uint32_t offset = 0;
    int32_t bindIndex[kConstantBufferStageCount] = {-1, -1, -1, -1, -1, -1, -1};
};

// Slots touched since the last full reset and since the last flush.
struct DirtyRange
{
    int32_t allMin = -1;
    int32_t flushMin = -1;
    int32_t allMax = 0;
    int32_t flushMax = 0;

    void Add(int32_t slot);
    bool IsFlushEmpty() const { return flushMin < 0; }
    bool IsAllEmpty() const { return allMin < 0; }
    void ResetFlush()
    {
        flushMin = -1;
        flushMax = 0;
    }
    void ResetAll() { *this = DirtyRange(); }
};

// One stage's buffer slots, kept to bind them again on the stage's next encoder.
struct MetalBufferSlots
{
    std::shared_ptr<MTLBuffer> buffers[kMetalBufferSlotCount];
    uint64_t offsets[kMetalBufferSlotCount] = {};
};

// Keys of the constant buffers the device fills itself (name id and size).
struct SpecialConstantBufferKeys
{
    uint64_t drawCallInfo = 0;
    uint64_t stereoGlobals = 0;
    uint64_t stereoEyeIndex = 0;
};
// Built from the registered property names at start-up.
SpecialConstantBufferKeys MakeSpecialConstantBufferKeys();

class MetalBindingState
{
public:
    MetalBindingState();
    ~MetalBindingState();
    MetalBindingState(const MetalBindingState&) = delete;
    MetalBindingState& operator=(const MetalBindingState&) = delete;

    // `scratch` is the allocator pool chunks come from; `context` owns the encoders.
    void Setup(MetalContext* context, MetalScratchBuffer* scratch, const SpecialConstantBufferKeys& keys);
    const SpecialConstantBufferKeys& GetKeys() const { return m_Keys; }

    // Constant buffers.
    void ResetConstantBufferBindings();
    void AddConstantBuffer(uint64_t key, uint32_t size, bool instancingKind, int32_t stage, int32_t bindIndex);
    int32_t FindConstantBuffer(uint64_t key) const;
    void ResizeConstantBuffer(uint64_t key, uint32_t size);
    void SetBindingStageIndex(int32_t binding, int32_t stage, int32_t bindIndex);
    void UnbindStageIndex(int32_t bindIndex, int32_t stage);
    // 1 when bytes were written; 0 for an inactive pool or an unchanged small write.
    int32_t WriteConstants(int32_t binding, uint32_t offset, const void* source, uint32_t length);
    void LayoutPool(int32_t pool);
    void EnsurePoolSpace(int32_t pool);
    void AllocatePoolChunk(uint32_t size, int32_t pool);
    void CopyPoolBlockOnWrite(int32_t pool);
    void CommitConstantBuffers();
    void CommitDrawCallInfoPool();
    void BindVertexConstantBuffersToCompute(int32_t stage);
    void BindExternalConstantBuffer(int32_t stage, int32_t bindIndex, int32_t pool, uint32_t size, const MetalScratchBufferArea& area,
                                    uint32_t offset);
    void SaveConstantPools(ConstantBufferPool* pools) const;
    void RestoreConstantPools(const ConstantBufferPool* pools);
    void EndOfFrameReset();
    void WriteDrawCallInfo(uint32_t baseInstance, uint32_t instanceCount);

    // Buffer slots.
    void SetBuffer(int32_t stage, int32_t slot, const std::shared_ptr<MTLBuffer>& buffer, uint64_t offset, bool flushNow);
    void FlushBufferBindings(bool all, int32_t firstStage, int32_t lastStage);
    void ResetBufferBindings(int32_t firstStage, int32_t lastStage);
    void SaveBufferSlots(int32_t stage, MetalBufferSlots& slots) const;
    // Marks the saved buffers bound again; a flush sends them.
    void RestoreBufferSlots(int32_t stage, const MetalBufferSlots& slots);
    // Also moves pools that encoded work reads to kPoolInUse.
    void ResetBindingsAfterEncoder(int32_t firstStage, int32_t lastStage);
    // Binds the graphics buffer of `id` at the low 16 bits of `slotWord` and,
    // when the bits above hold a counter slot + 1, its hidden counter there.
    // An id without a buffer marks the slot in the stage's missing mask.
    void BindBufferById(int32_t stage, uint32_t id, uint32_t slotWord, bool counterWritten);
    uint32_t GetMissingBufferMask(int32_t stage) const { return m_MissingBuffers[stage]; }
    void ClearMissingBufferMasks() { std::fill(std::begin(m_MissingBuffers), std::end(m_MissingBuffers), 0u); }
    // The first slot a bound program requires that has no buffer, or -1.
    int32_t FindMissingRequiredBuffer(int32_t firstStage, int32_t lastStage);
    void SetRequiredSlots(int32_t stage, uint32_t mask) { m_RequiredSlots[stage] = mask; }

    const ConstantBufferPool& GetPool(int32_t pool) const { return m_Pools[pool]; }
    const ConstantBufferBinding& GetBinding(int32_t binding) const { return m_Bindings[binding]; }
    int32_t GetBindingCount() const { return static_cast<int32_t>(m_Bindings.size()); }
    const std::shared_ptr<MTLBuffer>& GetSlotBuffer(int32_t stage, int32_t slot) const { return m_SlotBuffers[stage][slot]; }
    uint64_t GetSlotOffset(int32_t stage, int32_t slot) const { return m_SlotOffsets[stage][slot]; }
    int32_t GetDrawCallInfoBinding() const { return m_DrawCallInfoBinding; }
    int32_t GetStereoGlobalsBinding() const { return m_StereoGlobalsBinding; }
    int32_t GetStereoEyeIndexBinding() const { return m_StereoEyeIndexBinding; }

private:
    uint8_t* BindingTarget(const ConstantBufferBinding& binding, uint32_t offset) const;
    uint64_t BindingBufferOffset(const ConstantBufferBinding& binding) const;
    void BindBindingOfPool(const ConstantBufferBinding& binding);
    void FlushStage(int32_t stage, bool all);

    ConstantBufferPool m_Pools[kConstantBufferPoolCount];
    std::vector<ConstantBufferBinding> m_Bindings;
    uint32_t m_RequiredSlots[kMetalBufferStageCount] = {};
    uint32_t m_MissingBuffers[kMetalBufferStageCount] = {};
    int32_t m_DrawCallInfoBinding = -1;
    int32_t m_StereoGlobalsBinding = -1;
    int32_t m_StereoEyeIndexBinding = -1;
    std::shared_ptr<MTLBuffer> m_SlotBuffers[kMetalBufferStageCount][kMetalBufferSlotCount];
    uint64_t m_SlotOffsets[kMetalBufferStageCount][kMetalBufferSlotCount] = {};
    DirtyRange m_ObjectRange[kMetalBufferStageCount];
    DirtyRange m_BindingRange[kMetalBufferStageCount];
    MetalContext* m_Context = nullptr;
    MetalScratchBuffer* m_Scratch = nullptr;
    SpecialConstantBufferKeys m_Keys;
};
