/*
 * Holds a recorded command stream and rewrites its variable parts for each replay. For every patch
 * kind, EvaluatePatches builds a packed block of values from a property sheet and the builtin
 * parameters, and ApplyPatches copies such a block into the recorded bytes. GetPatchBlockSize
 * gives the room a block needs. All three walk the same patch list in the same order, so their
 * element counts and strides must agree. Presents are rewritten in the same way, and a reference
 * count keeps the list alive.
 */
#include "graphics/device/ThreadedDisplayList.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/math/Matrix4x4f.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxTextureBinding.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/ShaderPropertySheet.h"

namespace
{
// Bytes per element, indexed by GfxPatchKind like the property types below; both tables must
// follow the enum's order.
constexpr size_t kElementSizes[kGfxPatchKindCount] = {4, 4, 16, 64, sizeof(GfxTextureBinding), 4};
constexpr int32_t kPropertyTypes[kGfxPatchKindCount] = {kShaderPropertyFloat, kShaderPropertyInt, kShaderPropertyVector,
                                                        kShaderPropertyMatrix, kShaderPropertyTexture, kShaderPropertyBuffer};

// Elements a patch writes: one binding per texture patch.
size_t PatchElements(int32_t kind, const ValueStreamPatch& patch)
{
    // A negative count becomes 0 here; cast directly to size_t it would turn into an enormous
    // length.
    return kind == kGfxPatchTexture ? 1 : static_cast<size_t>(std::max(patch.declaredCount, 0));
}

void FillMissing(int32_t kind, uint8_t* destination, size_t elements)
{
    if (kind != kGfxPatchMatrix)
    {
        std::memset(destination, 0, elements * kElementSizes[kind]);
        return;
    }
    Matrix4x4f identity;
    identity.SetIdentity();
    for (size_t i = 0; i < elements; ++i)
        std::memcpy(destination + i * sizeof(identity), &identity, sizeof(identity));
}

// Copies what the builtin table holds from the name's index on; returns the elements copied.
size_t CopyBuiltin(FastPropertyName name, const BuiltinShaderParamValues& builtins, uint8_t* destination, size_t elements)
{
    const auto copy = [&](const auto* table, size_t tableSize) {
        const size_t first = static_cast<size_t>(name.BuiltinIndex());
        // An index past the table's end gives 0 rather than a wrapped subtraction. With 4 elements
        // wanted and the name 3 entries before the end, 3 are copied and the caller fills the
        // last.
        const size_t available = first < tableSize ? std::min(elements, tableSize - first) : 0;
        std::memcpy(destination, table + first, available * sizeof(*table));
        return available;
    };
    if (name.IsBuiltinVector())
        return copy(builtins.vectors, static_cast<size_t>(kBuiltinVectorParamCount));
    if (name.IsBuiltinMatrix())
        return copy(builtins.matrices, static_cast<size_t>(kBuiltinMatrixParamCount));
    // A builtin name that is neither vector nor matrix copies nothing, so the caller fills the
    // whole patch with defaults.
    return 0;
}

// Copies up to `elements` values of the property; returns the elements copied.
size_t CopyProperty(int32_t kind, FastPropertyName name, const ShaderPropertySheet* properties, uint8_t* destination, size_t elements)
{
    // A null sheet and a property that is not found take the same path: nothing copied, all
    // elements left to the caller.
    const int32_t index = properties != nullptr ? properties->FindPropertyIndex(name, kPropertyTypes[kind]) : -1;
    if (index < 0)
        return 0;
    const uint32_t descriptor = properties->GetDescriptor(index);
    // Limited by both sides: a longer property array is cut to what the stream holds, and a
    // shorter one is never read past its end.
    const size_t available = std::min(elements, static_cast<size_t>(ShaderPropertyDescriptor::ArraySize(descriptor)));
    std::memcpy(destination, properties->GetValueData() + ShaderPropertyDescriptor::Offset(descriptor), available * kElementSizes[kind]);
    return available;
}

// Subtracts instead of adding, so a large position cannot overflow. In a list of 100 bytes, 8
// bytes at position 96 fail because only 4 remain.
bool FitsInList(size_t position, size_t bytes, size_t listSize) { return position <= listSize && bytes <= listSize - position; }
}  // namespace

const dynamic_array<ValueStreamPatch>& GetPatchesOfKind(const ValueStreamPatchList& patches, int32_t kind)
{
    const dynamic_array<ValueStreamPatch>* const lists[kGfxPatchKindCount] = {&patches.floats,   &patches.integers, &patches.vectors,
                                                                              &patches.matrices, &patches.textures, &patches.buffers};
    return *lists[kind];
}

dynamic_array<ValueStreamPatch>& GetPatchesOfKind(ValueStreamPatchList& patches, int32_t kind)
{
    // Casting const away is valid because the list passed in is itself not const; this keeps the
    // kind order in one table.
    return const_cast<dynamic_array<ValueStreamPatch>&>(GetPatchesOfKind(static_cast<const ValueStreamPatchList&>(patches), kind));
}

int32_t& GetPatchTotalOfKind(ValueStreamPatchList& patches, int32_t kind)
{
    int32_t* const totals[kGfxPatchKindCount] = {&patches.floatTotal,  &patches.integerTotal, &patches.vectorTotal,
                                                 &patches.matrixTotal, &patches.textureTotal, &patches.bufferTotal};
    return *totals[kind];
}

GfxRecordingContext::GfxRecordingContext(ThreadedStreamBuffer* recordedStream) : stream(recordedStream), patches(MemLabelId::DynamicArray) {}

void GfxRecordingContext::Reset()
{
    // Each kind's total is cleared along with its list, so the next recording starts counting from
    // zero. The stream pointer stays as it is.
    for (int32_t kind = 0; kind < kGfxPatchKindCount; ++kind)
    {
        GetPatchesOfKind(patches, kind).clear();
        GetPatchTotalOfKind(patches, kind) = 0;
    }
    presents.clear();
    singleUse = false;
    programsBound = false;
    valuesSet = 0;
}

ThreadedDisplayList::ThreadedDisplayList(GfxDeviceClient& client, const void* bytes, size_t size, const ValueStreamPatchList& patches,
                                         const dynamic_array<GfxListPresent>& presents, GpuProgram* const* boundPrograms)
    : m_Client(client), m_Bytes(MemLabelId::DynamicArray), m_Patches(patches), m_Presents(presents), m_BindsPrograms(boundPrograms != nullptr)
{
    m_Bytes.resize_uninitialized(size, true);
    // An empty recording skips the copy, so `bytes` is not read when `size` is 0.
    if (size > 0)
        std::memcpy(m_Bytes.data(), bytes, size);
    if (boundPrograms != nullptr)
        std::copy(boundPrograms, boundPrograms + kGfxProgramStageCount, m_BoundPrograms);
}

void ThreadedDisplayList::Release()
{
    // fetch_sub returns the count before the decrement, so 1 marks the last holder. The
    // acquire-release order makes the other holders' earlier writes visible before deletion. A
    // caller must not touch the list after giving up its own reference.
    if (m_References.fetch_sub(1, std::memory_order_acq_rel) == 1)
        VISTREL_DELETE(this, MemLabelId::GfxDevice);
}

void ThreadedDisplayList::Call(const ShaderPropertySheet* properties)
{
    // A graphics job calls on its own client, so the call lands in the job's
    // stream, in order with its commands and with its builtins.
    GfxDeviceClient* caller = dynamic_cast<GfxDeviceClient*>(GetGfxDevice());
    // The cast gives null when the current device is not a client. A client with a different
    // worker is also passed over, since its commands go to another render thread.
    if (caller == nullptr || &caller->GetWorker() != &m_Client.GetWorker())
        caller = &m_Client;
    caller->CallDisplayList(*this, properties);
}

// Call this to size the buffer before EvaluatePatches, which writes without checking its length.
// Two vector patches of 3 and 1 elements need 4 * 16 = 64 bytes.
size_t ThreadedDisplayList::GetPatchBlockSize(int32_t kind) const
{
    size_t elements = 0;
    for (const ValueStreamPatch& patch : GetPatchesOfKind(m_Patches, kind))
        elements += PatchElements(kind, patch);
    return elements * kElementSizes[kind];
}

void ThreadedDisplayList::EvaluatePatches(int32_t kind, const ShaderPropertySheet* properties, const BuiltinShaderParamValues& builtins,
                                          uint8_t* block) const
{
    for (const ValueStreamPatch& patch : GetPatchesOfKind(m_Patches, kind))
    {
        FastPropertyName patchName;
        patchName.index = patch.name;
        const size_t elements = PatchElements(kind, patch);
        if (kind == kGfxPatchTexture)
        {
            // The binding's slot and sampler stay as recorded; only the texture
            // changes, so the render thread never writes the bytes read here.
            GfxTextureBinding binding;
            // A patch outside the list leaves the binding's other fields at their defaults but
            // still fills its place in the block.
            if (FitsInList(patch.position, sizeof(binding), m_Bytes.size()))
                std::memcpy(&binding.bindIndex, m_Bytes.data() + patch.position + offsetof(GfxTextureBinding, bindIndex),
                            sizeof(binding) - offsetof(GfxTextureBinding, bindIndex));
            binding.texture = ResolvePatchedTexture(patch, properties, &builtins);
            std::memcpy(block, &binding, sizeof(binding));
        }
        else
        {
            const size_t copied = patchName.IsBuiltin() ? CopyBuiltin(patchName, builtins, block, elements)
                                                        : CopyProperty(kind, patchName, properties, block, elements);
            // For a vector patch of 4 elements whose property has 3, the first 48 bytes are copied
            // and the 16 from offset 48 on are zeroed.
            if (copied < elements)
                FillMissing(kind, block + copied * kElementSizes[kind], elements - copied);
        }
        block += elements * kElementSizes[kind];
    }
}

void ThreadedDisplayList::ApplyPatches(int32_t kind, const uint8_t* block)
{
    for (const ValueStreamPatch& patch : GetPatchesOfKind(m_Patches, kind))
    {
        const size_t bytes = PatchElements(kind, patch) * kElementSizes[kind];
        // A texture patch overwrites just the id at the start of the binding, although its block
        // entry is a whole GfxTextureBinding. The slot and sampler bytes, which EvaluatePatches
        // reads, thus stay untouched.
        const size_t written = kind == kGfxPatchTexture ? sizeof(TextureID) : bytes;
        if (FitsInList(patch.position, bytes, m_Bytes.size()))
            std::memcpy(m_Bytes.data() + patch.position, block, written);
        // Advances by the full entry even when the patch was skipped or only partly written;
        // otherwise every later patch would read the wrong values.
        block += bytes;
    }
}

void ThreadedDisplayList::ApplyPresents(const uint8_t* records)
{
    // `records` must hold one GfxCmdPresentFrame per recorded present, packed without gaps. A
    // present that does not fit still uses up its record, keeping the rest matched.
    for (const GfxListPresent& present : m_Presents)
    {
        if (FitsInList(present.position, sizeof(GfxCmdPresentFrame), m_Bytes.size()))
            std::memcpy(m_Bytes.data() + present.position, records, sizeof(GfxCmdPresentFrame));
        records += sizeof(GfxCmdPresentFrame);
    }
}
