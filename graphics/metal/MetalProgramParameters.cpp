// Writing a program's per-draw values into its constant buffers and binding
// the buffers its value stream names.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/math/HalfFloat.h"
#include "core/strings/DynamicArray.h"
#include "graphics/device/GfxResourceTable.h"
#include "graphics/device/GfxTextureBinding.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalContext.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/GpuProgramValueStream.h"

namespace
{
constexpr uint32_t kIndexMask = 0x7FFF;
// Values up to this size are staged on the stack; larger ones take a temporary heap array.
constexpr size_t kStackStagingBytes = 2000;
constexpr int32_t kGpuDataIntAlias = 5;

// Walks the value stream without any bounds check. The stream must be well formed, and code that
// skips a record must still consume exactly its bytes, or every later read is misplaced.
class StreamReader
{
public:
    explicit StreamReader(const uint8_t* position) : m_Position(position) {}
    uint32_t Word()
    {
        // Copied with memcpy because a word may sit at any byte position.
        uint32_t value;
        std::memcpy(&value, m_Position, sizeof(value));
        m_Position += sizeof(value);
        return value;
    }
    const uint8_t* Take(size_t size)
    {
        const uint8_t* at = m_Position;
        m_Position += size;
        return at;
    }
    const uint8_t* Position() const { return m_Position; }
    void Seek(const uint8_t* position) { m_Position = position; }

private:
    const uint8_t* m_Position;
};

// Truncates toward zero; values outside the integer range saturate, NaN gives 0.
int32_t TruncateToInt(float value)
{
    // Tested first because clamp lets NaN through, and casting NaN to an integer is undefined.
    if (std::isnan(value))
        return 0;
    // The largest float below 2^31. INT32_MAX itself would round up to 2^31, which does not fit
    // the cast.
    constexpr float kLimit = 2147483520.0f;
    return static_cast<int32_t>(std::clamp(value, -kLimit, kLimit));
}

// Values already in the parameter's form go straight into the buffer.
bool IsStoredAsIs(bool integer, int32_t type)
{
    // Integers match the two int types and floats the float type; every other pairing goes through
    // ConvertValues.
    return integer ? type == kGpuDataInt || type == kGpuDataIntAlias : type == kGpuDataFloat;
}

// Converts `count` 32-bit values not stored as is to `type`; returns the bytes written to `out`.
size_t ConvertValues(const uint8_t* data, int32_t count, bool integer, int32_t type, uint8_t* out)
{
    // Output is packed tightly in the target type. No type takes more than 4 bytes, so `out` needs
    // at most 4 * count.
    for (int32_t i = 0; i < count; ++i)
    {
        float asFloat;
        int32_t asInt;
        // The same 32 bits are loaded both ways; `integer` says which reading is meaningful.
        std::memcpy(&asFloat, data + 4 * i, 4);
        std::memcpy(&asInt, data + 4 * i, 4);
        if (type == kGpuDataBool)
            out[i] = integer ? asInt != 0 : asFloat != 0.0f;
        else if (type == kGpuDataHalf || type == kGpuDataShort)
        {
            uint16_t half;
            if (integer)  // a half holds the number; a short its low 16 bits
                half = type == kGpuDataHalf ? FloatToHalf(static_cast<float>(asInt)) : static_cast<uint16_t>(asInt);
            else
                half = type == kGpuDataHalf ? FloatToHalf(asFloat) : static_cast<uint16_t>(TruncateToInt(asFloat));
            std::memcpy(out + 2 * i, &half, 2);
        }
        else if (integer)
        {
            // Integers not stored as is and not narrowed above become floats; large ones round to
            // the nearest float.
            const float value = static_cast<float>(asInt);
            std::memcpy(out + 4 * i, &value, 4);
        }
        else
        {
            const int32_t value = TruncateToInt(asFloat);
            std::memcpy(out + 4 * i, &value, 4);
        }
    }
    // Three bools give 3 bytes, three halves or shorts 6, three floats or ints 12.
    if (type == kGpuDataBool)
        return size_t(count);
    return (type == kGpuDataHalf || type == kGpuDataShort) ? 2 * size_t(count) : 4 * size_t(count);
}

// Bytes one element of the entry at `index` takes in the stream.
size_t StreamElementSize(int32_t index, int32_t scalars, int32_t vectors)
{
    // Entries are ordered scalars, vectors, matrices, so the index alone gives the size. With 2
    // scalars and 3 vectors, index 1 takes 4 bytes, index 4 takes 16 and index 5 takes 64.
    if (index < scalars)
        return 4;
    return index < scalars + vectors ? 16 : 64;
}
}  // namespace

void WriteProgramValue(MetalBindingState& state, int32_t binding, const GpuProgramValueEntry& entry, const uint8_t* data, int32_t count,
                       bool integer, bool tessellationForm)
{
    // A binding of -1 means the constant buffer was not found; the value is dropped.
    if (binding < 0 || count <= 0)
        return;
    int32_t values;
    const uint8_t* source = data;
    // Scalars of an array spread to 16-byte steps in the tessellation form.
    uint8_t spreadStack[kStackStagingBytes];
    dynamic_array<uint8_t> spreadHeap(MemLabelId::TempAlloc);
    // `values` counts 32-bit components to write. In the tessellation form narrow vectors stop at
    // the last element's own columns: two 3-column vectors give 3 + 4 = 7 values, 28 bytes, so
    // whatever follows the last one is not overwritten.
    if (entry.isMatrix)
        values = 16 * count;
    else if (entry.columns == 1)
    {
        values = count;
        if (tessellationForm && entry.arraySize > 0 && entry.rows == 1)
        {
            // The last scalar takes no padding. Three scalars land at bytes 0, 16 and 32 and give
            // 9 values, 36 bytes.
            values = 4 * count - 3;
            const size_t bytes = 4 * size_t(values);
            uint8_t* spread = bytes <= sizeof(spreadStack) ? spreadStack : (spreadHeap.resize_uninitialized(bytes), spreadHeap.data());
            // The gaps between the scalars are written to the constant buffer too, so they must
            // not hold stack garbage.
            std::memset(spread, 0, bytes);
            for (int32_t k = 0; k < count; ++k)
                std::memcpy(spread + 16 * k, data + 4 * k, 4);
            // `source` now points into the staging memory, which is why both buffers are declared
            // at function scope.
            source = spread;
        }
    }
    else if (tessellationForm && entry.columns < 4)
        values = entry.columns + 4 * (count - 1);
    else
        values = entry.columns == 2 ? 2 * count : 4 * count;

    if (IsStoredAsIs(integer, entry.dataType))
    {
        state.WriteConstants(binding, static_cast<uint32_t>(entry.offset), source, 4u * static_cast<uint32_t>(values));
        return;
    }
    // Sized for 4 bytes per value, the widest form ConvertValues writes; `written` is smaller for
    // bools, halves and shorts.
    const size_t bytes = 4 * size_t(values);
    uint8_t stagingStack[kStackStagingBytes];
    dynamic_array<uint8_t> stagingHeap(MemLabelId::TempAlloc);
    uint8_t* staging = bytes <= sizeof(stagingStack) ? stagingStack : (stagingHeap.resize_uninitialized(bytes), stagingHeap.data());
    const size_t written = ConvertValues(source, values, integer, entry.dataType, staging);
    state.WriteConstants(binding, static_cast<uint32_t>(entry.offset), staging, static_cast<uint32_t>(written));
}

// Reads the stream strictly in order: loose values, one list per constant buffer, textures,
// buffers, samplers, then constant buffers supplied by graphics buffers. The program's constant
// buffers must already be registered with the binding state, as BindPrograms does, or their values
// are dropped. Returns the position after the last record.
const uint8_t* GpuProgramMetal::ApplyParameters(MetalContext& context, const GpuProgramParamBlock& params, const uint8_t* stream)
{
    MetalBindingState& state = context.GetBindingState();
    const int32_t stage = stageKind;
    StreamReader reader(stream);
    // Reads records up to the terminator. Header 0x00030002 means entry 2 with 3 elements; a
    // separate bit marks integer data.
    auto readRecords = [&](const dynamic_array<GpuProgramValueEntry>& entries, int32_t scalars, int32_t vectors, int32_t binding) {
        for (uint32_t header = reader.Word(); header != kValueStreamTerminator; header = reader.Word())
        {
            const int32_t index = static_cast<int32_t>(header & kIndexMask);
            const int32_t count = static_cast<int32_t>(header >> 16);
            // The data is taken before the binding and index are tested, so an ignored record
            // still moves the reader to the next header.
            const uint8_t* data = reader.Take(StreamElementSize(index, scalars, vectors) * size_t(count));
            if (binding >= 0 && index < static_cast<int32_t>(entries.size()))
                WriteProgramValue(state, binding, entries[index], data, count, (header & kValueStreamIntegerBit) != 0,
                                  HasTessellationComputeForm());
        }
    };
    // Values outside constant buffers have no place on this device.
    readRecords(params.values, params.scalarCount, params.vectorCount, -1);
    // Each buffer has its own terminated list, which must be read even when the buffer has no
    // binding.
    for (const GpuProgramConstantBuffer& buffer : params.constantBuffers)
        readRecords(buffer.values, buffer.scalarCount, buffer.vectorCount, state.FindConstantBuffer(buffer.Key()));

    GfxDeviceMetalBase* device = context.GetDevice();
    // Without a device the bindings are stepped over: the argument reads the count word first,
    // then Take skips that many records.
    if (device != nullptr)
        reader.Seek(ApplyTextureBindings(reader.Position(), *device, stage));
    else
        reader.Take(sizeof(GfxTextureBinding) * reader.Word());

    // Each entry has a count and that many ids, ending at an all-ones word. The ids are consumed
    // even when the entry is skipped, and the first one is bound.
    for (uint32_t entry = reader.Word(); entry != ~0u; entry = reader.Word())
    {
        const uint32_t count = reader.Word();
        const uint8_t* ids = reader.Take(4 * size_t(count));
        if (count == 0 || entry >= params.buffers.size())
            continue;
        uint32_t id;
        std::memcpy(&id, ids, sizeof(id));
        // The low 16 bits of the bind index are the buffer slot.
        const uint32_t word = static_cast<uint32_t>(params.buffers[entry].bindIndex);
        state.BindBufferById(stage, id, word & 0xFFFF, false);
    }

    // Samplers are stored as 64-bit items after a count, and are skipped in the same way without a
    // device.
    if (device != nullptr)
        reader.Seek(ApplySamplerBindings(reader.Position(), *device, stage));
    else
        reader.Take(sizeof(uint64_t) * reader.Word());

    const uint32_t supplied = reader.Word();
    for (uint32_t i = 0; i < supplied; ++i)
    {
        // The record names a constant buffer by index, then a graphics buffer id and a byte
        // offset; the fourth word goes to the range check with the offset. Id 0 supplies nothing.
        int32_t record[4];
        std::memcpy(record, reader.Take(sizeof(record)), sizeof(record));
        const int32_t bufferIndex = record[0];
        if (record[1] == 0 || bufferIndex < 0 || bufferIndex >= static_cast<int32_t>(params.constantBuffers.size()))
            continue;
        const GpuProgramConstantBuffer& block = params.constantBuffers[bufferIndex];
        // The key finds the binding, and the binding gives this stage's slot; either can be
        // missing, which leaves -1.
        const int32_t binding = state.FindConstantBuffer(block.Key());
        const int32_t slot = binding >= 0 ? state.GetBinding(binding).bindIndex[stage] : -1;
        // An id naming no live buffer must leave the constant buffer's own data bound.
        const BufferMetal* supplier = static_cast<const BufferMetal*>(GetGfxBufferTable().Get(static_cast<uint32_t>(record[1])));
        const BufferMetal::Version* version = supplier != nullptr ? supplier->GetCurrentVersion() : nullptr;
        // An instancing block is declared for the most instances: a draw reads only those it draws.
        const uint32_t blockSize = block.kind == kConstantBufferInstancing ? 0u : uint32_t(std::max(block.size, 0));
        // A version exists only when the supplier does, so the dereference is reached with a live
        // buffer. If a test fails, the constants written earlier stay bound.
        if (slot < 0 || version == nullptr || !ConstantRangeFits(version->storage, *supplier, uint32_t(record[2]), uint32_t(record[3]), blockSize))
            continue;
        // The buffer's own contents replace the constants: they are not bound over it.
        state.UnbindStageIndex(slot, stage);
        // The parameter is a stage index and hides the stream reader of the same name.
        const auto bindFor = [&](int32_t reader) {
            state.BindBufferById(reader, static_cast<uint32_t>(record[1]), static_cast<uint32_t>(slot), false);
            // BindBufferById must run first, as the record's offset is added to the slot's: a slot
            // offset of 256 and a record offset of 64 bind at 320.
            if (record[2] != 0)
                state.SetBuffer(reader, slot, state.GetSlotBuffer(reader, slot), state.GetSlotOffset(reader, slot) + uint32_t(record[2]), false);
        };
        bindFor(stage);
        // The patch kernel runs this program's code: it reads the same range.
        if (GetPatchKernel() != nullptr)
            bindFor(kMetalStageCompute);
    }
    // Handed back so the caller can continue with whatever follows in the stream.
    return reader.Position();
}

// Index 0 is the vertex program and index 1 the fragment program. The steps depend on their order:
// old bindings are cleared, both programs' constant buffers are registered, the streams write into
// them, and the per-draw matrices are located last.
void MetalContext::BindPrograms(GpuProgramMetal* const programs[2], const GpuProgramParamBlock* const params[2],
                                const uint8_t* const streams[2])
{
    // Binding indices found before this point must not be used afterwards; the matrix targets are
    // rebuilt below for that reason.
    m_BindingState.ResetConstantBufferBindings();
    for (int32_t i = 0; i < 2; ++i)
    {
        const int32_t stage = kMetalStageVertex + i;
        m_BoundPrograms[i] = programs[i];
        // Parameters are remembered only together with a program.
        m_BoundParams[i] = programs[i] != nullptr ? params[i] : nullptr;
        if (programs[i] == nullptr || params[i] == nullptr)
            continue;
        // A program's constant buffers take the buffer slots in their order; those past the last slot have none.
        const dynamic_array<GpuProgramConstantBuffer>& buffers = params[i]->constantBuffers;
        for (int32_t slot = 0; slot < std::min(static_cast<int32_t>(buffers.size()), kMetalBufferSlotCount); ++slot)
            m_BindingState.AddConstantBuffer(buffers[slot].Key(), static_cast<uint32_t>(buffers[slot].size),
                                             buffers[slot].kind == kConstantBufferInstancing, stage, slot);
    }
    // A separate loop, so that lookups by key already see the buffers of both stages. A null
    // stream leaves that program's values unwritten.
    for (int32_t i = 0; i < 2; ++i)
        if (programs[i] != nullptr && params[i] != nullptr && streams[i] != nullptr)
            programs[i]->ApplyParameters(*this, *params[i], streams[i]);

    for (int32_t matrix = 0; matrix < kBuiltinPerDrawMatrixCount; ++matrix)
    {
        MetalPerDrawMatrixTarget& target = m_PerDrawMatrixTargets[matrix];
        // Reset for every matrix, so one that neither program reads keeps no target from the
        // previous pair.
        target = MetalPerDrawMatrixTarget();
        for (int32_t i = 0; i < 2; ++i)
        {
            if (programs[i] == nullptr || params[i] == nullptr)
                continue;
            const GpuProgramPerDrawBinding& binding = params[i]->perDrawMatrices[matrix];
            // A negative offset means the program does not read this matrix. A constant buffer
            // that got no slot is not found and is skipped the same way.
            const int32_t index = binding.offset >= 0 ? m_BindingState.FindConstantBuffer(binding.constantBufferKey) : -1;
            if (index < 0)
                continue;
            const int32_t stage = kMetalStageVertex + i;
            // Both stages may read the same matrix at different places, so each sets its own bit
            // and has its own binding and offset.
            target.stageMask |= 1u << stage;
            target.binding[stage] = index;
            target.offset[stage] = binding.offset;
        }
    }
}
