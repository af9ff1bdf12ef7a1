/*
 * Turns the serialized parameter description of a stage program into the parameter block used for
 * binding. AddProgramParameters first validates array sizes, shapes and buffer sizes, then appends
 * loose values, constant buffers with their members, textures, random writes, samplers and
 * buffers, checking device limits on the way. Several calls can fill the same block, and partial
 * constant buffers rely on this: they extend a row that an earlier call created.
 * ApplyConstantBufferBindings comes last, since it only fills in bind indices on rows that already
 * exist.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/SerializedProgramParameters.h"
#include "graphics/shaders/StagePrograms.h"
#include "graphics/shaders/StereoConstantBufferNames.h"

namespace
{
constexpr const char kInstancingPrefix[] = "ZerozaInstancing";
constexpr int32_t kMatrixColumns = 4;

struct CheckedBuiltinBuffer
{
    StereoConstantBuffer buffer;
    // Stereo buffers are the render pipeline's own when one is set.
    bool stereo;
};

constexpr CheckedBuiltinBuffer kCheckedBuffers[] = {
    {kStereoGlobals, true},
    {kStereoEyeIndex, true},
    {kStereoEyeIndices, true},
    {kDrawCallInfo, false},
};

// The renderers whose programs receive the builtin stereo and draw-call buffers.
bool ChecksBuiltinBufferSizes(int32_t deviceType)
{
    return deviceType == kGfxRendererD3D11 || deviceType == kGfxRendererPS4 || deviceType == kGfxRendererMetal ||
           deviceType == kGfxRendererPS5 || deviceType == kGfxRendererPS5NGGC;
}

const char* TextOf(const core::string& text) { return text.c_str(); }

// Decides where a constant buffer's contents come from. The name prefix is tested first and on
// every device; the builtin table counts only on the renderers listed above, and everything else
// falls back to the material properties.
int32_t BuiltinBufferKind(const ConstantBuffer& buffer, FastPropertyName name, const StageProgramSource& shader, int32_t deviceType)
{
    // The length leaves out the terminating zero, so this is a prefix test:
    // "ZerozaInstancing_Props" matches on its first 16 characters.
    if (std::strncmp(TextOf(buffer.m_Name), kInstancingPrefix, sizeof(kInstancingPrefix) - 1) == 0)
        return kConstantBufferInstancing;
    if (!ChecksBuiltinBufferSizes(deviceType))
        return kConstantBufferFromProperties;
    for (const CheckedBuiltinBuffer& checked : kCheckedBuffers)
    {
        const StereoConstantBufferName& builtin = StereoConstantBufferNames[checked.buffer];
        if (builtin.name.index != name.index)
            continue;
        // With a render pipeline set, the three stereo names count as ordinary property buffers
        // whatever their size; the draw-call buffer is still checked.
        if (checked.stereo && shader.hasDefaultRenderPipeline)
            return kConstantBufferFromProperties;
        // This compares the size as serialized, not the size rounded up to 16 that is stored in
        // the row, so the builtin sizes must be unrounded too.
        if (buffer.m_Size == builtin.size)
            return kConstantBufferNotFromProperties;
        // A size mismatch is not fatal: it is logged against the shader and the buffer is then
        // filled from properties like any other.
        const core::string message = FormatToString(
            "Expected size of %s constant buffer is %i, but found %i in shader '%s'. Stereo rendering may not work.", TextOf(buffer.m_Name),
            builtin.size, buffer.m_Size, shader.NameForMessages());
        LogEntry entry;
        entry.message = message.c_str();
        entry.mode = kLogScriptingWarning;
        entry.instanceID = shader.instanceID;
        LogMessage(entry);
        return kConstantBufferFromProperties;
    }
    return kConstantBufferFromProperties;
}

void DeclareConstantBuffer(const StageProgramSource& shader, FastPropertyName name, int32_t size)
{
    // The key holds the size in the upper half and the name index in the lower: size 64 with index
    // 7 gives 0x0000004000000007. Going through uint32_t keeps a negative index from
    // sign-extending over the size.
    const uint64_t key = uint64_t(uint32_t(size)) << 32 | uint32_t(name.index);
    // With a deferred list the key is only recorded and the device is not touched; otherwise it is
    // passed to the device at once, with no data. With neither a list nor a device, nothing
    // happens.
    if (shader.deferredConstantBuffers != nullptr)
        shader.deferredConstantBuffers->push_back(key);
    else if (GfxDevice* device = GetGfxDevice())
        device->UpdateConstantBuffer(reinterpret_cast<ConstantBufferHandle*>(static_cast<uintptr_t>(key)), nullptr, 0);
}

// Searches only the first `rows` rows, which lets a caller leave out rows it has just added.
// Returns -1 when the name is not there.
int32_t FindBufferRow(const GpuProgramParamBlock& block, FastPropertyName name, int32_t rows)
{
    for (int32_t row = 0; row < rows; ++row)
        if (block.constantBuffers[row].name.index == name.index)
            return row;
    return -1;
}

void AddStructParams(GpuProgramParamBlock& block, const ConstantBuffer& buffer, int32_t row, GpuProgramNameSet* names)
{
    dynamic_array<GpuProgramStructParam>& structs = block.constantBuffers[row].structs;
    // A partial buffer can land on a row that already has structs, so new ones go after them. With
    // 2 present, the members of the first new struct are filed under struct index 2.
    const int32_t first = int32_t(structs.size());
    structs.resize(structs.size() + buffer.m_StructParams.size());
    for (size_t k = 0; k < buffer.m_StructParams.size(); ++k)
    {
        const StructParameter& source = buffer.m_StructParams[k];
        GpuProgramStructParam& target = structs[first + k];
        target.name.Init(TextOf(source.m_Name));
        target.offset = source.m_Index;
        target.structSize = source.m_StructSize;
        target.arraySize = source.m_ArraySize;
        AddValueParameters(block, source.m_MatrixMembers, source.m_VectorMembers, row, first + int32_t(k), names);
    }
}

// Common parameters grow the list only by the complete buffers before the first partial one.
size_t GrownBufferCount(const SerializedProgramParameters& parameters, bool isCommon)
{
    if (!isCommon)
        return parameters.m_ConstantBuffers.size();
    // For the sequence complete, complete, partial, complete this gives 2: the last one gets no
    // row, and AddConstantBuffers fails when it reaches it.
    size_t count = 0;
    while (count < parameters.m_ConstantBuffers.size() && !parameters.m_ConstantBuffers[count].m_IsPartialCB)
        ++count;
    return count;
}

bool AddConstantBuffers(const SerializedProgramParameters& parameters, const StageProgramSource& shader, int32_t deviceType,
                        bool isCommon, GpuProgramParamBlock& block, GpuProgramNameSet* names)
{
    // Rows below this index come from earlier calls on the same block; they are the only ones a
    // partial buffer may extend.
    const int32_t firstRow = int32_t(block.constantBuffers.size());
    const size_t grown = GrownBufferCount(parameters, isCommon);
    block.constantBuffers.resize(firstRow + grown);
    for (size_t c = 0; c < parameters.m_ConstantBuffers.size(); ++c)
    {
        const ConstantBuffer& buffer = parameters.m_ConstantBuffers[c];
        const FastPropertyName name(TextOf(buffer.m_Name));
        // Holds for complete buffers in both modes: in common parameters, those with a row all
        // precede the first partial one, so their position in the list is also their offset from
        // firstRow.
        int32_t row = firstRow + int32_t(c);
        if (buffer.m_IsPartialCB)
        {
            // The search stops at firstRow, so a partial buffer cannot attach to a complete one
            // added by this same call; without an earlier row of that name the whole call fails.
            row = FindBufferRow(block, name, firstRow);
            if (row < 0)
                return false;
        }
        else
        {
            // A complete buffer after a partial one has no row of its own.
            if (c >= grown)
                return false;
            GpuProgramConstantBuffer& target = block.constantBuffers[row];
            target.name = name;
            // Rounds up to whole 16-byte rows: 20 becomes 32, and 32 stays 32.
            // ConstantBufferSizesFit has already run, so adding 15 cannot overflow.
            target.size = (buffer.m_Size + 15) & ~15;
            // Stays -1 until ApplyConstantBufferBindings finds a binding with this name.
            target.bindIndex = -1;
            target.kind = BuiltinBufferKind(buffer, name, shader, deviceType);
            // The rounded size is declared, so the key agrees with the size kept in the row.
            DeclareConstantBuffer(shader, name, target.size);
        }
        // Struct index -1 marks values that sit directly in the buffer. This also runs for partial
        // buffers, whose values join those already in the row.
        AddValueParameters(block, buffer.m_MatrixParams, buffer.m_VectorParams, row, -1, names);
        AddStructParams(block, buffer, row, names);
    }
    return true;
}

// A value record counts its elements in 16 bits, and the stream bound sums
// element bytes in 32: array sizes beyond that (or negative) cannot be written.
constexpr int32_t kMaxParameterArraySize = 0xFFFF;

bool ArraySizeFits(const core::string& name, int32_t arraySize, const StageProgramSource& shader)
{
    // Both ends are allowed: 0 and 65535 pass, while -1 and 65536 are reported and rejected.
    if (arraySize >= 0 && arraySize <= kMaxParameterArraySize)
        return true;
    const core::string message = FormatToString("Shader '%s' declares parameter '%s' with %d array elements, outside 0 to %d.",
                                                shader.NameForMessages(), TextOf(name), arraySize, kMaxParameterArraySize);
    LogMessageOnce(message.c_str(), kLogScriptingWarning, shader.instanceID);
    return false;
}

template<typename Parameter>
bool ArraySizesFit(const AlignedVector<Parameter>& parameters, const StageProgramSource& shader)
{
    for (const Parameter& parameter : parameters)
        if (!ArraySizeFits(parameter.m_Name, parameter.m_ArraySize, shader))
            return false;
    return true;
}

// Structure members keep no array size of their own.
bool ValueArraySizesFit(const SerializedProgramParameters& parameters, const StageProgramSource& shader)
{
    if (!ArraySizesFit(parameters.m_VectorParams, shader) || !ArraySizesFit(parameters.m_MatrixParams, shader))
        return false;
    for (const ConstantBuffer& buffer : parameters.m_ConstantBuffers)
        if (!ArraySizesFit(buffer.m_VectorParams, shader) || !ArraySizesFit(buffer.m_MatrixParams, shader))
            return false;
    // A buffer's array size below one binds one buffer.
    for (const BufferBinding& buffer : parameters.m_BufferParams)
        if (!ArraySizeFits(buffer.m_Name, std::max(buffer.m_ArraySize, 1), shader))
            return false;
    return true;
}

// Value entries are grouped by their row and column counts: a count of 0
// would sort the entry ahead of the scalars and regroup every value after it.
bool ShapeFits(const core::string& name, int32_t count, const char* what, const StageProgramSource& shader)
{
    if (count != 0)
        return true;
    const core::string message =
        FormatToString("Shader '%s' declares parameter '%s' with 0 %s.", shader.NameForMessages(), TextOf(name), what);
    LogMessageOnce(message.c_str(), kLogScriptingWarning, shader.instanceID);
    return false;
}

// Vectors are checked by their column count and matrices by their row count only, because the
// matrix column count is fixed at 4 when they are added.
bool ShapesFit(const AlignedVector<MatrixParameter>& matrices, const AlignedVector<VectorParameter>& vectors,
               const StageProgramSource& shader)
{
    for (const VectorParameter& vector : vectors)
        if (!ShapeFits(vector.m_Name, vector.m_Dim, "columns", shader))
            return false;
    for (const MatrixParameter& matrix : matrices)
        if (!ShapeFits(matrix.m_Name, matrix.m_RowCount, "rows", shader))
            return false;
    return true;
}

bool ValueShapesFit(const SerializedProgramParameters& parameters, const StageProgramSource& shader)
{
    if (!ShapesFit(parameters.m_MatrixParams, parameters.m_VectorParams, shader))
        return false;
    for (const ConstantBuffer& buffer : parameters.m_ConstantBuffers)
    {
        if (!ShapesFit(buffer.m_MatrixParams, buffer.m_VectorParams, shader))
            return false;
        // Struct members are checked here as well, since they carry a shape even though they have
        // no array size.
        for (const StructParameter& structure : buffer.m_StructParams)
            if (!ShapesFit(structure.m_MatrixMembers, structure.m_VectorMembers, shader))
                return false;
    }
    return true;
}

// A buffer's size is rounded up to whole rows of 16 bytes in 32 bits.
constexpr int32_t kMaxConstantBufferSize = INT32_MAX & ~15;

bool ConstantBufferSizesFit(const SerializedProgramParameters& parameters, const StageProgramSource& shader)
{
    for (const ConstantBuffer& buffer : parameters.m_ConstantBuffers)
    {
        // Partial buffers are skipped because their size is not read when they are merged into an
        // existing row. The upper limit is 2147483632; adding 15 for the rounding gives exactly
        // INT32_MAX, so anything larger would overflow.
        if (buffer.m_IsPartialCB || (buffer.m_Size >= 0 && buffer.m_Size <= kMaxConstantBufferSize))
            continue;
        const core::string message = FormatToString("Shader '%s' declares constant buffer '%s' of %d bytes, outside 0 to %d.",
                                                    shader.NameForMessages(), TextOf(buffer.m_Name), buffer.m_Size, kMaxConstantBufferSize);
        LogMessageOnce(message.c_str(), kLogScriptingWarning, shader.instanceID);
        return false;
    }
    return true;
}

bool WithinLimit(size_t count, int32_t limit, const char* what, const StageProgramSource& shader)
{
    // A negative limit is treated as 0. Converted directly to size_t, -1 would become a huge
    // number and let any count through.
    if (count <= size_t(limit > 0 ? limit : 0))
        return true;
    const core::string message = FormatToString("Shader '%s' uses %d %s, more than the %d supported by the current graphics device.",
                                                shader.NameForMessages(), int32_t(count), what, limit);
    LogMessageOnce(message.c_str(), kLogScriptingWarning, shader.instanceID);
    return false;
}
} // namespace

void AddValueParameters(GpuProgramParamBlock& block, const AlignedVector<MatrixParameter>& matrices,
                        const AlignedVector<VectorParameter>& vectors, int32_t row, int32_t structIndex,
                        GpuProgramNameSet* referencedNames)
{
    // Row -1 selects the block's loose values, otherwise the values of that constant buffer. Space
    // is reserved only for these direct lists, not for struct members.
    if (structIndex == -1)
    {
        dynamic_array<GpuProgramValueEntry>& list = row == -1 ? block.values : block.constantBuffers[row].values;
        list.reserve(list.size() + matrices.size() + vectors.size());
    }
    // Vectors are added before matrices, each with its own serialized offset and array size.
    for (const VectorParameter& vector : vectors)
        AddVectorParam(block, TextOf(vector.m_Name), vector.m_Index, vector.m_ArraySize, vector.m_Type, vector.m_Dim, row, structIndex,
                       referencedNames);
    for (const MatrixParameter& matrix : matrices)
        AddMatrixParam(block, TextOf(matrix.m_Name), matrix.m_Index, matrix.m_ArraySize, matrix.m_Type, matrix.m_RowCount,
                       kMatrixColumns, row, structIndex, referencedNames);
}

// Appends one set of parameters to the block. After a false result the block may already hold some
// of them, because only the checks on the first line run before anything is added; a caller must
// not treat such a block as complete.
bool AddProgramParameters(const SerializedProgramParameters& parameters, const StageProgramSource& shader, int32_t deviceType,
                          bool isCommon, GpuProgramParamBlock& block, GpuProgramNameSet* referencedNames)
{
    // Evaluation stops at the first failing check, so one bad parameter is reported and the block
    // is left untouched.
    if (!ValueArraySizesFit(parameters, shader) || !ValueShapesFit(parameters, shader) || !ConstantBufferSizesFit(parameters, shader))
        return false;
    AddValueParameters(block, parameters.m_MatrixParams, parameters.m_VectorParams, -1, -1, referencedNames);
    if (!AddConstantBuffers(parameters, shader, deviceType, isCommon, block, referencedNames))
        return false;

    const GraphicsCaps& caps = GetGraphicsCaps();
    for (const TextureParameter& texture : parameters.m_TextureParams)
        AddTextureParam(block, TextOf(texture.m_Name), texture.m_Index, texture.m_SamplerIndex, texture.m_MultiSampled, texture.m_Dim,
                        referencedNames);
    // The limit applies to the block's whole list, including entries from earlier calls, so a set
    // that fits alone can still fail here. A list of 130 against a limit of 128 is rejected.
    if (!WithinLimit(block.textures.size(), caps.maxTexturesPerShader, "texture parameters", shader))
        return false;
    for (const UAVParameter& uav : parameters.m_UAVParams)
        AddRandomWriteParam(block, TextOf(uav.m_Name), uav.m_Index, uav.m_OriginalIndex, referencedNames);
    if (!WithinLimit(block.randomWrites.size(), caps.maxRandomWriteTargets, "random write textures", shader))
        return false;
    // Each sampler is packed into one 64-bit value, sampler in the upper half and bind point in
    // the lower: sampler 3 at bind point 2 becomes 0x0000000300000002.
    for (const SamplerParameter& sampler : parameters.m_Samplers)
        AddSamplerParam(block, uint64_t(sampler.sampler) << 32 | uint32_t(sampler.bindPoint));
    for (const BufferBinding& buffer : parameters.m_BufferParams)
        AddBufferParam(block, TextOf(buffer.m_Name), buffer.m_Index, buffer.m_ArraySize, referencedNames);
    return true;
}

// Must run after the constant buffers have been added, since it searches the rows by name and
// creates none.
void ApplyConstantBufferBindings(const AlignedVector<BufferBinding>& bindings, GpuProgramParamBlock& block)
{
    for (const BufferBinding& binding : bindings)
    {
        const FastPropertyName name(TextOf(binding.m_Name));
        const int32_t row = FindBufferRow(block, name, int32_t(block.constantBuffers.size()));
        // A binding without a matching row is ignored, and if a name is listed twice the later
        // index wins.
        if (row >= 0)
            block.constantBuffers[row].bindIndex = binding.m_Index;
    }
}
