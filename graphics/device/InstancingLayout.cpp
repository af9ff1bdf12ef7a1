/*
 * Derives from a shader's stage programs how its instancing buffers are laid out, and sizes those
 * buffers for draws. Build collects entries from the instancing constant buffers of all stages,
 * kept sorted by buffer and offset, and later steps rely on that order to find contiguous groups,
 * the entry that ends each buffer and the instance limit. The device's support flags and largest
 * buffer size, computed when the graphics caps are ready, must be in place before a layout is
 * built. Batches then use the layout to check property sheets, split slots into instances and size
 * buffers.
 */
#include "graphics/device/InstancingLayout.h"

#include <algorithm>

#include "core/log/Log.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/BuiltinInstancedProperties.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/InstancingKeywords.h"
#include "graphics/shaders/ShaderPropertySheet.h"

namespace
{
// In bytes, at most 65536. It stays 0 without instancing support, and is written together with the
// support flags by ApplyInstancingSupport.
uint32_t s_MaxInstancingBufferSize = 0;

uint8_t ScalarKindOf(int32_t dataType)
{
    if (dataType == kGpuDataFloat)
        return kInstancedFloat;
    // Anything that is neither float nor half counts as int, so the data type has to be checked
    // beforehand, as AddEntry does.
    return dataType == kGpuDataHalf ? kInstancedHalf : kInstancedInt;
}

bool IsAcceptedDataType(int32_t dataType) { return dataType == 0 || dataType == 1 || dataType == 3 || dataType == 5; }

// On a match the name is replaced as well as the index returned, so the entry carries the base
// name from then on and values are looked up under it. Other names are left alone.
uint8_t FindBuiltin(FastPropertyName& name)
{
    const BuiltinInstancedProperty* builtins = GetBuiltinInstancedProperties();
    for (int32_t i = 0; i < kBuiltinInstancedPropertyCount; ++i)
    {
        if (builtins[i].arrayName == name)
        {
            name = builtins[i].baseName;
            return uint8_t(i);
        }
    }
    return kNotBuiltinInstanced;
}

// Returns the added entry, or null when the type is refused, the member repeats or
// its offset or stride passes the entry's 16 bits (then `fits` is cleared).
const InstancedPropertyEntry* AddEntry(InstancingLayout& layout, uint8_t bufferIndex, const GpuProgramStructMember& member,
                                       int32_t structOffset, int32_t structSize, bool& fits)
{
    const uint32_t offset = uint32_t(member.offset + structOffset);
    // Finds the first entry at or behind the new one, which is both the insertion point that keeps
    // the order and the place where a duplicate would sit.
    InstancedPropertyEntry* position = std::find_if(layout.entries.begin(), layout.entries.end(), [&](const InstancedPropertyEntry& e) {
        return e.bufferIndex > bufferIndex || (e.bufferIndex == bufferIndex && e.offset >= offset);
    });
    if (!IsAcceptedDataType(member.dataType))
        return nullptr;
    // Stages often declare the same buffer. The second declaration of a member adds nothing, and
    // null keeps the caller from recording it twice.
    if (position != layout.entries.end() && position->bufferIndex == bufferIndex && position->offset == offset)
        return nullptr;

    InstancedPropertyEntry entry;
    entry.name = member.name;
    entry.builtinIndex = FindBuiltin(entry.name);
    entry.bufferIndex = bufferIndex;
    const uint8_t kind = ScalarKindOf(member.dataType);
    // Two or more rows make a matrix; a single row is a scalar with one column and a vector
    // otherwise. A 4 by 4 member becomes a matrix of 16 components.
    const uint8_t shape = member.rows >= 2 ? kInstancedMatrix : member.columns == 1 ? kInstancedScalar : kInstancedVector;
    entry.type = uint8_t(shape << 4 | kind);
    entry.components = uint8_t(member.rows * member.columns);
    // A struct size of 0 means tightly packed values, so the value's own size is the step between
    // instances.
    const uint32_t stride = structSize != 0 ? uint32_t(structSize) : entry.ValueSize();
    // Checked before narrowing: an offset of 70000 would be stored as 4464 and point at other
    // data.
    if (offset > 0xFFFF || stride > 0xFFFF)
    {
        fits = false;
        return nullptr;
    }
    entry.offset = uint16_t(offset);
    entry.stride = uint16_t(stride);
    // Inserting may move the storage and invalidate `position`, so the index is kept and the
    // address taken afresh. The returned pointer holds only until the next insertion.
    const size_t index = size_t(position - layout.entries.begin());
    layout.entries.insert(position, entry);
    return &layout.entries[index];
}

void AddInstancingBuffer(InstancingLayout& layout, const GpuProgramConstantBuffer& buffer, bool& fits)
{
    if (!buffer.values.empty())
    {
        LogFormat(kLogScriptingWarning, "Instancing: CB '%s' has non-struct arrays. Ignoring.", buffer.name.GetName());
        return;
    }
    if (buffer.structs.empty())
        return;
    // A count chosen at draw time needs each instancing buffer to hold exactly one struct array
    // declared with size 2. One buffer of another form turns it off for the whole layout.
    if (layout.dynamicCount && !(buffer.structs.size() == 1 && buffer.structs[0].arraySize == 2))
        layout.dynamicCount = false;

    // Buffers with equal keys in different stages share one index, and their members merge into
    // one set of entries.
    const uint64_t key = buffer.Key();
    const uint64_t* found = std::find(layout.bufferKeys.begin(), layout.bufferKeys.end(), key);
    // With 256 keys present and no match the cast wraps to 0, but the function returns below
    // before the index is used.
    const uint8_t bufferIndex = uint8_t(found - layout.bufferKeys.begin());
    const bool added = found == layout.bufferKeys.end();
    if (added)
    {
        // Entries index their buffer with one byte.
        if (layout.bufferKeys.size() >= 256)
            return;
        layout.bufferKeys.push_back(key);
    }

    for (const GpuProgramStructParam& structure : buffer.structs)
    {
        if (structure.arraySize <= 0)
        {
            LogFormat(kLogScriptingWarning, "Instancing: Ignore non-array property '%s' declared in CB '%s'.", structure.name.GetName(), buffer.name.GetName());
            continue;
        }
        // The smallest array limits the batch: arrays of 500 and 250 allow 250 instances. A struct
        // counts here even if all its members are refused.
        layout.maxInstances = std::min(layout.maxInstances, uint32_t(structure.arraySize));
        for (const GpuProgramStructMember& member : structure.members)
        {
            const InstancedPropertyEntry* entry = AddEntry(layout, bufferIndex, member, structure.offset, structure.structSize, fits);
            if (entry == nullptr)
                continue;
            // Builtins are tracked by bit and left out of `kinds`, which serves to check the names
            // in property sheets.
            if (entry->builtinIndex < kBuiltinInstancedPropertyCount)
                layout.builtinMask |= 1u << entry->builtinIndex;
            else
                layout.kinds.push_back({entry->name, entry->Shape()});
        }
    }
    // A buffer of refused members only has no entry to size it by: nothing is uploaded to it.
    const bool used = std::any_of(layout.entries.begin(), layout.entries.end(), [&](const InstancedPropertyEntry& e) { return e.bufferIndex == bufferIndex; });
    // Only a key added by this call is sure to be the last one. Removing it frees its index for
    // the next buffer, so each key left has at least one entry.
    if (added && !used)
        layout.bufferKeys.pop_back();
}

// Sets the bit of a builtin that heads a group when the whole group lies packed behind it, in
// order, in one buffer with one stride and scalar kind. A builtin with group size 1 gets its bit
// at once.
void ComputeContiguousGroups(InstancingLayout& layout)
{
    const BuiltinInstancedProperty* builtins = GetBuiltinInstancedProperties();
    const size_t count = layout.entries.size();
    for (size_t i = 0; i < count; ++i)
    {
        const InstancedPropertyEntry& head = layout.entries[i];
        if (head.builtinIndex >= kBuiltinInstancedPropertyCount)
            continue;
        const uint32_t groupSize = builtins[head.builtinIndex].groupSize;
        if (groupSize == 1)
            layout.contiguousGroupMask |= 1u << head.builtinIndex;
        // The group would run off the list: a group of 3 starting at entry 5 of 7 would need entry
        // 7, which does not exist.
        if (groupSize < 2 || i + groupSize - 1 >= count)
            continue;
        bool contiguous = true;
        for (uint32_t j = 1; j < groupSize && contiguous; ++j)
        {
            const InstancedPropertyEntry& previous = layout.entries[i + j - 1];
            const InstancedPropertyEntry& member = layout.entries[i + j];
            // Each member is compared with its predecessor, so equality carries along the chain,
            // and it must start exactly where the predecessor ends.
            contiguous = member.builtinIndex == head.builtinIndex + j && member.bufferIndex == previous.bufferIndex &&
                         member.stride == previous.stride && member.ScalarKind() == previous.ScalarKind() &&
                         member.offset == previous.EndOffset();
        }
        if (contiguous)
        {
            layout.contiguousGroupMask |= 1u << head.builtinIndex;
            // Skips the members just matched; the loop's own increment supplies the last step.
            i += groupSize - 1;
        }
    }
}

// Finds for each buffer the entry whose value reaches furthest into the struct data, which decides
// how many bytes the last instance needs.
void ComputeLastEntries(InstancingLayout& layout)
{
    layout.lastEntryPerBuffer.clear();
    for (size_t i = 0; i < layout.bufferKeys.size(); ++i)
        layout.lastEntryPerBuffer.push_back(0);
    for (uint32_t i = 0; i < layout.entries.size(); ++i)
    {
        const InstancedPropertyEntry& entry = layout.entries[i];
        uint32_t& last = layout.lastEntryPerBuffer[entry.bufferIndex];
        // The initial 0 may be an entry of another buffer, so the first entry of a buffer replaces
        // it without comparing ends. Sorted entries make a change of bufferIndex mark that first
        // entry.
        if (i == 0 || entry.bufferIndex != layout.entries[i - 1].bufferIndex || entry.EndOffset() > layout.entries[last].EndOffset())
            last = i;
    }
}

// The number of instances that fit the smallest-holding buffer at the device's size limit. With
// 65536 bytes, offset 64 and stride 128 it is 65472 / 128 = 511.
uint32_t DynamicMaxInstances(const InstancingLayout& layout)
{
    uint32_t maximum = kNotInstanced;
    for (uint32_t last : layout.lastEntryPerBuffer)
    {
        const InstancedPropertyEntry& entry = layout.entries[last];
        // An entry starting at or past the buffer's end holds none; unsigned, the count would wrap round.
        const bool fits = entry.stride != 0 && entry.offset < s_MaxInstancingBufferSize;
        const uint32_t count = fits ? (s_MaxInstancingBufferSize - entry.offset) / entry.stride : 0;
        maximum = std::min(maximum, count);
    }
    return maximum;
}

// Records names that the program reads as one shared value, either loose or in ordinary constant
// buffers. A sheet that sets such a name cannot vary it per instance.
void AddReadOutsideNames(InstancingLayout& layout, const GpuProgramParamBlock& program)
{
    for (const GpuProgramValueEntry& value : program.values)
        layout.kinds.push_back({value.name, kInstancedKindReadOutside});
    for (const GpuProgramConstantBuffer& buffer : program.constantBuffers)
    {
        if (buffer.kind == kConstantBufferInstancing)
            continue;
        for (const GpuProgramValueEntry& value : buffer.values)
            layout.kinds.push_back({value.name, kInstancedKindReadOutside});
    }
}

// Leaves `kinds` sorted with one record per name, as the binary search in
// IsPropertySheetCompatibleWithLayout requires. The sort is stable, so of equal names the one
// added first survives.
void SortKinds(InstancingLayout& layout)
{
    InstancedPropertyKind* begin = layout.kinds.begin();
    InstancedPropertyKind* end = layout.kinds.end();
    std::stable_sort(begin, end, [](const InstancedPropertyKind& a, const InstancedPropertyKind& b) { return a.name < b.name; });
    InstancedPropertyKind* last = std::unique(begin, end, [](const InstancedPropertyKind& a, const InstancedPropertyKind& b) { return a.name == b.name; });
    const size_t kept = size_t(last - begin);
    while (layout.kinds.size() > kept)
        layout.kinds.pop_back();
}

void RegisterInstancingSupport(void*) { GetGlobalCallbacks().graphicsCapsReady.Register(&ComputeInstancingSupport); }
void UnregisterInstancingSupport(void*) { GetGlobalCallbacks().graphicsCapsReady.Unregister(&ComputeInstancingSupport); }
AutoInitializeAndCleanup s_InstancingSupportRegistration(&RegisterInstancingSupport, &UnregisterInstancingSupport, 0);
}  // namespace

namespace
{
uint32_t ComputeInstancingSupportFlags(const GraphicsCaps& caps, int32_t deviceType, uint32_t* maxBufferSize)
{
    *maxBufferSize = 0;
    if (!caps.HasFeatures(kShaderRequireInstancing))
        return 0;
    // From here on the size limit is the device's constant buffer size, with negative values
    // raised to 0 and larger ones cut to 65536.
    uint32_t flags = kInstancingSupported;
    *maxBufferSize = std::min<uint32_t>(65536u, uint32_t(std::max(caps.maxConstantBufferSize, 0)));
    static constexpr uint32_t kDynamicCountDevices = 1u << 2 | 1u << 11 | 1u << 13 | 1u << 14 | 1u << 16 | 1u << 17 | 1u << 18 | 1u << 21 |
                                                      1u << 22 | 1u << 23 | 1u << 24 | 1u << 25 | 1u << 26 | 1u << 27;
    // The range test must come before the shift, since a type of -1, passed when there is no
    // device, is no valid shift count.
    if (*maxBufferSize == 0 || deviceType < 0 || deviceType > 27 || (kDynamicCountDevices & 1u << deviceType) == 0)
        return flags;
    flags |= kInstancingDynamicCount;
    // At most one of the two flags is set. Devices with neither get buffer sizes rounded up in
    // SizeInstancingBuffers, but not instance counts.
    if (deviceType == 16 || deviceType == 21 || deviceType == 22 || deviceType == 27)
        flags |= kInstancingExactSize;
    else if (deviceType == 11 || deviceType == 17)
        flags |= kInstancingRoundedCount;
    return flags;
}
}  // namespace

void ApplyInstancingSupport(const GraphicsCaps& caps, int32_t deviceType)
{
    SetInstancingSupportFlags(ComputeInstancingSupportFlags(caps, deviceType, &s_MaxInstancingBufferSize));
}

void ComputeInstancingSupport()
{
    const GfxDevice* device = GetGfxDevice();
    const int32_t deviceType = device != nullptr ? int32_t(device->GetRenderer()) : -1;
    ApplyInstancingSupport(GetGraphicsCaps(), deviceType);
}

uint32_t GetMaxInstancingBufferSize() { return s_MaxInstancingBufferSize; }

// Resets the scalar fields only; the arrays are cleared by Reset.
void InstancingLayout::Init()
{
    dynamicCount = false;
    maxInstances = kNotInstanced;
    builtinMask = 0;
    contiguousGroupMask = 0;
    owner = nullptr;
}

void InstancingLayout::Reset()
{
    Init();
    // Starts from what the device offers. Buffers added later can only withdraw it.
    dynamicCount = (GetInstancingSupportFlags() & kInstancingDynamicCount) != 0;
    kinds.clear();
    bufferKeys.clear();
    lastEntryPerBuffer.clear();
    entries.clear();
}

void InstancingLayout::Build(const GpuProgramParamBlock* const programs[kInstancingStageCount])
{
    Reset();
    bool fits = true;
    for (int32_t stage = 0; stage < kInstancingStageCount; ++stage)
    {
        if (programs[stage] == nullptr)
            continue;
        for (const GpuProgramConstantBuffer& buffer : programs[stage]->constantBuffers)
            if (buffer.kind == kConstantBufferInstancing)
                AddInstancingBuffer(*this, buffer, fits);
    }
    // Layouts that are not instanced stop here, without groups, last entries or names read
    // outside.
    if (!IsInstanced())
        return;
    if (builtinMask != 0)
        ComputeContiguousGroups(*this);
    ComputeLastEntries(*this);
    // Without a buffer the declared array size stands.
    if (dynamicCount && !bufferKeys.empty())
        maxInstances = DynamicMaxInstances(*this);
    // A member the entries cannot place would be uploaded over others' bytes, in buffers too small for what the shader reads.
    if (!fits)
        maxInstances = 0;
    // Runs after all instancing buffers have been added, so a name that is both instanced and read
    // outside keeps its instanced kind in SortKinds.
    for (int32_t stage = 0; stage < kInstancingStageCount; ++stage)
        if (programs[stage] != nullptr)
            AddReadOutsideNames(*this, *programs[stage]);
    SortKinds(*this);
}

bool IsPropertySheetCompatibleWithLayout(const InstancingLayout& layout, const ShaderPropertySheet& sheet)
{
    const int32_t count = sheet.GetPropertyCount();
    // Types are stored in order with textures behind the numeric ones, so any texture makes the
    // two numbers differ.
    if (sheet.GetTypeBegin(kShaderPropertyTexture) != count)
        return false;
    for (int32_t type = kShaderPropertyFloat; type < kShaderPropertyTexture; ++type)
    {
        for (int32_t i = sheet.GetTypeBegin(type); i < sheet.GetTypeEnd(type); ++i)
        {
            if (ShaderPropertyDescriptor::ArraySize(sheet.GetDescriptor(i)) != 1)
                return false;
            const FastPropertyName name = sheet.GetPropertyName(i);
            const InstancedPropertyKind* found = std::lower_bound(layout.kinds.begin(), layout.kinds.end(), name,
                                                                  [](const InstancedPropertyKind& k, FastPropertyName n) { return k.name < n; });
            // A name the program does not read cannot affect the draw and is passed over. For the
            // others the kind is compared directly with the sheet's type number, so shape and type
            // values must agree.
            if (found == layout.kinds.end() || !(found->name == name))
                continue;
            // Read outside instancing buffers as one shared value, or a different shape.
            if (found->kind != type)
                return false;
        }
    }
    return true;
}

// Works out how many 16-byte slots an instance takes and returns how many whole instances
// slotCount holds. With SH, probe occlusion and lightmap the item and seven vectors fill slots 0
// to 7, occlusion is 8, lightmap 9 and 10, so 33 slots give 3 instances. Leftover slots are
// dropped, and `stride` may be null.
uint32_t GetInstancedBatchStride(const InstancingLayout& layout, uint32_t slotCount, InstancedBatchStride* stride)
{
    constexpr uint32_t kSHBits = 0x7Fu << 4;
    constexpr uint32_t kProbeOcclusionBit = 1u << 11;
    constexpr uint32_t kLightmapBits = 3u << 12;
    InstancedBatchStride result;
    result.hasSH = (layout.builtinMask & kSHBits) != 0;
    uint32_t slots = result.hasSH ? 8 : 1;
    if (layout.builtinMask & kProbeOcclusionBit)
        result.probeOcclusionSlot = slots++;
    if (layout.builtinMask & kLightmapBits)
    {
        result.lightmapSlot = slots;
        slots += 2;
    }
    result.runLength = slots;
    if (stride != nullptr)
        *stride = result;
    return slotCount / slots;
}

// instanceCount must be at least 1, because the sizes are computed from instanceCount - 1 in
// unsigned arithmetic.
void SizeInstancingBuffers(const InstancingLayout& layout, GfxDevice& device, const InstancingBuffers& out, uint32_t instanceCount,
                           ConstantBufferHandle* const* currentKeys)
{
    const int32_t bufferCount = int32_t(layout.bufferKeys.size());
    // Taken before the output keys are written: the caller may pass them as both.
    ConstantBufferHandle* sources[256];
    for (int32_t i = 0; i < bufferCount; ++i)
        sources[i] = currentKeys != nullptr ? currentKeys[i] : ConstantBufferKeyHandle(layout.bufferKeys[i]);
    const uint32_t support = GetInstancingSupportFlags();
    uint32_t sizedCount = instanceCount;
    // Rounds up to a multiple of 32 but not past the limit: 33 becomes 64, or 50 when maxInstances
    // is 50.
    if (layout.dynamicCount && (support & kInstancingRoundedCount))
        sizedCount = std::min(layout.maxInstances, (instanceCount + 31) & ~31u);

    // The output keys carry the new sizes in their size half.
    uint64_t outputKeys[256];
    for (int32_t i = 0; i < bufferCount; ++i)
    {
        const InstancedPropertyEntry& last = layout.entries[layout.lastEntryPerBuffer[i]];
        // Full strides for all instances but the last, which needs only the bytes up to its
        // furthest value. Ten instances with stride 80 and end offset 72 take 9 * 80 + 72 = 792
        // bytes.
        out.sizes[i] = (instanceCount - 1) * last.stride + last.EndOffset();
        uint64_t key = layout.bufferKeys[i];
        if (layout.dynamicCount)
        {
            // Rounds up to a multiple of 2048, so 792 bytes become 2048 and nearby counts share a
            // size.
            const uint32_t rounded = ((sizedCount - 1) * last.stride + last.EndOffset() + 2047) & ~2047u;
            const uint32_t size = (support & kInstancingExactSize) ? out.sizes[i] : rounded;
            // The low half of the key stays as declared and the high half takes the new byte size.
            key = (key & 0xFFFFFFFFull) | uint64_t(size) << 32;
        }
        outputKeys[i] = key;
        out.keys[i] = ConstantBufferKeyHandle(key);
    }
    if (layout.dynamicCount)
        device.SetConstantBuffers(sources, outputKeys, bufferCount, int32_t(sizedCount));
    // The scratch is sized by the real instance count even when the bound buffers are rounded up,
    // so with 33 rounded to 64 only 33 instances are to be filled.
    device.AllocateConstantBufferScratch(out.data, out.sizes, bufferCount);
}
