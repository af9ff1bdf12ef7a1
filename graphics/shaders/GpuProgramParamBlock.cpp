/*
 * Gathers what a GPU program reads into a parameter block, then sorts and measures it so that a
 * value stream can be written from it. The adding functions append entries, turn names into
 * property names and note the ones that are not builtin in an optional shared name set.
 * FinalizeParamBlock then orders each value list by class, fills the class counts, bounds the
 * stream's size and stamps a layout version. The counts and the bound describe the lists as they
 * stood at that moment, so an entry added later is covered by neither.
 */
#include "graphics/shaders/GpuProgramParamBlock.h"

#include <algorithm>
#include <atomic>

#include "core/memory/MemoryManager.h"

namespace
{
// Serves both as the size of a record's header word and as that of the terminator word ending a
// value list.
constexpr uint32_t kHeaderBytes = 4;
constexpr uint32_t kScalarBytes = 4;
constexpr uint32_t kVectorBytes = 16;
constexpr uint32_t kMatrixBytes = 64;
constexpr uint32_t kTextureBindingBytes = 16;
constexpr uint32_t kSamplerBytes = 8;
constexpr uint32_t kConstantBufferBindingBytes = 16;
// A record header holds its entry's index in 15 bits, and index 0x7FFF with
// the largest count is the terminator: a list indexes entries 0 to 0x7FFE.
constexpr size_t kMaxValueListEntries = 0x7FFF;

// Names that are not builtin: interned ones, and the uninitialised name.
bool IsSharedName(FastPropertyName name) { return name.index == FastPropertyName::kUninitialized || uint32_t(name.index) < 0x40000000u; }

void NoteName(GpuProgramNameSet* names, FastPropertyName name)
{
    // The set is optional; a caller without one still gets its entry registered.
    if (names != nullptr && IsSharedName(name))
        names->Insert(name);
}

// Matrices go last whatever their shape: one of a single row would otherwise sort among the vectors.
bool ByClass(const GpuProgramValueEntry& a, const GpuProgramValueEntry& b)
{
    // When exactly one of the two is a matrix, a comes first if b is the matrix.
    if (a.isMatrix != b.isMatrix)
        return b.isMatrix;
    if (a.rows != b.rows)
        return a.rows < b.rows;
    // With equal rows the narrower entry goes first, which puts the one-column scalars at the
    // front, where ClassifyValues counts them.
    return a.columns < b.columns;
}

// Sorts scalars, then vectors, then matrices, and counts each class.
void ClassifyValues(dynamic_array<GpuProgramValueEntry>& values, int32_t& scalars, int32_t& vectors, int32_t& matrices)
{
    // Stable, so entries of one shape keep the order they were added in, and record indexes follow
    // from that order alone.
    std::stable_sort(values.begin(), values.end(), ByClass);
    const int32_t total = int32_t(values.size());
    scalars = 0;
    // Counts the leading run, which is complete only because the list is sorted. Column counts 4,
    // 1, matrix, 1 become 1, 1, 4, matrix: two scalars, one vector, one matrix.
    while (scalars < total && values[scalars].columns == 1 && !values[scalars].isMatrix)
        ++scalars;
    vectors = 0;
    while (scalars + vectors < total && !values[scalars + vectors].isMatrix)
        ++vectors;
    matrices = total - scalars - vectors;
}

// A scalar name may be found both as float and as integer data, which writes two records.
// Summed in 64 bits: stored array sizes make lists of many gigabytes.
uint64_t ValueListBytes(const dynamic_array<GpuProgramValueEntry>& values, int32_t scalars, int32_t vectors)
{
    // The list's terminator word, present even when there are no values.
    uint64_t bytes = kHeaderBytes;
    for (int32_t i = 0; i < int32_t(values.size()); ++i)
    {
        // The cast turns a negative stored size into a huge one: -1 counts as 4294967295 elements,
        // so the bound passes 32 bits and the block is refused instead of getting a bound that is
        // too small.
        const uint64_t n = uint32_t(values[i].ElementCount());
        // One single scalar, vector and matrix take 2 * (4 + 4) = 16, 4 + 16 = 20 and 4 + 64 = 68
        // bytes, which with the terminator makes 108.
        if (i < scalars)
            bytes += 2 * (kHeaderBytes + kScalarBytes * n);
        else if (i < scalars + vectors)
            bytes += kHeaderBytes + kVectorBytes * n;
        else
            bytes += kHeaderBytes + kMatrixBytes * n;
    }
    return bytes;
}

GpuProgramValueEntry MakeValue(const char* name, int32_t offset, int32_t arraySize, int32_t dataType, int32_t rows, int32_t columns, bool isMatrix)
{
    GpuProgramValueEntry entry;
    entry.name.Init(name);
    entry.offset = offset;
    entry.arraySize = arraySize;
    entry.dataType = dataType;
    entry.rows = uint8_t(rows);
    entry.columns = uint8_t(columns);
    entry.isMatrix = isMatrix;
    return entry;
}

void AddValue(GpuProgramParamBlock& block, const GpuProgramValueEntry& entry, int32_t constantBuffer, int32_t structIndex,
              GpuProgramNameSet* names)
{
    // A structure member stays out of the value lists, so it is neither sorted nor counted in the
    // stream bound. It needs a valid constant-buffer index as well.
    if (structIndex != -1)
    {
        GpuProgramStructMember member;
        member.name = entry.name;
        member.offset = entry.offset;
        member.arraySize = entry.arraySize;
        member.dataType = entry.dataType;
        member.rows = entry.rows;
        member.columns = entry.columns;
        block.constantBuffers[constantBuffer].structs[structIndex].members.push_back(member);
    }
    else if (constantBuffer >= 0)
        block.constantBuffers[constantBuffer].values.push_back(entry);
    else
        block.values.push_back(entry);
    NoteName(names, entry.name);
}
}  // namespace

void GpuProgramNameSet::Insert(FastPropertyName name)
{
    // The exchange returns the previous value, so 0 means this thread took the lock. Others spin,
    // which suits the short search and insertion done while it is held.
    while (lock.exchange(1, std::memory_order_acquire) != 0)
    {
    }
    // The first name not below the new one is either the name itself or the place that keeps the
    // order: 5 goes between 3 and 8, while a second 8 changes nothing.
    int32_t* position = std::lower_bound(names.begin(), names.end(), name.index);
    if (position == names.end() || *position != name.index)
        names.insert(position, name.index);
    lock.store(0, std::memory_order_release);
}

GpuProgramParamBlock* NewGpuProgramParamBlock(GpuProgramParamBlock** owner)
{
    GpuProgramParamBlock* block = VISTREL_NEW(GpuProgramParamBlock, MemLabelId::Shader)();
    *owner = block;
    return block;
}

void DeleteGpuProgramParamBlock(GpuProgramParamBlock* block)
{
    if (block != nullptr)
        VISTREL_DELETE(block, MemLabelId::Shader);
}

int32_t AddConstantBuffer(GpuProgramParamBlock& block, const char* name, int32_t size, int32_t kind)
{
    GpuProgramConstantBuffer& buffer = block.constantBuffers.emplace_back();
    buffer.name.Init(name);
    buffer.size = size;
    buffer.kind = kind;
    // The index stays valid through FinalizeParamBlock, which sorts the values inside the buffers
    // but not the buffers themselves.
    return int32_t(block.constantBuffers.size()) - 1;
}

int32_t AddStructParam(GpuProgramParamBlock& block, int32_t constantBuffer)
{
    block.constantBuffers[constantBuffer].structs.emplace_back();
    return int32_t(block.constantBuffers[constantBuffer].structs.size()) - 1;
}

void AddSamplerParam(GpuProgramParamBlock& block, uint64_t samplerWord) { block.samplers.push_back(samplerWord); }

void AddVectorParam(GpuProgramParamBlock& block, const char* name, int32_t offset, int32_t arraySize, int32_t dataType, int32_t columns,
                    int32_t constantBuffer, int32_t structIndex, GpuProgramNameSet* names)
{
    AddValue(block, MakeValue(name, offset, arraySize, dataType, 1, columns, false), constantBuffer, structIndex, names);
}

void AddMatrixParam(GpuProgramParamBlock& block, const char* name, int32_t offset, int32_t arraySize, int32_t dataType, int32_t rows,
                    int32_t columns, int32_t constantBuffer, int32_t structIndex, GpuProgramNameSet* names)
{
    // Only a matrix outside structures can be a per-draw one. Its place is recorded in the binding
    // table, and a second registration of the same matrix overwrites the first.
    int32_t perDraw = -1;
    if (structIndex == -1 && FindBuiltinPerDrawMatrix(name, &perDraw))
    {
        GpuProgramPerDrawBinding& binding = block.perDrawMatrices[perDraw];
        binding.offset = offset;
        binding.rows = uint16_t(rows);
        binding.columns = uint16_t(columns);
        if (constantBuffer >= 0)
        {
            // The key combines size and name, so the buffer must already have both: size 256 with
            // name index 7 gives 0x0000010000000007.
            binding.constantBufferKey = block.constantBuffers[constantBuffer].Key();
            binding.constantBufferIndex = constantBuffer;
        }
        // Object-to-world and world-to-object come only from the draw.
        if (perDraw <= 1)
            return;
    }
    // The remaining per-draw matrices get here too, so they are both bound specially and listed as
    // ordinary values.
    AddValue(block, MakeValue(name, offset, arraySize, dataType, rows, columns, true), constantBuffer, structIndex, names);
}

void AddTextureParam(GpuProgramParamBlock& block, const char* name, int32_t bindIndex, int32_t samplerIndex, bool multisampled,
                     int32_t dimension, GpuProgramNameSet* names)
{
    GpuProgramTextureEntry& entry = block.textures.emplace_back();
    entry.name.Init(name);
    entry.bindIndex = bindIndex;
    entry.samplerIndex = samplerIndex;
    entry.multisampled = multisampled;
    entry.dimension = dimension;
    NoteName(names, entry.name);
}

void AddRandomWriteParam(GpuProgramParamBlock& block, const char* name, int32_t bindIndex, int32_t originalIndex, GpuProgramNameSet* names)
{
    GpuProgramRandomWriteEntry& entry = block.randomWrites.emplace_back();
    entry.name.Init(name);
    entry.bindIndex = bindIndex;
    entry.originalIndex = originalIndex;
    NoteName(names, entry.name);
}

void AddBufferParam(GpuProgramParamBlock& block, const char* name, int32_t bindIndex, int32_t arraySize, GpuProgramNameSet* names)
{
    GpuProgramBufferEntry& entry = block.buffers.emplace_back();
    entry.name.Init(name);
    entry.bindIndex = bindIndex;
    entry.arraySize = arraySize;
    NoteName(names, entry.name);
}

uint32_t ConstantBufferValueBytes(const GpuProgramConstantBuffer& buffer)
{
    // The narrowing loses nothing once FinalizeParamBlock has returned true, since it checks each
    // buffer's bytes against 32 bits.
    return uint32_t(ValueListBytes(buffer.values, buffer.scalarCount, buffer.vectorCount));
}

bool FinalizeParamBlock(GpuProgramParamBlock& block)
{
    // Must come before the sizes are summed, because ValueListBytes tells the classes apart by
    // these counts.
    ClassifyValues(block.values, block.scalarCount, block.vectorCount, block.matrixCount);
    bool fits = block.values.size() <= kMaxValueListEntries;
    uint64_t bytes = ValueListBytes(block.values, block.scalarCount, block.vectorCount);
    for (GpuProgramConstantBuffer& buffer : block.constantBuffers)
    {
        ClassifyValues(buffer.values, buffer.scalarCount, buffer.vectorCount, buffer.matrixCount);
        // A buffer's records may also go to a stream of their own (the per-material one).
        const uint64_t bufferBytes = ValueListBytes(buffer.values, buffer.scalarCount, buffer.vectorCount);
        fits &= buffer.values.size() <= kMaxValueListEntries && bufferBytes <= UINT32_MAX;
        // Streams built from one sheet also write the values of instancing buffers.
        bytes += buffer.kind != kConstantBufferNotFromProperties ? bufferBytes : kHeaderBytes;
    }
    // From here on the terms mirror the sections WriteStream writes after the values; a section
    // changed there needs its term changed here. Random-write targets have no section.
    bytes += kTextureBindingBytes * uint64_t(block.textures.size()) + 4;
    bytes += 4;
    // An index word, a count word and the ids: a declared size of 0 takes 12 bytes, a size of 3
    // takes 20.
    for (const GpuProgramBufferEntry& entry : block.buffers)
        bytes += 8 + 4 * uint64_t(std::max(entry.arraySize, 1));
    bytes += 4 + kSamplerBytes * uint64_t(block.samplers.size());
    // Assumes that every constant buffer is bound by id, on top of the records already counted for
    // it, so this is an upper bound.
    bytes += 4 + kConstantBufferBindingBytes * uint64_t(block.constantBuffers.size());
    const bool streamable = fits && bytes <= UINT32_MAX;
    block.valueStreamSize = streamable ? uint32_t(bytes) : 0;
    // The counter starts at 0 and the first block gets 1, which leaves 0 for blocks never
    // finalized. Only uniqueness matters, so relaxed order is enough.
    static std::atomic<uint64_t> s_LastLayoutVersion{0};
    block.layoutVersion = s_LastLayoutVersion.fetch_add(1, std::memory_order_relaxed) + 1;
    return streamable;
}
