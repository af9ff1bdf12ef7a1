// A compute kernel variant built for the device, and the checks, bindings
// and constant-buffer values of a dispatch.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/memory/MemoryManager.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/TextureIDAllocator.h"
#include "graphics/device/TextureIDReuseCount.h"
#include "graphics/shaders/ComputeShader.h"
#include "graphics/shaders/ComputeShaderData.h"
#include "graphics/shaders/ComputeShaderRuntime.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderPropertyLookup.h"
#include "graphics/shaders/ShaderPropertySheet.h"

// Builds a kernel variant's device program and binding tables, then prepares and issues dispatches
// with them. BuildKernelVariant lays out one memory block for the constant buffers of the kernel's
// slots and creates slot tables that run parallel to the compiled resource lists. At dispatch,
// PrepareDispatch resolves textures, buffers and outputs by name, first from the kernel's own
// bindings and then from the shader state. It then checks that they are set, fills the constant
// buffers and hands everything to the device. Dispatch and DispatchIndirect only launch what
// PrepareDispatch returned, and a null variant stops them. Indices found by name are cached in the
// variant between dispatches.
void LogComputeError(int32_t instanceID, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The format attribute lets GCC and Clang check the arguments against a literal format text, so a
// change to a message must keep its conversions and its arguments in step.
void LogComputeErrorOnce(int32_t instanceID, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace
{
// Or'ed into the bind point of a constant-buffer slot whose data comes from a buffer outside the
// shader's own block, so bind point 2 becomes 0x80000002.
constexpr int32_t kExternalBindPoint = int32_t(0x80000000u);

// One row of the table that turns missing requirement bits into readable names for the error in
// PrepareDispatch.
struct RequirementName
{
    uint64_t bit;
    const char* name;
};
// Several names may share a bit, and each of them is printed: a missing 0x8000 lists both
// 'randomWrite' and 'uav'. A required bit without a row still blocks the dispatch but adds no name
// to the message.
constexpr RequirementName kRequirementNames[] = {
    {0x2, "interpolators10"},
    {0x4, "interpolators32"},
    {0x8, "mrt4"},
    {0x20, "derivatives"},
    {0x40, "sampleLOD"},
    {0x80, "fragCoord"},
    {0x200, "interpolators15"},
    {0x200, "integers"},
    {0x400, "2darray"},
    {0x800, "instancing"},
    {0x1000, "geometry"},
    {0x2000, "cubearray"},
    {0x4000, "compute"},
    {0x8000, "randomWrite"},
    {0x8000, "uav"},
    {0x10000, "tessHW"},
    {0x20000, "tessellation"},
    {0x40000, "sparsetex"},
    {0x80000, "framebufferfetch"},
    {0x80000, "fbfetch"},
    {0x10, "mrt8"},
    {0x100000, "msaatex"},
    {0x200000, "setrtarrayindexfromanyshader"},
    {0x400000, "wavebasic"},
    {0x800000, "wavevote"},
    {0x1000000, "waveballot"},
    {0x2000000, "wavemath"},
    {0x4000000, "wavemultiprefix"},
    {0x8000000, "quadshuffle"},
    {0x10000000, "int64"},
    {0x20000000, "native16bit"},
    {0x40000000, "barycentrics"},
};

// Keys the device tells compute constant buffers apart by: never an address or a buffer id.
ConstantBufferHandle* NewConstantBufferKey()
{
    // The atomic counter gives each caller a different key, also across threads and shaders. Keys
    // of external buffers are made from a 32-bit word in FillConstantBuffers, so on a 64-bit
    // target they cannot equal one of these values.
    static std::atomic<uint64_t> s_Next{0x7F00000000000000ull};
    return reinterpret_cast<ConstantBufferHandle*>(uintptr_t(s_Next.fetch_add(1)));
}

bool SupportsCompute() { return (GetGraphicsCaps().shaderCaps & kShaderRequireCompute) != 0; }

// The first texture or buffer property of the sheet: its first word and, for textures, the dimension.
bool FindSheetResource(const ShaderPropertySheet& sheet, FastPropertyName name, int32_t type, int32_t& id, int32_t* dimension)
{
    // When nothing is found, id and dimension keep what the caller put there, so callers must set
    // their fallback values before the call.
    const int32_t index = sheet.FindPropertyIndex(name, type);
    if (index < 0)
        return false;
    const uint8_t* value = sheet.GetValueData() + ShaderPropertyDescriptor::Offset(sheet.GetDescriptor(index));
    std::memcpy(&id, value, 4);
    // The dimension is the second 32-bit word of a texture value. Buffer lookups pass null, so
    // that word is not read for them.
    if (dimension != nullptr)
        std::memcpy(dimension, value + 4, 4);
    return true;
}

// A property's value found for a constant-buffer parameter: bytes and how many are there.
struct FoundValue
{
    // Null means that nothing was found, which is what a default-constructed result says;
    // FillParameter then writes zeros.
    const void* bytes = nullptr;
    size_t size = 0;
    // True for bytes taken from the shader's own parameter values: they are copied as they are,
    // with no conversion to integer and no spreading of array elements.
    bool raw = false;
};

// Picks the lookup by the parameter's shape and works out how many bytes may be read from the
// result. One column is read as floats, one row as vectors with matrices as the second choice, and
// other shapes as matrices.
FoundValue LookupSheetValue(const ShaderPropertySheet& sheet, const ComputeShaderParam& param)
{
    PropertyLookupResult found{};
    size_t elementBytes = 0;
    if (param.colCount == 1)
        found = LookupFloatProperty(sheet, sheet, param.name), elementBytes = 4;
    else if (param.rowCount == 1)
    {
        found = LookupVectorProperty(sheet, sheet, param.name), elementBytes = 16;
        // A one-row parameter can also be fed from a matrix property. The element size has to
        // change with the lookup, because it bounds the bytes copied later.
        if (found.source == kPropertyDefault)
            found = LookupMatrixProperty(sheet, sheet, param.name), elementBytes = 64;
    }
    else
        found = LookupMatrixProperty(sheet, sheet, param.name), elementBytes = 64;
    if (found.source == kPropertyDefault || found.source == kPropertyNoName || found.value == nullptr)
        return {};
    // A builtin name decides the size of its value whatever shape the parameter declares, so it
    // overrides the size chosen above.
    if (param.name.IsBuiltinTexture())
        elementBytes = sizeof(BuiltinTextureValue);
    else if (param.name.IsBuiltinVector())
        elementBytes = 16;
    else if (param.name.IsBuiltinMatrix())
        elementBytes = 64;
    // The smaller of the declared and the found count wins, with zero counted as one. A vector
    // array declared with 4 elements and found with 2 gives 2 * 16 = 32 readable bytes.
    const size_t elements = std::min<size_t>(std::max<uint32_t>(param.arraySize, 1), size_t(std::max(found.count, 1)));
    return {found.value, elements * elementBytes, false};
}

// Converting a float outside the integer's range is undefined in C++, so the ends are clamped
// first: 2.7 gives 2, -1e10 gives INT32_MIN and 1e10 gives INT32_MAX.
int32_t TruncateToInt(float value)
{
    // The negated comparison also catches NaN, which fails every ordering test and ends up as 0.
    if (!(value > -2147483648.0f))
        return value < 0 ? INT32_MIN : 0;
    // The float literal rounds up to 2147483648, so every value that reaches the cast fits in an
    // int32_t.
    return value >= 2147483647.0f ? INT32_MAX : int32_t(value);
}
uint32_t TruncateToUnsigned(float value)
{
    // Negative values, zero and NaN all give 0, so -1.5 does not wrap to a large number.
    if (!(value > 0.0f))
        return 0;
    return value >= 4294967295.0f ? UINT32_MAX : uint32_t(value);
}

// A kernel keeps the id it was given after the texture is destroyed; once the
// allocator handed the id to another texture the binding holds no texture.
TextureID CurrentTexture(ComputeKernelTextureBinding& bound)
{
    const uint64_t now = GetTextureIDReuseCount();
    // The stored count marks when the texture was last known to be current. While the count has
    // not moved the allocator need not be asked.
    if (bound.currentAt == now)
        return bound.texture;
    // The zero is written into the kernel's binding itself, so the loss lasts beyond this dispatch
    // and CheckAllPropertiesSet reports the property as not set.
    if (GetTextureIDAllocator().WasReusedSince(bound.texture, bound.currentAt))
        bound.texture = 0;
    bound.currentAt = now;
    return bound.texture;
}

// The runtime constant buffer a kernel's slot names; a slot past the stored indices names its own position.
uint32_t RuntimeBufferOf(const ComputeShaderKernel& kernel, size_t slot)
{
    // With stored indices {2, 0}, slot 0 names buffer 2, slot 1 names buffer 0 and slot 3 names
    // buffer 3. The result may lie past the runtime buffers, so callers compare it with
    // m_ConstantBuffers.size() before using it.
    return slot < kernel.cbVariantIndices.size() ? kernel.cbVariantIndices[slot] : uint32_t(slot);
}

// The bytes a parameter takes inside its constant buffer, with array elements and matrix columns
// counted as 16 bytes each. A plain 3-column value takes 12 bytes, a scalar array of 3 takes 48, a
// 4x4 matrix 64 and an array of two such matrices 128.
size_t ParameterLength(const ComputeShaderParam& p)
{
    if (p.rowCount < 2)
        return p.arraySize != 0 ? size_t(p.arraySize) * 16 : size_t(p.colCount) * 4;
    return size_t(p.colCount) * (p.arraySize != 0 ? size_t(p.arraySize) * 16 : 16);
}
} // namespace

// Creates the program and fills the variant's parallel arrays, one entry per compiled resource in
// the same order. The later steps use one index for both sides, so an entry must be pushed even
// for a slot that binds nothing.
void ComputeShader::BuildKernelVariant(uint32_t kernelIndex, ComputeKernelVariant& variant)
{
    const ComputeShaderKernel& kernel = *variant.kernel;
    if (kernel.code.empty())
        return;
    // The block's size and offsets are 32-bit: stored sizes past that leave the kernel without a program.
    uint64_t blockBytes = 0;
    // The sum is taken in 64 bits and before the program is created. An oversized kernel therefore
    // keeps no program, and the 32-bit offsets built below cannot wrap.
    for (size_t slot = 0; slot < kernel.cbs.size(); ++slot)
    {
        const uint32_t runtimeIndex = RuntimeBufferOf(kernel, slot);
        if (runtimeIndex < m_ConstantBuffers.size())
            blockBytes += uint64_t(std::max(m_Selected->constantBuffers[size_t(m_ConstantBuffers[runtimeIndex]->layout)].byteSize, 0));
    }
    if (blockBytes > UINT32_MAX)
    {
        LogComputeError(GetInstanceID(), "The constant buffers of ComputeShader '%s' kernel '%s' take %llu bytes, more than one block holds.",
                        GetName(), KernelName(kernelIndex), static_cast<unsigned long long>(blockBytes));
        return;
    }
    GfxDevice& device = *GetGfxDevice();
    char name[512];
    std::snprintf(name, sizeof(name), "%s.%s", GetName(), KernelName(kernelIndex));
    variant.program = device.CreateComputeProgram({kernel.code.data(), kernel.code.size(), name});

    const struct
    {
        size_t count;
        size_t limit;
        // These texts reach the logger through a variable, so the compiler cannot check them at
        // the call. Each must take two ints and then two strings, in that order.
        const char* message;
    } limits[] = {
        {kernel.cbs.size(), 16, "There are more constant buffers (%d) than the maximum supported (%d) in ComputeShader '%s' kernel '%s'."},
        {kernel.textures.size(), 64, "There are more textures (%d) than the maximum supported (%d) in ComputeShader '%s' kernel '%s'."},
        {kernel.builtinSamplers.size(), 32, "There are more texture samplers (%d) than the maximum supported (%d) in ComputeShader '%s' kernel '%s'."},
        {kernel.inBuffers.size(), 32, "There are more buffers (%d) than the maximum supported (%d) in ComputeShader '%s' kernel '%s'."},
        {kernel.outBuffers.size(), 8, "There are more uavs (%d) than the maximum supported (%d) in ComputeShader '%s' kernel '%s'."},
    };
    // A count above its limit is logged and the build carries on; it does not by itself leave the
    // kernel without a program.
    for (const auto& limit : limits)
        if (limit.count > limit.limit)
            LogComputeError(GetInstanceID(), limit.message, int32_t(limit.count), int32_t(limit.limit), GetName(), KernelName(kernelIndex));

    // Slots are packed one after another: buffers of 64 and 32 bytes get offsets 0 and 64 in a
    // block of 96 bytes. FillConstantBuffers repeats this sum to restore an offset, so both must
    // count sizes the same way.
    uint32_t offset = 0;
    for (size_t slot = 0; slot < kernel.cbs.size(); ++slot)
    {
        const uint32_t runtimeIndex = RuntimeBufferOf(kernel, slot);
        if (runtimeIndex >= m_ConstantBuffers.size())
        {
            // A slot naming no buffer of the platform variant binds nothing.
            variant.cbHandles.push_back(nullptr);
            variant.cbSizes.push_back(0);
            variant.cbOffsets.push_back(offset);
            variant.cbBindPoints.push_back(-1);
            variant.cbExternal.push_back(0);
            continue;
        }
        ComputeRuntimeConstantBuffer& runtime = *m_ConstantBuffers[runtimeIndex];
        const ComputeShaderCB& layout = m_Selected->constantBuffers[size_t(runtime.layout)];
        // A negative stored size counts as zero, as it does in the sum checked above.
        const uint32_t size = uint32_t(std::max(layout.byteSize, 0));
        // Runtime buffers are shared by the kernels of the shader. The first variant that uses one
        // creates its key and its items, one per layout parameter, and later variants find the
        // counts equal and reuse both.
        if (runtime.items.size() != layout.params.size())
        {
            runtime.handle = NewConstantBufferKey();
            for (size_t p = 0; p < layout.params.size(); ++p)
            {
                // A value index of -1 means that the shader holds no value of its own for this
                // parameter, which sends FillParameter to the shader state.
                ComputeConstantBufferItem item{runtime.layout, int32_t(p), -1, 1};
                for (size_t v = 0; v < m_ParameterValues.size(); ++v)
                {
                    if (m_ParameterValues[v]->name != layout.params[p].name)
                        continue;
                    item.value = int32_t(v);
                    // The item count is read before the item is pushed, so it is the index the
                    // item is about to get. The user entry lets a parameter value lead back to the
                    // items it feeds.
                    m_ParameterValues[v]->users.push_back({runtimeIndex, uint32_t(runtime.items.size())});
                }
                runtime.items.push_back(item);
            }
        }
        variant.cbHandles.push_back(runtime.handle);
        variant.cbSizes.push_back(size);
        variant.cbOffsets.push_back(offset);
        variant.cbBindPoints.push_back(kernel.cbs[slot].bindPoint);
        variant.cbExternal.push_back(0);
        offset += size;
    }
    variant.blockSize = offset;
    if (offset != 0)
    {
        variant.block = static_cast<uint8_t*>(VISTREL_MALLOC_ALIGNED(MemLabelId::Shader, offset, 16));
        // Parameters that do not fit their buffer are skipped when the block is filled, so their
        // bytes read as zero rather than as leftover heap contents.
        std::memset(variant.block, 0, offset);
    }
    for (const ComputeShaderResource& texture : kernel.textures)
    {
        // The -1 marks a slot whose name has not yet been found among the kernel's own bindings;
        // the same holds for the output slots below.
        variant.textureSlots.push_back({-1, texture.texDimension});
        variant.textures.push_back({0, texture.bindPoint, texture.samplerBindPoint});
    }
    for (const ComputeShaderResource& buffer : kernel.inBuffers)
    {
        variant.bufferSlots.push_back({});
        variant.buffers.push_back({0, uint32_t(buffer.bindPoint)});
    }
    for (const ComputeShaderResource& output : kernel.outBuffers)
    {
        variant.outputSlots.push_back({-1, 0, output.texDimension});
        variant.outputs.push_back({0, 0, 0, uint32_t(output.bindPoint)});
    }
}

// Gives each texture and input buffer its current id. A name the kernel has itself wins over the
// state; a name it lacks is searched again at each dispatch, so a binding made later is picked up.
void ComputeShader::ResolveBindings(uint32_t kernelIndex, ComputeKernelVariant& variant, const GlobalShaderState& state)
{
    ComputeKernelRuntime& kernel = *m_Kernels[kernelIndex];
    const ComputeShaderKernel& compiled = *variant.kernel;
    for (size_t t = 0; t < variant.textureSlots.size(); ++t)
    {
        ComputeKernelVariant::TextureSlot& slot = variant.textureSlots[t];
        // Once found, the index is kept and the name is not searched again. It stays right only
        // while the entries of the kernel's list keep their positions.
        if (slot.resolved < 0)
            slot.resolved = kernel.textures.Find(compiled.textures[t].name);
        if (slot.resolved >= 0)
        {
            ComputeKernelTextureBinding& bound = kernel.textures.values[size_t(slot.resolved)];
            variant.textures[t].texture = CurrentTexture(bound);
            slot.dimension = bound.dimension;
            continue;
        }
        // Only what this dispatch's state holds: an earlier state's texture is not kept.
        int32_t id = 0, dimension = compiled.textures[t].texDimension;
        FindSheetResource(state, compiled.textures[t].name, kShaderPropertyTexture, id, &dimension);
        variant.textures[t].texture = id;
        slot.dimension = dimension;
    }
    for (size_t b = 0; b < variant.bufferSlots.size(); ++b)
    {
        ComputeKernelVariant::BufferSlot& slot = variant.bufferSlots[b];
        if (slot.resolved < 0)
            slot.resolved = kernel.buffers.Find(compiled.inBuffers[b].name);
        int32_t id = 0;
        if (slot.resolved >= 0)
            variant.buffers[b].buffer = kernel.buffers.values[size_t(slot.resolved)];
        else
        {
            FindSheetResource(state, compiled.inBuffers[b].name, kShaderPropertyBuffer, id, nullptr);
            variant.buffers[b].buffer = GfxBufferID(id);
        }
    }
}

// An output may be a buffer or a texture. The kernel's own buffers are tried first, then its
// textures, then a buffer of the state and last a texture of the state. Returns false only for a
// texture that does not allow random writes.
bool ComputeShader::ResolveOutputs(uint32_t kernelIndex, ComputeKernelVariant& variant, const GlobalShaderState& state)
{
    ComputeKernelRuntime& kernel = *m_Kernels[kernelIndex];
    const ComputeShaderKernel& compiled = *variant.kernel;
    for (size_t o = 0; o < variant.outputSlots.size(); ++o)
    {
        ComputeKernelVariant::OutputSlot& slot = variant.outputSlots[o];
        const FastPropertyName name = compiled.outBuffers[o].name;
        ComputeRandomWriteBinding& output = variant.outputs[o];
        // The bind point carries the kind of resource in its kComputeRandomWriteTextureSlot bit.
        // Each branch that binds something must set or clear that bit, because the check and the
        // device bindings choose between buffer and texture by it.
        uint32_t& bindPoint = output.slot;
        int32_t texture = -1;
        if (slot.resolved < 0)
        {
            slot.resolved = kernel.buffers.Find(name);
            if (slot.resolved >= 0)
            {
                // Kind 0 says that the cached index points into the kernel's buffers, kind 1 into
                // its textures. The same number means different things in the two lists, so index
                // and kind must be stored together.
                slot.kind = 0;
                output.buffer = kernel.buffers.values[size_t(slot.resolved)];
                bindPoint &= ~kComputeRandomWriteTextureSlot;
                continue;
            }
            texture = kernel.textures.Find(name);
        }
        else if (slot.kind == 0 && !kernel.buffers.values.empty())
        {
            output.buffer = kernel.buffers.values[size_t(slot.resolved)];
            bindPoint &= ~kComputeRandomWriteTextureSlot;
            continue;
        }
        else if (slot.kind == 1)
            texture = slot.resolved;
        if (texture >= 0)
        {
            ComputeKernelTextureBinding& bound = kernel.textures.values[size_t(texture)];
            if (bound.notRandomWrite != 0)
            {
                // Dropping the cached index makes the next dispatch look the name up afresh, so a
                // buffer bound under this name by then can take the slot.
                slot.resolved = -1;
                LogComputeErrorOnce(GetInstanceID(),
                                    "Compute shader (%s): Property (%s) at kernel index (%i): Attempting to bind texture as UAV but the texture "
                                    "wasn't created with the UAV usage flag set!",
                                    GetName(), name.GetName(), int32_t(kernelIndex));
                return false;
            }
            slot.resolved = texture;
            slot.kind = 1;
            output.texture = CurrentTexture(bound);
            output.mip = bound.mip;
            slot.dimension = bound.dimension;
            bindPoint |= kComputeRandomWriteTextureSlot;
            continue;
        }
        // Results from the state are not cached in the slot, since the next dispatch may come with
        // another state.
        int32_t id = 0, dimension = 0;
        if (FindSheetResource(state, name, kShaderPropertyBuffer, id, nullptr))
            output.buffer = GfxBufferID(id), bindPoint &= ~kComputeRandomWriteTextureSlot;
        else if (FindSheetResource(state, name, kShaderPropertyTexture, id, &dimension))
            output.texture = id, output.mip = 0, slot.dimension = dimension, bindPoint |= kComputeRandomWriteTextureSlot;
        else
        {
            // Nothing given this time: an earlier state's resource is not kept.
            output.buffer = 0;
            output.texture = 0;
        }
    }
    return true;
}

// Must run after ResolveBindings and ResolveOutputs, since it reads the ids and dimensions they
// stored. It stops at the first property that is unset or mismatched.
bool ComputeShader::CheckAllPropertiesSet(uint32_t kernel, const ComputeKernelVariant& variant)
{
    const ComputeShaderKernel& compiled = *variant.kernel;
    // Returns false so that a caller can log and fail in one statement.
    const auto notSet = [&](FastPropertyName name) {
        LogComputeErrorOnce(GetInstanceID(), "Compute shader (%s): Property (%s) at kernel index (%i) is not set", GetName(), name.GetName(),
                            int32_t(kernel));
        return false;
    };
    for (size_t t = 0; t < variant.textureSlots.size(); ++t)
    {
        const int32_t declared = compiled.textures[t].texDimension;
        if (variant.textures[t].texture == 0)
            return notSet(compiled.textures[t].name);
        if (declared != -1 && declared != variant.textureSlots[t].dimension)
        {
            LogComputeErrorOnce(0, "Compute shader (%s): Property (%s) at kernel index (%i) has mismatching texture dimension (expected %d, got %d)",
                                GetName(), compiled.textures[t].name.GetName(), int32_t(kernel), declared, variant.textureSlots[t].dimension);
            return false;
        }
    }
    for (size_t b = 0; b < variant.buffers.size(); ++b)
        if (variant.buffers[b].buffer == 0)
            return notSet(compiled.inBuffers[b].name);
    for (size_t o = 0; o < variant.outputSlots.size(); ++o)
    {
        const FastPropertyName name = compiled.outBuffers[o].name;
        if ((variant.outputs[o].slot & kComputeRandomWriteTextureSlot) != 0)
        {
            const int32_t declared = compiled.outBuffers[o].texDimension;
            if (variant.outputs[o].texture == 0)
                return notSet(name);
            if (declared != -1 && declared != variant.outputSlots[o].dimension)
            {
                LogComputeErrorOnce(0,
                                    "Compute shader (%s): Property (%s) at kernel index (%i) has mismatching output texture dimension (expected %d, "
                                    "got %d)",
                                    GetName(), name.GetName(), int32_t(kernel), declared, variant.outputSlots[o].dimension);
                return false;
            }
        }
        else if (variant.outputs[o].buffer == 0 && std::strstr(name.GetName(), "_counterBuf") == nullptr)
            return notSet(name);
    }
    return true;
}

// Writes one parameter at its offset from destination, which is the start of its own buffer inside
// the block. The caller must have checked that offset plus length fits, as no bound is tested
// here.
void ComputeShader::FillParameter(const ComputeRuntimeConstantBuffer& buffer, uint32_t itemIndex, uint8_t* destination,
                                  const GlobalShaderState& state)
{
    const ComputeConstantBufferItem& item = buffer.items[itemIndex];
    const ComputeShaderParam& param = m_Selected->constantBuffers[size_t(item.layout)].params[size_t(item.param)];
    uint8_t* target = destination + param.offset;
    const size_t length = ParameterLength(param);
    FoundValue found;
    if (item.value >= 0)
        found = {m_ParameterValues[size_t(item.value)]->bytes, size_t(m_ParameterValues[size_t(item.value)]->length), true};
    else
        found = LookupSheetValue(state, param);
    // A parameter without a value is cleared, so that what an earlier dispatch wrote there does
    // not stay in the block.
    if (found.bytes == nullptr)
    {
        std::memset(target, 0, length);
        return;
    }
    // Sheet values are floats, while these types are stored as integers. Given 2.7, each of them
    // stores 2; given -1.0, types 1 and 4 store -1 and type 5 stores 0.
    if (!found.raw && param.colCount == 1 && param.arraySize < 2 && (param.type == 1 || param.type == 4 || param.type == 5))
    {
        float value = 0;
        std::memcpy(&value, found.bytes, 4);
        const int32_t asSigned = TruncateToInt(value);
        const uint32_t asUnsigned = TruncateToUnsigned(value);
        std::memcpy(target, param.type == 5 ? static_cast<const void*>(&asUnsigned) : static_cast<const void*>(&asSigned), 4);
        return;
    }
    if (!found.raw && param.colCount == 1 && param.arraySize >= 2)
    {
        // Each scalar of an array starts its own 16-byte element.
        const size_t elements = std::min<size_t>(param.arraySize, found.size / 4);
        std::memset(target, 0, length);
        for (size_t e = 0; e < elements; ++e)
            std::memcpy(target + e * 16, static_cast<const uint8_t*>(found.bytes) + e * 4, 4);
        return;
    }
    // The smaller size bounds the copy on both sides: it neither reads past the value found nor
    // writes past the parameter.
    std::memcpy(target, found.bytes, std::min(length, found.size));
}

// For each slot, chooses between a buffer bound from outside under the layout's name and the
// shader's own values written into the variant's block. Slots that name no runtime buffer keep the
// empty entry they were built with.
void ComputeShader::FillConstantBuffers(ComputeKernelVariant& variant, const GlobalShaderState& state, uint32_t& changed)
{
    const ComputeShaderKernel& compiled = *variant.kernel;
    for (size_t c = 0; c < variant.cbHandles.size(); ++c)
    {
        const uint32_t runtimeIndex = RuntimeBufferOf(compiled, c);
        if (runtimeIndex >= m_ConstantBuffers.size())
            continue;
        const ComputeRuntimeConstantBuffer& runtime = *m_ConstantBuffers[runtimeIndex];
        const ComputeShaderCB& layout = m_Selected->constantBuffers[size_t(runtime.layout)];
        const uint32_t blockSize = uint32_t(std::max(layout.byteSize, 0));
        PropertyLookupResult bound = LookupConstantBufferProperty(m_OwnSheet, &state, layout.name);
        bool external = bound.value != nullptr && bound.source != kPropertyDefault && bound.source != kPropertyNoName;
        int32_t words[3] = {};
        // The three words are the buffer id, the byte offset and the byte size, where a size of 0
        // means that none was given.
        if (external)
            std::memcpy(words, bound.value, sizeof(words));
        // The kernel reads the whole block: a shorter range would have it read past what it was given.
        if (external && words[2] != 0 && uint32_t(words[2]) < blockSize)
        {
            LogComputeError(GetInstanceID(),
                            "Constant buffer '%s' of %u bytes is shorter than the %u bytes ComputeShader '%s' reads; the shader's own values are used",
                            layout.name.GetName(), uint32_t(words[2]), blockSize, GetName());
            external = false;
        }
        if (external)
        {
            variant.cbHandles[c] = reinterpret_cast<ConstantBufferHandle*>(uintptr_t(uint32_t(words[0])));
            variant.cbOffsets[c] = uint32_t(words[1]);
            // The rest of the buffer must hold the block: the device checks the size given.
            variant.cbSizes[c] = words[2] != 0 ? uint32_t(words[2]) : blockSize;
            variant.cbBindPoints[c] = compiled.cbs[c].bindPoint | kExternalBindPoint;
            variant.cbExternal[c] = 1;
            continue;
        }
        // The slot was external in an earlier dispatch, which overwrote its key, size, offset and
        // bind point. All four must be put back before the loop below writes, since that loop adds
        // the offset to the block's address.
        if (variant.cbExternal[c] != 0)
        {
            variant.cbExternal[c] = 0;
            // The remainder keeps the shift within 32 bits, so slot 33 shares bit 1 with slot 1.
            changed |= 1u << (c % 32);
            variant.cbHandles[c] = runtime.handle;
            variant.cbSizes[c] = blockSize;
            variant.cbBindPoints[c] = compiled.cbs[c].bindPoint;
            uint32_t offset = 0;
            // Adds up the sizes of the slots before this one, skipping those without a buffer:
            // with sizes 64, 32 and 16, slot 2 returns to offset 96.
            for (size_t before = 0; before < c; ++before)
            {
                const uint32_t index = RuntimeBufferOf(compiled, before);
                if (index < m_ConstantBuffers.size())
                    offset += uint32_t(std::max(m_Selected->constantBuffers[size_t(m_ConstantBuffers[index]->layout)].byteSize, 0));
            }
            variant.cbOffsets[c] = offset;
        }
        for (uint32_t i = 0; i < uint32_t(runtime.items.size()); ++i)
        {
            if (runtime.items[i].changed == 0)
                continue;
            const ComputeShaderParam& param = layout.params[size_t(runtime.items[i].param)];
            // Parameters reaching past their buffer are not written.
            if (uint64_t(param.offset) + ParameterLength(param) > variant.cbSizes[c])
                continue;
            FillParameter(runtime, i, variant.block + variant.cbOffsets[c], state);
            changed |= 1u << (c % 32);
        }
    }
}

// Returns the variant ready to launch, or null after logging the reason. The checks run from the
// cheapest precondition to the resolved bindings, and no program or binding is set on the device
// here until all of them have passed.
ComputeKernelVariant* ComputeShader::PrepareDispatch(uint32_t kernel, const GlobalShaderState* state)
{
    if (!SupportsCompute())
    {
        LogComputeError(GetInstanceID(), "Platform does not support compute shaders");
        return nullptr;
    }
    if (kernel >= uint32_t(m_Kernels.size()))
    {
        LogComputeError(GetInstanceID(), "%s.compute: Kernel index (%i) out of range", GetName(), int32_t(kernel));
        return nullptr;
    }
    if (state == nullptr)
        state = GetGlobalShaderState();
    ComputeKernelVariant* variant = state != nullptr ? GetKernelVariant(kernel, state) : nullptr;
    // A variant without a program is what BuildKernelVariant leaves for empty code or an oversized
    // block.
    if (variant == nullptr || variant->program == nullptr)
    {
        LogComputeError(GetInstanceID(), "%s.compute: Kernel at index (%i) is invalid", GetName(), int32_t(kernel));
        return nullptr;
    }
    // Keeps the bits the kernel requires and the device lacks: requirements 0xC000 with
    // capabilities 0x4000 leave 0x8000.
    const uint64_t missing = uint64_t(variant->kernel->requirements) & ~GetGraphicsCaps().shaderCaps;
    if (missing != 0)
    {
        char list[1024] = {};
        size_t used = 0;
        for (const RequirementName& row : kRequirementNames)
            if ((row.bit & missing) != 0 && used < sizeof(list))
                used += size_t(std::snprintf(list + used, sizeof(list) - used, " '%s'", row.name));
        LogComputeError(GetInstanceID(),
                        "%s.compute: Kernel at index (%i) requires features which are unavailable on the current platform -%s. Make sure "
                        "'#pragma require' is used correctly as unnecessary arguments can restrict platform reach",
                        GetName(), int32_t(kernel), list);
        return nullptr;
    }
    ResolveBindings(kernel, *variant, *state);
    if (!ResolveOutputs(kernel, *variant, *state) || !CheckAllPropertiesSet(kernel, *variant))
        return nullptr;
    uint32_t changed = 0;
    FillConstantBuffers(*variant, *state, changed);
    GfxDevice& device = *GetGfxDevice();
    device.SetComputeProgram(variant->program);
    if (!variant->cbHandles.empty() && variant->blockSize != 0)
        device.SetComputeConstantBuffers(int32_t(variant->cbHandles.size()), variant->cbHandles.data(), variant->cbSizes.data(),
                                         variant->cbOffsets.data(), variant->cbBindPoints.data(), variant->block);
    // A counter buffer may stay unbound: it is left out.
    dynamic_array<ComputeRandomWriteBinding> outputs(MemLabelId::TempAlloc);
    for (const ComputeRandomWriteBinding& output : variant->outputs)
        if ((output.slot & kComputeRandomWriteTextureSlot) != 0 || output.buffer != 0)
            outputs.push_back(output);
    // The struct holds plain pointers into the variant's arrays and the temporary output list, so
    // both must stay alive and unchanged until SetComputeResources returns.
    ComputeResourceBindings bindings;
    bindings.textures = variant->textures.data();
    bindings.textureCount = int32_t(variant->textures.size());
    bindings.buffers = variant->buffers.data();
    bindings.bufferCount = int32_t(variant->buffers.size());
    bindings.randomWrites = outputs.data();
    bindings.randomWriteCount = int32_t(outputs.size());
    device.SetComputeResources(bindings);
    return variant;
}

bool ComputeShader::Dispatch(uint32_t kernel, int32_t x, int32_t y, int32_t z, const GlobalShaderState* state)
{
    ComputeKernelVariant* variant = PrepareDispatch(kernel, state);
    if (variant == nullptr)
        return false;
    // The counts are looked at only after preparation, so a bad kernel or a missing property is
    // reported ahead of a bad count.
    if (x < 1 || y < 1 || z < 1)
    {
        LogComputeError(GetInstanceID(), "Thread group size must be above zero");
        return false;
    }
    // The limit applies to each axis by itself: 65535 groups on one axis pass, 65536 are refused.
    if (x >= 65536 || y >= 65536 || z >= 65536)
    {
        LogComputeError(GetInstanceID(), "Thread group count is above the maximum allowed limit. Maximum allowed thread group count is 65535.");
        return false;
    }
    GetGfxDevice()->DispatchComputeProgram(variant->program, uint32_t(x), uint32_t(y), uint32_t(z));
    return true;
}

// The group counts lie in the arguments buffer at the given offset, so there are no values here
// for the range checks that Dispatch makes.
bool ComputeShader::DispatchIndirect(uint32_t kernel, GfxBufferID arguments, uint32_t offset, const GlobalShaderState* state)
{
    ComputeKernelVariant* variant = PrepareDispatch(kernel, state);
    if (variant == nullptr)
        return false;
    GetGfxDevice()->DispatchComputeProgramIndirect(variant->program, arguments, offset);
    return true;
}
