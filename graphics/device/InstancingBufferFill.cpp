/*
 * Fills the scratch memory of instancing buffers with per-instance values for explicit draws.
 * FillInstancingBuffersFromArrays resolves where each entry's values come from once, then walks
 * the instances in blocks; FillBlock sends each entry of a block either to FillFromArrays or, for
 * builtins, to FillBuiltin. An EntryWrite carries the destination and the writer for the entry's
 * scalar kind, so the fill functions deal only with float sources and instance ranges. Instance
 * indices stay absolute throughout, and the chunk's first instance is subtracted when addresses
 * are formed.
 */
#include "graphics/device/InstancingBufferFill.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/Matrix4x4f.h"
#include "core/strings/DynamicArray.h"
#include "graphics/device/InstancedDrawSource.h"
#include "graphics/device/InstancingLayout.h"
#include "graphics/device/InstancingValueWriters.h"
#include "graphics/shaders/BuiltinInstancedProperties.h"
#include "graphics/shaders/ShaderPropertySheet.h"

namespace
{
// Used with a source stride of 0, which rereads the same floats for each instance, so the array
// has to be as long as the widest value.
constexpr float kZeros[kMaxInstancedValueFloats] = {};
constexpr float kOnes[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr uint8_t kBuiltinRenderingLayer = 0;
constexpr uint8_t kBuiltinSHFirst = 4;
constexpr uint8_t kBuiltinSHBFirst = 7;
constexpr uint8_t kBuiltinSHC = 10;
constexpr uint8_t kBuiltinProbeOcclusion = 11;
constexpr uint8_t kBuiltinObjectToWorld = 14;

// A view into a property sheet's value data, which it does not own. Null values mean the array is
// absent, and size is then 0, so range code that clamps to size covers no instance.
struct SheetArray
{
    const float* values = nullptr;
    uint32_t size = 0;
    uint32_t elementFloats = 0;

    const float* Element(uint32_t i) const { return values + size_t(i) * elementFloats; }
};

int32_t SheetTypeForShape(uint8_t shape)
{
    if (shape == kInstancedMatrix)
        return kShaderPropertyMatrix;
    return shape == kInstancedVector ? kShaderPropertyVector : kShaderPropertyFloat;
}

// Absent when the sheet's elements are narrower than the `components` read from each.
SheetArray FindArray(const ShaderPropertySheet* sheet, FastPropertyName name, int32_t type, uint32_t components)
{
    if (sheet == nullptr)
        return {};
    const int32_t index = sheet->FindPropertyIndex(name, type);
    const uint32_t elementFloats = uint32_t(GetShaderPropertyElementSize(type) / 4);
    // Wider elements are accepted: readers step by elementFloats and ignore the surplus floats.
    if (index < 0 || elementFloats < components)
        return {};
    const uint32_t descriptor = sheet->GetDescriptor(index);
    const float* values = reinterpret_cast<const float*>(sheet->GetValueData() + ShaderPropertyDescriptor::Offset(descriptor));
    return {values, uint32_t(ShaderPropertyDescriptor::ArraySize(descriptor)), elementFloats};
}

// One entry's destination for the chunk; instance indices are absolute.
struct EntryWrite
{
    // Address of the value of instance `first`, not of the buffer's start. The destination stride
    // is in bytes, while source strides are counted in floats.
    uint8_t* base;
    uint32_t stride;
    InstancedValueWriter writer;
    uint32_t first;
    uint32_t end;

    void Range(uint32_t from, uint32_t to, const float* source, uint32_t sourceStride) const
    {
        // An empty range writes nothing, which lets callers split a range at a clamped point
        // without checking whether either half is empty.
        if (to > from)
            writer(base + size_t(from - first) * stride, stride, source, sourceStride, to - from);
    }
    void One(uint32_t instance, const float* source) const { writer(base + size_t(instance - first) * stride, stride, source, 0, 1); }
};

// Maps an instance to the array element it reads, or to a negative number for none. Without an
// index list the two are equal. With the list {5, 0, 2}, instance 1 reads element 0 and instance 3
// gets -1.
int32_t ElementOf(const InstancedDrawSource& source, uint32_t instance)
{
    if (source.indexCount <= 0)
        return int32_t(instance);
    return instance < uint32_t(source.indexCount) ? source.indexList[instance] : -1;
}

const InstancedCustomData* FindCustomData(const InstancedDrawSource& source, FastPropertyName name, uint32_t valueBytes)
{
    if (source.customData == nullptr)
        return nullptr;
    const auto found = source.customData->find(name.index);
    // Elements narrower than the entry's value would be read past their end.
    if (found == source.customData->end() || found->second.ElementStride() < valueBytes || found->second.data == nullptr)
        return nullptr;
    return &found->second;
}

// What an entry reads, looked up once per fill.
struct EntryLookups
{
    SheetArray own;
    SheetArray fromMaterial;
    // The matrices of builtins 14 to 17, or the per-instance occlusion of SHC.
    SheetArray extra;
    const InstancedCustomData* custom;
};

EntryLookups LookUp(const InstancedPropertyEntry& entry, const ShaderPropertySheet* material, const InstancedDrawSource& source)
{
    static const FastPropertyName kProbesOcclusion("zeroza_ProbesOcclusion");
    EntryLookups lookups{};
    const int32_t type = SheetTypeForShape(entry.Shape());
    lookups.own = FindArray(source.sheet, entry.name, type, entry.components);
    lookups.fromMaterial = FindArray(material, entry.name, type, entry.components);
    // Custom data is looked for only when neither sheet has the name, so a material value takes
    // precedence over it.
    if (lookups.own.values == nullptr && lookups.fromMaterial.values == nullptr)
        lookups.custom = FindCustomData(source, entry.name, entry.components * 4u);
    if (entry.builtinIndex >= kBuiltinObjectToWorld && entry.builtinIndex < kBuiltinInstancedPropertyCount)
    {
        // Rounds down to the even member of the pair, which names the stored matrix: 14 and 15
        // give 14, 16 and 17 give 16. The odd ones have their values computed from that matrix.
        const uint8_t head = entry.builtinIndex - (entry.builtinIndex - kBuiltinObjectToWorld) % 2;
        lookups.extra = FindArray(source.sheet, GetBuiltinInstancedProperties()[head].baseName, kShaderPropertyMatrix, 16);
    }
    else if (entry.builtinIndex == kBuiltinSHC)
        lookups.extra = FindArray(source.sheet, kProbesOcclusion, kShaderPropertyVector, 4);
    return lookups;
}

// The draw's sheet array, else the custom data, for the instances they cover;
// the rest take the material's value or `fallback`.
void FillFromArrays(const EntryWrite& write, const EntryLookups& lookups, const InstancedDrawSource& source, const float* fallback)
{
    const SheetArray& own = lookups.own;
    const SheetArray& fromMaterial = lookups.fromMaterial;
    const float* rest = fromMaterial.values != nullptr ? fromMaterial.values : fallback;
    if (own.values != nullptr)
    {
        // For a block of instances 128 to 255, an array of 150 elements covers 128 to 149 and the
        // rest get the shared value. With 100 elements the clamp gives 128 and nothing comes from
        // the array. These sheet arrays are read by instance index, without the index list.
        const uint32_t covered = std::clamp(own.size, write.first, write.end);
        write.Range(write.first, covered, own.Element(write.first), own.elementFloats);
        write.Range(covered, write.end, rest, 0);
        return;
    }
    const InstancedCustomData* custom = lookups.custom;
    if (custom == nullptr)
    {
        write.Range(write.first, write.end, rest, 0);
        return;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(custom->data);
    const uint32_t stride = custom->ElementStride();
    // Elements lie in instance order here, so one bulk write does. It needs a stride of whole
    // floats, because the writer's source stride cannot express, say, 10 bytes.
    if (source.indexCount <= 0 && stride % sizeof(float) == 0)
    {
        const uint32_t covered = std::clamp(custom->elementCount, write.first, write.end);
        write.Range(write.first, covered, reinterpret_cast<const float*>(bytes + size_t(write.first) * stride), stride / sizeof(float));
        write.Range(covered, write.end, rest, 0);
        return;
    }
    for (uint32_t i = write.first; i < write.end; ++i)
    {
        const int32_t element = ElementOf(source, i);
        // The sign test comes first: a negative element cast to unsigned would become a huge
        // index.
        const bool present = element >= 0 && uint32_t(element) < custom->elementCount;
        write.One(i, present ? reinterpret_cast<const float*>(bytes + size_t(element) * custom->ElementStride()) : rest);
    }
}

// Inverse of the upper 3x3 with the translation carried along; zero when singular.
Matrix4x4f AffineInverse(const float* m)
{
    Matrix4x4f out;
    out.SetZero();
    // The matrix is stored by columns, so a, b, c are the first row and m[12] to m[14] the
    // translation.
    const float a = m[0], b = m[4], c = m[8], d = m[1], e = m[5], f = m[9], g = m[2], h = m[6], k = m[10];
    // Cofactors of the first row. They give the determinant and, once scaled, the first column of
    // the inverse.
    const float c00 = e * k - f * h, c01 = f * g - d * k, c02 = d * h - e * g;
    const float determinant = a * c00 + b * c01 + c * c02;
    // Squaring makes the test independent of sign, so mirrored matrices are still inverted. A
    // uniform scale of 0.0001 has determinant 1e-12, squared 1e-24, and passes; 0.00005 gives
    // about 1.6e-26 and yields the zero matrix.
    if (determinant * determinant < 1e-25f)
        return out;
    const float s = 1.0f / determinant;
    out.Get(0, 0) = c00 * s;
    out.Get(0, 1) = (c * h - b * k) * s;
    out.Get(0, 2) = (b * f - c * e) * s;
    out.Get(1, 0) = c01 * s;
    out.Get(1, 1) = (a * k - c * g) * s;
    out.Get(1, 2) = (c * d - a * f) * s;
    out.Get(2, 0) = c02 * s;
    out.Get(2, 1) = (b * g - a * h) * s;
    out.Get(2, 2) = (a * e - b * d) * s;
    // The new translation is the old one run through the inverted 3x3 and negated, so the 3x3 must
    // be complete first. Scale 2 with translation (4, 0, 0) gives scale 0.5 and translation (-2,
    // 0, 0).
    for (int row = 0; row < 3; ++row)
        out.Get(row, 3) = -(out.Get(row, 0) * m[12] + out.Get(row, 1) * m[13] + out.Get(row, 2) * m[14]);
    out.Get(3, 3) = 1.0f;
    return out;
}

// Builtins 14 to 17: the sheet's matrices through the index list, or their inverses.
void FillMatrices(const EntryWrite& write, uint8_t builtin, const EntryLookups& lookups, const InstancedDrawSource& source)
{
    const bool inverse = (builtin - kBuiltinObjectToWorld) % 2 != 0;
    const SheetArray& matrices = lookups.extra;
    if (!inverse && source.indexCount <= 0)
    {
        const uint32_t covered = std::clamp(matrices.size, write.first, write.end);
        // An absent array has size 0, so covered equals write.first and the zero fill below takes
        // the whole block.
        if (matrices.values != nullptr)
            write.Range(write.first, covered, matrices.Element(write.first), 16);
        write.Range(covered, write.end, kZeros, 0);
        return;
    }
    for (uint32_t i = write.first; i < write.end; ++i)
    {
        const int32_t element = ElementOf(source, i);
        // Instances without a matrix get zeros, not an identity, and the material is not
        // consulted.
        if (matrices.values == nullptr || element < 0 || uint32_t(element) >= matrices.size)
        {
            write.One(i, kZeros);
            continue;
        }
        const float* matrix = matrices.Element(uint32_t(element));
        if (!inverse)
        {
            write.One(i, matrix);
            continue;
        }
        const Matrix4x4f inverted = AffineInverse(matrix);
        write.One(i, inverted.m_Data);
    }
}

// Per-instance occlusion replaces SHC.w for the instances the array covers.
void ApplyOcclusionChannel(const EntryWrite& write, const InstancedPropertyEntry& entry, const EntryLookups& lookups, const InstancedDrawSource& source)
{
    // A channel outside 0 to 3 turns the replacement off, and an entry without four components has
    // no w to replace.
    if (source.occlusionChannel < 0 || source.occlusionChannel > 3 || entry.components != 4)
        return;
    const SheetArray& occlusion = lookups.extra;
    if (occlusion.values == nullptr)
        return;
    const uint32_t scalarBytes = entry.ValueSize() / entry.components;
    // A second write over the same entry, narrowed to its fourth scalar. For four floats the value
    // has 16 bytes, a scalar 4, and w starts at byte 12; the stride stays that of the whole entry.
    const EntryWrite component{write.base + 3 * scalarBytes, write.stride, FindInstancedValueWriter(entry.ScalarKind(), 1), write.first, write.end};
    const uint32_t covered = std::clamp(occlusion.size, write.first, write.end);
    // The source advances by 4 floats, one occlusion vector per instance, and the channel offset
    // picks the same component from each.
    component.Range(write.first, covered, occlusion.Element(write.first) + source.occlusionChannel, 4);
}

void FillBuiltin(const EntryWrite& write, const InstancedPropertyEntry& entry, const EntryLookups& lookups, const InstancedDrawSource& source)
{
    const uint8_t builtin = entry.builtinIndex;
    if (builtin >= kBuiltinObjectToWorld)
        return FillMatrices(write, builtin, lookups, source);
    // Values given for the whole draw win over arrays and are repeated for all instances.
    if (builtin >= kBuiltinSHFirst && builtin < kBuiltinSHBFirst && (source.givenFlags & kInstancedGivenSHA))
        return write.Range(write.first, write.end, source.shA[builtin - kBuiltinSHFirst], 0);
    // Unlike the branch above this one does not return, because SHC may still need its w replaced
    // below.
    if (builtin >= kBuiltinSHBFirst && builtin <= kBuiltinSHC && (source.givenFlags & kInstancedGivenSHB))
        write.Range(write.first, write.end, source.shB[builtin - kBuiltinSHBFirst], 0);
    else if (builtin == kBuiltinProbeOcclusion && (source.givenFlags & kInstancedGivenProbeOcclusion))
        write.Range(write.first, write.end, source.probeOcclusion, 0);
    else
    {
        // The layer's bits travel unchanged in a float: layer 1 is stored as the bit pattern 1,
        // not as 1.0f.
        const float layer[1] = {std::bit_cast<float>(source.renderingLayer)};
        const float* fallback = builtin == kBuiltinRenderingLayer ? layer : builtin == kBuiltinProbeOcclusion ? kOnes : kZeros;
        FillFromArrays(write, lookups, source, fallback);
    }
    // Must follow the fill, which writes all four components and would overwrite the replaced w.
    if (builtin == kBuiltinSHC)
        ApplyOcclusionChannel(write, entry, lookups, source);
}

void ZeroEntry(const EntryWrite& write, const InstancedPropertyEntry& entry)
{
    // Clears only the entry's own bytes in each stride, since other entries may share the rest of
    // the struct.
    for (uint32_t i = write.first; i < write.end; ++i)
        std::memset(write.base + size_t(i - write.first) * write.stride, 0, entry.ValueSize());
}
}  // namespace

namespace
{
// Instances filled together, so that every entry's writes land in the same few cache lines.
constexpr uint32_t kFillBlockInstances = 128;

// Here `first` is the chunk's first instance and blockFirst the block's. With `report` set for one
// block per fill, a bad entry is logged once and not again for each block.
void FillBlock(const InstancingFillTarget& target, uint32_t first, uint32_t blockFirst, uint32_t blockEnd, const EntryLookups* lookups,
               const InstancedDrawSource& source, bool report)
{
    const BuiltinInstancedProperty* builtins = GetBuiltinInstancedProperties();
    for (uint32_t e = 0; e < target.entryCount; ++e)
    {
        const InstancedPropertyEntry& entry = target.entries[e];
        uint8_t* buffer = static_cast<uint8_t*>(target.data[entry.bufferIndex]);
        if (buffer == nullptr)
            continue;
        // Moves the base to the block's first instance: first 100, blockFirst 228 and stride 64
        // add 128 * 64 = 8192 bytes.
        const EntryWrite write{buffer + entry.offset + size_t(blockFirst - first) * entry.stride, entry.stride,
                               FindInstancedValueWriter(entry.ScalarKind(), entry.components), blockFirst, blockEnd};
        if (write.writer == nullptr)
        {
            if (report)
                LogFormat(kLogScriptingWarning, "Instancing: Ignore property '%s' because the data type is not supported. Values are undefined.",
                          entry.name.GetName());
            // Zero is one of the undefined values, and keeps frames reproducible.
            ZeroEntry(write, entry);
            continue;
        }
        if (entry.builtinIndex == kNotBuiltinInstanced)
        {
            FillFromArrays(write, lookups[e], source, kZeros);
            continue;
        }
        // The index test runs first so that the table is not read out of range. The component
        // count must match because FillBuiltin hands the writer sources of fixed length, such as a
        // 16-float matrix.
        if (entry.builtinIndex >= kBuiltinInstancedPropertyCount || entry.components != uint32_t(builtins[entry.builtinIndex].FloatCount()))
        {
            if (report)
                LogFormat(kLogScriptingWarning, "Instancing: Unhandled property '%s'. Values are undefined.", entry.name.GetName());
            ZeroEntry(write, entry);
            continue;
        }
        FillBuiltin(write, entry, lookups[e], source);
    }
}
}  // namespace

void FillInstancingBuffersFromArrays(const InstancingFillTarget& target, uint32_t first, uint32_t count, const ShaderPropertySheet* material,
                                     const InstancedDrawSource& source)
{
    dynamic_array<EntryLookups> lookups(MemLabelId::TempAlloc);
    lookups.reserve(target.entryCount);
    for (uint32_t e = 0; e < target.entryCount; ++e)
        lookups.push_back(LookUp(target.entries[e], material, source));
    // For 300 instances from 0 the blocks are 0 to 127, 128 to 255 and 256 to 299. A count of 0
    // runs no block.
    for (uint32_t blockFirst = first; blockFirst < first + count; blockFirst += kFillBlockInstances)
        FillBlock(target, first, blockFirst, std::min(blockFirst + kFillBlockInstances, first + count), lookups.data(), source, blockFirst == first);
}

// The inverse is built in a local matrix before being copied out, so both pointers may name the
// same 16 floats.
void InvertAffineForInstancing(const float* matrix, float* inverse)
{
    const Matrix4x4f inverted = AffineInverse(matrix);
    std::memcpy(inverse, inverted.m_Data, sizeof(inverted.m_Data));
}
