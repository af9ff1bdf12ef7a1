#pragma once
// How one shader pass lays out its per-instance properties in instancing
// constant buffers: built once per pass from its stage programs, then used to
// admit renderers into instanced batches and to size and fill the buffers.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/shaders/FastPropertyName.h"

class GfxDevice;
struct GraphicsCaps;
class ShaderPropertySheet;
struct ConstantBufferHandle;
struct GpuProgramParamBlock;

// The process-wide instancing support word.
enum InstancingSupportBits : uint32_t
{
    kInstancingSupported = 1u << 0,
    // Instance arrays are sized from the largest buffer, not the declared array size.
    kInstancingDynamicCount = 1u << 1,
    // Dynamic buffers hold the draw's count rounded up to a multiple of 32.
    kInstancingRoundedCount = 1u << 2,
    // Dynamic buffers are sized exactly for the draw (else rounded up to 2,048 bytes).
    kInstancingExactSize = 1u << 3,
};

// Registered with the capability set-up: runs once the new device's capabilities are final.
void ComputeInstancingSupport();
uint32_t GetMaxInstancingBufferSize();
// Stores the support word and the largest instancing buffer size for a device type.
void ApplyInstancingSupport(const GraphicsCaps& caps, int32_t deviceType);

constexpr int32_t kInstancingStageCount = 7;
constexpr uint32_t kNotInstanced = 0xFFFFFFFFu;
constexpr uint8_t kNotBuiltinInstanced = 255;

enum InstancedScalarKind : uint8_t
{
    kInstancedFloat = 0,
    kInstancedHalf = 1,
    kInstancedInt = 2,
};
enum InstancedShape : uint8_t
{
    kInstancedScalar = 0,
    kInstancedVector = 2,
    kInstancedMatrix = 3,
};
// A name the pass reads outside instancing buffers.
constexpr int32_t kInstancedKindReadOutside = 4;

struct InstancedPropertyEntry
{
    FastPropertyName name;
    uint8_t bufferIndex;
    uint8_t builtinIndex;
    // Low nibble: scalar kind; high nibble: shape.
    uint8_t type;
    uint8_t components;
    uint16_t offset;
    uint16_t stride;

    uint8_t ScalarKind() const { return type & 0xF; }
    uint8_t Shape() const { return type >> 4; }
    uint32_t ValueSize() const { return components * (ScalarKind() == kInstancedHalf ? 2u : 4u); }
    uint32_t EndOffset() const { return offset + ValueSize(); }
};
static_assert(sizeof(InstancedPropertyEntry) == 12);

struct InstancedPropertyKind
{
    FastPropertyName name;
    int32_t kind;
};

struct InstancingLayout
{
    bool dynamicCount = false;
    uint32_t maxInstances = kNotInstanced;
    uint32_t builtinMask = 0;
    // The material's sheet that supplies defaults; stored by the caller after a build, not counted here.
    ShaderPropertySheet* owner = nullptr;
    // Sorted by name after a build, one entry per name.
    dynamic_array<InstancedPropertyKind> kinds{MemLabelId::TempAlloc};
    // Name id in the low 32 bits, declared size in bytes in the high 32 bits.
    dynamic_array<uint64_t> bufferKeys{MemLabelId::GfxDevice};
    dynamic_array<uint32_t> lastEntryPerBuffer{MemLabelId::GfxDevice};
    // Sorted by buffer, then offset.
    dynamic_array<InstancedPropertyEntry> entries{MemLabelId::GfxDevice};
    uint32_t contiguousGroupMask = 0;

    void Init();
    void Reset();
    // A missing stage is null.
    void Build(const GpuProgramParamBlock* const programs[kInstancingStageCount]);
    bool IsInstanced() const { return maxInstances != kNotInstanced; }
};

bool IsPropertySheetCompatibleWithLayout(const InstancingLayout& layout, const ShaderPropertySheet& sheet);

// Slots per instance of a batch run, where its optional vectors sit, and the instance count.
struct InstancedBatchStride
{
    uint32_t runLength = 1;
    bool hasSH = false;
    uint32_t probeOcclusionSlot = 0;
    uint32_t lightmapSlot = 0;
};
uint32_t GetInstancedBatchStride(const InstancingLayout& layout, uint32_t slotCount, InstancedBatchStride* stride);

// The per-draw buffer arrays, indexed like the layout's buffer keys.
struct InstancingBuffers
{
    void** data = nullptr;
    uint32_t* sizes = nullptr;
    // The layout's keys, with the draw's size in the high half when the count is dynamic.
    ConstantBufferHandle** keys = nullptr;
};
// Computes each buffer's size for `instanceCount` instances, resizes dynamic
// buffers on the device and obtains scratch memory for every buffer. A dynamic
// resize calls SetConstantBuffers with the keys the buffers answer to now
// (`currentKeys`, the output keys of the draw's previous chunk; null: the
// declared keys), the output keys (their size half the new byte size) as bind
// infos, and the instance count the buffers are sized for. `currentKeys` may be
// `out.keys`.
void SizeInstancingBuffers(const InstancingLayout& layout, GfxDevice& device, const InstancingBuffers& out, uint32_t instanceCount,
                           ConstantBufferHandle* const* currentKeys = nullptr);

inline ConstantBufferHandle* ConstantBufferKeyHandle(uint64_t key) { return reinterpret_cast<ConstantBufferHandle*>(static_cast<uintptr_t>(key)); }
inline uint64_t ConstantBufferHandleKey(const ConstantBufferHandle* handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)); }
